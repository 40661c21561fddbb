// The identifiers of the Win32 form's controls and menu items, shared with
// the test driver that finds them: a control's is 100 plus its row in the
// control table, a menu item's 200 plus its command.
#pragma once

#include <string_view>

#include "window/behaviour/FormTable.h"

namespace batchping {

// The window class of the form, for FindWindow.
inline constexpr const wchar_t* kFormClass = L"TForm1";

// Where the fast mode's tick is remembered: the user's part of the
// registry, under the key Qt's settings of the same names would use.
inline constexpr const wchar_t* kSettingsKey = L"Software\\batchping\\batchping";

constexpr int ControlId(std::string_view name) {
  for (std::size_t i = 0; i < kFormControls.size(); ++i) {
    if (kFormControls[i].name == name) return 100 + static_cast<int>(i);
  }
  return 0;
}

constexpr int MenuId(Command command) { return 200 + static_cast<int>(command); }

}  // namespace batchping
