// The run-time library's counted strings and memory helpers, and the name
// comparison the object manager uses.
#include "kernel/internal.h"

namespace kernel::detail {

// Length counts bytes, so it is halved to get UTF-16 units; a null string or null buffer gives an
// empty string, and the buffer need not be terminated.
std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Compares unit by unit after RtlUpcaseUnicodeChar, so two units match exactly where that function
// maps both to one value; strings of different lengths never match.
bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

// Each UTF-16 unit below 0x80 becomes its byte and any other becomes '?', so the output has one
// char per unit and a surrogate pair gives two '?'.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

// The string points at the caller's text without copying it. Length is clamped to 0xFFFC bytes so
// that MaximumLength, which adds the terminator, still fits a USHORT; L"abc" gives Length 6 and
// MaximumLength 8.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  DestinationString->Buffer = const_cast<PWCH>(SourceString);
  if (SourceString == nullptr) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  SIZE_T bytes = wcslen(SourceString) * sizeof(WCHAR);
  if (bytes > 0xFFFC) bytes = 0xFFFC;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

// Copies as many bytes as the destination's MaximumLength holds, adding a terminator only if two
// more bytes fit: a 10-byte source into MaximumLength 12 is terminated, into MaximumLength 10 it
// is not.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  if (SourceString == nullptr || SourceString->Buffer == nullptr) {
    DestinationString->Length = 0;
    return;
  }
  USHORT bytes =
      SourceString->Length < DestinationString->MaximumLength ? SourceString->Length : DestinationString->MaximumLength;
  std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
  DestinationString->Length = bytes;
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

// The sum is a ULONG so two USHORT lengths cannot wrap, and a destination too small is left
// unchanged: with Length 6 and MaximumLength 10, a 4-byte source fits with no terminator, a 6-byte
// one returns STATUS_BUFFER_TOO_SMALL.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  if (Source == nullptr || Source->Length == 0) return STATUS_SUCCESS;
  ULONG total = static_cast<ULONG>(Destination->Length) + Source->Length;
  if (total > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
  Destination->Length = static_cast<USHORT>(total);
  if (total + sizeof(WCHAR) <= Destination->MaximumLength) Destination->Buffer[total / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (Source == nullptr) return STATUS_SUCCESS;
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, Source);
  return RtlAppendUnicodeStringToString(Destination, &source);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper and lower case as even and odd (shifted after 0x138).
    bool shifted = (c > 0x138 && c < 0x149) || (c > 0x178 && c < 0x17F);
    // Example: 0x101 is odd outside the shifted span and becomes 0x100; 0x13A is even inside it
    // and becomes 0x139.
    bool lower = shifted ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? static_cast<WCHAR>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
  return c;
}

// Returns the difference of the first pair of units that differ (after upcasing when asked), else
// the difference of the unit counts, so "ab" against "abc" gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  std::size_t n1 = String1->Length / sizeof(WCHAR);
  std::size_t n2 = String2->Length / sizeof(WCHAR);
  std::size_t n = n1 < n2 ? n1 : n2;
  for (std::size_t i = 0; i < n; ++i) {
    WCHAR a = String1->Buffer[i];
    WCHAR b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

// Unequal byte lengths return FALSE before any unit is read.
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  if (String1->Length != String2->Length) return FALSE;
  return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// Returns the count of leading bytes that match; it equals Length only when the blocks agree over
// all of it.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  auto* a = static_cast<const unsigned char*>(Source1);
  auto* b = static_cast<const unsigned char*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

}  // extern "C"
