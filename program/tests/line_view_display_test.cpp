// The line and dump views in the running program (Xvfb under CTest): what
// their lists show of records handed to the session as the capture thread
// hands them, read through the list control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/listctrl.h>

#include "app/document.h"
#include "app/irp_store.h"
#include "app/settings.h"
#include "program/tests/in_process_program.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "ui/kestrova_app.h"
#include "ui/multiline_view_wnd.h"
#include "ui/session_document.h"
#include "ui/session_view.h"

namespace {

using programtest::PumpOnce;
using programtest::PumpUntil;

IrpRecordPtr MakeRecord(std::uint32_t major, bool completed, std::vector<std::uint8_t> data, std::uint64_t irpId,
                        std::uint32_t ioctl = 0) {
  IrpRecordPtr r = MakeIrpRecord();
  r->majorFunction = major;
  r->completed = completed;
  r->data.assign(data.begin(), data.end());
  r->irpId = irpId;
  r->port = L"COM1";
  r->ioControlCode = ioctl;
  r->time = 133'000'000'000'000'000ull + irpId * 10'000;
  return r;
}

class LineViewDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string failure;
    ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
    app = &KestrovaApp();
    // Whatever a test left unsaved is dropped without a prompt.
    app->m_dialogs.message = [](const std::wstring&, const std::wstring&, MessageButtons, MessageIcon) {
      return MessageAnswer::No;
    };
    // The session of the command line opens from the loop; it is then replaced.
    for (int i = 0; i < 5 && app->Session() == nullptr; ++i) PumpOnce();
  }
  void TearDown() override {
    if (app != nullptr) app->m_dialogs = {};
    GetSettings().DumpPortOptions = dumpPortOptions;
  }
  // A session on COM1 showing the view of `kind`, once its window exists.
  CSessionDocument* OpenView(ViewKind kind = ViewLine) {
    SessionParams params;
    params.ports = L"COM1";
    params.views[kind].enabled = 1;
    CSessionDocument* session = app->OpenSession(std::nullopt, params);
    if (session == nullptr) return nullptr;
    if (!PumpUntil([&] { return session->FindView(kind) != nullptr && List(session, kind) != nullptr; })) {
      return nullptr;
    }
    return session;
  }
  static wxListCtrl* List(CSessionDocument* session, ViewKind kind = ViewLine) {
    CSessionView* view = session->FindView(kind);
    auto* window = view != nullptr ? dynamic_cast<CMultilineViewWindow*>(view->Window()) : nullptr;
    return window != nullptr ? &window->List() : nullptr;
  }
  static std::vector<std::wstring> Lines(wxListCtrl& list) {
    std::vector<std::wstring> lines;
    for (int row = 0; row < list.GetItemCount(); ++row) lines.push_back(list.GetItemText(row, 0).ToStdWstring());
    return lines;
  }

  CKestrovaApp* app = nullptr;
  bool dumpPortOptions = GetSettings().DumpPortOptions;
};

// The session keeps 40 records: the 41st drops the baud-rate request, whose
// completion stays, and the completion's block keeps the value it was shown
// with however often its lines are made again.
TEST_F(LineViewDisplayTest, AControlCompletionShowsItsValueAfterItsRequestLeftTheStore) {
  CSessionDocument* session = OpenView();
  ASSERT_NE(session, nullptr);
  CKestrovaDoc& doc = session->Doc();
  doc.Store().SetCapacity(40);
  constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;
  doc.AddRecord(MakeRecord(kDeviceControl, false, {0x80, 0x25, 0, 0}, 1, IOCTL_SERIAL_SET_BAUD_RATE));
  doc.AddRecord(MakeRecord(kDeviceControl, true, {}, 1, IOCTL_SERIAL_SET_BAUD_RATE));
  for (std::uint64_t irp = 2; irp <= 40; ++irp) {
    doc.AddRecord(MakeRecord(kvproto::kMajorRead, true, {'r', 'x'}, irp));
  }
  wxListCtrl& list = *List(session);
  // Six lines of the completion, five of each read.
  ASSERT_TRUE(PumpUntil([&] { return doc.IncomingCount() == 0 && list.GetItemCount() == 6 + 39 * 5; }))
      << list.GetItemCount() << " rows";
  ASSERT_EQ(doc.Store().FirstNumber(), 1u);
  // Every line once (the view keeps the lines of its 30 newest records), then
  // the completion's again.
  Lines(list);
  const std::vector<std::wstring> lines = Lines(list);
  EXPECT_EQ(lines[1].rfind(L"1 IRP_MJ_DEVICE_CONTROL", 0), 0u) << lines[1];
  EXPECT_NE(lines[3].find(L"IOCTL_SERIAL_SET_BAUD_RATE"), std::wstring::npos) << lines[3];
  EXPECT_NE(lines[4].find(L"BaudRate - 9600"), std::wstring::npos) << lines[4];
  EXPECT_EQ(lines[5], std::wstring(82, L'-') + L" ");
  EXPECT_EQ(lines[7].rfind(L"2 IRP_MJ_READ", 0), 0u) << lines[7];
}

// The dump view's header of the same completion ("Changed baudrate: ...")
// is made from the request's data, and stays once the request has gone.
TEST_F(LineViewDisplayTest, ADumpViewControlHeaderKeepsItsValueAfterItsRequestLeftTheStore) {
  GetSettings().DumpPortOptions = true;
  CSessionDocument* session = OpenView(ViewDump);
  ASSERT_NE(session, nullptr);
  CKestrovaDoc& doc = session->Doc();
  doc.Store().SetCapacity(40);
  constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;
  doc.AddRecord(MakeRecord(kDeviceControl, false, {0x80, 0x25, 0, 0}, 1, IOCTL_SERIAL_SET_BAUD_RATE));
  doc.AddRecord(MakeRecord(kDeviceControl, true, {}, 1, IOCTL_SERIAL_SET_BAUD_RATE));
  // Closes rather than reads: each is a group of its own, whatever the merge
  // settings.
  for (std::uint64_t irp = 2; irp <= 40; ++irp) doc.AddRecord(MakeRecord(kvproto::kMajorClose, true, {}, irp));
  wxListCtrl& list = *List(session, ViewDump);
  // Two lines of the completion, two of each close.
  ASSERT_TRUE(PumpUntil([&] { return doc.IncomingCount() == 0 && list.GetItemCount() == 2 + 39 * 2; }))
      << list.GetItemCount() << " rows";
  ASSERT_EQ(doc.Store().FirstNumber(), 1u);
  // Every line once (the view keeps the lines of its 30 newest records), then
  // the completion's again.
  Lines(list);
  const std::vector<std::wstring> lines = Lines(list);
  EXPECT_NE(lines[0].find(L"]Changed baudrate: 9600"), std::wstring::npos) << lines[0];
  EXPECT_EQ(lines[1], L" ");
  EXPECT_NE(lines[2].find(L"] - Close port COM1"), std::wstring::npos) << lines[2];
}

}  // namespace
