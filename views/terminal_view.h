// CKvxTerminalView: the terminal view (ViewKind 3). The data of completed reads
// and writes runs on as text, reads in one colour and writes in another, with
// the port's name whenever the port changes. Besides the export and redirect of
// every view it exports and redirects the raw data: the captured bytes as they
// came. The text lives in a TerminalText; the window's control only mirrors it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "views/terminal_text.h"
#include "views/view_base.h"

// The text control as the view drives it. Offsets are the model's relative ones;
// a control that mirrors only the end of the text clamps what it cannot show.
class TerminalControl {
 public:
  virtual ~TerminalControl() = default;
  // The selection; from == to is a caret.
  virtual TerminalRange GetSelection() const = 0;
  // Selects and scrolls the selection into view.
  virtual void SetSelection(const TerminalRange& range) = 0;
  // The text changed: the control brings its mirror up to date.
  virtual void SyncText() = 0;
  // The part of the text the control holds, as of its last SyncText.
  virtual TerminalRange ShownRange() const = 0;
};

enum TerminalStyle : int { TerminalReadStyle = 0, TerminalWriteStyle = 1 };

class CKvxTerminalView : public CKvxView {
 public:
  CKvxTerminalView(ViewDocument& document, ViewShell& shell, const RedirectChannel::Clock& clock = CurrentSeconds);
  ~CKvxTerminalView() override;

  void SetControl(TerminalControl* control) { m_control = control; }
  // False without a control to show the text in.
  bool CreateControl() const { return m_control != nullptr; }

  // --- ViewOperations ---
  ViewKind GetViewKind() const override { return kTerminalViewKind; }
  void SelectRecord(std::uint32_t number) override;
  void CopyAll() override;
  void Reconfigure() override;
  bool ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) override;
  void OnExportRawData() override;
  void OnRedirectRawData() override;
  bool IsRawRedirecting() const override { return m_rawRedirect.IsRedirecting(); }

  // --- CKvxView ---
  std::wstring GetTitle() const override;
  int GetContextMenuId() const override;
  bool PassesFilter(const IrpRecord& record) override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void ClearContents() override;
  void UpdateRows(std::uint32_t firstNumber) override;
  void CopySelection() override;
  bool CanCopy() const override;
  std::uint8_t* GetSelectedFilterFlag() override;
  std::wstring GetHtmlPrologue() const override { return L"<pre>"; }
  std::vector<std::wstring> GetHtmlStyles() const override;
  std::wstring GetHtmlEpilogue() const override { return L"</pre>"; }
  bool FindNext(const FindOptions& options) override;
  std::wstring GetPlacementValueName() const override { return L"TerminalView"; }

  // --- its own ---
  // The text of one record with line breaks as `separator`; an empty separator
  // gives the data as it came (control characters kept).
  std::wstring RecordText(const IrpRecord& record, const IrpRecord* previous, std::wstring_view separator) const;
  void RenderTerminalRecord(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous,
                            std::wstring_view separator);
  // The raw form: the port line, then the captured bytes, which a writer in the
  // ANSI code page takes unchanged.
  void WriteRawRecord(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous);
  // The control's selection changed; with SyncSelection on, a caret inside a
  // record's text selects that record in the other views.
  void OnSelChange();

  const TerminalText& Text() const { return m_text; }
  // The text changed since the control last mirrored it.
  bool TextChanged() const { return m_textChanged; }
  // Brings the control's mirror up to date now.
  void SyncControl();
  RedirectChannel& RawRedirect() { return m_rawRedirect; }
  const ExportConfig& RawExport() const { return m_rawExport; }

 protected:
  void OnDrainEnd() override;

 private:
  // R's port, or the session's port list when it has none.
  std::wstring PortOf(const IrpRecord& record) const;
  // Whether R shows under the port of Q (no Q: under no port).
  bool SamePort(const IrpRecord& record, const IrpRecord* previous) const;
  void EndRawBatch();
  // The port line that goes before R, with `lineBreak` before it when there was
  // a previous port; empty when the port did not change or ports are not shown.
  std::wstring PortLine(const IrpRecord& record, const IrpRecord* previous, std::wstring_view lineBreak) const;
  // The same port line into a file, its line break written as the view's own.
  void WritePortLine(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) const;

  TerminalText m_text;
  TerminalControl* m_control = nullptr;
  bool m_textChanged = false;
  ExportConfig m_rawExport;
  RedirectChannel m_rawRedirect;
  bool m_rawBatch = false;
};
