// The table view on a display (Xvfb under CTest): a session of 150,000 records
// fills the view, which then scrolls, selects, takes a comment, finds, exports
// to CSV and leaves a screenshot in the build tree. Also the controls that need
// a window: status bar panes, completion, link label, the clear commands and
// the filter dialog's preset box and buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include "app/messages.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/about_dlg.h"
#include "ui/compare_dlg.h"
#include "ui/custom_controls.h"
#include "ui/edit_keys.h"
#include "ui/filter_dlg.h"
#include "ui/find_dlg.h"
#include "ui/mask_edit.h"
#include "ui/multiline_view_wnd.h"
#include "ui/play_session_dlg.h"
#include "ui/redirect_dlg.h"
#include "ui/status_bar.h"
#include "ui/table_view_wnd.h"
#include "ui/terminal_view_wnd.h"
#include "ui/tests/event_pump.h"
#include "ui/tests/x11_focus.h"
#include "ui/wizard_dlg.h"
#include "ui/wrap_hyphens.h"
#include "views/dump_view.h"
#include "views/line_view.h"
#include "views/modbus_decoder.h"
#include "views/modbus_view.h"
#include "views/tests/view_test_support.h"

using namespace view_testing;

// The toolkit's libraries keep caches for the life of the process (fonts, the
// session bus, type registrations); the leak checker is told about them only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libgobject-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libgio-2.0.so\nleak:libX11.so\nleak:libharfbuzz.so\n";
}

namespace {

bool g_wxReady = false;

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    m_display = std::make_unique<x11test::PrivateDisplay>();
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp());
    // A failed wx assertion fails the test instead of waiting in a dialog.
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
          ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assertion " << cond.utf8_str().data() << " in "
                                                       << func.utf8_str().data() << ": " << msg.utf8_str().data();
        });
    g_wxReady = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    wxImage::AddHandler(new wxPNGHandler);
  }
  void TearDown() override {
    if (g_wxReady) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
    m_display.reset();
  }

 private:
  std::unique_ptr<x11test::PrivateDisplay> m_display;
};

[[maybe_unused]] ::testing::Environment* const kWxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    ASSERT_TRUE(g_wxReady) << "wxWidgets could not start on DISPLAY " << std::getenv("DISPLAY");
    m_activator = std::make_unique<wxEventLoopActivator>(&m_loop);
    frame = new wxFrame(nullptr, wxID_ANY, L"Kestrova", wxDefaultPosition, wxSize(1100, 600));
  }
  void TearDown() override {
    if (frame != nullptr) {
      frame->Destroy();
      Pump();
    }
    m_activator.reset();
  }
  // Pumps events until `done` holds (true) or five seconds pass (false).
  template <typename Done>
  bool PumpUntil(Done done) {
    return displaytest::PumpEventsUntil(m_loop, done);
  }
  void Pump() { displaytest::PumpEvents(m_loop); }

  SettingsScope settings;
  wxFrame* frame = nullptr;

 private:
  wxGUIEventLoop m_loop;
  std::unique_ptr<wxEventLoopActivator> m_activator;
};

// Destroys the frame's windows when it goes out of scope. Declared right after
// a test's document, it takes the windows that paint from the document away
// before the document goes (the frame itself lives until the test's end).
class WindowsBeforeDocument {
 public:
  explicit WindowsBeforeDocument(wxWindow* frame) : m_frame(frame) {}
  ~WindowsBeforeDocument() { m_frame->DestroyChildren(); }
  WindowsBeforeDocument(const WindowsBeforeDocument&) = delete;
  WindowsBeforeDocument& operator=(const WindowsBeforeDocument&) = delete;

 private:
  wxWindow* m_frame;
};

std::filesystem::path Artifacts() {
  std::filesystem::path dir = KESTROVA_ARTIFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

// Requests with their completions: opens, reads, writes and baud-rate requests.
void FillSession(TestDocument& doc, int count) {
  for (int i = 0; i < count; i += 2) {
    const std::uint64_t irp = static_cast<std::uint64_t>(i) / 2 + 1;
    const int kind = (i / 2) % 4;
    const std::uint32_t major = kind == 0   ? kvproto::kMajorRead
                                : kind == 1 ? kvproto::kMajorWrite
                                : kind == 2 ? kvproto::kMajorDeviceControl
                                            : kvproto::kMajorRead;
    const std::uint32_t ioctl = major == kvproto::kMajorDeviceControl ? IOCTL_SERIAL_SET_BAUD_RATE : 0;
    std::vector<std::uint8_t> data(8 + i % 24, static_cast<std::uint8_t>('a' + i % 26));
    IrpRecordPtr request = Record(major, false, major == kvproto::kMajorWrite ? data : std::vector<std::uint8_t>{}, irp,
                                  0, L"COM1", ioctl);
    request->requestedLength = static_cast<std::uint32_t>(data.size());
    request->time = kStart + static_cast<std::uint64_t>(i) * 10 * kMs;
    IrpRecordPtr completion =
        Record(major, true, major == 4 ? std::vector<std::uint8_t>{} : data, irp, 0, L"COM1", ioctl);
    completion->time = request->time + 3 * kMs;
    doc.store.Add(request);
    doc.store.Add(completion);
  }
}

TEST_F(DisplayTest, LineAndDumpViewsShowTheirLinesInTheirColours) {
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  doc.filtersEnabled = false;
  GetSettings().CountNumber = 16;
  auto* line = new CMultilineViewWindow(frame, doc, &CMultilineViewWindow::MakeLineView);
  auto* dump = new CMultilineViewWindow(frame, doc, &CMultilineViewWindow::MakeDumpView);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(line, 1, wxEXPAND);
  sizer->Add(dump, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  doc.views = {&line->View(), &dump->View()};
  IrpRecordPtr first = Read("hello");
  IrpRecordPtr second = Read(" world");
  second->time = first->time + 50 * kMs;
  doc.Drain({first, second});
  for (ViewOperations* v : doc.views) v->TrimTo(doc.store.FirstNumber());
  Pump();

  // No header, one column, a fixed-pitch font.
  for (CMultilineViewWindow* w : {line, dump}) {
    EXPECT_TRUE(w->List().HasFlag(wxLC_NO_HEADER));
    EXPECT_FALSE(w->List().HasFlag(wxLC_HRULES));
    EXPECT_EQ(w->List().GetColumnCount(), 1);
    EXPECT_TRUE(w->List().GetFont().IsFixedWidth());
  }
  // Two blocks of five lines in the line view; one merged group in the dump view.
  ASSERT_EQ(line->List().GetItemCount(), 10);
  EXPECT_EQ(line->List().GetItemText(1, 0).ToStdWstring().rfind(L"0 IRP_MJ_READ", 0), 0u);
  EXPECT_EQ(line->List().GetItemText(3, 0).ToStdWstring().find(L"hello"), 62u);
  EXPECT_EQ(line->List().GetItemText(4, 0).ToStdWstring(), std::wstring(82, L'-') + L" ");
  ASSERT_EQ(dump->List().GetItemCount(), 2);
  EXPECT_NE(dump->List().GetItemText(0, 0).ToStdWstring().find(L"] Read data (COM1)"), std::wstring::npos);
  EXPECT_NE(dump->List().GetItemText(1, 0).ToStdWstring().find(L"hello world"), std::wstring::npos);
  // Each line in its style's colour; the list's own background.
  const AppSettings& s = GetSettings();
  EXPECT_EQ(line->Multiline().GetRowTextColour(0, 0), s.clDateTime);
  EXPECT_EQ(line->Multiline().GetRowTextColour(1, 0), s.clLineMj);
  EXPECT_EQ(line->Multiline().GetRowTextColour(4, 0), s.clLineSeparator);
  EXPECT_EQ(dump->Multiline().GetRowTextColour(1, 0), s.clDataRead);
  EXPECT_EQ(dump->Multiline().GetRowBkColour(1, 0), -1);
  // The last row is followed.
  EXPECT_EQ(line->List().GetSelectionMark(), 9);

  const wxRect rect = frame->GetScreenRect();
  wxBitmap shot(rect.width, rect.height);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  EXPECT_TRUE(shot.SaveFile((Artifacts() / "line_and_dump_views.png").string(), wxBITMAP_TYPE_PNG));
  doc.views.clear();
}

TEST_F(DisplayTest, TableViewOfABigSession) {
  constexpr int kRecords = 150000;
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  doc.filtersEnabled = false;
  auto* window = new CTableViewWindow(frame, doc);
  auto* bar = new CKvxStatusBar(frame);
  frame->SetStatusBar(bar);
  window->m_statusText = [bar](const std::wstring& t) { bar->OnStatusText(t); };
  window->m_statusProgress = [bar](int percent, const std::wstring& t) { bar->OnStatusProgress(percent, &t); };
  std::vector<std::wstring> boxes;
  window->m_messageBox = [&](const std::wstring& text, const std::wstring&) { boxes.push_back(text); };
  frame->Show();
  Pump();

  CKvxTableView& view = window->Table();
  CKvxListCtrl& list = window->List();
  doc.views.push_back(&view);
  FillSession(doc, kRecords);

  // Fill.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(view.ReplayRecords(doc.store.Snapshot()));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::cout << "filled " << kRecords << " rows in " << elapsed << " ms\n";
  EXPECT_EQ(list.GetItemCount(), kRecords);
  EXPECT_EQ(bar->CurrentSet(), PaneSet::Progress);
  EXPECT_EQ(doc.busy, 0);
  EXPECT_EQ(list.GetItemText(0, 0), L"0");
  EXPECT_EQ(list.GetItemText(1, 3), L"UP");
  EXPECT_EQ(list.GetItemText(0, 4), L"");  // a request whose completion is paired

  // Scroll.
  list.EnsureVisible(100000);
  Pump();
  const long top = list.GetTopItem();
  EXPECT_GT(top, 99000);
  EXPECT_LE(top, 100000);

  // Select.
  const int row = 100001;
  view.SelectRow(row);
  Pump();
  EXPECT_EQ(list.GetSelectedRows(), std::vector<int>{row});
  EXPECT_EQ(list.GetSelectionMark(), row);

  // Comment, through the in-place editor of the comments column.
  const int comments = view.ColumnPosition()[ColumnComments];
  EXPECT_FALSE(list.BeginCellEdit(row, 0));  // the first column never edits
  ASSERT_TRUE(list.BeginCellEdit(row, comments));
  ASSERT_NE(list.CellEditor(), nullptr);
  list.CellEditor()->SetValue(L"checked; <ok>");
  list.EndCellEdit(true);
  EXPECT_EQ(list.CellEditor(), nullptr);
  EXPECT_EQ(view.GetRow(row)->record->comment, L"checked; <ok>");
  EXPECT_TRUE(doc.modified);
  EXPECT_EQ(list.GetItemText(row, comments), L"checked; <ok>");
  // Escape leaves the comment as it was.
  ASSERT_TRUE(list.BeginCellEdit(row, comments));
  list.CellEditor()->SetValue(L"dropped");
  list.EndCellEdit(false);
  EXPECT_EQ(view.GetRow(row)->record->comment, L"checked; <ok>");

  // Find, from the top, down to the comment.
  view.SelectRow(5);
  doc.find = FindOptions{L"<OK>", false, false, false};
  view.OnEditFindNext();
  EXPECT_EQ(list.GetSelectionMark(), row);
  EXPECT_EQ(bar->PaneText(0), L"Found.");
  doc.find.text = L"no such text";
  view.OnEditFindNext();
  EXPECT_EQ(list.GetSelectionMark(), row);
  EXPECT_EQ(bar->PaneText(0), L"Not found");
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"Text not found"});

  // Export to CSV.
  const std::filesystem::path csv = Artifacts() / "table_view_export.csv";
  window->m_chooseExportFile = [&](ExportConfig& config, const std::wstring&) {
    config.path = csv.wstring();
    config.writerType = WriterCsv;
    return true;
  };
  wxCommandEvent exportCommand(wxEVT_MENU, res::ID_EXPORT_TO);
  window->GetEventHandler()->ProcessEvent(exportCommand);
  std::ifstream in(csv, std::ios::binary);
  std::string line;
  int lines = 0;
  bool commentFound = false;
  while (std::getline(in, line)) {
    ++lines;
    if (line.find("\"checked; <ok>\"") != std::string::npos) commentFound = true;
  }
  EXPECT_EQ(lines, kRecords + 1);
  EXPECT_TRUE(commentFound);

  // Statistics in the status bar.
  bar->OnStatusStatistics(doc.store.m_totals, doc.store.m_portState);
  EXPECT_EQ(bar->CurrentSet(), PaneSet::Statistics);
  EXPECT_EQ(bar->PaneText(1), L"IRP: " + std::to_wstring(doc.store.m_totals.irps));
  EXPECT_EQ(bar->PaneText(4), L"U-U-U-U");
  EXPECT_EQ(bar->PaneTip(5), L"Request-to-send signal");
  bar->OnStatusText(L"ready");
  EXPECT_EQ(bar->PaneText(1), L"IRP: " + std::to_wstring(doc.store.m_totals.irps));

  // Screenshot.
  view.SelectRow(row);
  frame->Raise();
  frame->Refresh();
  frame->Update();
  Pump();
  const wxRect rect = frame->GetScreenRect();
  wxBitmap shot(rect.width, rect.height);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const std::filesystem::path png = Artifacts() / "table_view.png";
  // An artifact to look at; the rows above are asserted through the controls.
  EXPECT_TRUE(shot.SaveFile(png.string(), wxBITMAP_TYPE_PNG));
}

// The modem-line lamps as the status bar draws them on its background:
// transparent around the lamp, with nothing of a key colour left at their
// smoothed edges, and the lamp's own colour inside.
TEST_F(DisplayTest, StatusBarLampsShowNoKeyColourAroundThem) {
  const wxColour background(240, 240, 240);
  for (LineIcon icon : {LineIcon::Off, LineIcon::On, LineIcon::Unknown}) {
    const wxBitmap lamp(LampImage(icon));
    wxBitmap canvas(lamp.GetWidth(), lamp.GetHeight());
    {
      wxMemoryDC dc(canvas);
      dc.SetBackground(wxBrush(background));
      dc.Clear();
      dc.DrawBitmap(lamp, 0, 0, true);
    }
    const wxImage drawn = canvas.ConvertToImage();
    int keyed = 0;
    for (int y = 0; y < drawn.GetHeight(); ++y) {
      for (int x = 0; x < drawn.GetWidth(); ++x) {
        keyed += drawn.GetRed(x, y) > 160 && drawn.GetBlue(x, y) > 160 && drawn.GetGreen(x, y) < 100;
      }
    }
    EXPECT_EQ(keyed, 0) << static_cast<int>(icon);
    EXPECT_EQ(wxColour(drawn.GetRed(0, 0), drawn.GetGreen(0, 0), drawn.GetBlue(0, 0)), background);
    const int middle = drawn.GetWidth() / 2;
    EXPECT_NE(wxColour(drawn.GetRed(middle, 1), drawn.GetGreen(middle, 1), drawn.GetBlue(middle, 1)), background);
    if (icon == LineIcon::On) {
      EXPECT_GT(drawn.GetGreen(middle, middle), 120);
    }
  }
}

