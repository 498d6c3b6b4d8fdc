// CKvxLineView: the line view (ViewKind 1). Every completed request becomes a
// block of lines in a one-column list: time, header, status, the decoded body
// and a separator. Its renderer also gives the table view's row tooltips, and
// the Modbus view is built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "views/multiline_view.h"

// The style of each line: its colour in the list, its class in HTML.
enum LineStyle : int {
  LineTime = 0,
  LineHeader = 1,
  LineControlName = 2,
  LineStatus = 3,
  LineParameters = 4,
  LineSeparator = 5,
};
inline constexpr int kLineStyleCount = 6;

// The block of one record. With bodyOnly only the body rows: the dump of a read
// or write, the decoded parameters of a control request, the "Opened by:" lines
// of an open. startTime is the session's start (relative times). A dump longer
// than dumpLines lines shows its first dumpLines lines and then a row "...".
// A control request's parameters are decoded with `pair` when one is given,
// else with the record's own link to its pair.
void RenderRecordLine(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecord* previous, bool bodyOnly,
                      std::uint64_t startTime, std::size_t dumpLines = SIZE_MAX,
                      const IrpRecordPtr& pair = IrpRecordPtr());

// The rows RenderRecordLine writes, counted without making their text; `pair`
// as there.
int CountRecordLines(const IrpRecordPtr& record, bool bodyOnly, const IrpRecordPtr& pair = IrpRecordPtr());

// The dump lines a tooltip shows at most: a taller tooltip does not fit on a
// screen, and the toolkit stops responding for minutes while it lays out the
// thousands of lines of a big read.
inline constexpr std::size_t kTooltipDumpLines = 32;

// The table view's tooltip of a record: its body, one line per row, with at
// most kTooltipDumpLines dump lines; `pair` as in RenderRecordLine.
std::wstring GetRecordTooltipText(const IrpRecordPtr& record, const IrpRecordPtr& pair = IrpRecordPtr());

class CKvxLineView : public CKvxMultilineView {
 public:
  // Records whose lines the view keeps rendered.
  static constexpr std::size_t kLinesCache = 30;

  CKvxLineView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock = CurrentSeconds);

  // --- CKvxView ---
  ViewKind GetViewKind() const override { return kLineViewKind; }
  std::wstring GetTitle() const override;
  int GetContextMenuId() const override;
  bool PassesFilter(const IrpRecord& record) override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  std::vector<std::wstring> GetHtmlStyles() const override;
  std::wstring GetPlacementValueName() const override { return L"LineView"; }

  // --- CKvxMultilineView ---
  void RenderRow(writer::Interface& writer, const MultilineRow& row) override;
  std::uint32_t GetStyleColour(int style) const override;
  int CountRows(const IrpRecord& record, const IrpRecord* previous) override;

  // The two "Opened by:" rows of an open.
  static void WriteOpenedBy(writer::Interface& writer, std::wstring_view name);
};
