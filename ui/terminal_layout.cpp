// The send terminal's layout and scroll steps.
#include "ui/terminal_layout.h"

#include <algorithm>

TerminalLayout ComputeTerminalLayout(int clientWidth, const TerminalLabelWidths& labels, int rowPitch) {
  // Narrower clients get the layout of kTerminalMinWidth.
  const int w = std::max(clientWidth, kTerminalMinWidth);
  const int lp = labels.port;
  // Columns grow with the client, d by 3 and h by 4 pixels in 10: at w = 600 this gives d = 126
  // and h = 168, so f = 166 and g = 364.
  const int d = (3 * w - 540) / 10;
  const int h = (4 * w - 720) / 10;
  const int f = d + 40;
  const int g = h + f + 30;
  // Labels stand 4 pixels below their boxes' tops, on both rows.
  const int row2 = 11 + rowPitch;
  const int label2 = 13 + rowPitch;
  TerminalLayout layout;
  layout.openButton = {w - 80, 11, 70};
  layout.sendButton = {w - 80, -1, 70};
  layout.loopButton = {w - 80, -1, 70};
  layout.dataBox = {lp + 15, -1, w - 158};
  layout.progressBar = {lp + 15, -1, w - 158};
  const int sendFileWidth = std::max(labels.sendFileButton, 70);
  layout.sendFileButton = {w - 10 - sendFileWidth, row2, sendFileWidth};
  layout.portLabel = {10, 15, -1};
  layout.parityLabel = {10, label2, -1};
  // A box starts 5 pixels after its label's measured width and fills the rest of its column.
  layout.portBox = {labels.port + 15, 11, d - labels.port};
  layout.parityBox = {labels.parity + 15, row2, d - labels.parity};
  layout.baudLabel = {f, 15, -1};
  layout.flowLabel = {f, label2, -1};
  layout.baudBox = {f + labels.baud + 5, 11, h - labels.baud};
  layout.flowBox = {f + labels.flow + 5, label2, h - labels.flow};
  layout.dataBitsLabel = {g, 15, -1};
  layout.stopBitsLabel = {g, label2, -1};
  layout.dataBitsBox = {g + labels.dataBits + 5, 11, d - labels.dataBits};
  layout.stopBitsBox = {g + labels.stopBits + 5, row2, d - labels.stopBits};
  // With w = 600, a 20-pixel ms label and a 16-pixel spin, the label stands at min(480, 494) =
  // 480, the edit at min(390, 380) = 380 and the spin at 460.
  layout.msLabel = {std::min(w - 120, w - 86 - labels.msLabel), -1, -1};
  const int editX = std::min(w - 210, layout.msLabel.x - 4 - labels.intervalSpin - 80);
  layout.intervalEdit = {editX, -1, 80};
  layout.intervalSpin = {editX + 80, -1, -1};
  layout.loopLabel = {std::min(w - 380, editX - 6 - labels.loopLabel), -1, -1};
  return layout;
}

int ScrollPosition(ScrollRequest request, int position, int thumb, int page, int limit) {
  // For a limit of 0 or 1, every request but Other gives 0.
  const int last = std::max(limit - 1, 0);
  switch (request) {
    case ScrollRequest::LineUp:
      return std::max(position - kScrollLine, 0);
    case ScrollRequest::LineDown:
      return std::min(position + kScrollLine, last);
    case ScrollRequest::PageUp:
      return std::max(position - page, 0);
    case ScrollRequest::PageDown:
      return std::min(position + page, last);
    case ScrollRequest::Thumb:
      // The thumb snaps down to a whole line and one line is added: thumb 13 gives 12 + 6 = 18,
      // capped at last.
      return thumb <= 0 ? 0 : std::min((thumb / kScrollLine) * kScrollLine + kScrollLine, last);
    case ScrollRequest::Top:
      return 0;
    case ScrollRequest::Bottom:
      return last;
    case ScrollRequest::Other:
      break;
  }
  return position;
}