// The redirect dialog shows the size with "KB" for the size rules and the
// duration with its "h", "m" and "s" for the time rules, and nothing of the
// other rule's fields.
TEST_F(DisplayTest, RedirectDialogShowsOnlyTheFieldsOfTheChosenRule) {
  RedirectTarget target;
  target.path = L"/tmp/capture.txt";
  target.writerType = WriterAnsi;
  CRedirectDlg dialog(frame, target, res::text::kTableExportFilter);
  dialog.Show();
  for (int mode : {NoSplit, SplitBySize, SplitByTime, SplitByIdle, LimitSize}) {
    dialog.SetSplitMode(mode);
    const bool size = mode == SplitBySize || mode == LimitSize;
    const bool time = mode == SplitByTime || mode == SplitByIdle;
    std::map<std::wstring, bool> labels;
    for (wxWindow* child : dialog.GetChildren()) {
      if (auto* text = dynamic_cast<wxStaticText*>(child)) labels[text->GetLabel().ToStdWstring()] = text->IsShown();
    }
    EXPECT_EQ(dialog.Size()->IsShown(), size) << mode;
    EXPECT_EQ(labels[L"KB"], size) << mode;
    EXPECT_EQ(dialog.FindWindow(res::IDC_REDIRECT_DURATION)->IsShown(), time) << mode;
    for (const wchar_t* unit : {L"h", L"m", L"s"}) EXPECT_EQ(labels[unit], time) << mode << " " << unit;
  }
  dialog.Hide();
}

// A session file may hold lone UTF-16 surrogates in ports and comments; GTK
// takes UTF-8, where they have no form: the rows show U+FFFD in their place.
TEST_F(DisplayTest, LoneSurrogatesFromASessionFileShowAsReplacementCharacters) {
  const std::filesystem::path file = Artifacts() / "lone_surrogates.kvx";
  {
    IrpStore saved;
    IrpRecordPtr r = Record(4, false, {'h', 'i'}, 1, 0, L"CO\xD800M1");
    r->comment = L"half \xDC00 pair \xD83D";
    saved.Add(r);
    ASSERT_TRUE(saved.Save(file.wstring()));
  }
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  doc.filtersEnabled = false;
  ASSERT_TRUE(doc.store.Load(file.wstring()));
  ASSERT_EQ(doc.store.Snapshot().at(0)->comment, L"half \xDC00 pair \xD83D");  // kept as stored
  auto* window = new CTableViewWindow(frame, doc);
  frame->Show();
  Pump();
  CKvxTableView& view = window->Table();
  CKvxListCtrl& list = window->List();
  doc.views.push_back(&view);
  ASSERT_TRUE(view.ReplayRecords(doc.store.Snapshot()));
  ASSERT_EQ(list.GetItemCount(), 1);
  const int comments = view.ColumnPosition()[ColumnComments];
  ASSERT_GE(comments, 0);
  EXPECT_EQ(list.GetItemText(0, comments), L"half \xFFFD pair \xFFFD");
  const int port = view.ColumnPosition()[ColumnPort];
  if (port >= 0) {
    EXPECT_EQ(list.GetItemText(0, port), L"CO\xFFFDM1");
  }
  for (int column = 0; column < list.GetColumnCount(); ++column) {
    const wxString shown = list.GetItemText(0, column);
    EXPECT_TRUE(shown.utf8_str().length() > 0 || shown.empty()) << column;
    for (wxUniChar c : shown) EXPECT_FALSE(c.GetValue() >= 0xD800 && c.GetValue() <= 0xDFFF) << column;
  }
}

TEST_F(DisplayTest, ClearKeysStayWithATextFieldAndClearOnlyFromTheView) {
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  auto* window = new CTableViewWindow(frame, doc);
  auto* text = new wxTextCtrl(frame, wxID_ANY, L"send data now");
  // Laid out, so that no control is given a negative size.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(window, 1, wxEXPAND);
  sizer->Add(text, 0, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  doc.views.push_back(&window->Table());
  doc.Drain({Read("a"), Read("b")});
  window->Table().TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(RouteClearCommand(text, window), ClearRoute::TextEntry);
  EXPECT_EQ(RouteClearCommand(&window->List(), window), ClearRoute::View);
  EXPECT_EQ(RouteClearCommand(frame, window), ClearRoute::Nothing);
  EXPECT_EQ(RouteClearCommand(&window->List(), nullptr), ClearRoute::View);
  text->SetInsertionPoint(4);
  EXPECT_TRUE(ApplyEditKeyToTextEntry(text, res::ID_EDIT_CLEAR_ALL));
  EXPECT_EQ(text->GetValue(), L"send now");
  text->SetSelection(0, 5);
  EXPECT_TRUE(ApplyEditKeyToTextEntry(text, res::ID_EDIT_CLEAR));
  EXPECT_EQ(text->GetValue(), L"now");
  EXPECT_FALSE(ApplyEditKeyToTextEntry(&window->List(), res::ID_EDIT_CLEAR));
  EXPECT_EQ(window->Table().GetRowCount(), 2);
}

TEST_F(DisplayTest, ComboCompletionAndLinkLabel) {
  auto* combo = new CComboCompletion(frame, wxID_ANY);
  combo->Append(L"COM1");
  combo->Append(L"COM10");
  auto* label = new CLabel(frame, wxID_ANY, L"support@example.org");
  frame->Show();
  Pump();
  combo->m_complete = 1;
  combo->ChangeValue(L"C");
  combo->SetInsertionPointEnd();
  combo->CompleteNow();
  EXPECT_EQ(combo->GetValue(), L"COM1");
  long from = 0, to = 0;
  combo->wxTextEntry::GetSelection(&from, &to);
  EXPECT_EQ(from, 1);
  EXPECT_EQ(to, 4);

  std::vector<std::wstring> opened;
  label->m_openAddress = [&](const std::wstring& a) { opened.push_back(a); };
  label->SetMailLink(true);
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetEventObject(label);
  label->GetEventHandler()->ProcessEvent(click);
  label->SetUrlLink(true).SetUrl(L"file:///etc/passwd");
  label->GetEventHandler()->ProcessEvent(click);
  label->SetUrl(L"https://example.org/");
  label->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"mailto:support@example.org", L"https://example.org/"}));
}

// The about box's picture: drawn at the size its layout gives it, with colour
// and with the box's white showing through around it.
TEST_F(DisplayTest, AboutBoxDrawsItsPicture) {
  auto* dialog = new CAboutDlg(frame);
  auto* picture = dynamic_cast<CPicture*>(dialog->FindWindow(CAboutDlg::IDC_ABOUT_PICTURE));
  ASSERT_NE(picture, nullptr);
  const AboutRect& place = dialog->ControlLayout().picture;
  const wxBitmap& bitmap = picture->Bitmap();
  ASSERT_TRUE(bitmap.IsOk());
  EXPECT_EQ(bitmap.GetSize(), wxSize(place.width, place.height));
  EXPECT_NE(bitmap.GetMask(), nullptr);
  const wxImage image = bitmap.ConvertToImage();
  int white = 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      const unsigned long rgb = (static_cast<unsigned long>(image.GetRed(x, y)) << 16) |
                                (static_cast<unsigned long>(image.GetGreen(x, y)) << 8) | image.GetBlue(x, y);
      // Converting keeps the mask as a colour of its own.
      if (rgb == 0xFFFFFF || image.IsTransparent(x, y)) {
        ++white;
        continue;
      }
      colours.insert(rgb);
    }
  }
  const int area = image.GetWidth() * image.GetHeight();
  EXPECT_GT(area - white, area / 2);  // mostly picture
  EXPECT_GT(white, 0);                // the corners are the box's
  EXPECT_GE(colours.size(), 4u);      // drawn, not a flat fill
  dialog->Destroy();
}

// Records of a session: `count` of `kinds` different writes in random order.
std::vector<IrpRecordPtr> ShuffledWrites(int count, int kinds, unsigned seed) {
  std::vector<IrpRecordPtr> records;
  unsigned state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const auto kind = static_cast<std::uint8_t>((state >> 16) % static_cast<unsigned>(kinds));
    records.push_back(Record(4, false, {kind, 0x55}, static_cast<std::uint64_t>(i) + 1, 0, L"COM1"));
  }
  return records;
}

// The compare dialog's frame is 726 x 315 dialog units, which with this
// system's fonts is wider than many screens: on a small screen the frame
// gives way until the whole dialog fits, down to a smallest frame.
TEST(CompareDialogSize, TheFrameGivesWayUntilTheDialogFitsTheScreen) {
  struct Case {
    wxSize frame, dialog, area, fitted;
  };
  const wxSize smallest(480, 250);
  const Case cases[] = {
      {{1452, 630}, {1466, 724}, {1600, 1168}, {1452, 630}},  // it fits
      {{1452, 630}, {1466, 724}, {1366, 736}, {1352, 630}},   // a laptop: narrower
      {{1452, 630}, {1466, 724}, {1280, 690}, {1266, 596}},   // narrower and lower
      {{1452, 630}, {1466, 724}, {400, 300}, {480, 250}},     // never below the smallest
      {{300, 200}, {314, 294}, {200, 100}, {300, 200}},       // nor grown to it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitFrameInto(c.frame, c.dialog, c.area, smallest), c.fitted) << c.area.x << "x" << c.area.y;
  }
}

TEST_F(DisplayTest, CompareDialogClosedWhileAligningShowsNoLines) {
  // Two long sessions with little in common keep the alignment busy.
  auto* dialog =
      new CCompareDlg(ShuffledWrites(40000, 60, 1), ShuffledWrites(40000, 60, 2), L"first", L"second", frame);
  dialog->Show();
  Pump();
  ASSERT_TRUE(dialog->IsComputing()) << "the alignment ended before the test could close the dialog";
  EXPECT_EQ(dialog->OkButton().GetLabel(), L"Cancel");
  dialog->Finish();
  EXPECT_FALSE(dialog->IsShown());
  Pump();
  EXPECT_EQ(dialog->List().GetItemCount(), 0);
  EXPECT_EQ(dialog->Result().Lines(), 0u);
  dialog->Destroy();
  Pump();
}

TEST_F(DisplayTest, CompareDialogReportsAnAlignmentThatThrowsAndStaysOpen) {
  // The worker's exception must not leave its thread (that ends the program);
  // the dialog ends the comparison without lines and tells the user.
  struct Case {
    std::function<void()> fail;
    const wchar_t* message;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, messages::kCompareOutOfMemory},
      {[] { throw std::length_error("vector"); }, messages::kCompareFailed},
  };
  for (const Case& c : cases) {
    const auto aligner = [&c](const std::vector<IrpRecordPtr>&, const std::vector<IrpRecordPtr>&,
                              const std::atomic<bool>&, const std::function<void(int)>&, DiffResult& out) {
      out.rowsA.resize(3);  // a partial result is not shown
      out.rowsB.resize(3);
      c.fail();
      return true;
    };
    auto* dialog =
        new CCompareDlg(ShuffledWrites(10, 3, 1), ShuffledWrites(10, 3, 2), L"first", L"second", frame, aligner);
    std::vector<std::wstring> boxes;
    dialog->m_messageBox = [&](const std::wstring& text) { boxes.push_back(text); };
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return !dialog->IsComputing(); }));
    EXPECT_EQ(boxes, std::vector<std::wstring>{c.message});
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->OkButton().GetLabel(), L"OK");
    EXPECT_EQ(dialog->List().GetItemCount(), 0);
    EXPECT_EQ(dialog->Result().Lines(), 0u);
    dialog->OnNextDifference();
    EXPECT_EQ(dialog->SelectionMark(), -1);
    dialog->Finish();
    EXPECT_FALSE(dialog->IsShown());
    dialog->Destroy();
    Pump();
  }
}

TEST_F(DisplayTest, CompareDialogFindsThroughItsFindDialogAndKeepsItsMinimumSize) {
  std::vector<IrpRecordPtr> a;
  std::vector<IrpRecordPtr> b;
  for (int i = 0; i < 200; ++i) {
    const auto byte = static_cast<std::uint8_t>(i % 7);
    a.push_back(Record(4, false, {byte}, static_cast<std::uint64_t>(i) + 1, 0, L"COM1"));
    b.push_back(
        Record(4, false, {i == 150 ? std::uint8_t{0xEE} : byte}, static_cast<std::uint64_t>(i) + 1, 0, L"COM1"));
  }
  auto* dialog = new CCompareDlg(a, b, L"first", L"second", frame);
  dialog->Show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dialog->IsComputing() && std::chrono::steady_clock::now() < deadline) Pump();
  ASSERT_FALSE(dialog->IsComputing());
  EXPECT_EQ(dialog->OkButton().GetLabel(), L"OK");
  EXPECT_EQ(dialog->List().GetItemCount(), 200);
  EXPECT_EQ(dialog->List().GetItemText(150, 1), L"0 - IRP_MJ_WRITE - DOWN");

  // Not smaller than after initialisation.
  const wxSize initial = dialog->GetSize();
  EXPECT_EQ(dialog->GetMinSize(), initial);
  dialog->SetSize(initial.x / 2, initial.y / 2);
  Pump();
  EXPECT_GE(dialog->GetSize().x, initial.x);
  EXPECT_GE(dialog->GetSize().y, initial.y);

  // Ctrl+F's command runs the find dialog; its text is searched at once.
  std::vector<std::wstring> statusTexts;
  std::vector<std::wstring> boxes;
  dialog->m_statusText = [&](const std::wstring& text) { statusTexts.push_back(text); };
  dialog->m_messageBox = [&](const std::wstring& text) { boxes.push_back(text); };
  dialog->m_showFind = [](CFindDlg& find) {
    // Typed and accepted once the find dialog runs its own loop.
    find.CallAfter([&find] {
      find.TextBox()->ChangeValue(L"ee");
      find.Accept();
    });
    return find.ShowModal();
  };
  wxCommandEvent findCommand(wxEVT_MENU, res::ID_EDIT_FIND);
  dialog->GetEventHandler()->ProcessEvent(findCommand);
  ASSERT_TRUE(PumpUntil([&] { return !dialog->IsFinding(); }));
  EXPECT_EQ(dialog->SelectionMark(), 150);
  EXPECT_EQ(statusTexts, std::vector<std::wstring>{L"Found."});
  EXPECT_NE(dialog->DetailsB().GetValue().Find(L"ee"), wxNOT_FOUND);
  EXPECT_EQ(dialog->DetailsA().GetValue().Find(L"ee"), wxNOT_FOUND);
  // Next difference from the only one stays; previous goes nowhere either.
  dialog->OnNextDifference();
  dialog->OnPreviousDifference();
  EXPECT_EQ(dialog->SelectionMark(), 150);
  dialog->FindState().text = L"no such text";
  wxCommandEvent findNext(wxEVT_MENU, res::ID_EDIT_FIND_NEXT);
  dialog->GetEventHandler()->ProcessEvent(findNext);
  ASSERT_TRUE(PumpUntil([&] { return !dialog->IsFinding(); }));
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"Text not found"});
  EXPECT_EQ(dialog->SelectionMark(), 150);
  dialog->Destroy();
  Pump();
}

