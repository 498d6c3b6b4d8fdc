// Fuzz target for the option string reader: arbitrary command-line tokens must
// never read outside a token, and what the reader took must survive the writer
// and the reader once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_params.h"
#include "platform/text.h"

namespace {

// Tokens are separated by NUL or newline bytes, each read as UTF-8 (malformed
// bytes become U+FFFD), as a command line hands them over.
std::vector<std::wstring> SplitTokens(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0 || data[i] == '\n') {
      tokens.push_back(text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data) + start, i - start)));
      start = i + 1;
    }
  }
  return tokens;
}

bool EndsWithAppendFlag(const std::wstring& path) {
  return path.size() >= 2 && path[path.size() - 2] == L':' && (path.back() == L'A' || path.back() == L'a');
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SessionParams first(SessionParams::DwordReader{});
  first.ApplyArguments(SplitTokens(data, size));

  SessionParams second(SessionParams::DwordReader{});
  second.ApplyArguments(first.OptionTokens());

  // A cleared autoStart is not written: the receiver takes its saved default.
  Require(second.createClose == first.createClose);
  Require(second.readWrite == first.readWrite);
  Require(second.deviceControl == first.deviceControl);
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    const ViewParams& sent = first.views[static_cast<std::size_t>(kind)];
    const ViewParams& received = second.views[static_cast<std::size_t>(kind)];
    Require(received.enabled == sent.enabled);
    const bool carried =
        sent.enabled && sent.writerType != WriterNone && !sent.path.empty() && !EndsWithAppendFlag(sent.path);
    if (!carried) continue;
    Require(received.writerType == sent.writerType);
    Require(received.path == sent.path);
    if (sent.splitMode != NoSplit && sent.splitValue != 0) {
      Require(received.splitMode == sent.splitMode);
      Require(received.splitValue == sent.splitValue);
    }
    if (sent.splitMode == NoSplit) Require(received.append == sent.append);
  }
  return 0;
}
