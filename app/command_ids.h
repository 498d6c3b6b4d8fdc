// The commands the session document answers, under the program's own numbers: the
// one definition of each. resources/resource.h takes them from here, moving those
// that wx cannot take as window ids (res::WindowId), and the window layer hands the
// document res::OriginalId of what a menu or toolbar sent.
#pragma once

namespace cmd {

constexpr int ID_MONITORING_PAUSE = 153;
constexpr int ID_EDIT_CLEAR_ALL = 2137;
constexpr int ID_MODBUS_RTU = 2140;
constexpr int ID_MODBUS_ASCII = 2141;
constexpr int ID_MONITORING_START = 2143;
constexpr int ID_MONITORING_STOP = 2144;
constexpr int ID_FILTERS_EDIT = 2150;
constexpr int ID_FILTERS_TOGGLE = 2151;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
// Posted to the frame, never in a menu.
constexpr int ID_DRAIN_TIMER = 32810;
// "Monitor slave device" (the compare dialog's Next Difference has the same
// number in its own accelerator table).
constexpr int ID_MODBUS_SLAVE = 32861;
// Ranges of five: the view of ViewKind = id - first.
constexpr int ID_VIEW_CLEAR = 4000;
constexpr int ID_VIEW_COPY = 4005;
constexpr int ID_VIEW_EXPORT = 4010;
constexpr int ID_VIEW_MINIMIZE = 4015;
constexpr int ID_VIEW_CLOSE = 4020;
constexpr int ID_VIEW_REDIRECT = 4025;
constexpr int ID_VIEW_SHOW = 4030;
constexpr int ID_TERMINAL_EXPORT_RAW = 4041;
constexpr int ID_TERMINAL_REDIRECT_RAW = 4042;

}  // namespace cmd