// Finds `text` in the compare window and waits for the search to end: it must
// still be going once the window has its first turn, and an event that
// arrives meanwhile is handled while the search goes on.
void FindAnsweringMeanwhile(CCompareDlg* dialog, const std::wstring& text, const displaytest::PumpPace& pace) {
  dialog->FindState().text = text;
  dialog->OnFindNext();
  ASSERT_TRUE(dialog->IsFinding()) << "the whole search ran before the window had its turn";
  bool handled = false;
  bool findingThen = false;
  dialog->CallAfter([&] {
    handled = true;
    findingThen = dialog->IsFinding();
  });
  ASSERT_TRUE(displaytest::PumpEventsUntil(
      wxEventLoopBase::GetActive(), [&] { return !dialog->IsFinding(); }, pace));
  EXPECT_TRUE(handled);
  EXPECT_TRUE(findingThen);
}

// A search over a long compare goes through the lines in slices: the window
// handles its events in between, and closing it ends the search unseen.
TEST_F(DisplayTest, CompareDialogAnswersWhileAFindWorksThroughManyLines) {
  constexpr int kLines = 12000;  // three slices at the least
  std::vector<IrpRecordPtr> a = ShuffledWrites(kLines, 60, 1);
  std::vector<IrpRecordPtr> b = ShuffledWrites(kLines, 60, 1);
  b[kLines - 10]->comment = L"needle";  // a comment leaves the records equal
  auto* dialog = new CCompareDlg(a, b, L"first", L"second", frame);
  dialog->Show();
  const displaytest::PumpPace patient{std::chrono::seconds(120)};
  ASSERT_TRUE(displaytest::PumpEventsUntil(
      wxEventLoopBase::GetActive(), [&] { return !dialog->IsComputing(); }, patient));
  ASSERT_EQ(dialog->List().GetItemCount(), kLines);
  std::vector<std::wstring> statusTexts;
  std::vector<std::wstring> boxes;
  dialog->m_statusText = [&](const std::wstring& text) { statusTexts.push_back(text); };
  dialog->m_messageBox = [&](const std::wstring& text) { boxes.push_back(text); };

  ASSERT_NO_FATAL_FAILURE(FindAnsweringMeanwhile(dialog, L"NEEDLE", patient));
  EXPECT_EQ(dialog->SelectionMark(), kLines - 10);
  EXPECT_EQ(statusTexts, std::vector<std::wstring>{L"Found."});
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(dialog->DetailsB().GetValue().Find(L"Comment: needle"), wxNOT_FOUND);

  // A second search, then the dialog closes while it runs: no box, no move.
  dialog->FindState().text = L"no such text";
  dialog->OnFindNext();
  ASSERT_TRUE(dialog->IsFinding());
  dialog->Finish();
  EXPECT_FALSE(dialog->IsFinding());
  Pump();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dialog->SelectionMark(), kLines - 10);
  dialog->Destroy();
  Pump();
}

// One line that holds a long write: its dump is searched a slice at a time,
// and the window answers between two slices.
TEST_F(DisplayTest, CompareDialogAnswersWhileAFindWorksThroughOneLongLine) {
  IrpRecordPtr large = Record(4, false, std::vector<std::uint8_t>(std::size_t{1} << 20, 0x5A), 1, 0, L"COM1");
  large->comment = L"needle";  // after the whole dump
  auto* dialog = new CCompareDlg({large}, {Record(4, false, {0x5A}, 1, 0, L"COM1")}, L"first", L"second", frame);
  dialog->Show();
  const displaytest::PumpPace patient{std::chrono::seconds(120)};
  ASSERT_TRUE(displaytest::PumpEventsUntil(
      wxEventLoopBase::GetActive(), [&] { return !dialog->IsComputing(); }, patient));
  ASSERT_EQ(dialog->List().GetItemCount(), 1);
  std::vector<std::wstring> statusTexts;
  dialog->m_statusText = [&](const std::wstring& text) { statusTexts.push_back(text); };
  dialog->m_messageBox = [&](const std::wstring&) { ADD_FAILURE() << "not found"; };

  ASSERT_NO_FATAL_FAILURE(FindAnsweringMeanwhile(dialog, L"NEEDLE", patient));
  EXPECT_EQ(dialog->SelectionMark(), 0);
  EXPECT_EQ(statusTexts, std::vector<std::wstring>{L"Found."});
  // The details of so long a write pass what a box holds.
  EXPECT_EQ(dialog->DetailsA().GetValue(), L"...");
  dialog->Destroy();
  Pump();
}

// Presses a button of the dialog as a click does.
void Press(wxWindow& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->IsEnabled()) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

std::vector<std::wstring> Items(const wxComboBox& box) {
  std::vector<std::wstring> items;
  for (unsigned i = 0; i < box.GetCount(); ++i) items.push_back(box.GetString(i).ToStdWstring());
  return items;
}

TEST_F(DisplayTest, FilterDialogPresetBoxFollowsSaveAsAndDelete) {
  FilterSet filter;
  auto* dialog = new CFilterDlg(frame, filter);
  dialog->Show();
  Pump();
  auto* presets = dynamic_cast<wxComboBox*>(dialog->FindWindow(res::IDC_FILTER_PRESET));
  auto* ports = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(res::IDC_FILTER_PORTS));
  ASSERT_NE(presets, nullptr);
  ASSERT_NE(ports, nullptr);
  const auto enabled = [&](int id) { return dialog->FindWindow(id)->IsEnabled(); };
  EXPECT_EQ(Items(*presets), (std::vector<std::wstring>{L"Default", L"Empty", L"Full"}));
  EXPECT_FALSE(enabled(res::IDC_FILTER_SAVE));
  EXPECT_FALSE(enabled(res::IDC_FILTER_SAVE_AS));
  EXPECT_FALSE(enabled(res::IDC_FILTER_DELETE));

  presets->SetValue(L"Night");
  ports->SetValue(L"com3;Com1");
  Pump();
  EXPECT_TRUE(enabled(res::IDC_FILTER_SAVE));
  EXPECT_TRUE(enabled(res::IDC_FILTER_SAVE_AS));
  EXPECT_TRUE(enabled(res::IDC_FILTER_DELETE));
  Press(*dialog, res::IDC_FILTER_SAVE_AS);
  Pump();
  EXPECT_EQ(Items(*presets), (std::vector<std::wstring>{L"Default", L"Empty", L"Full", L"Night"}));
  EXPECT_EQ(presets->GetValue(), L"Night");
  EXPECT_EQ(ports->GetValue(), L"COM3;COM1");

  // The same name in capitals: stored again, listed once; then deleted, and
  // the typed name stays in the box.
  presets->SetValue(L"NIGHT");
  Press(*dialog, res::IDC_FILTER_SAVE_AS);
  EXPECT_EQ(presets->GetCount(), 4u);
  Press(*dialog, res::IDC_FILTER_DELETE);
  Pump();
  EXPECT_EQ(Items(*presets), (std::vector<std::wstring>{L"Default", L"Empty", L"Full"}));
  EXPECT_EQ(presets->GetValue(), L"NIGHT");

  // "Only these" to "all except these", then "Save".
  auto* allExcept = dynamic_cast<wxRadioButton*>(dialog->FindWindow(res::IDC_FILTER_ALL_EXCEPT));
  ASSERT_NE(allExcept, nullptr);
  allExcept->SetValue(true);
  wxCommandEvent chosen(wxEVT_RADIOBUTTON, res::IDC_FILTER_ALL_EXCEPT);
  chosen.SetEventObject(allExcept);
  allExcept->GetEventHandler()->ProcessEvent(chosen);
  Press(*dialog, res::IDC_FILTER_SAVE);
  EXPECT_FALSE(enabled(res::IDC_FILTER_SAVE));
  EXPECT_EQ(filter.portMode, 1);
  EXPECT_EQ(filter.ports, (PortSet{L"COM1", L"COM3"}));
  EXPECT_TRUE(dialog->Model().Applied());
  dialog->Destroy();
  Pump();
}

TEST_F(DisplayTest, MaskedComboTakesTypedBytesInEachMode) {
  using namespace MaskedControls;
  using Bytes = std::vector<std::uint8_t>;
  frame->SetTitle(L"Masked input");
  auto* combo = new CMaskComboBox(frame, wxID_ANY, wxPoint(10, 10), wxSize(400, -1));
  auto* other = new wxTextCtrl(frame, wxID_ANY, L"", wxPoint(10, 80), wxSize(200, -1));
  frame->Show();
  Pump();
  CMaskEdit& edit = combo->Edit();
  ASSERT_EQ(combo->GetTextCtrl(), &edit);
  ASSERT_TRUE(x11test::FocusTopLevel("Masked input"));
  auto focus = [&](wxWindow* window) {
    window->SetFocus();
    return PumpUntil([&] { return wxWindow::FindFocus() == window; });
  };
  ASSERT_TRUE(focus(&edit));
  auto bytes = [&] {
    Bytes out;
    combo->GetBytes(out);
    return out;
  };
  auto shows = [&](const wchar_t* text) { return PumpUntil([&] { return edit.GetValue() == text; }); };
  wxUIActionSimulator keys;

  struct Case {
    int mode;
    const char* typed;
    const wchar_t* text;
    Bytes bytes;
  };
  const Case cases[] = {{kSendHex, "0A0D", L"0A 0D ", {0x0A, 0x0D}}, {kSendHex, "0xg1", L"01 ", {0x01}},
                        {kSendOct, "400", L"400 ", {0xFF}},          {kSendDec, "256", L"256 ", {0xFF}},
                        {kSendBin, "101", L"101", {0x05}},           {kSendString, "hi 0A", L"hi 0A", {}}};
  for (const Case& c : cases) {
    edit.SetMode(c.mode, true);
    combo->ClearEdit();
    ASSERT_TRUE(edit.GetValue().empty());
    keys.Text(c.typed);
    EXPECT_TRUE(shows(c.text)) << c.typed << " shows \"" << edit.GetValue() << "\"";
    EXPECT_EQ(bytes(), c.bytes) << c.typed;
  }

  // Editing keys in Hex: an insert at the start carries to a new group, Backspace
  // pulls the digits back, Shift+Delete clears, leaving the box pads the group.
  edit.SetMode(kSendHex, true);
  keys.Text("0A0D");
  ASSERT_TRUE(shows(L"0A 0D "));
  keys.Char(WXK_HOME);
  keys.Text("1");
  EXPECT_TRUE(shows(L"10 A0 D"));
  keys.Char(WXK_BACK);
  EXPECT_TRUE(shows(L"0A 0D "));
  keys.Char(WXK_DELETE, wxMOD_SHIFT);
  EXPECT_TRUE(shows(L""));
  keys.Text("A");
  ASSERT_TRUE(shows(L"A"));
  ASSERT_TRUE(focus(other));
  EXPECT_TRUE(shows(L"0A "));
  EXPECT_EQ(bytes(), Bytes{0x0A});

  // Ctrl+X puts the text on the clipboard, then clears; Ctrl+V takes the digits.
  ASSERT_TRUE(focus(&edit));
  keys.Char('x', wxMOD_CONTROL);
  EXPECT_TRUE(shows(L""));
  {
    wxClipboardLocker lock;
    ASSERT_TRUE(!!lock);
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    EXPECT_EQ(data.GetText(), L"0A ");
    wxTheClipboard->SetData(new wxTextDataObject(L"#0A 0D xyz"));
  }
  keys.Char('v', wxMOD_CONTROL);
  EXPECT_TRUE(shows(L"0A 0D "));
  EXPECT_EQ(bytes(), (Bytes{0x0A, 0x0D}));

  // A history entry stepped to with Down brings its own mode.
  combo->AddHistory(L"00000001 ", kSendBin);
  EXPECT_EQ(combo->GetString(0), L"Bin: 00000001 ");
  keys.Char(WXK_DOWN);
  EXPECT_TRUE(PumpUntil([&] { return edit.GetMode() == kSendBin; }));
  EXPECT_TRUE(shows(L"00000001 "));
  EXPECT_EQ(bytes(), Bytes{0x01});
  EXPECT_EQ(combo->GetHistoryText(0), L"00000001 ");
  EXPECT_EQ(combo->GetHistoryMode(0), kSendBin);
  // New entries take the edit's mode; a position past the list appends.
  combo->InsertHistory(99, L"02 ");
  combo->InsertHistory(0, L"03 ");
  ASSERT_EQ(combo->GetCount(), 3u);
  EXPECT_EQ(combo->GetString(0), L"Bin: 03 ");
  EXPECT_EQ(combo->GetString(2), L"Bin: 02 ");
}

