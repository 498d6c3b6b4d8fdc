// What one press of "Send" writes: String mode's text with the before and after
// strings, the aliases and the mixed-mode escapes turned into bytes, and the
// write of all of them to the port. Plain C++; the pane calls it with the data
// box's text and the settings read afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "ui/send_port.h"

// The send options of the settings record, as one send reads them.
struct SendOptions {
  std::uint32_t mixedMode = 0;
  bool before = false;
  bool after = false;
  std::wstring beforeText;
  std::wstring afterText = L"#0D";
  std::vector<AliasEntry> aliases;
};
SendOptions SendOptionsFrom(const AppSettings& settings);

// The aliases in list order: each replaces every occurrence of its key (with
// its "##", letter case as stored) by its command, from left to right without
// overlaps. So a command that holds a key is expanded only by an alias later
// in the list. Empty keys are skipped.
std::wstring ExpandAliases(const std::wstring& text, const std::vector<AliasEntry>& aliases);

// "#" and two hexadecimal digits give the byte they spell; every other UTF-16
// unit gives its low 8 bits. Stops when `capacity` bytes are stored; returns
// the number stored.
std::size_t ParseMixedHex(const std::u16string& text, std::uint8_t* out, std::size_t capacity);

// The bytes String mode sends for `text`: nothing (no value) for an empty text;
// an empty list for a mixed mode the program does not know.
std::optional<std::vector<std::uint8_t>> StringSendBytes(const std::wstring& text, const SendOptions& options);

// Wide text in the ANSI code page, a character the set cannot hold as ".".
std::string ToAnsiWithDot(const std::wstring& text);

// What a write of a whole buffer came to.
struct WriteOutcome {
  std::size_t written = 0;
  std::size_t total = 0;
  // The port failed a write or was closed (IsPortFailure): the next write
  // would fail the same way.
  bool portFailed = false;
  bool Complete() const { return written == total; }
};
// Writes `bytes` whole: a write that the port's time-out cut short is followed
// by one for the rest, until all went, the port closed, or a write took nothing.
WriteOutcome WriteAll(ISendPort& port, const std::vector<std::uint8_t>& bytes);
// The status text of a short write ("Only 288 of 1000 bytes were sent.").
std::wstring ShortWriteText(const WriteOutcome& outcome);
// The status text of a paste cut at the data box's limit ("Only 65535 of
// 70000 characters were pasted.").
std::wstring PasteCutText(std::size_t kept, std::size_t given);
