// Which commands the main window offers.
#include "ui/command_state.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kViewKinds = 5;

}  // namespace

bool IsDeferredCommand(int) {
  // Every command of the menus and toolbars has its dialog or bar now.
  return false;
}

bool IsViewKindRegistered(int kind) {
  return kind >= 0 && kind < kViewKinds && ((kRegisteredViewKinds >> kind) & 1) != 0;
}

int ShowCommandKind(int id) {
  const int kind = id - res::ID_VIEW_SHOW;
  return kind >= 0 && kind < kViewKinds ? kind : -1;
}

bool IsSessionCommand(int id) {
  static constexpr int kSingle[] = {
      res::ID_FILE_SAVE,           res::ID_FILE_SAVE_AS,          res::ID_MONITORING_START, res::ID_MONITORING_STOP,
      res::ID_MONITORING_PAUSE,    res::ID_FILTERS_EDIT,          res::ID_FILTERS_TOGGLE,   res::ID_EDIT_CLEAR_ALL,
      res::ID_TERMINAL_EXPORT_RAW, res::ID_TERMINAL_REDIRECT_RAW, res::ID_MODBUS_RTU,       res::ID_MODBUS_ASCII,
      res::ID_MODBUS_SLAVE};
  if (std::find(std::begin(kSingle), std::end(kSingle), id) != std::end(kSingle)) return true;
  // The per-view ranges: clear, copy, export, minimize, close, redirect, show.
  return id >= res::ID_VIEW_CLEAR && id < res::ID_VIEW_SHOW + kViewKinds;
}

bool IsViewCommand(int id) {
  return id == res::ID_EDIT_COPY || id == res::ID_EDIT_FIND || id == res::ID_EDIT_FIND_NEXT || id == res::ID_EDIT_CLEAR;
}