TEST_F(DisplayTest, MaskedComboRecallsAStringEntryThatReadsLikeAPrefixWhole) {
  using namespace MaskedControls;
  frame->SetTitle(L"Masked history");
  auto* combo = new CMaskComboBox(frame, wxID_ANY, wxPoint(10, 10), wxSize(400, -1));
  frame->Show();
  Pump();
  CMaskEdit& edit = combo->Edit();
  ASSERT_TRUE(x11test::FocusTopLevel("Masked history"));
  edit.SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
  // Texts sent in String mode that begin like an entry's prefix, and a Hex entry.
  combo->AddHistory(L"Hex: 41", kSendString);
  combo->AddHistory(L"41 ", kSendHex);
  combo->AddHistory(L"Str: x", kSendString);
  struct Step {
    int key;
    int mode;
    const wchar_t* text;
  };
  const Step steps[] = {{WXK_DOWN, kSendString, L"Hex: 41"},
                        {WXK_DOWN, kSendHex, L"41 "},
                        {WXK_DOWN, kSendString, L"Str: x"},
                        {WXK_UP, kSendHex, L"41 "},
                        {WXK_UP, kSendString, L"Hex: 41"}};
  wxUIActionSimulator keys;
  for (const Step& step : steps) {
    keys.Char(step.key);
    ASSERT_TRUE(PumpUntil([&] { return edit.GetMode() == step.mode && edit.GetValue() == step.text; }))
        << "shows \"" << edit.GetValue() << "\" in mode " << static_cast<int>(edit.GetMode()) << ", not \"" << step.text
        << "\"";
    // The entry's own deferred handling has run: the text stays whole.
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_EQ(edit.GetValue(), step.text);
  }
}

// The reproduce dialog on a machine whose ports and device I/O the test gives:
// a port that never answers a read, or no port at all.
class FakeSetup : public platform::IDeviceSetup {
 public:
  std::uint32_t ReadClassFilters(const std::wstring&, bool, platform::ClassFilters&) override { return 2; }
  std::uint32_t WriteClassFilters(const std::wstring&, bool, const platform::ClassFilters&) override { return 5; }
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring&) override {
    std::vector<platform::DeviceEntry> devices;
    for (const std::wstring& port : ports) devices.push_back({L"ROOT\\" + port, port, L"a port", {}, {}});
    return devices;
  }
  std::uint32_t AllPresentDevices(std::vector<platform::DeviceEntry>& devices) override {
    devices = PresentDevices(L"");
    return 0;
  }
  std::uint32_t RemoveDevice(const std::wstring&) override { return 5; }
  std::vector<std::wstring> ports;
};

// Opens every port; reads stay pending until cancelled, everything else ends at once.
class StallingIo : public platform::IDeviceIo {
 public:
  std::uint32_t Open(const std::wstring& path, Handle& handle) override {
    opened.push_back(path);
    handle = 7;
    return openError;
  }
  std::uint32_t DeviceIoControl(Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                                std::uint32_t* bytes, platform::Overlapped* overlapped) override {
    if (bytes != nullptr) *bytes = 0;
    if (overlapped != nullptr) overlapped->Complete(platform::ERROR_SUCCESS, 0);
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t Read(Handle, void*, std::uint32_t, std::uint32_t* bytes, platform::Overlapped* overlapped) override {
    *bytes = 0;
    std::lock_guard lock(m_lock);
    overlapped->Reset();
    m_pending = overlapped;
    return platform::ERROR_IO_PENDING;
  }
  std::uint32_t Write(Handle, const void*, std::uint32_t length, std::uint32_t* bytes,
                      platform::Overlapped* overlapped) override {
    *bytes = length;
    overlapped->Complete(platform::ERROR_SUCCESS, length);
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t GetOverlappedResult(Handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
  }
  std::uint32_t CancelIo(Handle) override {
    std::lock_guard lock(m_lock);
    if (m_pending != nullptr) m_pending->Complete(platform::ERROR_OPERATION_ABORTED, 0);
    m_pending = nullptr;
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t Close(Handle) override {
    closed = true;
    return platform::ERROR_SUCCESS;
  }
  std::vector<std::wstring> opened;
  std::uint32_t openError = platform::ERROR_SUCCESS;
  std::atomic<bool> closed{false};

 private:
  std::mutex m_lock;
  platform::Overlapped* m_pending = nullptr;
};

std::vector<IrpRecordPtr> ReplayRecords() {
  std::vector<IrpRecordPtr> records;
  for (const wchar_t* port : {L"COM3", L"COM4"}) {
    IrpRecordPtr write = MakeIrpRecord();
    write->majorFunction = 4;
    write->completed = true;
    write->port = port;
    write->data = {'h', 'i'};
    records.push_back(write);
  }
  IrpRecordPtr read = MakeIrpRecord();
  read->majorFunction = 3;
  read->completed = true;
  read->port = L"COM3";
  read->data.assign(8, 0);
  records.push_back(read);
  return records;
}

TEST_F(DisplayTest, ReproduceDialogOffersThePortsAndTheSessionsSourcePorts) {
  FakeSetup setup;
  setup.ports = {L"COM10", L"COM2"};
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3;COM4", io, setup, frame);
  dialog.Show();
  Pump();
  EXPECT_EQ(dialog.GetTitle(), L"Reproduce session");
  ASSERT_EQ(dialog.PortCombo().GetCount(), 2u);
  EXPECT_EQ(dialog.PortCombo().GetValue(), dialog.PortCombo().GetString(0));
  EXPECT_TRUE(dialog.PortCombo().IsEnabled());
  ASSERT_EQ(dialog.SourceChoice().GetCount(), 2u);
  EXPECT_EQ(dialog.SourceChoice().GetStringSelection(), L"COM3");
  EXPECT_TRUE(dialog.HostRole().GetValue());
  EXPECT_TRUE(dialog.CustomTimeouts().GetValue());
  EXPECT_EQ(dialog.ReadTimeout().GetValue(), L"500");
  EXPECT_EQ(dialog.WriteTimeout().GetValue(), L"500");
  EXPECT_TRUE(dialog.PreserveIntervals().GetValue());
  EXPECT_TRUE(dialog.StartButton().IsEnabled());

  // A 0 time-out disables Start; without custom time-outs the edits are off
  // and Start is back.
  dialog.ReadTimeout().SetValue(L"0");
  EXPECT_FALSE(dialog.StartButton().IsEnabled());
  dialog.CustomTimeouts().SetValue(false);
  dialog.UpdateStartButton();
  EXPECT_FALSE(dialog.ReadTimeout().IsEnabled());
  EXPECT_TRUE(dialog.StartButton().IsEnabled());
  dialog.Hide();
}

TEST_F(DisplayTest, ReproduceDialogWithoutPortsCannotStart) {
  FakeSetup setup;
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3", io, setup, frame);
  EXPECT_EQ(dialog.PortCombo().GetValue(), L"no serial ports detected");
  EXPECT_FALSE(dialog.PortCombo().IsEnabled());
  EXPECT_FALSE(dialog.StartButton().IsEnabled());
}

TEST_F(DisplayTest, ReproduceDialogFollowsPortsThatComeAndGoAndKeepsTheChosenOne) {
  FakeSetup setup;
  setup.ports = {L"COM1", L"COM2"};
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3", io, setup, frame);
  const auto items = [&] {
    std::vector<std::wstring> names;
    for (unsigned i = 0; i < dialog.PortCombo().GetCount(); ++i) {
      names.push_back(dialog.PortCombo().GetString(i).ToStdWstring());
    }
    return names;
  };
  dialog.PortCombo().SetSelection(dialog.PortCombo().FindString(L"COM2", true));
  // An event that is no device change leaves the list as it is.
  setup.ports = {L"COM1", L"COM2", L"COM7"};
  EXPECT_TRUE(dialog.OnDeviceChange(0x8001));
  EXPECT_EQ(items(), (std::vector<std::wstring>{L"COM1", L"COM2"}));
  // A port arrives: listed, and COM2 stays chosen.
  EXPECT_TRUE(dialog.OnDeviceChange(DeviceChangeDebounce::kArrival));
  EXPECT_EQ(items(), (std::vector<std::wstring>{L"COM1", L"COM2", L"COM7"}));
  EXPECT_EQ(dialog.PortCombo().GetValue(), L"COM2");
  // The chosen port leaves: the first is chosen.
  setup.ports = {L"COM1", L"COM7"};
  EXPECT_TRUE(dialog.OnDeviceChange(DeviceChangeDebounce::kRemoveComplete));
  EXPECT_EQ(items(), (std::vector<std::wstring>{L"COM1", L"COM7"}));
  EXPECT_EQ(dialog.PortCombo().GetValue(), L"COM1");
  EXPECT_TRUE(dialog.StartButton().IsEnabled());
  // Every port gone, then one back.
  setup.ports.clear();
  EXPECT_TRUE(dialog.OnDeviceChange(DeviceChangeDebounce::kNodesChanged));
  EXPECT_EQ(dialog.PortCombo().GetValue(), L"no serial ports detected");
  EXPECT_FALSE(dialog.PortCombo().IsEnabled());
  EXPECT_FALSE(dialog.StartButton().IsEnabled());
  setup.ports = {L"COM7"};
  EXPECT_TRUE(dialog.OnDeviceChange(DeviceChangeDebounce::kArrival));
  EXPECT_EQ(dialog.PortCombo().GetValue(), L"COM7");
  EXPECT_TRUE(dialog.PortCombo().IsEnabled());
  EXPECT_TRUE(dialog.StartButton().IsEnabled());
}

TEST_F(DisplayTest, ReproduceDialogLogsTheRunAndExitEndsAReadThatNeverEnds) {
  FakeSetup setup;
  setup.ports = {L"COM2"};
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3;COM4", io, setup, frame);
  dialog.Show();
  dialog.DeviceRole().SetValue(true);
  dialog.PreserveIntervals().SetValue(false);
  dialog.OnStart();
  EXPECT_TRUE(dialog.IsReplaying());
  EXPECT_FALSE(dialog.StartButton().IsEnabled());
  EXPECT_FALSE(dialog.PortCombo().IsEnabled());
  // COM3's records only; in the device role its write completion is read, and
  // that read never ends.
  ASSERT_TRUE(PumpUntil([&] { return dialog.Log().GetValue().Contains(L"IRP_MJ_READ\r\n"); }))
      << dialog.Log().GetValue();
  EXPECT_EQ(io.opened, std::vector<std::wstring>{L"\\\\.\\COM2"});
  const auto stopped = std::chrono::steady_clock::now();
  dialog.OnExit();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));  // unstopped, it would wait on
  EXPECT_FALSE(dialog.IsReplaying());
  EXPECT_TRUE(io.closed);
  EXPECT_FALSE(dialog.IsShown());
}

TEST_F(DisplayTest, ReproduceDialogRunsToDoneAndCanStartAgain) {
  FakeSetup setup;
  setup.ports = {L"COM2"};
  StallingIo io;
  io.openError = platform::ERROR_ACCESS_DENIED;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3", io, setup, frame);
  dialog.Show();
  dialog.OnStart();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.IsReplaying(); }));
  EXPECT_EQ(dialog.Log().GetValue(), L"Failed to open com port (0x5)\r\n");
  EXPECT_TRUE(dialog.StartButton().IsEnabled());
  EXPECT_TRUE(dialog.PortCombo().IsEnabled());
  dialog.OnStart();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.IsReplaying(); }));
  EXPECT_EQ(dialog.Log().GetValue(), L"Failed to open com port (0x5)\r\nFailed to open com port (0x5)\r\n");
  dialog.Hide();
}

TEST_F(DisplayTest, ReproduceDialogShowsTheLastLinesOfARunThatEndsWhileThePaneTakesLines) {
  FakeSetup setup;
  setup.ports = {L"COM2"};
  StallingIo io;
  // COM3's read never ends on its own.
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3", io, setup, frame);
  dialog.Show();
  dialog.PreserveIntervals().SetValue(false);
  // While the pane takes the first lines, the read ends and the run with it:
  // its last lines come after the pane took its batch.
  bool released = false;
  bool ended = false;
  dialog.Log().Bind(wxEVT_TEXT, [&](wxCommandEvent& event) {
    event.Skip();
    if (released || !dialog.Log().GetValue().Contains(L"IRP_MJ_READ\r\n")) return;
    released = true;
    io.CancelIo(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dialog.RunEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ended = dialog.RunEnded();
  });
  dialog.OnStart();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.IsReplaying(); })) << dialog.Log().GetValue();
  ASSERT_TRUE(released) << "the pane never took the read's line";
  ASSERT_TRUE(ended);
  EXPECT_TRUE(dialog.Log().GetValue().EndsWith(L"Done\r\n")) << dialog.Log().GetValue();
  EXPECT_EQ(dialog.Progress().GetValue(), dialog.Progress().GetRange());
  dialog.Hide();
}

// The dialog's values in memory, so that the test leaves no registry behind.
WizardValueStore MemoryWizardStore(std::map<std::wstring, std::uint32_t>& dwords) {
  WizardValueStore store;
  store.exists = [&dwords](const std::wstring& name) { return dwords.contains(name); };
  store.readDword = [&dwords](const std::wstring& name) -> std::optional<std::uint32_t> {
    if (!dwords.contains(name)) return std::nullopt;
    return dwords.at(name);
  };
  store.readString = [](const std::wstring&) -> std::optional<std::wstring> { return std::nullopt; };
  store.writeDword = [&dwords](const std::wstring& name, std::uint32_t value) {
    dwords[name] = value;
    return true;
  };
  store.writeString = [](const std::wstring&, const std::wstring&) { return false; };
  return store;
}

std::vector<std::wstring> ListItems(const wxListBox& list) {
  std::vector<std::wstring> items;
  for (unsigned i = 0; i < list.GetCount(); ++i) items.push_back(list.GetString(i).ToStdWstring());
  return items;
}

