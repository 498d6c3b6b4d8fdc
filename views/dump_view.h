// CKvxDataView: the dump view (ViewKind 2). Each shown record is a header line
// (time and a short description) and dump lines of CountNumber bytes; reads or
// writes of one port that follow each other within DataMergeTimeout merge into
// one continuous dump under the first record's header, in the list as in files.
// Opening, closing and (optionally) port settings show as one-line events.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "views/multiline_view.h"

enum DumpStyle : int {
  DumpRead = 0,
  DumpWritten = 1,
  DumpSettings = 2,
  DumpOpenClose = 3,
};
inline constexpr int kDumpStyleCount = 4;

// The header of a record: its pieces (those from outside, port names and
// process names, are escaped by the writers that escape) and its style. No
// pieces: the record shows nothing.
struct DumpHeader {
  struct Piece {
    std::wstring text;
    bool outside = false;
  };
  std::vector<Piece> pieces;
  int style = DumpRead;

  bool Empty() const { return pieces.empty(); }
  std::wstring Text() const;
};

class CKvxDataView : public CKvxMultilineView {
 public:
  using DumpRow = MultilineRow;
  using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

  // The group an export or a redirect still holds back for merging. A control
  // request's group keeps the request it came with (MultilineRow::pair).
  struct Backup {
    IrpRecordPtr record;
    IrpRecordPtr previous;
    IrpRecordPtr pair;
    int lineIndex = 0;
    std::shared_ptr<std::vector<std::uint8_t>> chunk;
    IrpRecordPtr lastMerged;

    bool Holds() const { return record != nullptr; }
  };

  static constexpr std::size_t kLinesCache = 30;

  CKvxDataView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock = CurrentSeconds);
  // Ends the redirect while the group it holds back still exists, so the group
  // reaches its file before the file closes.
  ~CKvxDataView() override;

  // --- CKvxView ---
  ViewKind GetViewKind() const override { return kDumpViewKind; }
  std::wstring GetTitle() const override;
  bool PassesFilter(const IrpRecord& record) override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  // Redirected records join the group the redirect holds back (WriteMerged).
  void RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void OnExport() override;
  void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  std::unique_ptr<FileWriter> CreateWriter(const ExportConfig& config, const std::wstring& closingText) override;
  std::vector<std::wstring> GetHtmlStyles() const override;
  std::wstring GetPlacementValueName() const override { return L"DataView"; }

  // --- CKvxListView / CKvxMultilineView ---
  TrimResult TrimRows(std::uint32_t firstNumber) override;
  void RenderRow(writer::Interface& writer, const MultilineRow& row) override;
  std::uint32_t GetStyleColour(int style) const override;

  // --- its own ---
  // The header of a record as the view shows it (with ShownPair).
  DumpHeader DescribeRecord(const IrpRecord& record) const;
  // The same with the record's pair given (a control request's parameters),
  // the one it had when it was shown, which the store may have let go since.
  DumpHeader DescribeRecord(const IrpRecord& record, const IrpRecord* pair) const;
  // `pair`, when given, stands for the record's own link to its pair.
  void WriteDumpGroup(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous,
                      std::span<const std::uint8_t> data, const IrpRecordPtr& pair = IrpRecordPtr()) const;
  // Whether `next` continues the group whose most recent record is `last`.
  static bool CanMerge(const IrpRecord* last, const IrpRecord& next);
  void MergeIntoLastRow(const IrpRecordPtr& record);
  void WriteMerged(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous, Backup& backup);
  void FlushBackup(writer::Interface& writer, Backup& backup);

  const Backup& RedirectBackup() const { return m_redirectBackup; }
  const Backup& ExportBackup() const { return m_exportBackup; }

 private:
  Backup m_redirectBackup;
  Backup m_exportBackup;
};
