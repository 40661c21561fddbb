#include "addresses/AddressList.h"

#include <cmath>

#include "addresses/AddressText.h"

void Button1Click(IAddressForm& form, IListControl& addressList) {
  const std::string text = form.AddressText();
  if (!IsIPString(text)) {
    form.ShowInvalidAddress();
    return;
  }
  addressList.Append(text);
  if (!form.RunOptionChecked() || !(form.CountValue() > 0)) return;

  const std::uint32_t packed = iptoValues(text);
  const unsigned o1 = packed & 255, o2 = (packed >> 8) & 255, o3 = (packed >> 16) & 255,
                 o4 = packed >> 24;
  if (form.CountValue() + o4 > 255) form.SetCountValue(255.0 - o4);

  const double count = std::trunc(form.CountValue());
  const int n = count > 255 ? 255 : static_cast<int>(count);
  for (int k = 1; k <= n; ++k) {
    addressList.Append(std::to_string(o1) + '.' + std::to_string(o2) + '.' +
                       std::to_string(o3) + '.' +
                       std::to_string(o4 + static_cast<unsigned>(k)));
  }
}

void RemoveSelected(IListControl& list) {
  const int index = list.SelectedIndex();
  if (index >= 0 && index < list.Count()) list.DeleteAt(index);
}

void ClearList(IListControl& list) { list.Clear(); }