TEST_F(DisplayTest, NewSessionDialogFollowsPortsThatComeAndGo) {
  std::map<std::wstring, std::uint32_t> dwords;
  PortMap ports;
  ports[L"COM1"] = L"";
  ports[L"COM2"] = L"";
  int enumerations = 0;
  auto* dialog = new CWizardDlg(
      frame, false,
      [&] {
        ++enumerations;
        return ports;
      },
      MemoryWizardStore(dwords));
  dialog->Show();
  auto* list = dynamic_cast<wxListBox*>(dialog->FindWindow(res::IDC_WIZARD_PORTS));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ListItems(*list), (std::vector<std::wstring>{L"COM1", L"COM2"}));
  EXPECT_TRUE(list->IsSelected(0));
  // First run, no session open: RTU chosen, the new-window box off and disabled.
  EXPECT_TRUE(dynamic_cast<wxRadioButton*>(dialog->FindWindow(res::IDC_WIZARD_RTU))->GetValue());
  EXPECT_FALSE(dialog->FindWindow(res::IDC_WIZARD_NEW_WINDOW)->IsEnabled());
  EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
  // Both pictures drawn, keyed on the dialog's grey.
  for (int id : {res::IDC_WIZARD_AUTOSTART_PICTURE, res::IDC_WIZARD_NEW_WINDOW_PICTURE}) {
    auto* picture = dynamic_cast<CPicture*>(dialog->FindWindow(id));
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->Bitmap().IsOk()) << id;
    EXPECT_NE(picture->Bitmap().GetMask(), nullptr) << id;
  }

  // COM2 chosen; then a port arrives in a burst of device events.
  list->SetSelection(0, false);
  list->SetSelection(1);
  wxCommandEvent select(wxEVT_LISTBOX, res::IDC_WIZARD_PORTS);
  select.SetEventObject(list);
  list->GetEventHandler()->ProcessEvent(select);
  EXPECT_EQ(dialog->Form().params.ports, L"COM2");
  ports[L"COM10"] = L"";
  const int before = enumerations;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(dialog->OnDeviceChange(DeviceChangeDebounce::kArrival));
  EXPECT_TRUE(dialog->OnDeviceChange(DeviceChangeDebounce::kNodesChanged));
  EXPECT_FALSE(dialog->OnDeviceChange(0x8001));
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(enumerations, before + 1);
  EXPECT_EQ(ListItems(*list), (std::vector<std::wstring>{L"COM1", L"COM2", L"COM10"}));
  EXPECT_FALSE(list->IsSelected(0));
  EXPECT_TRUE(list->IsSelected(1));

  // Every port gone: the note, disabled, and no start.
  ports.clear();
  dialog->OnDeviceChange(DeviceChangeDebounce::kRemoveComplete);
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 1; }));
  EXPECT_EQ(list->GetString(0), L"no serial ports detected");
  EXPECT_FALSE(list->IsEnabled());
  EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
  dialog->Destroy();
}

TEST_F(DisplayTest, NewSessionDialogRefillOffersNoStartWithoutAViewOrACaptureSwitch) {
  std::map<std::wstring, std::uint32_t> dwords;
  PortMap ports;
  ports[L"COM1"] = L"";
  auto* dialog = new CWizardDlg(
      frame, false, [&] { return ports; }, MemoryWizardStore(dwords));
  dialog->Show();
  auto* list = dynamic_cast<wxListBox*>(dialog->FindWindow(res::IDC_WIZARD_PORTS));
  ASSERT_NE(list, nullptr);
  wxWindow* start = dialog->FindWindow(wxID_OK);
  ASSERT_NE(start, nullptr);
  const auto setBox = [&](int id, bool on) {
    auto* box = dynamic_cast<wxCheckBox*>(dialog->FindWindow(id));
    ASSERT_NE(box, nullptr) << id;
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
  };
  const auto refill = [&](const wchar_t* arriving) {
    ports[arriving] = L"";
    ASSERT_TRUE(dialog->OnDeviceChange(DeviceChangeDebounce::kArrival));
    ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == ports.size(); }));
  };
  ASSERT_TRUE(start->IsEnabled());

  // Nothing to capture: a port arriving does not make the start possible.
  for (int i = 0; i < 3; ++i) setBox(res::IDC_WIZARD_CAPTURE + i, false);
  EXPECT_FALSE(start->IsEnabled());
  refill(L"COM2");
  EXPECT_FALSE(start->IsEnabled());
  setBox(res::IDC_WIZARD_CAPTURE + 1, true);
  EXPECT_TRUE(start->IsEnabled());

  // No view: the same.
  for (int kind = 0; kind < ViewKindCount; ++kind) setBox(res::IDC_WIZARD_VIEW + kind, false);
  EXPECT_FALSE(start->IsEnabled());
  refill(L"COM3");
  EXPECT_FALSE(start->IsEnabled());
  setBox(res::IDC_WIZARD_VIEW + ViewTable, true);
  EXPECT_TRUE(start->IsEnabled());
  dialog->Destroy();
}

TEST_F(DisplayTest, TerminalWindowMirrorsTheTailOfItsText) {
  TestDocument doc;
  doc.filtersEnabled = false;
  GetSettings().TermShowPort = true;
  auto* window = new CTerminalViewWindow(frame, doc);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(window, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  doc.views = {&window->View()};
  window->View().Reconfigure();
  CKvxTerminalView& view = window->Terminal();
  wxTextCtrl& text = window->TextControl();

  // Line ends, a byte UTF-8 cannot read, and a change of port.
  IrpRecordPtr first = Read("one\r\ntwo");
  IrpRecordPtr second = Record(4, true, {'x', 0xFF, '\r', 'y'}, 0, 0, L"COM2");
  doc.Drain({first, second});
  Pump();
  EXPECT_EQ(text.GetValue().ToStdWstring(), L"COM1: one\ntwo\nCOM2: x\uFFFD\ny");
  EXPECT_EQ(std::wstring(view.Text().Text()), text.GetValue().ToStdWstring());
  EXPECT_TRUE(text.GetFont().IsFixedWidth());
  const auto colourAt = [&](long position) {
    wxTextAttr style;
    return text.GetStyle(position, style) ? style.GetTextColour() : wxColour();
  };
  const std::uint32_t read = GetSettings().clTerminalRead;
  const std::uint32_t write = GetSettings().clTerminalWrite;
  EXPECT_EQ(colourAt(2), *wxBLACK);
  EXPECT_EQ(colourAt(7), wxColour(read & 0xFF, (read >> 8) & 0xFF, read >> 16));
  EXPECT_EQ(colourAt(21), wxColour(write & 0xFF, (write >> 8) & 0xFF, write >> 16));
  // Each piece has the same face and size, whichever way its colour came.
  const auto fontAt = [&](long position) {
    wxTextAttr style;
    return text.GetStyle(position, style) ? style.GetFont() : wxFont();
  };
  EXPECT_EQ(fontAt(7), fontAt(2));
  EXPECT_EQ(fontAt(21), fontAt(2));

  // A record's text selected from the model lands on the same characters.
  view.SelectRecord(second->number);
  EXPECT_EQ(text.GetStringSelection().ToStdWstring(), L"\nCOM2: x\uFFFD\ny");
  // The first record left the store: its text leaves the control, the
  // selection stays on the same characters.
  for (ViewOperations* v : doc.views) v->TrimTo(second->number);
  for (ViewOperations* v : doc.views) v->EndDrain();
  Pump();
  EXPECT_EQ(text.GetValue().ToStdWstring(), L"\nCOM2: x\uFFFD\ny");
  EXPECT_EQ(text.GetStringSelection().ToStdWstring(), L"\nCOM2: x\uFFFD\ny");

  // A burst beyond the mirror's bound: the control holds the text's last
  // 2,000,000 characters, the model all of them. (The time it takes, mostly
  // the toolkit's layout of the wrapped lines, is kept as a property.)
  std::vector<IrpRecordPtr> burst;
  for (int i = 0; i < 32000; ++i) burst.push_back(Read(std::string(63, static_cast<char>('a' + i % 26)) + "\n"));
  const auto started = std::chrono::steady_clock::now();
  doc.Drain(burst);
  Pump();
  RecordProperty(
      "burst_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
  ASSERT_GT(view.Text().Length(), kTerminalMirrorLimit);
  EXPECT_EQ(static_cast<std::uint64_t>(text.GetLastPosition()), kTerminalMirrorLimit);
  const std::wstring_view model = view.Text().Text();
  EXPECT_EQ(text.GetRange(text.GetLastPosition() - 200, text.GetLastPosition()).ToStdWstring(),
            model.substr(model.size() - 200));
  EXPECT_EQ(text.GetRange(0, 100).ToStdWstring(), model.substr(model.size() - kTerminalMirrorLimit, 100));
}

// A terminal window filling the frame, laid out and showing `doc`.
CTerminalViewWindow& ShowTerminalWindow(wxFrame* frame, TestDocument& doc) {
  auto* window = new CTerminalViewWindow(frame, doc);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(window, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  frame->Layout();
  doc.views = {&window->View()};
  return *window;
}

TEST_F(DisplayTest, TerminalWindowWrapsAWordLongerThanALine) {
  // Data without blanks (hex text, a binary stream) is one long word: it wraps
  // inside the window, as there is no horizontal scrolling to reach its end.
  TestDocument doc;
  doc.filtersEnabled = false;
  wxTextCtrl& text = ShowTerminalWindow(frame, doc).TextControl();
  doc.Drain({Read(std::string(3000, 'x'))});
  Pump();
  ASSERT_EQ(text.GetLastPosition(), 3000);
  const wxPoint first = text.PositionToCoords(0);
  const wxPoint last = text.PositionToCoords(2999);
  ASSERT_NE(last, wxDefaultPosition);
  EXPECT_GT(last.y, first.y);
  EXPECT_LT(last.x, text.GetClientSize().x) << first.x << "," << first.y << " " << last.x << "," << last.y;
}

// Where a word longer than a line is broken, nothing is drawn that the data
// does not hold: a line of letters takes as many characters as a line of
// digits, which are never hyphenated (a hyphen drawn after the letters would
// take a character's room), and the control holds the data unchanged.
TEST_F(DisplayTest, TerminalWindowBreaksALongWordWithoutAHyphen) {
  TestDocument doc;
  doc.filtersEnabled = false;
  wxTextCtrl& text = ShowTerminalWindow(frame, doc).TextControl();
  // Characters on the first line of the paragraph that begins at `start`.
  const auto firstLineLength = [&](long start) {
    const int top = text.PositionToCoords(start).y;
    for (long position = start + 1; position < text.GetLastPosition(); ++position) {
      if (text.PositionToCoords(position).y > top) return position - start;
    }
    return text.GetLastPosition() - start;
  };
  const std::string digits(600, '0');
  const std::string letters(600, 'x');
  doc.Drain({Read(digits + "\n" + letters)});
  // The toolkit lays wrapped lines out when it is idle.
  ASSERT_TRUE(PumpUntil([&] { return firstLineLength(0) < 600 && firstLineLength(601) < 600; }));
  EXPECT_EQ(text.GetValue().ToStdString(), digits + "\n" + letters);
  EXPECT_TRUE(WrapHyphensOff());
  EXPECT_EQ(firstLineLength(601), firstLineLength(0));
}

// A paragraph longer than the control keeps of one: find sees the characters
// the control holds and selects its match there, never one in the front that
// went (only the model has that).
TEST_F(DisplayTest, TerminalWindowFindsOnlyTheTextItHolds) {
  TestDocument doc;
  doc.filtersEnabled = false;
  CTerminalViewWindow& window = ShowTerminalWindow(frame, doc);
  CKvxTerminalView& view = window.Terminal();
  wxTextCtrl& text = window.TextControl();
  const std::string front = "OLDMARK needle " + std::string(10000, '-');
  const std::string tail = std::string(30000, '.') + "needle" + std::string(30000, '.') + "needle" + "...";
  doc.Drain({Read(front + tail)});
  Pump();
  ASSERT_EQ(static_cast<std::uint64_t>(text.GetLastPosition()), kTerminalMirrorParagraphLimit);
  ASSERT_GT(view.Text().Length(), kTerminalMirrorParagraphLimit);
  const std::wstring shown = text.GetValue().ToStdWstring();
  const long first = static_cast<long>(shown.find(L"needle"));
  const long second = static_cast<long>(shown.rfind(L"needle"));
  ASSERT_LT(first, second);

  struct Case {
    std::wstring search;
    bool up;
    long from, to;  // the selection before
    long match;     // -1: not found, the selection stays
    bool wrapped;
  } cases[] = {
      // The flag of a wrap stays set until the next Find next: the wraps come last.
      {L"needle", false, 0, 0, first, false},
      {L"needle", false, first, first + 6, second, false},
      {L"needle", true, second, second + 6, first, false},
      {L"needle", false, second, second + 6, first, true},
      {L"needle", true, first, first + 6, second, true},
      {L"OLDMARK", false, 0, 0, -1, true},
      {L"oldmark", true, second, second + 6, -1, true},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.search.begin(), c.search.end()) + (c.up ? " up from " : " down from ") + std::to_string(c.from);
    text.SetSelection(c.from, c.to);
    FindOptions options{c.search};
    options.searchUp = c.up;
    const bool found = view.FindNext(options);
    long from = 0;
    long to = 0;
    text.GetSelection(&from, &to);
    if (c.match < 0) {
      EXPECT_FALSE(found) << label;
      EXPECT_EQ(from, c.from) << label;
      EXPECT_EQ(to, c.to) << label;
      continue;
    }
    EXPECT_TRUE(found) << label;
    EXPECT_EQ(view.FindWrapped(), c.wrapped) << label;
    EXPECT_EQ(from, c.match) << label;
    EXPECT_EQ(text.GetStringSelection().ToStdWstring(), L"needle") << label;
  }
}

// A Modbus window in RTU mode over the whole frame, the document's only view.
CMultilineViewWindow* ShowRtuModbusWindow(wxFrame* frame, TestDocument& doc) {
  doc.filtersEnabled = false;
  GetSettings().ModbusMode = kModbusModeRtu;
  GetSettings().ModbusSlave = false;
  auto* window = new CMultilineViewWindow(frame, doc, &CMultilineViewWindow::MakeModbusView);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(window, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  doc.views = {&window->View()};
  return window;
}

// Read holding registers 107-109 of slave 17, with its CRC.
std::vector<std::uint8_t> ReadHoldingRegisters() {
  std::vector<std::uint8_t> request = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
  const std::uint16_t crc = ModbusCrc16(request.data(), request.size());
  request.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  request.push_back(static_cast<std::uint8_t>(crc >> 8));
  return request;
}

TEST_F(DisplayTest, ModbusWindowEndsAQuietFrameOnItsGapTimer) {
  TestDocument doc;
  CMultilineViewWindow* window = ShowRtuModbusWindow(frame, doc);
  auto& view = dynamic_cast<CKvxModbusView&>(window->Multiline());

  // Read holding registers, captured "just now" by a clock a little ahead:
  // the tick cannot end the frame, and no further tick comes.
  const std::vector<std::uint8_t> request = ReadHoldingRegisters();
  IrpRecordPtr write = Record(4, true, request, 1, 0, L"COM1");
  write->time = CKvxModbusView::CurrentFileTime() + 300 * kMs;
  doc.Drain({write});
  EXPECT_EQ(view.FrameCount(), 0u);
  EXPECT_EQ(window->List().GetItemCount(), 0);
  // The timer thread's post ends it on this thread, and the list shows it.
  ASSERT_TRUE(PumpUntil([&] { return window->List().GetItemCount() > 0; }));
  EXPECT_EQ(view.FrameCount(), 1u);
  bool shown = false;
  for (int i = 0; i < window->List().GetItemCount(); ++i) {
    shown = shown || window->List().GetItemText(i, 0).ToStdWstring().find(L"Modbus Request") != std::wstring::npos;
  }
  EXPECT_TRUE(shown);

  // The window goes with its timer armed and posts on their way: what was
  // posted finds the timer gone.
  IrpRecordPtr again = Record(4, true, request, 2, 0, L"COM1");
  again->time = CKvxModbusView::CurrentFileTime() + 300 * kMs;
  doc.Drain({again});
  wxMilliSleep(20);
  doc.views.clear();
  window->Destroy();
  Pump();
}

// Clear View while a frame comes in: the list then shows the frame whole,
// ended by the window's gap timer, with its checksum good.
TEST_F(DisplayTest, ModbusWindowClearedInTheMiddleOfAFrameShowsTheFrameWhole) {
  TestDocument doc;
  CMultilineViewWindow* window = ShowRtuModbusWindow(frame, doc);

  const std::vector<std::uint8_t> request = ReadHoldingRegisters();
  // Both halves are stamped ahead of the clock, so only the gap timer ends the
  // frame, after the second half.
  const std::uint64_t time = CKvxModbusView::CurrentFileTime() + 300 * kMs;
  IrpRecordPtr first = Record(4, true, {request.begin(), request.begin() + 3}, 1, 0, L"COM1");
  first->time = time;
  doc.Drain({first});
  window->View().OnEditClear();
  IrpRecordPtr second = Record(4, true, {request.begin() + 3, request.end()}, 2, 0, L"COM1");
  second->time = time + kMs;
  doc.Drain({second});
  wxListCtrl& list = window->List();
  ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() > 0; }));
  std::vector<std::wstring> lines;
  for (int i = 0; i < list.GetItemCount(); ++i) lines.push_back(list.GetItemText(i, 0).ToStdWstring());
  const auto holds = [&](const std::wstring& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
  };
  EXPECT_EQ(holds(L"Modbus Request (COM1)"), 1);
  EXPECT_EQ(holds(L"Address: 17"), 1);
  EXPECT_EQ(holds(L"Quantity: 3"), 1);
  EXPECT_EQ(holds(L" - OK"), 1);
  EXPECT_EQ(holds(L"BAD"), 0);
  doc.views.clear();
  window->Destroy();
  Pump();
}

