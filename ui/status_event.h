// The four status messages of the program as one event type: the document, the
// views and the record store post them to the main frame, which passes them to
// the status bar. Each event carries copies of its data, so nothing it points
// to needs to live until it is handled.
#pragma once

#include <string>

#include <wx/event.h>

#include "app/irp_record.h"

class CStatusEvent;
wxDECLARE_EVENT(EVT_KV_STATUS, CStatusEvent);

class CStatusEvent : public wxEvent {
 public:
  enum class Kind { Text, Progress, Statistics, Reset };

  explicit CStatusEvent(Kind kind) : wxEvent(0, EVT_KV_STATUS), m_kind(kind) {}
  wxEvent* Clone() const override { return new CStatusEvent(*this); }

  static CStatusEvent* Text(const std::wstring& text) {
    auto* event = new CStatusEvent(Kind::Text);
    event->m_text = text;
    return event;
  }
  static CStatusEvent* Progress(int percent, const std::wstring& text) {
    auto* event = new CStatusEvent(Kind::Progress);
    event->m_percent = percent;
    event->m_text = text;
    return event;
  }
  static CStatusEvent* Statistics(const SessionTotals& totals, const PortState& state) {
    auto* event = new CStatusEvent(Kind::Statistics);
    event->m_totals = totals;
    event->m_portState = state;
    return event;
  }
  static CStatusEvent* Reset() { return new CStatusEvent(Kind::Reset); }

  Kind m_kind;
  std::wstring m_text;
  int m_percent = 0;
  SessionTotals m_totals{};
  PortState m_portState{};
};
