// Fuzz target of the masked edit: any sequence of typed characters, keys, clicks,
// pastes, mode changes and history entries, with the model's invariants checked
// after each step (every group but the last full, none empty, the text the
// filter's rendering with the length it reports, caret and selection inside it).
// Input: one opcode byte per step, followed by its operands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/mask_edit_model.h"

using namespace MaskedControls;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}
  bool Empty() const { return m_left == 0; }
  std::uint8_t Byte() {
    if (m_left == 0) return 0;
    --m_left;
    return *m_data++;
  }
  // Up to 16 characters, each a byte or (odd first byte) a wide character.
  std::wstring Text() {
    std::wstring text;
    const std::size_t n = Byte() % 17;
    for (std::size_t i = 0; i < n && !Empty(); ++i) {
      const std::uint8_t b = Byte();
      text += (b & 0x80) != 0 ? static_cast<wchar_t>(0x4E00 + b) : static_cast<wchar_t>(b);
    }
    return text;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_left;
};

#define Check(condition) CheckAt(condition, #condition)

void CheckAt(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void CheckInvariants(MaskEditModel& model) {
  const long size = static_cast<long>(model.Text().size());
  Check(model.Caret() >= 0 && model.Caret() <= size);
  Check(model.SelectionStart() >= 0 && model.SelectionStart() <= model.SelectionEnd() && model.SelectionEnd() <= size);
  if (!model.Numeric()) return;
  CBaseFilter& filter = model.Filter();
  const auto& groups = filter.Groups();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Check(groups[i].digits.size() == filter.Width());
    Check(groups[i].count > 0 && groups[i].count <= filter.Width());
    if (i + 1 < groups.size()) Check(groups[i].Full());
    for (std::size_t d = 0; d < groups[i].count; ++d) Check(filter.CharValue(groups[i].digits[d]) >= 0);
  }
  Check(model.Text() == filter.GetText());
  Check(model.Length() == filter.GetTextLength());
  Check(static_cast<long>(model.Length()) == size);
  std::vector<std::uint8_t> bytes;
  model.GetBytes(bytes);
  Check(bytes.size() == groups.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wchar_t kChars[] = L"0123456789abcdefABCDEFgxz #\x03\x08\x16\x18\x7f";
  constexpr std::size_t kCharCount = sizeof kChars / sizeof kChars[0] - 1;
  Input input(data, size);
  MaskEditModel model;
  model.SetMode(input.Byte() % 5, true);
  while (!input.Empty()) {
    const std::uint8_t op = input.Byte();
    switch (op % 9) {
      case 0:
      case 1: {  // typing weighs most
        const EditResult result = model.OnChar(kChars[input.Byte() % kCharCount]);
        if (result.paste) model.Paste(input.Text());
        break;
      }
      case 2:
        model.OnKeyDown(static_cast<EditKey>(input.Byte() % 7));
        break;
      case 3:
        model.OnKeyUp(static_cast<EditKey>(input.Byte() % 7));
        break;
      case 4:
        model.OnKillFocus();
        break;
      case 5: {  // a click or a drag, possibly past the text
        const long from = input.Byte() % 40;
        const long to = input.Byte() % 40;
        model.SyncFromWindow(model.Text(), from, to);
        model.OnLeftButtonUp();
        break;
      }
      case 6:
        model.Paste(input.Text());
        break;
      case 7:
        model.SetMode(input.Byte() % 6, (op & 0x10) != 0);
        if ((op & 0x20) != 0) model.SetContent(input.Text());
        break;
      case 8: {
        static const wchar_t* kPrefixes[] = {L"Hex: ", L"Oct: ", L"Dec: ", L"Bin: ", L"Str: ", L"X"};
        ApplySelectedHistoryItem(model, kPrefixes[input.Byte() % 6] + input.Text());
        StripHistoryPrefix(model);
        break;
      }
    }
    CheckInvariants(model);
  }
  return 0;
}