// The edge and the border follow their switch, however often it is set.
TEST_F(DisplayTest, LabelEdgeAndBorderFollowTheirSwitch) {
  auto* label = new CLabel(frame, wxID_ANY, L"Port:");
  struct Case {
    std::vector<bool> settings;
    bool sunken;
  };
  for (const Case& c : {Case{{true}, true}, Case{{true, true}, true}, Case{{true, false}, false}, Case{{false}, false},
                        Case{{false, true, true, true}, true}}) {
    for (bool on : c.settings) label->SetSunkenEdge(on);
    EXPECT_EQ(label->HasFlag(wxBORDER_SUNKEN), c.sunken) << c.settings.size() << " settings";
    label->SetSunkenEdge(false);
  }
  label->SetBorder(true).SetBorder(true);
  EXPECT_TRUE(label->HasFlag(wxBORDER_SIMPLE));
  label->SetBorder(false);
  EXPECT_FALSE(label->HasFlag(wxBORDER_SIMPLE));
}

// Reading earlier text while the capture goes on: a tick's text lands at the
// end, and the window keeps showing the lines the reader scrolled to, with the
// caret where it was; a caret at the end follows the text.
namespace {

// The position of the first character the window shows.
long TopPosition(wxTextCtrl& text) {
  long position = -1;
  return text.HitTest(wxPoint(4, 4), &position) == wxTE_HT_UNKNOWN ? -1L : position;
}

// Whether the line at `position` is on screen. GTK lays long texts out bit by
// bit when idle and places lines it has not laid out yet by an estimate, so on
// a busy machine the window's first line moves while it works; whether a line
// is shown settles as the layout does.
bool OnScreen(wxTextCtrl& text, long position) {
  const wxPoint at = text.PositionToCoords(position);
  return at != wxDefaultPosition && at.y >= 0 && at.y + text.GetCharHeight() <= text.GetClientSize().y;
}

}  // namespace

TEST_F(DisplayTest, TerminalWindowKeepsTheReadersPlaceAcrossATick) {
  TestDocument doc;
  doc.filtersEnabled = false;
  CTerminalViewWindow& window = ShowTerminalWindow(frame, doc);
  wxTextCtrl& text = window.TextControl();
  const auto lines = [](int first, int count) {
    std::vector<IrpRecordPtr> records;
    for (int i = first; i < first + count; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      // Reads, and from line 400 on a write every third line.
      records.push_back(Record(i >= 400 && i % 3 == 0 ? kvproto::kMajorWrite : kvproto::kMajorRead, true,
                               std::vector<std::uint8_t>(line.begin(), line.end()), 0, 0, L"COM1"));
    }
    return records;
  };
  const auto topPosition = [&] { return TopPosition(text); };
  const auto onScreen = [&](long position) { return OnScreen(text, position); };
  doc.Drain(lines(0, 400));
  Pump();
  const std::wstring shown = text.GetValue().ToStdWstring();
  const long caret = static_cast<long>(shown.find(L"line 200\n"));
  ASSERT_GT(caret, 0);
  text.SetSelection(caret, caret + 8);
  text.ShowPosition(caret);
  ASSERT_TRUE(PumpUntil([&] { return topPosition() > 0 && onScreen(caret); }));
  const long top = topPosition();

  doc.Drain(lines(400, 50));
  Pump();
  ASSERT_EQ(text.GetValue().ToStdWstring(), std::wstring(window.Terminal().Text().Text()));
  EXPECT_EQ(text.GetStringSelection().ToStdWstring(), L"line 200");
  // The reader's line stays on screen; the new text at the end is not shown.
  EXPECT_TRUE(PumpUntil([&] { return onScreen(caret); })) << "first line shown at " << topPosition();
  EXPECT_FALSE(onScreen(text.GetLastPosition() - 1));
  // The tick's reads and writes in their colours.
  const auto colourOfLine = [&](int i) {
    const std::wstring value = text.GetValue().ToStdWstring();
    const long at = static_cast<long>(value.find(L"line " + std::to_wstring(i) + L"\n"));
    wxTextAttr style;
    return at >= 0 && text.GetStyle(at + 2, style) ? style.GetTextColour() : wxColour();
  };
  const auto colour = [](std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, c >> 16); };
  for (int i = 398; i < 450; ++i) {
    EXPECT_EQ(colourOfLine(i),
              colour(i >= 400 && i % 3 == 0 ? GetSettings().clTerminalWrite : GetSettings().clTerminalRead))
        << i;
  }

  // The caret at the end: the window follows the new text to its end.
  text.SetSelection(text.GetLastPosition(), text.GetLastPosition());
  doc.Drain(lines(450, 50));
  ASSERT_TRUE(PumpUntil([&] { return text.PositionToCoords(text.GetLastPosition() - 1) != wxDefaultPosition; }));
  long from = 0;
  long to = 0;
  text.GetSelection(&from, &to);
  EXPECT_EQ(from, text.GetLastPosition());
  EXPECT_EQ(to, text.GetLastPosition());
  EXPECT_GT(topPosition(), top);
}

// At a bound (the records the view keeps, or the characters the control
// holds) a tick's text goes in at the end and as much leaves the front, and the
// lines move up in the control with it: a reader who scrolled back keeps seeing
// the same lines, and a caret at the end follows the new end.
TEST_F(DisplayTest, TerminalWindowKeepsTheReadersPlaceAtItsBound) {
  // Lines of 64 characters, "line <i>" and dots; 32000 of them pass the
  // control's bound.
  const auto lines = [](int first, int count) {
    std::vector<IrpRecordPtr> records;
    for (int i = first; i < first + count; ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(63, '.');
      line += "\n";
      records.push_back(
          Record(kvproto::kMajorRead, true, std::vector<std::uint8_t>(line.begin(), line.end()), 0, 0, L"COM1"));
    }
    return records;
  };
  struct Case {
    const char* bound;
    std::int32_t records;  // kept by the store and the view; 0 keeps all
    int lines;             // before the tick
    int reader;            // the line the reader scrolled back to
  };
  // A tick of 50 lines; the reader's line 20 goes with the front, and the
  // window shows the front of what is left.
  const Case cases[] = {
      {"records kept", 400, 400, 200},
      {"characters held", 0, 32000, 31000},
      {"records kept, the reader's lines go", 400, 400, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    GetSettings().CountLine = c.records;
    TestDocument doc;
    doc.filtersEnabled = false;
    doc.store.SetCapacity(c.records);
    CTerminalViewWindow& window = ShowTerminalWindow(frame, doc);
    window.View().Reconfigure();
    wxTextCtrl& text = window.TextControl();
    const auto topPosition = [&] { return TopPosition(text); };
    const auto onScreen = [&](long position) { return OnScreen(text, position); };
    const std::wstring readerLine = L"line " + std::to_wstring(c.reader) + L" ";
    // The control holds the end of the model's text, up to its bound.
    const auto mirrorsTheEnd = [&] {
      const std::wstring_view model = window.Terminal().Text().Text();
      const std::wstring shown = text.GetValue().ToStdWstring();
      return shown.size() <= model.size() && model.substr(model.size() - shown.size()) == shown;
    };

    doc.Drain(lines(0, c.lines));
    Pump();
    ASSERT_TRUE(mirrorsTheEnd());
    const long caret = static_cast<long>(text.GetValue().ToStdWstring().find(readerLine));
    ASSERT_GT(caret, 0);
    text.SetSelection(caret, caret + static_cast<long>(readerLine.size()) - 1);
    text.ShowPosition(caret);
    ASSERT_TRUE(PumpUntil([&] { return topPosition() > 0 && onScreen(caret); }));
    const long length = text.GetLastPosition();

    doc.Drain(lines(c.lines, 50));
    Pump();
    ASSERT_TRUE(mirrorsTheEnd());
    // As much went from the front as came at the end.
    ASSERT_EQ(text.GetLastPosition(), length);
    const std::size_t found = text.GetValue().ToStdWstring().find(readerLine);
    const bool kept = caret >= 50 * 64;
    ASSERT_EQ(found != std::wstring::npos, kept);
    const long moved = kept ? static_cast<long>(found) : 0;
    if (kept) {
      ASSERT_EQ(moved, caret - 50 * 64);
      EXPECT_EQ(text.GetStringSelection().ToStdWstring() + L" ", readerLine);
    }
    // The reader's line stays on screen; the new text at the end is not shown.
    EXPECT_TRUE(PumpUntil([&] { return onScreen(moved); })) << "first line shown at " << topPosition();
    EXPECT_FALSE(onScreen(text.GetLastPosition() - 1));

    // The caret at the end: the window follows the new text to its end.
    text.SetSelection(text.GetLastPosition(), text.GetLastPosition());
    doc.Drain(lines(c.lines + 50, 50));
    EXPECT_TRUE(PumpUntil([&] { return onScreen(text.GetLastPosition() - 1); })) << topPosition();
    EXPECT_TRUE(mirrorsTheEnd());
    long from = 0;
    long to = 0;
    text.GetSelection(&from, &to);
    EXPECT_EQ(from, text.GetLastPosition());
    EXPECT_EQ(to, text.GetLastPosition());

    // The window goes before its document.
    frame->SetSizer(nullptr);
    frame->DestroyChildren();
    doc.views.clear();
    Pump();
  }
}

// Reads and writes taking turns inside one paragraph (a device echoing each
// character, a binary exchange without line breaks): across ticks, at the
// paragraph's bound and after the front is trimmed, the control holds the end
// of the text with each run in its kind's colour, and the caret at the end
// stays there.
TEST_F(DisplayTest, TerminalWindowColoursRunsInsideOneParagraph) {
  TestDocument doc;
  doc.filtersEnabled = false;
  GetSettings().TermShowPort = false;
  CTerminalViewWindow& window = ShowTerminalWindow(frame, doc);
  window.View().Reconfigure();
  wxTextCtrl& text = window.TextControl();
  const auto colour = [](std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, c >> 16); };
  const wxColour read = colour(GetSettings().clTerminalRead);
  const wxColour write = colour(GetSettings().clTerminalWrite);
  ASSERT_NE(read, write);
  // Record i: a write of "w<i>." for even i, a read of "r<i>." for odd i.
  const auto data = [](int i) { return (i % 2 == 0 ? "w" : "r") + std::to_string(i) + "."; };
  const auto tick = [&](int first, int count) {
    std::vector<IrpRecordPtr> records;
    for (int i = first; i < first + count; ++i) {
      const std::string d = data(i);
      records.push_back(Record(i % 2 == 0 ? kvproto::kMajorWrite : kvproto::kMajorRead, true,
                               std::vector<std::uint8_t>(d.begin(), d.end()), 0, 0, L"COM1"));
    }
    doc.Drain(records);
    Pump();
  };
  const auto colourAt = [&](long position) {
    wxTextAttr style;
    return text.GetStyle(position, style) ? style.GetTextColour() : wxColour();
  };
  // Every record's text that the control holds, in its colour.
  const auto checkColours = [&](int first, int last, const std::string& when) {
    const std::wstring shown = text.GetValue().ToStdWstring();
    int checked = 0;
    for (int i = first; i < last; ++i) {
      const std::string d = data(i);
      const std::size_t at = shown.find(std::wstring(d.begin(), d.end()));
      if (at == std::wstring::npos) continue;
      ++checked;
      for (std::size_t k = 0; k < d.size(); ++k) {
        ASSERT_EQ(colourAt(static_cast<long>(at + k)), i % 2 == 0 ? write : read)
            << when << ": record " << i << " character " << k;
      }
    }
    EXPECT_GT(checked, 0) << when;
  };

  // Ticks that begin and end with either kind, onto an empty control and onto
  // the paragraph it holds.
  tick(0, 301);
  tick(301, 300);
  tick(601, 1);
  tick(602, 1);
  ASSERT_EQ(text.GetValue().ToStdWstring(), std::wstring(window.Terminal().Text().Text()));
  EXPECT_EQ(text.GetValue().ToStdWstring().find(L'\n'), std::wstring::npos);
  checkColours(0, 603, "four ticks");
  long from = 0;
  long to = 0;
  text.GetSelection(&from, &to);
  EXPECT_EQ(from, text.GetLastPosition());
  EXPECT_EQ(to, text.GetLastPosition());

  // Beyond the paragraph's bound: the control keeps its last characters.
  int next = 603;
  while (window.Terminal().Text().Length() < kTerminalMirrorParagraphLimit + 5000) {
    tick(next, 2000);
    next += 2000;
  }
  tick(next, 333);
  next += 333;
  ASSERT_EQ(static_cast<std::uint64_t>(text.GetLastPosition()), kTerminalMirrorParagraphLimit);
  const std::wstring_view model = window.Terminal().Text().Text();
  ASSERT_EQ(text.GetValue().ToStdWstring(), model.substr(model.size() - kTerminalMirrorParagraphLimit));
  checkColours(next - 2500, next, "at the bound");
  text.GetSelection(&from, &to);
  EXPECT_EQ(from, text.GetLastPosition());

  // The records before the last 100 leave the store: the model and the
  // control lose them from the front.
  const std::uint32_t firstNumber = doc.store.Snapshot().front()->number;
  for (ViewOperations* v : doc.views) v->TrimTo(firstNumber + static_cast<std::uint32_t>(next - 100));
  tick(next, 3);
  next += 3;
  const std::wstring trimmed = text.GetValue().ToStdWstring();
  ASSERT_EQ(trimmed, std::wstring(window.Terminal().Text().Text()));
  ASSERT_LT(trimmed.size(), 1000u);
  checkColours(next - 103, next, "after trimming");
}

}  // namespace

