// What the core reads and writes of the window's controls. The Qt window
// and the headless front end each implement these over their own controls,
// so both drive the same address-list and run code.
#pragma once

#include <string>
#include <vector>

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

// A list box without a screen: the headless front end's lists.
class TMemoryList : public IListControl {
 public:
  int Count() const override { return static_cast<int>(entries.size()); }
  std::string At(int index) const override {
    return entries.at(static_cast<std::size_t>(index));
  }
  void Append(const std::string& text) override { entries.push_back(text); }
  void DeleteAt(int index) override { entries.erase(entries.begin() + index); }
  void Clear() override { entries.clear(); }
  int SelectedIndex() const override { return selected_; }
  void SetSelectedIndex(int index) override { selected_ = index; }

  std::vector<std::string> entries;

 private:
  int selected_ = -1;
};
