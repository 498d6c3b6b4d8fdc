// What the preferences dialog and its ten pages decide, kept out of their
// windows so that it is tested without a display: the working copy of the
// settings each page edits, the colour items and preview texts with their hit
// tests, the interlocks of the options, the up-down controls' last valid
// positions, and the view-change mask and changed flag that "Save" collects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"

// The system colour dialog, behind an interface so that tests choose colours.
class ColorChooser {
 public:
  virtual ~ColorChooser() = default;
  // The colour chosen (COLORREF), or nothing when the user cancelled.
  virtual std::optional<std::uint32_t> Choose(std::uint32_t initial) = 0;
};

// An up-down control with its number edit: the position stays within the range,
// and a text that is not a number within it leaves the last valid position.
class SpinModel {
 public:
  SpinModel(std::int64_t minimum, std::int64_t maximum, std::int64_t position);
  // The position after the edit's text changed to `text`.
  std::int64_t OnText(const std::wstring& text);
  void SetPosition(std::int64_t position);
  // A stored value as the position, even outside the range: the range bounds
  // what is typed and what the arrows reach, and a setting the user has not
  // touched stays as it is in effect.
  void HoldStored(std::int64_t position) { m_position = position; }
  std::int64_t Position() const { return m_position; }
  std::int64_t Minimum() const { return m_minimum; }
  std::int64_t Maximum() const { return m_maximum; }

 private:
  std::int64_t m_minimum;
  std::int64_t m_maximum;
  std::int64_t m_position;
};

// A whole decimal number (an optional minus sign and digits only), or nothing.
std::optional<std::int64_t> ParseWholeNumber(const std::wstring& text);

// Text from the registry goes to a control as text::ForDisplay makes it (a lone
// surrogate, which a hive may hold, has no form in the toolkit's UTF-8). What a
// control hands back stands for `stored` as long as it is still that shown
// form: an entry the user did not change keeps its stored code units.
std::wstring TextFromControl(const std::wstring& shown, const std::wstring& stored);

// The protocol every page follows: it edits the dialog's working copy through
// m_settings, sets m_changed on every change and, where a handler says so,
// enables the dialog's "Save" button.
class PrefsPageModel {
 public:
  virtual ~PrefsPageModel() = default;
  // The page's values from the working copy; clears m_changed.
  virtual void Init() = 0;

  AppSettings* m_settings = nullptr;
  bool m_changed = false;
  std::function<void()> m_enableSave;

 protected:
  void Changed(bool enableSave);
};

// One colour the page edits: the combo's text and the field of AppSettings.
struct ColorItem {
  const wchar_t* text;
  std::uint32_t AppSettings::*field;
};

// A piece of a rich preview: its text (lines end in "\n"), the colour item it
// shows, and whether it is bold.
struct PreviewRun {
  std::wstring text;
  int item;
  bool bold = false;
};

// A page that recolours the parts of one view: its combo of colour items, the
// selected item, and "Change color".
class ColorPageModel : public PrefsPageModel {
 public:
  explicit ColorPageModel(std::vector<ColorItem> items) : m_items(std::move(items)) {}
  void Init() override;

  const std::vector<ColorItem>& Items() const { return m_items; }
  std::uint32_t ItemColor(int item) const;
  int Selected() const { return m_selected; }
  void Select(int item);
  // The colour dialog for the selected item; true when a colour was chosen
  // (stored in the working copy; the "Save" button enabled).
  bool ChangeColor(ColorChooser& chooser);

 protected:
  std::vector<ColorItem> m_items;
  int m_selected = 0;
};

// The rich-edit previews (Line, Dump, Terminal and Modbus pages).
class RichPreviewPageModel : public ColorPageModel {
 public:
  using ColorPageModel::ColorPageModel;
  // The preview as runs, in order; their texts joined are the control's text.
  virtual std::vector<PreviewRun> Runs() const = 0;
  // The item shown at a character index of the preview, or -1 for none.
  virtual int HitTest(long index) const;
  // Where the item's run starts and ends in the preview's text.
  std::pair<long, long> RunRange(int item) const;
  // A click left the caret at `index`: the item there becomes the combo's.
  void OnPreviewClick(long index);
};