// A comment typed while rows stream in and the oldest leave the store goes to
// the record whose cell was edited, and the editor stays over that cell; an
// edit whose row left the store ends without storing anything.
TEST_F(DisplayTest, TableCommentEditedWhileOldRowsLeaveStaysWithItsRecord) {
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  doc.filtersEnabled = false;
  auto* window = new CTableViewWindow(frame, doc);
  frame->Show();
  Pump();
  CKvxTableView& view = window->Table();
  CKvxListCtrl& list = window->List();
  doc.views.push_back(&view);
  doc.store.SetCapacity(10);
  const auto tick = [&](const std::vector<IrpRecordPtr>& records) {
    doc.Drain(records);
    view.TrimTo(doc.store.FirstNumber());
    Pump();
  };
  std::vector<IrpRecordPtr> first;
  for (int i = 0; i < 10; ++i) first.push_back(Read("r" + std::to_string(i)));
  tick(first);
  const int comments = view.ColumnPosition()[ColumnComments];
  ASSERT_GE(comments, 0);

  const IrpRecordPtr edited = view.GetRow(4)->record;
  ASSERT_TRUE(list.BeginCellEdit(4, comments));
  list.CellEditor()->SetValue(L"mine");
  tick({Read("x1"), Read("x2")});
  // Two rows went from the front: the edited cell is now on row 2.
  ASSERT_NE(list.CellEditor(), nullptr);
  EXPECT_EQ(list.EditRow(), 2);
  wxRect cell;
  ASSERT_TRUE(list.GetSubItemRect(2, comments, cell));
  const wxPoint inList = list.CellEditor()->GetPosition() + list.GetMainWindowOfCompositeControl()->GetPosition();
  EXPECT_EQ(inList.y, cell.y);
  list.EndCellEdit(true);
  EXPECT_EQ(edited->comment, L"mine");
  EXPECT_EQ(list.GetItemText(2, comments), L"mine");
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (row != 2) {
      EXPECT_EQ(list.GetItemText(row, comments), L"") << row;
    }
  }

  // The edited row leaves the store while the editor is open.
  ASSERT_TRUE(list.BeginCellEdit(1, comments));
  const IrpRecordPtr gone = view.GetRow(1)->record;
  list.CellEditor()->SetValue(L"lost");
  tick({Read("y1"), Read("y2"), Read("y3")});
  EXPECT_EQ(list.CellEditor(), nullptr);
  EXPECT_EQ(gone->comment, L"");
  for (int row = 0; row < list.GetItemCount(); ++row) EXPECT_NE(list.GetItemText(row, comments), L"lost") << row;
  doc.views.clear();
}

// Ctrl+A on a big session selects every row in one step: no row reports
// itself to the selection sync, the selection mark stays where the user put
// it, and a later selection of one row or a tick that drops old rows takes the
// whole selection back at once.
TEST_F(DisplayTest, TableCtrlASelectsEveryRowOfABigSessionAtOnce) {
  constexpr int kRecords = 120000;
  TestDocument doc;
  const WindowsBeforeDocument windows(frame);
  doc.filtersEnabled = false;
  GetSettings().SyncSelection = 1;
  auto* window = new CTableViewWindow(frame, doc);
  frame->Show();
  Pump();
  CKvxTableView& view = window->Table();
  CKvxListCtrl& list = window->List();
  doc.views.push_back(&view);
  FillSession(doc, kRecords);
  ASSERT_TRUE(view.ReplayRecords(doc.store.Snapshot()));
  ASSERT_EQ(list.GetItemCount(), kRecords);
  view.SelectRow(5);
  Pump();
  doc.synced.clear();

  wxKeyEvent ctrlA(wxEVT_KEY_DOWN);
  ctrlA.m_keyCode = 'A';
  ctrlA.m_controlDown = true;
  ctrlA.SetEventObject(list.GetMainWindowOfCompositeControl());
  list.GetMainWindowOfCompositeControl()->GetEventHandler()->ProcessEvent(ctrlA);
  Pump();
  EXPECT_EQ(list.GetSelectedItemCount(), kRecords);
  EXPECT_EQ(list.GetSelectionMark(), 5);
  EXPECT_TRUE(doc.synced.empty());

  // Copy takes every row.
  view.CopySelection();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject copied;
  EXPECT_TRUE(wxTheClipboard->GetData(copied));
  wxTheClipboard->Close();
  const std::wstring text = copied.GetText().ToStdWstring();
  EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), kRecords);
  EXPECT_TRUE(text.ends_with(view.GetRowText(kRecords - 1) + L"\r\n"));

  // Rows come and the oldest leave: the selected rows move up with their records.
  doc.store.SetCapacity(kRecords);
  doc.Drain({Read("one"), Read("two")});
  view.TrimTo(doc.store.FirstNumber());
  Pump();
  EXPECT_EQ(list.GetItemCount(), kRecords);
  EXPECT_EQ(list.GetSelectedItemCount(), kRecords - 2);
  EXPECT_EQ(list.GetSelectionMark(), 3);
  EXPECT_EQ(list.GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
  EXPECT_EQ(list.GetItemState(kRecords - 1, wxLIST_STATE_SELECTED), 0);

  // One row selected: the only one.
  view.SelectRow(7);
  Pump();
  EXPECT_EQ(list.GetSelectedRows(), std::vector<int>{7});
  EXPECT_EQ(list.GetSelectionMark(), 7);
  doc.views.clear();
}

namespace {

// The list views a user moves through with the keys: each makes its window in
// the frame; `rows` asks for about that many list rows of records.
enum class ListKind { Table, Line, Dump, Modbus };

const char* Name(ListKind kind) {
  switch (kind) {
    case ListKind::Table:
      return "table";
    case ListKind::Line:
      return "line";
    case ListKind::Dump:
      return "dump";
    case ListKind::Modbus:
      return "Modbus";
  }
  return "?";
}

// A window of the kind and its list; records for it (one list row at least each).
struct KeyedList {
  CViewWindow* window = nullptr;
  CKvxListCtrl* list = nullptr;
};

KeyedList MakeKeyedList(wxFrame* frame, TestDocument& doc, ListKind kind) {
  doc.filtersEnabled = false;
  KeyedList made;
  if (kind == ListKind::Table) {
    auto* w = new CTableViewWindow(frame, doc);
    made = {w, &w->List()};
  } else {
    GetSettings().ModbusMode = kModbusModeAscii;
    GetSettings().ModbusSlave = false;
    auto* w = new CMultilineViewWindow(frame, doc,
                                       kind == ListKind::Line   ? &CMultilineViewWindow::MakeLineView
                                       : kind == ListKind::Dump ? &CMultilineViewWindow::MakeDumpView
                                                                : &CMultilineViewWindow::MakeModbusView);
    made = {w, &w->List()};
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(made.window, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Layout();
  frame->Show();
  doc.views = {&made.window->View()};
  return made;
}

// Records that give each view its own rows: ASCII Modbus frames, read as they
// come back from a slave; the dump view merges no two of them (a new port each).
std::vector<IrpRecordPtr> KeyedRecords(int count) {
  std::vector<IrpRecordPtr> records;
  for (int i = 0; i < count; ++i) {
    IrpRecordPtr r = Read(":1103006B0003" + std::string(1, static_cast<char>('A' + i % 26)) + "\r\n");
    r->port = L"COM" + std::to_wstring(i + 1);
    r->time = kStart + static_cast<std::uint64_t>(i) * 100 * kMs;
    records.push_back(r);
  }
  return records;
}

long FocusedRow(wxListCtrl& list) { return list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); }

bool RowVisible(wxListCtrl& list, long row) {
  const long top = list.GetTopItem();
  return row >= top && row < top + std::max(list.GetCountPerPage(), 1);
}

}  // namespace

// Home, End, Page Up, Page Down and the arrows at the ends of each list view,
// on an empty list, a list of one row and a long one: the selection, the
// focused row and the selection mark are always the one row the key went to,
// and that row is on the screen; the ends hold.
TEST_F(DisplayTest, ListViewsMoveToTheirEndsByKeys) {
  for (const ListKind kind : {ListKind::Table, ListKind::Line, ListKind::Dump, ListKind::Modbus}) {
    for (const int records : {0, 1, 200}) {
      SCOPED_TRACE(std::string(Name(kind)) + " view, " + std::to_string(records) + " records");
      TestDocument doc;
      const WindowsBeforeDocument windows(frame);
      const KeyedList made = MakeKeyedList(frame, doc, kind);
      CKvxListCtrl& list = *made.list;
      CKvxView& view = made.window->View();
      doc.Drain(KeyedRecords(records));
      view.TrimTo(doc.store.FirstNumber());
      Pump();
      const int count = list.GetItemCount();
      ASSERT_EQ(count > 0, records > 0);
      ASSERT_TRUE(PumpUntil([] { return x11test::FocusTopLevel("Kestrova"); }));
      wxWindow* keyed = list.GetMainWindowOfCompositeControl();
      keyed->SetFocus();
      ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == keyed; }));
      wxUIActionSimulator keys;
      // The row a key went to: the only selected one, focused, the mark, shown.
      const auto press = [&](int key) {
        keys.Char(key);
        Pump();
      };
      const auto expectAt = [&](int row, const char* after) {
        SCOPED_TRACE(after);
        if (row < 0) {
          EXPECT_EQ(list.GetSelectedItemCount(), 0);
          EXPECT_EQ(list.GetSelectionMark(), -1);
          return;
        }
        EXPECT_EQ(list.GetSelectedRows(), std::vector<int>{row});
        EXPECT_EQ(FocusedRow(list), row);
        EXPECT_EQ(list.GetSelectionMark(), row);
        EXPECT_TRUE(RowVisible(list, row)) << "top " << list.GetTopItem() << ", per page " << list.GetCountPerPage();
      };
      const int last = count - 1;
      // A fresh list follows its newest row, whole on the screen, also once
      // the table's columns widened as their cells were first drawn (after
      // the row was scrolled to) and a horizontal scroll bar came with them.
      expectAt(last, "the fill");
      for (const int key : {WXK_HOME, WXK_END, WXK_PAGEUP, WXK_PAGEDOWN, WXK_UP, WXK_DOWN}) {
        press(key);
        if (count <= 1) expectAt(last, "a key on a short list");
      }
      if (count <= 1) {
        EXPECT_EQ(list.GetItemCount(), count);
        doc.views.clear();
        continue;
      }
      press(WXK_END);
      expectAt(last, "End");
      press(WXK_DOWN);
      expectAt(last, "Down on the last row");
      press(WXK_PAGEDOWN);
      expectAt(last, "Page Down on the last row");
      press(WXK_HOME);
      expectAt(0, "Home");
      EXPECT_EQ(list.GetTopItem(), 0);
      press(WXK_UP);
      expectAt(0, "Up on the first row");
      press(WXK_PAGEUP);
      expectAt(0, "Page Up on the first row");
      press(WXK_PAGEDOWN);
      const int page = list.GetSelectionMark();
      EXPECT_GT(page, 0);
      EXPECT_LE(page, last);
      expectAt(page, "Page Down from the first row");
      press(WXK_DOWN);
      expectAt(std::min(page + 1, last), "Down");
      press(WXK_PAGEUP);
      EXPECT_LT(list.GetSelectionMark(), std::min(page + 1, last));
      expectAt(list.GetSelectionMark(), "Page Up");

      // The user stays where he went while records come; from the end, the list follows them.
      press(WXK_HOME);
      doc.Drain(KeyedRecords(2));
      view.TrimTo(doc.store.FirstNumber());
      Pump();
      ASSERT_GT(list.GetItemCount(), count);
      expectAt(0, "records after Home");
      press(WXK_END);
      doc.Drain(KeyedRecords(2));
      view.TrimTo(doc.store.FirstNumber());
      Pump();
      expectAt(list.GetItemCount() - 1, "records after End");

      // The row the user stood on leaves with its record: the keys still move
      // through the list, from its first row on.
      press(WXK_HOME);
      expectAt(0, "Home before the store drops records");
      doc.store.SetCapacity(static_cast<std::int32_t>(doc.store.Size()));
      doc.Drain(KeyedRecords(3));
      view.TrimTo(doc.store.FirstNumber());
      Pump();
      EXPECT_EQ(list.GetSelectedItemCount(), 0);
      press(WXK_DOWN);
      expectAt(0, "Down after the selected row left");
      press(WXK_END);
      expectAt(list.GetItemCount() - 1, "End after the selected row left");
      press(WXK_HOME);
      expectAt(0, "Home after the selected row left");
      doc.views.clear();
    }
  }
}

