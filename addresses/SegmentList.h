// The headless front end's address list: up to 2^24 addresses, so not one
// std::string each. The list is a sequence of segments of 8 bytes: a run of
// consecutive addresses (first..first+count-1) or one IPv4 address text as
// typed, whose bytes live in an arena. An IPv4 run keeps its first address
// in the segment; an IPv6 run keeps it in a table of 16-byte addresses. A
// CIDR block or a range is one run, and so are the canonical texts of an
// ADDRESS+N item, which extend the run before them; only IPv4 texts in
// another form (leading zeros) are stored as text. An IPv6 address is
// always listed in the form inet_ntop writes. Segments, text bytes and
// IPv6 addresses are kept in fixed-size blocks, so growing never copies
// what is already stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/ListControl.h"
#include "platform/IpAddress.h"

namespace batchping {

// An append-only sequence in blocks of blockSize elements.
template <typename T>
class BlockArray {
 public:
  explicit BlockArray(std::size_t blockSize) : blockSize_(blockSize) {}

  std::size_t Size() const { return size_; }
  const T& operator[](std::size_t index) const {
    return blocks_[index / blockSize_][index % blockSize_];
  }
  T& Back() { return blocks_[(size_ - 1) / blockSize_][(size_ - 1) % blockSize_]; }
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

class SegmentList : public ListControl {
 public:
  // One segment: an IPv4 run (value = first address in host order, size =
  // count), with kV6Bit in size an IPv6 run (value = the first address's
  // place in the table), or, with kTextBit in size, a text (value = its
  // offset in the arena, size = its length).
  struct Segment {
    std::uint32_t value;
    std::uint32_t size;
  };
  static constexpr std::uint32_t kTextBit = 0x8000'0000u;
  static constexpr std::uint32_t kV6Bit = 0x4000'0000u;
  static constexpr std::uint32_t kMaxRun = kV6Bit - 1;

  // One entry as a sweep reads it: the address and, for an entry kept as
  // typed, its text (empty for an address of a run).
  struct Entry {
    IpAddress address;
    std::string text;
  };

  // Reads the entries in order, each in constant time.
  class Reader {
   public:
    explicit Reader(const SegmentList& list) : list_(list) {}
    // The next entry; false at the end of the list.
    bool Next(Entry& entry);
    // Passes over the next count entries (fewer at the end of the list),
    // a run's at once.
    void Skip(std::uint64_t count);
    // Back to the first entry.
    void Restart() {
      segment_ = 0;
      offset_ = 0;
    }

   private:
    const SegmentList& list_;
    std::size_t segment_ = 0;
    std::uint32_t offset_ = 0;  // within a run
  };

  // blockBytes: the size of one storage block (small ones serve tests).
  explicit SegmentList(std::size_t blockBytes = std::size_t{1} << 20);

  int Count() const override { return static_cast<int>(count_); }
  // The entry's text: as typed, or the address in plain dotted-quad form.
  // Fast when read in order (the run reads it so); throws
  // std::out_of_range for an index outside the list.
  std::string At(int index) const override;
  // Adds an address text: a plain dotted quad (no leading zeros) or an
  // IPv6 address as an address of a run, any other text as it is.
  void Append(const std::string& text) override;
  // Adds count (at most kMaxRun) addresses from first upwards; they must
  // not pass the family's last address.
  void AppendRun(const IpAddress& first, std::uint32_t count);
  // Rebuilds the list without the entry: the front end never removes
  // entries, so this need not be fast.
  void DeleteAt(int index) override;
  void Clear() override;
  int SelectedIndex() const override { return selected_; }
  void SetSelectedIndex(int index) override { selected_ = index; }

  std::size_t SegmentCount() const { return segments_.Size(); }

 private:
  std::string Text(const Segment& segment) const;
  // The address at offset within a run.
  IpAddress RunAddress(const Segment& segment, std::uint32_t offset) const;
  // Throws std::length_error past the int range of entries.
  void Grow(std::uint64_t added);

  std::size_t blockBytes_;
  BlockArray<Segment> segments_;
  BlockArray<char> bytes_;
  BlockArray<IpAddress::V6Bytes> v6_;
  std::uint64_t count_ = 0;
  int selected_ = -1;
  // Where At last found an entry: its segment and that segment's first index.
  mutable std::size_t cachedSegment_ = 0;
  mutable std::uint64_t cachedStart_ = 0;
};

}  // namespace batchping
