// The headless front end's address list: up to millions of short texts, so
// not one std::string each. Every text lives in one arena of bytes and is
// found through a 32-bit start offset; both are kept in fixed-size blocks,
// so growing never copies what is already stored (no doubling peak).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addresses/ListControl.h"

namespace batchping {

// An append-only sequence in blocks of blockSize elements.
template <typename T>
class TBlockArray {
 public:
  explicit TBlockArray(std::size_t blockSize) : blockSize_(blockSize) {}

  std::size_t Size() const { return size_; }
  T operator[](std::size_t index) const {
    return blocks_[index / blockSize_][index % blockSize_];
  }
  void Append(const T* data, std::size_t count);
  // Copies count elements from index on to out.
  void CopyOut(std::size_t index, std::size_t count, T* out) const;
  void Clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  std::size_t blockSize_;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

class CompactList : public ListControl {
 public:
  // blockBytes: the size of one storage block (small ones serve tests).
  explicit CompactList(std::size_t blockBytes = std::size_t{1} << 20);

  int Count() const override { return static_cast<int>(starts_.Size()); }
  // Throws std::out_of_range for an index outside the list.
  std::string At(int index) const override;
  // Throws std::length_error when the arena would pass 4 GiB or the count
  // would pass the int range.
  void Append(const std::string& text) override;
  // Rebuilds the list without the entry: the front end never removes
  // entries, so this need not be fast.
  void DeleteAt(int index) override;
  void Clear() override;
  int SelectedIndex() const override { return selected_; }
  void SetSelectedIndex(int index) override { selected_ = index; }

 private:
  std::size_t blockBytes_;
  TBlockArray<char> bytes_;
  TBlockArray<std::uint32_t> starts_;
  int selected_ = -1;
};

}  // namespace batchping
