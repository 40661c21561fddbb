// TListBox of the Win32 face: a system list box (unsorted, one selection,
// items 13 pixels high at 100 %) with the record of each result line.
#pragma once

#include <windows.h>

#include <limits>
#include <optional>
#include <vector>

#include "window/behaviour/FormList.h"

namespace batchping {

class TListBox : public FormList {
 public:
  void Attach(HWND list) { list_ = list; }
  HWND Handle() const { return list_; }

  int Count() const override;
  int Capacity() const override { return capacity_; }
  void SetCapacity(int capacity) override { capacity_ = capacity; }
  std::string At(int index) const override;
  void Append(const std::string& text) override;
  void DeleteAt(int index) override;
  void Clear() override;
  int SelectedIndex() const override;
  void SetSelectedIndex(int index) override;
  void AppendMany(const std::vector<std::string>& texts) override;
  void AppendLine(const std::string& text, const ListedOutcome& result) override;
  void AppendLines(const std::vector<FastLine>& lines) override;
  std::optional<ListedOutcome> Record(int index) const override;

 private:
  // Many items at once: drawn once, at the end.
  class Batch;

  HWND list_ = nullptr;
  int capacity_ = std::numeric_limits<int>::max();
  // Beside each item: its record, or none for bare text.
  std::vector<std::optional<ListedOutcome>> records_;
};

}  // namespace batchping
