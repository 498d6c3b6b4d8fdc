// CKvxModbusView: the Modbus view (ViewKind 4). The data of consecutive reads or
// writes of each port is joined into Modbus frames (RTU or ASCII, by the
// ModbusMode setting) and each finished frame shows decoded as a request or a
// response. Built on the line view: same rows and lines cache; its own filter,
// rendering, frame assembly and redirect timing (a frame reaches the redirect
// file when it ends, once).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "views/line_view.h"
#include "views/modbus_assembler.h"

inline constexpr int kModbusStyleCount = 7;

class CKvxModbusView : public CKvxLineView {
 public:
  // The current time in 100-ns units since 1601; frames of the tick whose gap
  // has passed by then end at the end of the tick.
  using TimeSource = std::function<std::uint64_t()>;

  // `timers` (kept by the caller, alive as long as the view) ends the frame of
  // a port gone quiet between drain ticks; without it such a frame ends at the
  // next tick.
  CKvxModbusView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock = CurrentSeconds,
                 TimeSource now = CurrentFileTime, platform::ITimerService* timers = nullptr);
  // Frames still being assembled end (and reach the redirect file) first.
  ~CKvxModbusView() override;

  static std::uint64_t CurrentFileTime();

  // --- CKvxView ---
  ViewKind GetViewKind() const override { return kModbusViewKind; }
  std::wstring GetTitle() const override;
  int GetContextMenuId() const override;
  void AddRecord(const IrpRecordPtr& record) override;
  bool PassesFilter(const IrpRecord& record) override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void ClearContents() override;
  bool ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) override;
  void OnRedirect() override;
  void ApplyRedirectTarget(const RedirectTarget& target) override;
  void Reconfigure() override;
  std::uint8_t* GetSelectedFilterFlag() override;
  std::vector<std::wstring> GetHtmlStyles() const override;
  std::wstring GetPlacementValueName() const override { return L"ModbusView"; }

  // --- CKvxListView / CKvxMultilineView ---
  TrimResult TrimRows(std::uint32_t firstNumber) override;
  void RenderRow(writer::Interface& writer, const MultilineRow& row) override;
  std::uint32_t GetStyleColour(int style) const override;
  int CountRows(const IrpRecord& record, const IrpRecord* previous) override;

  // The frame window's title: "Modbus view (Master, RTU)" and the like.
  static std::wstring FrameTitle();

  // Frames shown, in the order they ended.
  std::size_t FrameCount() const { return m_frameCount; }
  const std::vector<ModbusFrame>* FramesOf(const IrpRecord& record) const;
  std::uint32_t LastRedirected() const { return m_lastRedirected; }
  ModbusAssembler& Assembler() { return m_assembler; }

 protected:
  void OnDrainEnd() override;

 private:
  void OnFrame(const IrpRecordPtr& record, const ModbusFrame& frame);
  // The frame `index` of a record (counted from 0) reaches the redirect file,
  // unless it did before.
  void RedirectFrame(const IrpRecordPtr& record, std::size_t index, const ModbusFrame& frame);
  // Before the redirect file closes: the frames being assembled end into it.
  void EndFramesOfTheFile();
  // The frame of a record that the record's line `lineIndex` shows.
  const ModbusFrame* FrameOfLine(const IrpRecordPtr& record, const std::vector<ModbusFrame>& frames, int lineIndex);
  // A gap timer ended frames between ticks: the list shows them now.
  void OnTimerFrames();
  // The request flag of a frame as the decoder sees it.
  static bool IsRequest(const ModbusFrame& frame);
  void RenderFrame(writer::Interface& writer, const IrpRecordPtr& record, const ModbusFrame& frame);

  ModbusAssembler m_assembler;
  TimeSource m_now;
  // The frames of a record and the rows they write: a record that ends many
  // frames (a long ASCII read) adds each one's rows without rendering the
  // ones before it again.
  struct RecordFrames {
    std::vector<ModbusFrame> frames;
    int lines = 0;
    // Rows of the record still in the list: frames end in their own order, so
    // a record's rows can stand behind those of a later record, and stay after
    // a trim that dropped the record from the store.
    std::int64_t rows = 0;
  };
  // The frames of each frame record, by the record's identity.
  std::unordered_map<const IrpRecord*, RecordFrames> m_frames;
  // The records of m_frames by number, held so that no other record takes the
  // address of one whose frames are kept; trimming goes by them, since a frame
  // that writes no row (filtered out, too short) has no row to be found by.
  std::map<std::uint32_t, IrpRecordPtr> m_frameRecords;
  std::size_t m_frameCount = 0;
  // By port text: the last frame record of the port written to the redirect
  // file, and how many of its frames were. Kept through clear and refill.
  struct RedirectMark {
    std::uint32_t number = 0;
    std::size_t frames = 0;
  };
  std::map<std::wstring, RedirectMark> m_redirected;
  // The highest of the marks' record numbers.
  std::uint32_t m_lastRedirected = 0;
};
