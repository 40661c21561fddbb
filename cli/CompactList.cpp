/*
 * Stores texts back to back in one byte arena and records where each begins, with no stored
 * lengths. Append notes the arena's size as the start before adding the bytes, and At reads from
 * one start to the next. Texts may straddle blocks, so both copy loops work piece by piece.
 */
#include "cli/CompactList.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace batchping {

template <typename T>
void TBlockArray<T>::Append(const T* data, std::size_t count) {
  while (count > 0) {
    // True for an empty array too. With blocks of 4 and 3 elements held, appending 6 copies 1, 4
    // and 1.
    if (size_ == blocks_.size() * blockSize_) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(blockSize_));
    }
    const std::size_t at = size_ % blockSize_;
    const std::size_t take = std::min(count, blockSize_ - at);
    std::copy_n(data, take, blocks_.back().get() + at);
    data += take;
    count -= take;
    size_ += take;
  }
}

template <typename T>
void TBlockArray<T>::CopyOut(std::size_t index, std::size_t count, T* out) const {
  // A count of 0 touches no block, so an empty last text may begin at the arena's end.
  while (count > 0) {
    const std::size_t at = index % blockSize_;
    const std::size_t take = std::min(count, blockSize_ - at);
    std::copy_n(blocks_[index / blockSize_].get() + at, take, out);
    out += take;
    index += take;
    count -= take;
  }
}

// The member templates are defined here, so other element types would not link.
template class TBlockArray<char>;
template class TBlockArray<std::uint32_t>;

// At least one element per block, as 3 / 4 gives 0 and indexing divides by it.
CompactList::CompactList(std::size_t blockBytes)
    : blockBytes_(blockBytes),
      bytes_(std::max<std::size_t>(1, blockBytes)),
      starts_(std::max<std::size_t>(1, blockBytes / sizeof(std::uint32_t))) {}

std::string CompactList::At(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("CompactList::At");
  const std::size_t i = static_cast<std::size_t>(index);
  const std::size_t begin = starts_[i];
  // Starts 0, 2, 2 over 5 bytes give lengths 2, 0 and 3.
  const std::size_t end = i + 1 < starts_.Size() ? starts_[i + 1] : bytes_.Size();
  std::string text(end - begin, '\0');
  bytes_.CopyOut(begin, text.size(), text.data());
  return text;
}

void CompactList::Append(const std::string& text) {
  if (bytes_.Size() + text.size() > std::numeric_limits<std::uint32_t>::max() ||
      starts_.Size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("CompactList::Append");
  }
  const std::uint32_t start = static_cast<std::uint32_t>(bytes_.Size());
  starts_.Append(&start, 1);
  bytes_.Append(text.data(), text.size());
}

void CompactList::DeleteAt(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("CompactList::DeleteAt");
  CompactList rest(blockBytes_);
  for (int i = 0; i < Count(); ++i) {
    if (i != index) rest.Append(At(i));
  }
  // Replaced only once the copy is complete, so a throw while copying leaves the list intact.
  bytes_ = std::move(rest.bytes_);
  starts_ = std::move(rest.starts_);
}

void CompactList::Clear() {
  bytes_.Clear();
  starts_.Clear();
}

}  // namespace batchping
