// Where the send terminal's controls stand for a given width, and how its bar
// scrolls when it is smaller than its content: plain arithmetic, so the pane
// only moves windows by it.
#pragma once

// The widths of the labels in front of the boxes, and of the controls of the
// loop row and the Send-file button, as the pane measures them.
struct TerminalLabelWidths {
  int port = 0;
  int parity = 0;
  int baud = 0;
  int flow = 0;
  int dataBits = 0;
  int stopBits = 0;
  int loopLabel = 0;
  int intervalSpin = 0;
  int msLabel = 0;
  int sendFileButton = 0;
};

// A control's place: x, y (-1: the control keeps its own top) and width (-1:
// its own width).
struct ControlPlace {
  int x = 0;
  int y = -1;
  int width = -1;
  bool operator==(const ControlPlace&) const = default;
};

struct TerminalLayout {
  ControlPlace openButton, sendButton, loopButton;
  ControlPlace dataBox, progressBar, sendFileButton;
  ControlPlace portLabel, parityLabel, portBox, parityBox;
  ControlPlace baudLabel, flowLabel, baudBox, flowBox;
  ControlPlace dataBitsLabel, stopBitsLabel, dataBitsBox, stopBitsBox;
  ControlPlace intervalEdit, intervalSpin, msLabel, loopLabel;
};

// The content is laid out for at least this width.
inline constexpr int kTerminalMinWidth = 600;
// The width the content needs: the dialog's in a pane of kTerminalMinWidth (the
// pane's frame takes a pixel on each side).
inline constexpr int kTerminalContentWidth = kTerminalMinWidth - 2;
// The content's height that the vertical scroll bar covers.
inline constexpr int kTerminalContentHeight = 140;
// The bar shows its vertical scroll bar below this height.
inline constexpr int kTerminalMinHeight = 250;
// A line of scrolling, in pixels.
inline constexpr int kScrollLine = 6;

// The distance between the tops of the two rows of line boxes; a toolkit whose
// boxes are taller gives a larger one.
inline constexpr int kRowPitch = 28;

// The layout for a client width (raised to kTerminalMinWidth). The loop row
// stands right to left from the loop button, each control moved left as far as
// the ones right of it need, so that a toolkit's wider label or spin covers
// none of them; the Send-file button stands in the button column on the second
// row, where nothing else is, so that the loop row has room at the least width.
TerminalLayout ComputeTerminalLayout(int clientWidth, const TerminalLabelWidths& labels, int rowPitch = kRowPitch);

// The requests of a scroll bar.
enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, Thumb, Top, Bottom, Other };
// The new position of a scroll request; `limit` is the scroll bar's limit.
int ScrollPosition(ScrollRequest request, int position, int thumb, int page, int limit);