// "Table view": the list rows of the six record classes and the columns.
class TablePageModel : public ColorPageModel {
 public:
  TablePageModel();
  void Init() override;

  // The preview's rows (item data = the colour's index), and the six colours.
  static const std::array<const wchar_t*, 6> kRows;
  std::vector<std::uint32_t> RowColors() const;
  // A click on a row selects its colour item; -1 selects nothing.
  void OnPreviewClick(int row);

  // Column n of the table (0..10); the check boxes show 0..9.
  static constexpr int kBoxes = 10;
  void OnColumnCheck(int column, bool shown);
  void SelectAll(bool shown);
  // The working values of TableField0..10, as the boxes show them.
  std::array<int, AppSettings::kTableFieldCount> m_columns{};
};

// "Line view": one line per colour item.
class LinePageModel : public RichPreviewPageModel {
 public:
  LinePageModel();
  std::vector<PreviewRun> Runs() const override;
};

// "Modbus view": one line per colour item, and the framing (hidden radios).
class ModbusPageModel : public RichPreviewPageModel {
 public:
  ModbusPageModel();
  void Init() override;
  std::vector<PreviewRun> Runs() const override;
  // 1 RTU, 2 ASCII; 0 when the setting is neither.
  int Mode() const { return m_mode; }
  void OnModbusMode(int mode);

 private:
  int m_mode = 0;
};

// "Terminal view": two runs on one line, and "Show port name".
class TerminalPageModel : public RichPreviewPageModel {
 public:
  TerminalPageModel();
  void Init() override;
  std::vector<PreviewRun> Runs() const override;
  int HitTest(long index) const override;
  void OnShowPort(bool on);
  bool m_showPort = false;
};

// "Dump view": merging with its interval, and what the dump shows.
class DumpPageModel : public RichPreviewPageModel {
 public:
  DumpPageModel();
  void Init() override;
  std::vector<PreviewRun> Runs() const override;
  // The preview's four lines as the view writes them, each ending in CR LF.
  static std::array<std::wstring, 4> PreviewLines();

  void OnMergeCheck(bool on);
  void OnIntervalChange(const std::wstring& text);
  void OnBinaryCheck(bool on);
  void OnAsciiCheck(bool on);
  void OnPortSettingsCheck(bool on);
  bool IntervalEnabled() const { return m_merge; }
  // One of the two stays on: each box is enabled while the other is checked,
  // and both while neither is (a setting from the registry), so that the
  // user can turn one back on.
  bool BinaryEnabled() const { return m_ascii || !m_binary; }
  bool AsciiEnabled() const { return m_binary || !m_ascii; }

  SpinModel m_interval{100, 99999, 100};
  bool m_merge = false;
  bool m_binary = false;
  bool m_ascii = false;
  bool m_portSettings = false;

 private:
  void TakeInterval();
};

// The general page: how many records are kept, layout and selection options.
class GeneralPageModel : public PrefsPageModel {
 public:
  void Init() override;
  void OnKeepAll();
  void OnKeepLast(const std::wstring& text);
  void OnCountChange(const std::wstring& text);
  void OnLayoutOption(bool saveLayout, bool syncSelection);
  bool CountEnabled() const { return m_keepLast; }

  bool m_keepLast = false;
  SpinModel m_count{100, 2147483647, 1000};
  bool m_saveLayout = false;
  bool m_syncSelection = false;
};

// "Timestamp format".
class TimestampPageModel : public PrefsPageModel {
 public:
  void Init() override;
  // The checked radio 0..3, or -1 when DateTimeFormat is none of them.
  int Checked() const { return m_checked; }
  void OnFormat(int radio);

 private:
  int m_checked = -1;
};

