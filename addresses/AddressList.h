// Filling and emptying the address and result lists: the add command with
// its run of consecutive addresses, and the remove and clear commands.
#pragma once

#include <cstdint>
#include <string>

#include "addresses/ListControl.h"

namespace batchping {

inline constexpr const char* kInvalidAddressText = "你输入的IP不合法。";
inline constexpr const char* kInvalidAddressCaption = "错误";

// What adding an address reads and writes besides the list: the typed text,
// whether a run of following addresses is wanted and how many, and where an
// invalid text is reported.
class AddressForm {
 public:
  virtual ~AddressForm() = default;
  virtual std::string AddressText() const = 0;
  virtual bool RunOption() const = 0;
  // The count as the user's field holds it (read again after it is lowered).
  virtual double RunCount() = 0;
  virtual void SetRunCount(double value) = 0;
  // Reports kInvalidAddressText (the window shows a box captioned
  // kInvalidAddressCaption).
  virtual void ReportInvalidAddress() = 0;
  // Reports that wanted entries do not fit in a list of capacity entries
  // that holds count already.
  virtual void ReportListFull(int capacity, int count, std::uint64_t wanted) = 0;
};

// A form without a screen: one item of the headless front end, or a test's.
class MemoryAddressForm : public AddressForm {
 public:
  MemoryAddressForm(std::string text, bool runOption, double count)
      : runCount(count), text_(std::move(text)), runOption_(runOption) {}
  std::string AddressText() const override { return text_; }
  bool RunOption() const override { return runOption_; }
  double RunCount() override { return runCount; }
  void SetRunCount(double value) override { runCount = value; }
  void ReportInvalidAddress() override { ++invalidReports; }
  void ReportListFull(int, int, std::uint64_t wanted) override { refusedWanted = wanted; }

  double runCount;
  int invalidReports = 0;
  std::uint64_t refusedWanted = 0;  // of the last refusal for the list's capacity

 private:
  std::string text_;
  bool runOption_;
};

// Adds the typed address exactly as typed and, with the run option on, up to
// the count of following addresses in its last segment, never past 255; the
// count is lowered to the number that fits. An invalid text is reported and
// changes nothing; so is an address whose entries would pass the list's
// capacity.
void AddTypedAddress(AddressForm& form, ListControl& addressList);

// Removes the selected entry; nothing happens without a selection.
void RemoveSelected(ListControl& list);
// Removes every entry.
void ClearList(ListControl& list);

}  // namespace batchping
