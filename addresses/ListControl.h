// The list boxes the core fills and reads: the address list and the result
// list. The window implements this over its list boxes; the headless front
// end and the tests use MemoryList, or a list of their own.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace batchping {

// A list box: ordered text entries and at most one selected entry.
class ListControl {
 public:
  virtual ~ListControl() = default;
  virtual int Count() const = 0;
  // The most entries the list takes: every way of adding refuses what would
  // pass it.
  virtual int Capacity() const { return std::numeric_limits<int>::max(); }
  // Entries that can still be added.
  std::uint64_t Room() const {
    return Count() < Capacity() ? static_cast<std::uint64_t>(Capacity() - Count()) : 0;
  }
  virtual std::string At(int index) const = 0;
  virtual void Append(const std::string& text) = 0;
  virtual void DeleteAt(int index) = 0;
  virtual void Clear() = 0;
  // -1 when no entry is selected.
  virtual int SelectedIndex() const = 0;
  // Selects the entry and scrolls it into view.
  virtual void SetSelectedIndex(int index) = 0;
};

// A list box without a screen. Removing the selected entry, or emptying the
// list, leaves nothing selected.
class MemoryList : public ListControl {
 public:
  MemoryList() = default;
  explicit MemoryList(std::vector<std::string> initial) : entries(std::move(initial)) {}

  int Count() const override { return static_cast<int>(entries.size()); }
  int Capacity() const override { return capacity; }
  std::string At(int index) const override {
    return entries.at(static_cast<std::size_t>(index));
  }
  void Append(const std::string& text) override { entries.push_back(text); }
  void DeleteAt(int index) override {
    entries.erase(entries.begin() + index);
    if (selected_ >= Count()) selected_ = -1;
  }
  void Clear() override {
    entries.clear();
    selected_ = -1;
  }
  int SelectedIndex() const override { return selected_; }
  void SetSelectedIndex(int index) override { selected_ = index; }

  std::vector<std::string> entries;
  int capacity = std::numeric_limits<int>::max();

 private:
  int selected_ = -1;
};

}  // namespace batchping
