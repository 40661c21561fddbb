// Filling and emptying the address and result lists: the add command with
// its run of consecutive addresses, and the remove and clear commands.
#pragma once

#include <string>

#include "platform/Controls.h"

inline constexpr const char* kInvalidAddressText = "你输入的IP不合法。";
inline constexpr const char* kInvalidAddressCaption = "错误";

// What the add command reads and writes of the window besides the list.
class IAddressForm {
 public:
  virtual ~IAddressForm() = default;
  virtual std::string AddressText() const = 0;  // the address field
  virtual bool RunOptionChecked() const = 0;    // "按最后一段连续添加"
  virtual double CountValue() = 0;              // the count field's Value
  virtual void SetCountValue(double value) = 0;
  // Modal box: kInvalidAddressText, caption kInvalidAddressCaption, error
  // icon, OK only.
  virtual void ShowInvalidAddress() = 0;
};

// Adds the typed address exactly as typed and, with the run option on, up to
// the count of following addresses in its last segment, never past 255; the
// count field is lowered to the number that fits. An invalid text shows the
// invalid-address box and changes nothing.
void Button1Click(IAddressForm& form, IListControl& addressList);

// Removes the selected entry; nothing happens without a selection.
void RemoveSelected(IListControl& list);
// Removes every entry.
void ClearList(IListControl& list);
