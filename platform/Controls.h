// What the core reads and writes of the window's controls. The Qt window
// and the headless front end each implement these over their own controls,
// so both drive the same address-list and run code.
#pragma once

#include <string>

// A list box: ordered text entries and at most one selected entry.
class IListControl {
 public:
  virtual ~IListControl() = default;
  virtual int Count() const = 0;
  virtual std::string At(int index) const = 0;
  virtual void Append(const std::string& text) = 0;
  virtual void DeleteAt(int index) = 0;
  virtual void Clear() = 0;
  // -1 when no entry is selected.
  virtual int SelectedIndex() const = 0;
  // Selects the entry and scrolls it into view.
  virtual void SetSelectedIndex(int index) = 0;
};
