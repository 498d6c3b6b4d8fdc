// Numeric command, control, dialog, menu and string ids of the program. The
// numbers are the program's own and stay as they are, because saved layouts,
// menus and the string table refer to them; only those wxWidgets cannot take
// move: the few in the range it reserves for its stock ids (kMovedIds below), and
// the commands above its limit for menu and tool ids (kMovedCommandIds).
#pragma once

#include <array>

#include "app/command_ids.h"

namespace res {

// wxWidgets' stock ids (wxID_LOWEST .. wxID_HIGHEST); a window or menu id of ours
// in this range could be taken for a stock one.
constexpr int kReservedLowest = 4999;
constexpr int kReservedHighest = 5999;

// Ids whose own number lies in the reserved range. Each moves by kMoveOffset;
// the table is the one place that says which did.
constexpr int kMoveOffset = 1000;
struct MovedId {
  int original;
  int moved;
  const char* name;
};

// wx takes menu and tool ids only below 0x7FFF. The commands above it come in two
// blocks, 0x8000.. (the program's own) and 0xE000.. (the framework's standard
// commands); each block moves whole to a free block below the limit, so an id's
// low bits stay readable.
constexpr int kMenuIdLimit = 0x7FFF;
constexpr int MoveCommandId(int original) {
  return original >= 0xE000 ? original - 0xE000 + 0x6000 : original - 0x8000 + 0x4000;
}

// --- Menus, context menus and toolbars -----------------------------------
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_TOOLBAR_IMAGES = 166;
constexpr int IDR_TABLE_CONTEXT = 223;
constexpr int IDR_VIEW_CONTEXT = 224;
constexpr int IDR_LINE_CONTEXT = 225;
constexpr int IDR_TERMINAL_CONTEXT = 226;
constexpr int IDR_MODBUS_CONTEXT = 227;
// Per-view image toolbars, one per ViewKind (own numbers 5020-5024).
constexpr int IDR_VIEW_TOOLBAR = 5020 + kMoveOffset;
// The toolbar list popup, and the session menu (one per view template; 7200 is
// the table's and the others are the same menu).
constexpr int IDR_TOOLBAR_LIST = 131;
constexpr int IDR_SESSION = 7200;
constexpr int IDR_SESSION_DUMP = 7202;
constexpr int IDR_SESSION_LINE = 7204;
constexpr int IDR_SESSION_TERMINAL = 7208;
constexpr int IDR_SESSION_MODBUS = 7209;
// Image strips of the toolbars: toolbar 128 (and its hi-colour strip 151), 166, 5020-5024.
constexpr int IDB_TOOLBAR = 128;
constexpr int IDB_TOOLBAR_HICOLOR = 151;
constexpr int IDB_MENU_IMAGES = 170;
constexpr int IDB_VIEW_IMAGES = 171;
// Bars of the main frame. Not window ids (above 32767, like the status bar's).
constexpr int AFX_IDW_TOOLBAR = 59392;
constexpr int AFX_IDW_MENUBAR = 59398;
constexpr int ID_USER_TOOLBAR_FIRST = 59432;
constexpr int ID_USER_TOOLBAR_LAST = 59441;
constexpr int ID_SEND_BAR = 7210;
// Strings: the toolbar's caption and the window manager's menu text.
constexpr int IDS_TOOLBAR_STANDARD = 101;
constexpr int IDS_WINDOWS_MANAGER = 107;

// --- Dialogs --------------------------------------------------------------
constexpr int IDD_FIND = 179;
constexpr int IDD_REDIRECT = 222;
constexpr int IDD_COMPARE = 228;
constexpr int IDD_REPRODUCE = 229;
constexpr int IDD_FILTER = 3152;
constexpr int IDD_WIZARD = 2153;
// The preferences dialog and its pages, in the order the dialog creates them.
constexpr int IDD_PREFERENCES = 2147;
constexpr int IDD_PREFS_GENERAL = 198;
constexpr int IDD_PREFS_TABLE = 2157;
constexpr int IDD_PREFS_LINE = 2160;
constexpr int IDD_PREFS_DUMP = 2158;
constexpr int IDD_PREFS_TERMINAL = 2159;
constexpr int IDD_PREFS_MODBUS = 2161;
constexpr int IDD_PREFS_TIMESTAMP = 199;
constexpr int IDD_PREFS_DATA_FORMAT = 201;
constexpr int IDD_PREFS_SEND = 219;
constexpr int IDD_PREFS_ALIASES = 220;

// --- Status bar -----------------------------------------------------------
// Not a window id: wx takes only ids below 32767 for windows (command ids above
// it, like ID_EDIT_COPY, are fine).
constexpr int AFX_IDW_STATUS_BAR = 59393;
constexpr int ID_INDICATOR_MESSAGE = 0;
constexpr int ID_INDICATOR_PROGRESS = 1101;
constexpr int ID_INDICATOR_RTS = 7130;
constexpr int ID_INDICATOR_CTS = 7131;
constexpr int ID_INDICATOR_DSR = 7132;
constexpr int ID_INDICATOR_DCD = 7154;
constexpr int ID_INDICATOR_DTR = 7155;
constexpr int ID_INDICATOR_RI = 7156;
constexpr int ID_INDICATOR_PORT = 7157;
constexpr int ID_INDICATOR_IRP = 7158;
constexpr int ID_INDICATOR_READ = 7159;
constexpr int ID_INDICATOR_WRITTEN = 7160;
// Line-state images.
constexpr int IDB_LINE_OFF = 194;
constexpr int IDB_LINE_ON = 195;
constexpr int IDB_LINE_UNKNOWN = 196;

// --- View commands --------------------------------------------------------
constexpr int ID_EXPORT_TO = 202;
constexpr int ID_REDIRECT_TO_FILE = 203;
constexpr int ID_MINIMIZE_VIEW = 204;
constexpr int ID_CLOSE_VIEW = 205;
constexpr int ID_FILTER_ONLY_THIS = 206;
constexpr int ID_PAIR = 207;
constexpr int ID_FILTER_THIS_ENTRY = 5029 + kMoveOffset;
constexpr int ID_EDIT_CLEAR = MoveCommandId(57632);
constexpr int ID_EDIT_COPY = MoveCommandId(57634);
constexpr int ID_EDIT_FIND = MoveCommandId(57636);
constexpr int ID_EDIT_FIND_NEXT = MoveCommandId(32858);
// The compare dialog's own commands, reached only through its accelerators 129;
// Next Difference shares its number with the Modbus view's ID_MODBUS_SLAVE
// (both 32861), which the dialog never sees.
constexpr int IDR_COMPARE_ACCEL = 129;
constexpr int ID_COMPARE_PREV_DIFF = MoveCommandId(32860);
constexpr int ID_COMPARE_NEXT_DIFF = MoveCommandId(32861);

// --- Application and frame commands ---------------------------------------
constexpr int ID_HELP_HOMEPAGE = 154;
constexpr int ID_HELP_CHECK_UPDATE = 156;
constexpr int ID_HELP_MANUAL = 2132;
constexpr int ID_PREFERENCES = 2146;
constexpr int ID_SESSION_COMPARE = 2148;
constexpr int ID_SESSION_REPRODUCE = 2149;
constexpr int ID_SEND_DIALOG = 7210;
constexpr int ID_VIEW_CUSTOMIZE = MoveCommandId(32770);
// Stands in a menu for the toolbar list, which replaces it when the menu opens.
constexpr int ID_VIEW_TOOLBARS = MoveCommandId(32771);
constexpr int ID_VIEW_USER_TOOLBAR1 = MoveCommandId(32793);
constexpr int kUserToolbarCount = 10;  // 32793..32802
constexpr int ID_WINDOW_MANAGER = MoveCommandId(32823);
constexpr int ID_FILE_NEW = MoveCommandId(57600);
constexpr int ID_FILE_OPEN = MoveCommandId(57601);
constexpr int ID_FILE_CLOSE = MoveCommandId(57602);
constexpr int ID_FILE_PRINT_SETUP = MoveCommandId(57606);
constexpr int ID_FILE_MRU_FILE1 = MoveCommandId(57616);
constexpr int ID_WINDOW_CASCADE = MoveCommandId(57650);
constexpr int ID_WINDOW_TILE_HORZ = MoveCommandId(57651);
constexpr int ID_APP_ABOUT = MoveCommandId(57664);
constexpr int ID_APP_EXIT = MoveCommandId(57665);
constexpr int ID_VIEW_TOOLBAR = MoveCommandId(59392);
// The status bar's toggle has the bar's own number (AFX_IDW_STATUS_BAR) before the move.
constexpr int ID_VIEW_STATUS_BAR = MoveCommandId(59393);

// --- Document commands (their numbers are the document's, app/command_ids.h) ---
constexpr int ID_MONITORING_PAUSE = cmd::ID_MONITORING_PAUSE;
constexpr int ID_EDIT_CLEAR_ALL = cmd::ID_EDIT_CLEAR_ALL;
constexpr int ID_MODBUS_RTU = cmd::ID_MODBUS_RTU;
constexpr int ID_MODBUS_ASCII = cmd::ID_MODBUS_ASCII;
constexpr int ID_MODBUS_SLAVE = MoveCommandId(cmd::ID_MODBUS_SLAVE);
constexpr int ID_MONITORING_START = cmd::ID_MONITORING_START;
constexpr int ID_MONITORING_STOP = cmd::ID_MONITORING_STOP;
constexpr int ID_FILTERS_EDIT = cmd::ID_FILTERS_EDIT;
constexpr int ID_FILTERS_TOGGLE = cmd::ID_FILTERS_TOGGLE;
constexpr int ID_FILE_SAVE = MoveCommandId(cmd::ID_FILE_SAVE);
constexpr int ID_FILE_SAVE_AS = MoveCommandId(cmd::ID_FILE_SAVE_AS);
// Posted to the frame, never in a menu: keeps its number.
constexpr int ID_DRAIN_TIMER = cmd::ID_DRAIN_TIMER;
// Ranges of five, offset by ViewKind.
constexpr int ID_VIEW_CLEAR = cmd::ID_VIEW_CLEAR;
constexpr int ID_VIEW_COPY = cmd::ID_VIEW_COPY;
constexpr int ID_VIEW_EXPORT = cmd::ID_VIEW_EXPORT;
constexpr int ID_VIEW_MINIMIZE = cmd::ID_VIEW_MINIMIZE;
constexpr int ID_VIEW_CLOSE = cmd::ID_VIEW_CLOSE;
constexpr int ID_VIEW_REDIRECT = cmd::ID_VIEW_REDIRECT;
constexpr int ID_VIEW_SHOW = cmd::ID_VIEW_SHOW;
constexpr int ID_TERMINAL_EXPORT_RAW = cmd::ID_TERMINAL_EXPORT_RAW;
constexpr int ID_TERMINAL_REDIRECT_RAW = cmd::ID_TERMINAL_REDIRECT_RAW;

// --- Controls -------------------------------------------------------------
constexpr int IDC_VIEW_CONTROL = 1024;
// New-session dialog; the view boxes are IDC_WIZARD_VIEW + ViewKind, the
// capture switches create/close, read/write and device control in order.
constexpr int IDC_WIZARD_PORTS = 1154;
constexpr int IDC_WIZARD_VIEW = 2005;
constexpr int IDC_WIZARD_CAPTURE = 2010;
constexpr int IDC_WIZARD_RTU = 1160;
constexpr int IDC_WIZARD_ASCII = 1161;
constexpr int IDC_WIZARD_SLAVE = 1177;
constexpr int IDC_WIZARD_AUTOSTART = 1082;
constexpr int IDC_WIZARD_NEW_WINDOW = 1083;
constexpr int IDC_WIZARD_AUTOSTART_PICTURE = 1099;
constexpr int IDC_WIZARD_NEW_WINDOW_PICTURE = 1100;
// Its pictures: start now, new window, this window.
constexpr int IDB_WIZARD_START = 215;
constexpr int IDB_WIZARD_NEW_WINDOW = 216;
constexpr int IDB_WIZARD_SAME_WINDOW = 217;
// Find dialog (own numbers 5025-5028).
constexpr int IDC_FIND_TEXT = 3005;
constexpr int IDC_FIND_DOWN = 5025 + kMoveOffset;
constexpr int IDC_FIND_UP = 5026 + kMoveOffset;
constexpr int IDC_FIND_WHOLE_WORD = 5027 + kMoveOffset;
constexpr int IDC_FIND_MATCH_CASE = 5028 + kMoveOffset;
// Redirect dialog.
constexpr int IDC_REDIRECT_FILE = 1047;
constexpr int IDC_REDIRECT_KB = 1051;
constexpr int IDC_REDIRECT_BROWSE = 1122;
constexpr int IDC_REDIRECT_SPLIT = 1129;
constexpr int IDC_REDIRECT_SIZE = 1130;
constexpr int IDC_REDIRECT_SPIN = 1131;
constexpr int IDC_REDIRECT_DURATION = 1132;
// Compare dialog: the frame the list and the detail boxes fill, the list, the
// details of the first and second session, the progress bar.
constexpr int IDC_COMPARE_FRAME = 1141;
constexpr int IDC_COMPARE_LIST = 1142;
constexpr int IDC_COMPARE_DETAILS_A = 1145;
constexpr int IDC_COMPARE_DETAILS_B = 1146;
constexpr int IDC_COMPARE_PROGRESS = 1162;
// Reproduce dialog: the log, the custom time-out switch, the two roles, the
// progress bar, the port, the two time-outs, the interval switch; the source
// port of a session of several ports has a number of our own.
constexpr int IDC_REPRODUCE_LOG = 1047;
constexpr int IDC_REPRODUCE_CUSTOM_TIMEOUTS = 1135;
constexpr int IDC_REPRODUCE_ROLE_HOST = 1149;
constexpr int IDC_REPRODUCE_ROLE_DEVICE = 1150;
constexpr int IDC_REPRODUCE_PROGRESS = 1151;
constexpr int IDC_REPRODUCE_PORT = 1152;
constexpr int IDC_REPRODUCE_READ_TIMEOUT = 1163;
constexpr int IDC_REPRODUCE_WRITE_TIMEOUT = 1164;
constexpr int IDC_REPRODUCE_INTERVALS = 1169;
constexpr int IDC_REPRODUCE_SOURCE = 1170;
// Filter dialog.
constexpr int IDC_FILTER_PRESET = 1042;
constexpr int IDC_FILTER_SAVE_AS = 1043;
constexpr int IDC_FILTER_DELETE = 1044;
constexpr int IDC_FILTER_SAVE = 1046;
constexpr int IDC_FILTER_PORTS = 1047;
constexpr int IDC_FILTER_ONLY_THESE = 1147;
constexpr int IDC_FILTER_ALL_EXCEPT = 1148;
constexpr int IDC_FILTER_TAB = 1166;
constexpr int IDC_FILTER_IRP_LIST = 3003;
constexpr int IDC_FILTER_MODBUS_LIST = 3004;
// Send terminal (dialog 180): the line boxes and their labels, the data box,
// the buttons, the five mode buttons (String, Hex, Oct, Dec, Bin), the loop
// controls and the file progress; its loop timer is the dialog's timer 100.
constexpr int IDD_SEND_TERMINAL = 180;
constexpr int IDC_SEND_OPEN = 1049;
constexpr int IDC_SEND_PORT = 1050;
constexpr int IDC_SEND_BAUD = 1051;
constexpr int IDC_SEND_DATA_BITS = 1052;
constexpr int IDC_SEND_PARITY = 1053;
constexpr int IDC_SEND_STOP_BITS = 1054;
constexpr int IDC_SEND_FLOW = 1055;
constexpr int IDC_SEND_BAUD_LABEL = 1057;
constexpr int IDC_SEND_FLOW_LABEL = 1058;
constexpr int IDC_SEND_DATA_BITS_LABEL = 1059;
constexpr int IDC_SEND_STOP_BITS_LABEL = 1060;
constexpr int IDC_SEND_PORT_LABEL = 1061;
constexpr int IDC_SEND_PARITY_LABEL = 1062;
constexpr int IDC_SEND_INTERVAL_SPIN = 1096;
constexpr int IDC_SEND_DATA = 1101;
constexpr int IDC_SEND_SEND = 1102;
constexpr int IDC_SEND_MODE_STRING = 1103;
constexpr int IDC_SEND_MODE_HEX = 1104;
constexpr int IDC_SEND_MODE_OCT = 1105;
constexpr int IDC_SEND_MODE_DEC = 1106;
constexpr int IDC_SEND_MODE_BIN = 1107;
constexpr int IDC_SEND_LOOP = 1113;
constexpr int IDC_SEND_LOOP_LABEL = 1114;
constexpr int IDC_SEND_MS_LABEL = 1115;
constexpr int IDC_SEND_INTERVAL = 1116;
constexpr int IDC_SEND_FILE = 1117;
constexpr int IDC_SEND_PROGRESS = 1118;
constexpr int ID_SEND_LOOP_TIMER = 100;
// Toolbar customisation dialog (the program's own; numbers of its own).
constexpr int IDC_CUSTOMIZE_CATEGORIES = 7321;
constexpr int IDC_CUSTOMIZE_COMMANDS = 7322;
constexpr int IDC_CUSTOMIZE_ADD = 7323;
constexpr int IDC_CUSTOMIZE_TOOLBAR = 7324;
constexpr int IDC_CUSTOMIZE_BUTTONS = 7325;
constexpr int IDC_CUSTOMIZE_REMOVE = 7326;
constexpr int IDC_CUSTOMIZE_UP = 7327;
constexpr int IDC_CUSTOMIZE_DOWN = 7328;
constexpr int IDC_CUSTOMIZE_SEPARATOR = 7329;
constexpr int IDC_CUSTOMIZE_NAME = 7330;
constexpr int IDC_CUSTOMIZE_NEW = 7331;
constexpr int IDC_CUSTOMIZE_RENAME = 7332;
constexpr int IDC_CUSTOMIZE_DELETE = 7333;
constexpr int IDC_CUSTOMIZE_RESET = 7334;
// Window manager dialog: the list of view windows and its buttons.
constexpr int IDC_WINDOWS_LIST = 7341;
constexpr int IDC_WINDOWS_ACTIVATE = 7342;
constexpr int IDC_WINDOWS_SAVE = 7343;
constexpr int IDC_WINDOWS_CLOSE = 7344;
constexpr int IDC_WINDOWS_TILE = 7345;
// Timestamp-format page text (own number 5032).
constexpr int IDC_SEND_OPTIONS_NOTE = 5032 + kMoveOffset;
// Preferences dialog. Each page is a window of its own, so numbers repeat from
// page to page (1083-1086 are the radios of three pages).
constexpr int IDC_PREFS_TREE = 3001;
constexpr int IDC_PREFS_SAVE = 2003;
constexpr int IDC_PREFS_PREVIEW_LIST = 3002;
constexpr int IDC_PREFS_COLOR_ITEM = 3005;
constexpr int IDC_PREFS_CHANGE_COLOR = 3006;
constexpr int IDC_PREFS_PREVIEW = 1100;
// Table page: the column boxes in TableField order, "Select all", "Select none".
constexpr std::array<int, 10> kPrefsColumnBoxes{1088, 1083, 1089, 1090, 1091, 1092, 1093, 1086, 1137, 1138};
constexpr int IDC_PREFS_SELECT_ALL = 1094;
constexpr int IDC_PREFS_SELECT_NONE = 1095;
// Dump page.
constexpr int IDC_PREFS_INTERVAL = 1133;
constexpr int IDC_PREFS_INTERVAL_SPIN = 1134;
constexpr int IDC_PREFS_MERGE = 1135;
constexpr int IDC_PREFS_DUMP_BINARY = 1143;
constexpr int IDC_PREFS_DUMP_ASCII = 1144;
constexpr int IDC_PREFS_DUMP_PORT = 1153;
// Terminal and Modbus pages.
constexpr int IDC_PREFS_SHOW_PORT = 1136;
constexpr int IDC_PREFS_MODBUS_RTU = 1160;
constexpr int IDC_PREFS_MODBUS_ASCII = 1161;
// General page; the timestamp and data-representation radios start at 1083.
constexpr int IDC_PREFS_TITLE = 1080;
constexpr int IDC_PREFS_RADIO_FIRST = 1083;
constexpr int IDC_PREFS_KEEP_ALL = 1083;
constexpr int IDC_PREFS_KEEP_LAST = 1084;
constexpr int IDC_PREFS_COUNT_SPIN = 1096;
constexpr int IDC_PREFS_COUNT = 1097;
constexpr int IDC_PREFS_SAVE_LAYOUT = 1139;
constexpr int IDC_PREFS_SYNC_SELECTION = 1165;
constexpr int IDC_PREFS_STRING_LENGTH = 1087;
// Send page: the mixed-mode radios start at 1108.
constexpr int IDC_PREFS_MIXED_FIRST = 1108;
constexpr int IDC_PREFS_MAX_HIST = 1047;
constexpr int IDC_PREFS_HISTORY_SPIN = 1096;
constexpr int IDC_PREFS_BEFORE = 1088;
constexpr int IDC_PREFS_AFTER = 1089;
constexpr int IDC_PREFS_BEFORE_TEXT = 1119;
constexpr int IDC_PREFS_AFTER_TEXT = 1120;
// Aliases page.
constexpr int IDC_PREFS_ALIAS_LIST = 3002;
constexpr int IDC_PREFS_ALIAS_ADD = 1122;
constexpr int IDC_PREFS_ALIAS_REMOVE = 1123;
constexpr int IDC_PREFS_ALIAS_REMOVE_ALL = 1124;
constexpr int IDC_PREFS_ALIAS_NAME = 1063;
constexpr int IDC_PREFS_ALIAS_COMMAND = 1121;

constexpr std::array<MovedId, 11> kMovedIds{{
    {5020, IDR_VIEW_TOOLBAR + 0, "IDR_VIEW_TOOLBAR (table)"},
    {5021, IDR_VIEW_TOOLBAR + 1, "IDR_VIEW_TOOLBAR (line)"},
    {5022, IDR_VIEW_TOOLBAR + 2, "IDR_VIEW_TOOLBAR (dump)"},
    {5023, IDR_VIEW_TOOLBAR + 3, "IDR_VIEW_TOOLBAR (terminal)"},
    {5024, IDR_VIEW_TOOLBAR + 4, "IDR_VIEW_TOOLBAR (Modbus)"},
    {5025, IDC_FIND_DOWN, "IDC_FIND_DOWN"},
    {5026, IDC_FIND_UP, "IDC_FIND_UP"},
    {5027, IDC_FIND_WHOLE_WORD, "IDC_FIND_WHOLE_WORD"},
    {5028, IDC_FIND_MATCH_CASE, "IDC_FIND_MATCH_CASE"},
    {5029, ID_FILTER_THIS_ENTRY, "ID_FILTER_THIS_ENTRY"},
    {5032, IDC_SEND_OPTIONS_NOTE, "IDC_SEND_OPTIONS_NOTE"},
}};

constexpr std::array<MovedId, 32> kMovedCommandIds{{
    {32770, ID_VIEW_CUSTOMIZE, "ID_VIEW_CUSTOMIZE"},
    {32771, ID_VIEW_TOOLBARS, "ID_VIEW_TOOLBARS"},
    {32793, ID_VIEW_USER_TOOLBAR1 + 0, "ID_VIEW_USER_TOOLBAR1"},
    {32794, ID_VIEW_USER_TOOLBAR1 + 1, "ID_VIEW_USER_TOOLBAR2"},
    {32795, ID_VIEW_USER_TOOLBAR1 + 2, "ID_VIEW_USER_TOOLBAR3"},
    {32796, ID_VIEW_USER_TOOLBAR1 + 3, "ID_VIEW_USER_TOOLBAR4"},
    {32797, ID_VIEW_USER_TOOLBAR1 + 4, "ID_VIEW_USER_TOOLBAR5"},
    {32798, ID_VIEW_USER_TOOLBAR1 + 5, "ID_VIEW_USER_TOOLBAR6"},
    {32799, ID_VIEW_USER_TOOLBAR1 + 6, "ID_VIEW_USER_TOOLBAR7"},
    {32800, ID_VIEW_USER_TOOLBAR1 + 7, "ID_VIEW_USER_TOOLBAR8"},
    {32801, ID_VIEW_USER_TOOLBAR1 + 8, "ID_VIEW_USER_TOOLBAR9"},
    {32802, ID_VIEW_USER_TOOLBAR1 + 9, "ID_VIEW_USER_TOOLBAR10"},
    {32823, ID_WINDOW_MANAGER, "ID_WINDOW_MANAGER"},
    {32858, ID_EDIT_FIND_NEXT, "ID_EDIT_FIND_NEXT"},
    {32860, ID_COMPARE_PREV_DIFF, "ID_COMPARE_PREV_DIFF"},
    {32861, ID_MODBUS_SLAVE, "ID_MODBUS_SLAVE"},
    {57600, ID_FILE_NEW, "ID_FILE_NEW"},
    {57601, ID_FILE_OPEN, "ID_FILE_OPEN"},
    {57602, ID_FILE_CLOSE, "ID_FILE_CLOSE"},
    {cmd::ID_FILE_SAVE, ID_FILE_SAVE, "ID_FILE_SAVE"},
    {cmd::ID_FILE_SAVE_AS, ID_FILE_SAVE_AS, "ID_FILE_SAVE_AS"},
    {57606, ID_FILE_PRINT_SETUP, "ID_FILE_PRINT_SETUP"},
    {57616, ID_FILE_MRU_FILE1, "ID_FILE_MRU_FILE1"},
    {57632, ID_EDIT_CLEAR, "ID_EDIT_CLEAR"},
    {57634, ID_EDIT_COPY, "ID_EDIT_COPY"},
    {57636, ID_EDIT_FIND, "ID_EDIT_FIND"},
    {57650, ID_WINDOW_CASCADE, "ID_WINDOW_CASCADE"},
    {57651, ID_WINDOW_TILE_HORZ, "ID_WINDOW_TILE_HORZ"},
    {57664, ID_APP_ABOUT, "ID_APP_ABOUT"},
    {57665, ID_APP_EXIT, "ID_APP_EXIT"},
    {59392, ID_VIEW_TOOLBAR, "ID_VIEW_TOOLBAR"},
    {59393, ID_VIEW_STATUS_BAR, "ID_VIEW_STATUS_BAR"},
}};

// The id a menu, toolbar or window uses for one of the program's own numbers.
constexpr int WindowId(int original) {
  for (const MovedId& m : kMovedIds) {
    if (m.original == original) return m.moved;
  }
  for (const MovedId& m : kMovedCommandIds) {
    if (m.original == original) return m.moved;
  }
  return original;
}

// The program's own number of an id that a menu, toolbar or window used: what
// code that speaks the original numbers (the session document's commands) takes.
constexpr int OriginalId(int windowId) {
  for (const MovedId& m : kMovedIds) {
    if (m.moved == windowId) return m.original;
  }
  for (const MovedId& m : kMovedCommandIds) {
    if (m.moved == windowId) return m.original;
  }
  return windowId;
}

}  // namespace res
