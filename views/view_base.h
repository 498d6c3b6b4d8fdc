// CKvxView: the base of the five capture views. It implements the view protocol
// of the session document (record path with filter, display and redirect; the
// replay loop shared by refilling and export; trimming; the commands of the
// views' context menus) on top of the operations each concrete view provides.
// No window code: the window layer reaches the user through ViewShell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/filter_set.h"
#include "app/view_operations.h"
#include "views/file_writer.h"
#include "views/output_writer.h"
#include "views/redirect.h"
#include "views/view_shell.h"
#include "views/writer.h"

inline constexpr ViewKind kTableViewKind = static_cast<ViewKind>(0);
inline constexpr ViewKind kLineViewKind = static_cast<ViewKind>(1);
inline constexpr ViewKind kDumpViewKind = static_cast<ViewKind>(2);
inline constexpr ViewKind kTerminalViewKind = static_cast<ViewKind>(3);
inline constexpr ViewKind kModbusViewKind = static_cast<ViewKind>(4);

// The index of a record's type flag (its request kind, see app/filter_set.h,
// plus kRequestKindCount for a completion); nothing for a kind outside the known
// ones, which has no flag.
std::optional<int> TypeFlagIndex(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed);

class CKvxView : public ViewOperations {
 public:
  using RecordFunction = std::function<void(const IrpRecordPtr& record, const IrpRecordPtr& previous)>;

  CKvxView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock = CurrentSeconds);
  ~CKvxView() override;
  CKvxView(const CKvxView&) = delete;
  CKvxView& operator=(const CKvxView&) = delete;

  // --- ViewOperations ---
  void AddRecord(const IrpRecordPtr& record) override;
  void SaveWindowPlacement() override;
  void LoadWindowPlacement() override;
  void TrimTo(std::uint32_t firstNumber) final;
  void EndDrain() final;
  void OnEditClear() override;
  bool ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) override;
  void OnExport() override;
  void OnRedirect() override;
  void ApplyRedirectTarget(const RedirectTarget& target) override;
  bool IsRedirecting() const override { return m_redirect.IsRedirecting(); }
  bool IsBusy() const override { return m_busy > 0; }

  // --- Operations each view provides or replaces ---
  virtual bool PassesFilter(const IrpRecord& record);
  virtual void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) = 0;
  virtual void RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous);
  virtual void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) = 0;
  virtual void WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous);
  virtual void WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous);
  virtual void ClearContents() = 0;
  virtual void UpdateRows(std::uint32_t firstNumber) = 0;
  virtual std::wstring GetExportFilter() const;
  virtual int GetContextMenuId() const;
  virtual std::unique_ptr<FileWriter> CreateWriter(const ExportConfig& config, const std::wstring& closingText);
  virtual void WriteExportHeader(writer::Interface& writer) {}
  virtual void WriteRedirectHeader(writer::Interface& writer) {}
  virtual void CopySelection() = 0;
  // The Copy command's state: enabled while something is selected.
  virtual bool CanCopy() const = 0;
  virtual void MinimizeView();
  virtual void CloseView();
  // The filter flag that governs the selected record; null when nothing is
  // selected or the record's kind has no flag.
  virtual std::uint8_t* GetSelectedFilterFlag() = 0;
  virtual std::wstring GetHtmlPrologue() const = 0;
  virtual std::vector<std::wstring> GetHtmlStyles() const = 0;
  virtual std::wstring GetHtmlEpilogue() const = 0;
  virtual bool FindNext(const FindOptions& options) = 0;
  virtual std::wstring GetTitle() const = 0;
  // The value under "Layout" that keeps the frame's placement; empty: none.
  virtual std::wstring GetPlacementValueName() const { return {}; }

  // --- Non-virtual protocol ---
  void ShowRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous);
  // The loop shared by replay and export. Returns false when the program quits
  // or the view went away while messages were dispatched.
  bool FeedRecords(const std::wstring& progressText, const std::vector<IrpRecordPtr>& snapshot,
                   IrpRecordPtr& previousHolder, const RecordFunction& recordFunction);
  void RunExport(ExportConfig& config,
                 const std::function<void(writer::Interface&, const IrpRecord&, const IrpRecord*)>& recordFunction);

  // --- Commands of the context menus and the Edit menu ---
  void OnEditCopy() { CopySelection(); }
  void OnFilterThisEntry();
  void OnFilterOnlyThis();
  void OnEditFind();
  void OnEditFindNext();
  // Whether the view's commands may run now (they wait while it is busy).
  bool CommandsEnabled() const { return !IsBusy(); }
  // Whether the commands that read the session's records or change its filter
  // (export, the filter commands) may run now: not while the view or the
  // document is busy, since a load or a save may hold the store, and a filter
  // changed then would never reach the views.
  bool SessionCommandsEnabled() const { return !IsBusy() && !m_document.IsBusy(); }

  // What the HTML file of this view puts around its rows.
  HtmlFrame MakeHtmlFrame() const;
  // A view's CreateOutputWriter: the HTML head, the byte-order mark.
  std::unique_ptr<FileWriter> OpenOutputWriter(const ExportConfig& config, std::optional<FileError>* error);

  ViewDocument& Document() const { return m_document; }
  ViewShell& Shell() const { return m_shell; }
  const IrpRecordPtr& Previous() const { return m_previous; }
  bool RowsChanged() const { return m_rowsChanged; }
  bool FindWrapped() const { return m_findWrapped; }
  const ExportConfig& Export() const { return m_export; }
  RedirectChannel& Redirect() { return m_redirect; }

 protected:
  // Counts a running replay or export; the view's commands wait meanwhile.
  class BusyScope {
   public:
    explicit BusyScope(CKvxView& view) : m_view(view) { ++m_view.m_busy; }
    ~BusyScope() { --m_view.m_busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    CKvxView& m_view;
  };

  void ReportFileError(const std::optional<FileError>& error);
  // The document's filters, when they are on: the record kind's flag (a kind
  // outside the known ones has none and passes it) and the port filter.
  bool PassesDocumentFilters(const IrpRecord& record) const;
  // At the end of a drain tick, before the tick's redirected bytes reach the file.
  virtual void OnDrainEnd() {}

  IrpRecordPtr m_previous;
  ExportConfig m_export;
  RedirectChannel m_redirect;
  bool m_rowsChanged = false;
  bool m_findWrapped = false;

 private:
  ViewDocument& m_document;
  ViewShell& m_shell;
  int m_busy = 0;
  bool m_inDrainBatch = false;
  // Expires when the view is destroyed: a loop that dispatched messages checks it
  // before it touches the view again.
  std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
