/*
 * Carries out the list commands on a ListControl. Adding checks the text, then the room for the
 * whole run, and only then changes the form or the list, so a refusal leaves both as they were.
 */
#include "addresses/AddressList.h"

#include <algorithm>
#include <cmath>

#include "addresses/AddressText.h"

namespace batchping {

void AddTypedAddress(AddressForm& form, ListControl& addressList) {
  const std::string text = form.AddressText();
  if (!IsAddressText(text)) {
    form.ReportInvalidAddress();
    return;
  }
  const std::uint32_t packed = PackOctets(text);
  const unsigned o1 = packed & 255, o2 = (packed >> 8) & 255, o3 = (packed >> 16) & 255,
                 o4 = packed >> 24;
  const bool run = form.RunOption() && form.RunCount() > 0;
  // Sized before anything changes, the count field included.
  const std::uint64_t wanted =
      1 + (run ? static_cast<std::uint64_t>(std::min(std::trunc(form.RunCount()), 255.0 - o4))
               : 0);
  if (wanted > addressList.Room()) {
    form.ReportListFull(addressList.Capacity(), addressList.Count(), wanted);
    return;
  }
  addressList.Append(text);
  if (!run) return;

  // Lowers the field to what fits in the last octet: with o4 = 250 and a count of 10 it becomes 5,
  // giving .251 to .255. The count is read again below, so the loop uses the lowered value and
  // matches the 6 entries sized above.
  if (form.RunCount() + o4 > 255) form.SetRunCount(255.0 - o4);

  const double count = std::trunc(form.RunCount());
  const int n = count > 255 ? 255 : static_cast<int>(count);
  for (int k = 1; k <= n; ++k) {
    addressList.Append(std::to_string(o1) + '.' + std::to_string(o2) + '.' +
                       std::to_string(o3) + '.' +
                       std::to_string(o4 + static_cast<unsigned>(k)));
  }
}

void RemoveSelected(ListControl& list) {
  const int index = list.SelectedIndex();
  if (index >= 0 && index < list.Count()) list.DeleteAt(index);
}

void ClearList(ListControl& list) { list.Clear(); }

}  // namespace batchping