// "Data representation".
class DataFormatPageModel : public PrefsPageModel {
 public:
  static const std::array<const wchar_t*, 6> kLengths;
  static constexpr std::array<std::uint32_t, 4> kRadixes{2, 8, 10, 16};
  void Init() override;
  std::wstring LengthText() const { return m_lengthText; }
  // The checked radio (index into kRadixes), or -1.
  int CheckedRadix() const { return m_checked; }
  void OnRadix(int radio);
  // The typed length, held to 1..AppSettings::kMaxCountNumber as the dump
  // uses it (16 for none); the box keeps the text as typed.
  void OnLengthEdit(const std::wstring& text);
  void OnLengthSelect(int item);

 private:
  std::wstring m_lengthText;
  int m_checked = -1;
};

// "Send dialog".
class SendPageModel : public PrefsPageModel {
 public:
  // MaxHist is 1..1000; the arrows step within 1..100.
  static constexpr std::uint32_t kMinHistory = 1;
  static constexpr std::uint32_t kMaxHistory = 1000;
  static constexpr int kArrowMax = 100;
  void Init() override;
  // The checked radio 0..2, or -1.
  int MixedMode() const { return m_mixedMode; }
  void OnMixedMode(int mode);
  void OnMaxHistChange(const std::wstring& text);
  void OnBeforeCheck(bool on);
  void OnAfterCheck(bool on);
  void OnBeforeTextChange(const std::wstring& text);
  void OnAfterTextChange(const std::wstring& text);
  bool BeforeTextEnabled() const { return m_before; }
  bool AfterTextEnabled() const { return m_after; }

  std::uint32_t m_maxHist = 20;
  bool m_before = false;
  bool m_after = false;
  std::wstring m_beforeText;
  std::wstring m_afterText;

 private:
  int m_mixedMode = -1;
};

// "Aliases": the list of the working copy's aliases and the two edits.
class AliasPageModel : public PrefsPageModel {
 public:
  void Init() override;
  // Row i shows entry i.
  const std::vector<AliasEntry>& Rows() const { return m_settings->aliases; }
  void OnEditChange(const std::wstring& alias, const std::wstring& command);
  // A row's state changed (-1: no row named).
  void OnItemChanged(int row);
  // The selected row, as the list reports it after a change (-1: none).
  void SetSelectedRow(int row) { m_selectedRow = row; }
  void OnAdd();
  void OnRemove();
  void OnRemoveAll();

  std::wstring m_alias;
  std::wstring m_command;
  bool m_addEnabled = false;
  bool m_removeEnabled = false;
  bool m_removeAllEnabled = false;

 private:
  std::wstring Key() const;
  int m_selectedRow = -1;
};

// The ten pages in the order they are created, which is the tree's order.
enum class PrefsPage { General, Table, Line, Dump, Terminal, Modbus, Timestamp, DataFormat, Send, Aliases };
inline constexpr int kPrefsPageCount = 10;

struct PrefsTreeItem {
  const wchar_t* text;
  int image;
  PrefsPage page;
  bool child;        // under the last top-level item before it
  const char* icon;  // the embedded icon that stands for the image
};
extern const std::array<PrefsTreeItem, kPrefsPageCount> kPrefsTree;

// The dialog's own state: the settings it was given and hands back, the working
// copy the pages edit, and what "Save" collects.
class PreferencesModel {
 public:
  explicit PreferencesModel(const AppSettings& settings);
  PreferencesModel(const PreferencesModel&) = delete;
  PreferencesModel& operator=(const PreferencesModel&) = delete;

  // The working copy from the settings, and every page's values from it.
  void Init();
  void OnSave();
  void OnOK() { OnSave(); }

  PrefsPageModel& Page(PrefsPage page);
  const PrefsPageModel& Page(PrefsPage page) const;

  AppSettings m_settings;
  AppSettings m_working;
  std::uint8_t m_viewChangeMask = 0;
  bool m_changed = false;
  bool m_saveEnabled = false;
  // Called when the "Save" button's state changes.
  std::function<void(bool)> m_onSaveEnabled;

  GeneralPageModel general;
  TablePageModel table;
  LinePageModel line;
  DumpPageModel dump;
  TerminalPageModel terminal;
  ModbusPageModel modbus;
  TimestampPageModel timestamp;
  DataFormatPageModel dataFormat;
  SendPageModel send;
  AliasPageModel aliases;

 private:
  void EnableSave(bool on);
};
