// In-memory stand-ins for the window's list box and forms, recording what
// the core does to them.
#pragma once

#include <string>
#include <vector>

#include "platform/Controls.h"

// Keeps rows in a vector and the selection as an index beside it, -1 meaning none; both are
// public, so tests can reach them without the interface.
class FakeList : public IListControl {
 public:
  FakeList() = default;
  explicit FakeList(std::vector<std::string> initial) : entries(std::move(initial)) {}

  int Count() const override { return static_cast<int>(entries.size()); }
  std::string At(int index) const override {
    return entries.at(static_cast<size_t>(index));
  }
  void Append(const std::string& text) override { entries.push_back(text); }
  void DeleteAt(int index) override {
    entries.erase(entries.begin() + index);
    // Count() is already the reduced one: with three entries and 2 selected, any deletion gives
    // -1, while a selected 1 stays 1.
    if (selected >= Count()) selected = -1;
  }
  void Clear() override {
    entries.clear();
    selected = -1;
  }
  int SelectedIndex() const override { return selected; }
  void SetSelectedIndex(int index) override {
    selected = index;
    selectionHistory.push_back(index);
  }

  std::vector<std::string> entries;
  int selected = -1;
  // Logs SetSelectedIndex calls only, repeats included; resets by DeleteAt and Clear leave no
  // entry.
  std::vector<int> selectionHistory;
};
