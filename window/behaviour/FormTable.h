// The main form as both faces lay it out: its caption, client size, font,
// each control's kind, place (in client pixels at 100 %, inside its parent)
// and text, the numeric fields' settings, the tab order, and the pop-up
// menus' items. The Qt face's Designer form holds the same table; a test
// compares the two.
#pragma once

#include <array>
#include <string_view>

#include "window/behaviour/FormFace.h"

namespace batchping {

// The caption of the error display and the application's name.
inline constexpr const char* kApplicationTitle = "岫云工坊批量ping软件";
// The form's caption.
inline constexpr const char* kFormCaption = "岫云工坊批量Ping软件";
inline constexpr int kFormWidth = 390, kFormHeight = 342;
// Tahoma 11 px; the Chinese texts come from the system's CJK font.
inline constexpr const char* kFormFont = "Tahoma";
inline constexpr int kFormFontPixels = 11;
inline constexpr int kListItemHeight = 13;

enum class ControlKind { Label, Edit, NumericEdit, Button, CheckBox, Panel, ListBox };

struct ControlEntry {
  std::string_view name;
  ControlKind kind;
  std::string_view parent;  // "" for the form itself
  int x, y, width, height;
  std::string_view text;
};

inline constexpr std::array<ControlEntry, 16> kFormControls{{
    {"label2", ControlKind::Label, "", 8, 8, 34, 13, "IP地址"},
    {"Edit1", ControlKind::Edit, "", 48, 5, 161, 21, "192.168.1.1"},
    {"Button1", ControlKind::Button, "", 215, 3, 75, 25, "添加到列表"},
    {"Button2", ControlKind::Button, "", 296, 26, 75, 25, "开始Ping"},
    {"Nedit1", ControlKind::NumericEdit, "", 136, 32, 41, 21, "1"},
    {"CheckBox1", ControlKind::CheckBox, "", 8, 32, 130, 17, "按最后一段连续添加"},
    {"Label1", ControlKind::Label, "", 183, 34, 12, 13, "个"},
    {"Panel1", ControlKind::Panel, "", 0, 88, 390, 254, ""},
    {"Label5", ControlKind::Label, "Panel1", 2, 2, 386, 13,
     "Ping地址列表                                  Ping结果"},
    {"List1", ControlKind::ListBox, "Panel1", 2, 15, 160, 237, ""},
    {"list2", ControlKind::ListBox, "Panel1", 172, 15, 216, 237, ""},
    {"Button3", ControlKind::Button, "", 296, 58, 75, 25, "停 止"},
    {"Label3", ControlKind::Label, "", 8, 64, 48, 13, "超时设置"},
    {"Nedit2", ControlKind::NumericEdit, "", 62, 61, 48, 21, "1000"},
    {"Label4", ControlKind::Label, "", 116, 64, 24, 13, "毫秒"},
    {"Button4", ControlKind::Button, "", 296, 0, 75, 25, "官方网站"},
}};

// The push button of a command; "" for a menu item.
constexpr std::string_view ButtonName(Command command) {
  switch (command) {
    case Command::Add: return "Button1";
    case Command::Start: return "Button2";
    case Command::Stop: return "Button3";
    case Command::WebSite: return "Button4";
    default: return "";
  }
}

inline constexpr std::array<std::string_view, 10> kTabOrder{
    "Edit1", "Button1", "Button2", "Nedit1", "CheckBox1", "List1", "list2", "Button3",
    "Nedit2", "Button4"};

// A numeric field's rules: the value range its leaving clamps to (none when
// the two are equal), its display format, its first value and how many
// characters it takes (0: no limit).
struct NumericRule {
  std::string_view name;
  double min, max;
  std::string_view displayFormat;
  double value;
  int maxLength;
};

inline constexpr std::array<NumericRule, 2> kNumericFields{{
    {"Nedit1", 0, 255, "0;(0)", 1, 3},
    {"Nedit2", 0, 0, "0;(,0)", 1000, 0},
}};

// A pop-up menu item: its command, text and the key shown beside it.
struct MenuItemEntry {
  Command command;
  std::string_view text;
  std::string_view shortcut;  // "" for none; "-" marks a separator
};

// PopupMenu1 (the address list's) and PopupMenu2 (the result list's). The Qt
// face adds its watch window's item to the first.
inline constexpr std::array<MenuItemEntry, 6> kAddressMenu{{
    {Command::RemoveAddress, "删除", "Ctrl+D"},
    {Command::ClearAddresses, "清空", "Ctrl+E"},
    {Command::Add, "", "-"},
    {Command::Paste, "粘贴地址", "Ctrl+V"},
    {Command::Import, "从文件添加…", ""},
    {Command::FastMode, "快速Ping（并发）", ""},
}};
inline constexpr std::array<MenuItemEntry, 5> kResultMenu{{
    {Command::RemoveResult, "删除", "Ctrl+D"},
    {Command::ClearResults, "清空", "Ctrl+E"},
    {Command::Add, "", "-"},
    {Command::CopyAll, "复制全部", ""},
    {Command::Export, "导出…", ""},
}};

}  // namespace batchping