namespace {

// Runs `dialog` modally; once it has the keyboard, `typing` runs inside its
// loop with a way to press a key and let the dialog handle it. The result is
// the dialog's end code; -1 when it never got the keyboard.
int RunTyping(wxDialog& dialog, const std::function<void(const std::function<void(int, int)>&)>& typing) {
  bool typed = false;
  int tries = 0;
  const std::function<void()> start = [&] {
    if (!x11test::FocusTopLevel(dialog.GetTitle().utf8_string())) {
      if (++tries > 200) {
        dialog.EndModal(-1);
        return;
      }
      wxMilliSleep(10);
      dialog.CallAfter(start);
      return;
    }
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    displaytest::PumpEventsUntil(
        loop, [&] { return dialog.HasFocus() || dialog.FindFocus() != nullptr; }, displaytest::PumpPace{});
    wxUIActionSimulator keys;
    typing([&](int key, int modifiers) {
      keys.Char(key, modifiers);
      for (int i = 0; i < 8 && dialog.IsModal(); ++i) {
        displaytest::PumpOnce(loop);
        wxMilliSleep(5);
      }
    });
    typed = true;
    // A dialog that the keys did not end would hold the test.
    if (dialog.IsModal()) dialog.EndModal(-2);
  };
  dialog.CallAfter(start);
  const int result = dialog.ShowModal();
  return typed ? result : -1;
}

// The windows that Tab gives the keyboard to, from the focused one on, until
// the focus comes back to a window already seen (at most `bound` presses).
std::vector<wxWindow*> TabWalk(const std::function<void(int, int)>& press, int bound = 40) {
  std::vector<wxWindow*> seen;
  wxWindow* focus = wxWindow::FindFocus();
  if (focus == nullptr) return seen;
  for (int i = 0; i < bound; ++i) {
    // A box's own drop-down button takes the keyboard after its text: the
    // toolkit names it as the box, or, for a box that holds items, as no
    // window at all; either way the walk is still in that box.
    if (focus != nullptr && (seen.empty() || seen.back() != focus)) {
      if (std::find(seen.begin(), seen.end(), focus) != seen.end()) break;
      seen.push_back(focus);
    }
    press(WXK_TAB, wxMOD_NONE);
    focus = wxWindow::FindFocus();
  }
  return seen;
}

// Runs `dialog` modally and walks it by Tab from `start` (or the window that
// has the keyboard), then presses Escape; the walk's windows, and the dialog's
// end code in `result`.
std::vector<wxWindow*> TabWalkThenEscape(wxDialog& dialog, wxWindow* start = nullptr, int* result = nullptr) {
  std::vector<wxWindow*> order;
  const int ended = RunTyping(dialog, [&](const auto& press) {
    if (start != nullptr) start->SetFocus();
    order = TabWalk(press);
    press(WXK_ESCAPE, wxMOD_NONE);
  });
  if (result != nullptr) *result = ended;
  return order;
}

std::string Describe(const std::vector<wxWindow*>& windows) {
  std::string text;
  for (wxWindow* w : windows) {
    text += wxString(w->GetClassInfo()->GetClassName()).utf8_string() + "#" + std::to_string(w->GetId()) + "(" +
            w->GetLabel().utf8_string() + ") ";
  }
  return text;
}

}  // namespace

// Tab walks the find and compare dialogs in the order they are read, every
// control once; Escape ends them, and the find dialog's fields stay as they were.
TEST_F(DisplayTest, FindAndCompareDialogsTakeTabInReadingOrderAndEndOnEscape) {
  FindOptions options;
  options.text = L"COM1";
  options.wholeWord = true;
  CFindDlg find(frame, options);
  std::vector<wxWindow*> order;
  const int found = RunTyping(find, [&](const auto& press) {
    order = TabWalk(press);
    // Back in the text box after the round: what is typed there goes with Escape.
    press('x', wxMOD_NONE);
    press(WXK_ESCAPE, wxMOD_NONE);
  });
  EXPECT_EQ(found, wxID_CANCEL);
  const std::vector<wxWindow*> expected = {find.FindWindow(res::IDC_FIND_TEXT),
                                           find.FindWindow(res::IDC_FIND_WHOLE_WORD),
                                           find.FindWindow(res::IDC_FIND_MATCH_CASE),
                                           find.FindWindow(res::IDC_FIND_DOWN),
                                           find.FindWindow(wxID_OK),
                                           find.FindWindow(wxID_CANCEL)};
  EXPECT_EQ(order, expected) << Describe(order);
  EXPECT_EQ(options.text, L"COM1");
  EXPECT_TRUE(options.wholeWord);
  EXPECT_FALSE(options.matchCase);
  EXPECT_FALSE(options.searchUp);

  auto* compare = new CCompareDlg(ShuffledWrites(10, 3, 1), ShuffledWrites(10, 3, 2), L"first", L"second", frame);
  int compared = 0;
  order = TabWalkThenEscape(*compare, nullptr, &compared);
  EXPECT_EQ(compared, wxID_OK);
  EXPECT_EQ(order, (std::vector<wxWindow*>{&compare->List(), compare->FindWindow(res::IDC_COMPARE_DETAILS_A),
                                           compare->FindWindow(res::IDC_COMPARE_DETAILS_B), &compare->OkButton()}))
      << Describe(order);
  compare->Destroy();
  Pump();
}

// The filter dialog by keys alone: Escape after a preset name typed into its
// box leaves the session's filter as it was, and the dialog opened again shows it.
TEST_F(DisplayTest, FilterDialogEndsOnEscapeAndKeepsTheFilter) {
  FilterSet filter;
  filter.typeFlags.fill(0);
  filter.typeFlags[4] = 1;
  filter.ports = PortSet{L"COM1"};
  const FilterSet before = filter;
  {
    CFilterDlg dialog(frame, filter);
    const int result = RunTyping(dialog, [&](const auto& press) {
      // The preset box has the keyboard first.
      EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(res::IDC_FILTER_PRESET));
      for (const char ch : std::string("full")) press(ch, wxMOD_NONE);
      press(WXK_RETURN, wxMOD_NONE);
      // Enter in the preset box loads the preset named there into the dialog only.
      EXPECT_TRUE(dialog.IsModal());
      EXPECT_EQ(std::count(dialog.Model().Working().typeFlags.begin(), dialog.Model().Working().typeFlags.end(), 1),
                static_cast<long>(kTypeFlagCount));
      press(WXK_ESCAPE, wxMOD_NONE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
  }
  EXPECT_EQ(filter.typeFlags, before.typeFlags);
  EXPECT_EQ(filter.ports, before.ports);
  CFilterDlg again(frame, filter);
  EXPECT_EQ(dynamic_cast<wxTextCtrl*>(again.FindWindow(res::IDC_FILTER_PORTS))->GetValue(), L"COM1");
}

// Tab goes on from a drop-down box that holds items, as from any other
// control: the walk from the filter dialog's preset box and from the
// reproduce dialog's port box reaches the fields below them and the buttons.
TEST_F(DisplayTest, TabLeavesTheDropDownBoxesOfTheFilterAndReproduceDialogs) {
  FilterSet filter;
  std::vector<wxWindow*> order;
  {
    CFilterDlg dialog(frame, filter);
    order = TabWalkThenEscape(dialog);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), dialog.FindWindow(res::IDC_FILTER_PRESET)) << Describe(order);
    for (const int id : {res::IDC_FILTER_PORTS, static_cast<int>(wxID_OK), static_cast<int>(wxID_CANCEL)}) {
      EXPECT_NE(std::find(order.begin(), order.end(), dialog.FindWindow(id)), order.end())
          << id << " " << Describe(order);
    }
  }
  FakeSetup setup;
  setup.ports = {L"COM1", L"COM2"};
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3;COM4", io, setup, frame);
  order = TabWalkThenEscape(dialog, &dialog.PortCombo());
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), &dialog.PortCombo()) << Describe(order);
  // The source list (a drop-down list, which the toolkit names as no window
  // while it has the keyboard) lies between the port box and the role.
  for (wxWindow* w : std::initializer_list<wxWindow*>{dialog.FindWindow(res::IDC_REPRODUCE_ROLE_HOST),
                                                      &dialog.StartButton(), dialog.FindWindow(wxID_CANCEL)}) {
    EXPECT_NE(std::find(order.begin(), order.end(), w), order.end()) << Describe(order);
  }
}

// Enter in the filter dialog's ports box presses OK: the typed ports become
// the session's filter.
TEST_F(DisplayTest, EnterInTheFilterPortsBoxPressesOK) {
  FilterSet filter;
  CFilterDlg dialog(frame, filter);
  const int result = RunTyping(dialog, [&](const auto& press) {
    wxWindow* ports = dialog.FindWindow(res::IDC_FILTER_PORTS);
    ports->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == ports; }));
    for (const char ch : std::string("com7")) press(ch, wxMOD_NONE);
    press(WXK_RETURN, wxMOD_NONE);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(filter.ports, PortSet{L"COM7"});
}

// Enter in the find dialog's text box presses Find: the typed text is the one
// searched for, and joins the history.
TEST_F(DisplayTest, EnterInTheFindTextPressesFind) {
  FindOptions options;
  CFindDlg dialog(frame, options);
  const int result = RunTyping(dialog, [&](const auto& press) {
    wxWindow* text = dialog.FindWindow(res::IDC_FIND_TEXT);
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == text; }));
    for (const char ch : std::string("ab7")) press(ch, wxMOD_NONE);
    press(WXK_RETURN, wxMOD_NONE);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(options.text, L"ab7");
}

// Enter in the reproduce dialog's port box presses Start: the replay opens the
// typed port.
TEST_F(DisplayTest, EnterInTheReproducePortBoxPressesStart) {
  FakeSetup setup;
  setup.ports = {L"COM3"};
  StallingIo io;
  CPlaySessionDlg dialog(ReplayRecords(), L"COM3", io, setup, frame);
  RunTyping(dialog, [&](const auto& press) {
    wxComboBox& port = dialog.PortCombo();
    port.SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &port; }));
    port.SelectAll();
    for (const char ch : std::string("com9")) press(ch, wxMOD_NONE);
    press(WXK_RETURN, wxMOD_NONE);
    EXPECT_TRUE(dialog.IsReplaying()) << "Start was not pressed";
    press(WXK_ESCAPE, wxMOD_NONE);
  });
  EXPECT_EQ(io.opened, std::vector<std::wstring>{L"\\\\.\\com9"});
}

// Enter in the redirect dialog's file name presses OK.
TEST_F(DisplayTest, EnterInTheRedirectFileNamePressesOK) {
  RedirectTarget target;
  target.path = L"/tmp/capture.txt";
  CRedirectDlg dialog(frame, target, res::text::kTableExportFilter);
  const int result = RunTyping(dialog, [&](const auto& press) {
    wxWindow* file = dialog.FindWindow(res::IDC_REDIRECT_FILE);
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == file; }));
    press(WXK_RETURN, wxMOD_NONE);
  });
  EXPECT_EQ(result, wxID_OK);
}

// The redirect dialog takes the keyboard at its first field, and Tab walks
// every field the chosen rule shows, then the buttons in the order the
// platform's button row puts them. The split list has the keyboard between
// "..." and the size, where the toolkit names it as no window.
TEST_F(DisplayTest, RedirectDialogTakesTabThroughItsFieldsInReadingOrder) {
  RedirectTarget target;
  target.path = L"/tmp/capture.txt";
  target.writerType = WriterAnsi;
  target.splitMode = SplitBySize;
  target.splitValue = 20;
  CRedirectDlg dialog(frame, target, res::text::kTableExportFilter);
  int result = 0;
  const std::vector<wxWindow*> order = TabWalkThenEscape(dialog, nullptr, &result);
  EXPECT_EQ(result, wxID_CANCEL);
  const std::vector<wxWindow*> expected = {dialog.FindWindow(res::IDC_REDIRECT_FILE),
                                           dialog.FindWindow(res::IDC_REDIRECT_BROWSE),
                                           dialog.FindWindow(res::IDC_REDIRECT_SIZE),
                                           dialog.FindWindow(res::IDC_REDIRECT_SPIN),
                                           dialog.FindWindow(wxID_CANCEL),
                                           dialog.FindWindow(wxID_OK)};
  EXPECT_EQ(order, expected) << Describe(order);
}

// Ctrl+Home, Ctrl+End and Page Up in the terminal window, empty and with text:
// the caret goes there, its line is shown, a caret inside a record selects
// that record in the other views, and only a caret at the end follows the
// text that comes.
TEST_F(DisplayTest, TerminalWindowMovesToItsEndsByKeys) {
  TestDocument doc;
  doc.filtersEnabled = false;
  GetSettings().SyncSelection = 1;
  CTerminalViewWindow& window = ShowTerminalWindow(frame, doc);
  wxTextCtrl& text = window.TextControl();
  ASSERT_TRUE(PumpUntil([] { return x11test::FocusTopLevel("Kestrova"); }));
  text.SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &text; }));
  wxUIActionSimulator keys;
  const auto press = [&](int key, int modifiers = wxMOD_NONE) {
    keys.Char(key, modifiers);
    Pump();
  };
  const auto caret = [&] {
    long from = 0;
    long to = 0;
    text.GetSelection(&from, &to);
    return std::pair{from, to};
  };
  // Empty: the keys find nothing to select or report.
  for (const int key : {WXK_HOME, WXK_END, WXK_PAGEUP, WXK_PAGEDOWN}) press(key, wxMOD_CONTROL);
  press(WXK_PAGEUP);
  EXPECT_EQ(caret(), (std::pair{0L, 0L}));
  EXPECT_TRUE(doc.synced.empty());

  const auto lines = [](int first, int count) {
    std::vector<IrpRecordPtr> records;
    for (int i = first; i < first + count; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      records.push_back(
          Record(kvproto::kMajorRead, true, std::vector<std::uint8_t>(line.begin(), line.end()), 0, 0, L"COM1"));
    }
    return records;
  };
  doc.Drain(lines(0, 300));
  Pump();
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(text, text.GetLastPosition() - 1); }));
  const std::uint32_t firstNumber = doc.store.FirstNumber();

  press(WXK_HOME, wxMOD_CONTROL);
  EXPECT_EQ(caret(), (std::pair{0L, 0L}));
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(text, 0); }));
  ASSERT_FALSE(doc.synced.empty()) << "the caret on the first record selected nothing";
  EXPECT_EQ(doc.synced.back().first, firstNumber);
  // Text comes: the caret and the first line stay.
  doc.Drain(lines(300, 20));
  Pump();
  EXPECT_EQ(caret(), (std::pair{0L, 0L}));
  EXPECT_TRUE(OnScreen(text, 0));

  press(WXK_END, wxMOD_CONTROL);
  const long end = text.GetLastPosition();
  EXPECT_EQ(caret(), (std::pair{end, end}));
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(text, end - 1); }));
  // Page Up from the end: the caret goes up a page, and its record is selected elsewhere.
  doc.synced.clear();
  press(WXK_PAGEUP);
  const long up = caret().first;
  EXPECT_LT(up, end);
  EXPECT_GT(up, 0);
  EXPECT_TRUE(OnScreen(text, up));
  EXPECT_FALSE(doc.synced.empty());
  // Back at the end, the caret follows the text that comes.
  press(WXK_END, wxMOD_CONTROL);
  doc.Drain(lines(320, 20));
  Pump();
  EXPECT_EQ(caret().first, text.GetLastPosition());
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(text, text.GetLastPosition() - 1); }));
  doc.views.clear();
}
