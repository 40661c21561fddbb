/*
 * Keeps the list as segments whose meaning is decided by the flag bits in size, and turns an entry
 * number back into an address or a text. Append sorts a text into a run or the byte arena, and
 * AppendRun either lengthens the last segment or adds one. At finds single entries through a
 * position remembered in the list, while a Reader carries its own. At needs count_ to match the
 * entries in the segments, and whatever replaces the segments must reset the remembered position.
 */
#include "addresses/SegmentList.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "addresses/AddressBlock.h"

namespace batchping {

namespace {

// The address of a plain dotted quad (no leading zeros); nullopt for any
// other text.
std::optional<IpAddress> PlainDottedQuad(std::string_view text) {
  // Only a text that survives the round trip may join a run, because At rebuilds run entries with
  // ToString and would otherwise lose the typed form.
  const std::optional<IpAddress> address = IpAddress::ParseV4(text);
  if (!address || address->ToString() != text) return std::nullopt;
  return address;
}

bool IsText(const SegmentList::Segment& s) {
  return (s.size & SegmentList::kTextBit) != 0;
}

// Both flags are tested because a text's length may itself reach into kV6Bit.
bool IsV6(const SegmentList::Segment& s) {
  return (s.size & (SegmentList::kTextBit | SegmentList::kV6Bit)) == SegmentList::kV6Bit;
}

std::uint32_t RunSize(const SegmentList::Segment& s) { return s.size & SegmentList::kMaxRun; }

std::uint32_t Entries(const SegmentList::Segment& s) { return IsText(s) ? 1 : RunSize(s); }

}  // namespace

template <typename T>
void BlockArray<T>::Append(const T* data, std::size_t count) {
  while (count > 0) {
    // Holds when every block is full, so the last block is always the one being filled. With
    // blocks of 4 and 3 elements stored, adding 3 puts 1 in the last block and 2 in a new one.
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
void BlockArray<T>::CopyOut(std::size_t index, std::size_t count, T* out) const {
  while (count > 0) {
    const std::size_t at = index % blockSize_;
    const std::size_t take = std::min(count, blockSize_ - at);
    std::copy_n(blocks_[index / blockSize_].get() + at, take, out);
    out += take;
    index += take;
    count -= take;
  }
}

// The member templates are defined in this file, so each element type used elsewhere needs a line
// here to link.
template class BlockArray<char>;
template class BlockArray<SegmentList::Segment>;
template class BlockArray<IpAddress::V6Bytes>;

bool SegmentList::Reader::Next(Entry& entry) {
  while (segment_ < list_.segments_.Size()) {
    const Segment& s = list_.segments_[segment_];
    if (IsText(s)) {
      entry.text = list_.Text(s);
      entry.address = IpAddress::ParseV4(entry.text).value_or(IpAddress());
      ++segment_;
      return true;
    }
    if (offset_ < RunSize(s)) {
      entry.text.clear();
      entry.address = list_.RunAddress(s, offset_++);
      return true;
    }
    ++segment_;
    offset_ = 0;
  }
  return false;
}

void SegmentList::Reader::Skip(std::uint64_t count) {
  while (count > 0 && segment_ < list_.segments_.Size()) {
    const Segment& s = list_.segments_[segment_];
    // This is 0 when Next has just given a run's last address; the loop then moves on without
    // using up count.
    const std::uint64_t left = IsText(s) ? 1 : RunSize(s) - offset_;
    if (count < left) {
      offset_ += static_cast<std::uint32_t>(count);
      return;
    }
    count -= left;
    ++segment_;
    offset_ = 0;
  }
}

// Block sizes count elements and are at least 1, since BlockArray divides by them: 4 bytes would
// otherwise give 4 / 8 = 0 segments.
SegmentList::SegmentList(std::size_t blockBytes)
    : blockBytes_(blockBytes),
      segments_(std::max<std::size_t>(1, blockBytes / sizeof(Segment))),
      bytes_(std::max<std::size_t>(1, blockBytes)),
      v6_(std::max<std::size_t>(1, blockBytes / sizeof(IpAddress::V6Bytes))) {}

IpAddress SegmentList::RunAddress(const Segment& segment, std::uint32_t offset) const {
  if (IsV6(segment)) return AdvanceAddress(IpAddress::FromV6(v6_[segment.value]), offset);
  return IpAddress::FromV4Number(segment.value + offset);
}

std::string SegmentList::Text(const Segment& segment) const {
  std::string text(segment.size & ~kTextBit, '\0');
  bytes_.CopyOut(segment.value, text.size(), text.data());
  return text;
}

std::string SegmentList::At(int index) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= count_) {
    throw std::out_of_range("SegmentList::At");
  }
  const auto wanted = static_cast<std::uint64_t>(index);
  // Walks from the segment found last time: one step when read in order.
  while (wanted < cachedStart_) {
    --cachedSegment_;
    cachedStart_ -= Entries(segments_[cachedSegment_]);
  }
  // With runs of 3 and 5 entries, index 4 moves the start from 0 to 3 and lands at offset 1 of the
  // second. The range check above keeps this walk inside the segments.
  while (wanted >= cachedStart_ + Entries(segments_[cachedSegment_])) {
    cachedStart_ += Entries(segments_[cachedSegment_]);
    ++cachedSegment_;
  }
  const Segment& s = segments_[cachedSegment_];
  if (IsText(s)) return Text(s);
  return RunAddress(s, static_cast<std::uint32_t>(wanted - cachedStart_)).ToString();
}

void SegmentList::Grow(std::uint64_t added) {
  if (count_ + added > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("SegmentList: too many entries");
  }
  count_ += added;
}

void SegmentList::Append(const std::string& text) {
  std::optional<IpAddress> address = PlainDottedQuad(text);
  // IPv6 has no round-trip test, so 0:0:0:0:0:0:0:1 is read back as ::1.
  if (!address) address = IpAddress::ParseV6(text);
  if (address) {
    AppendRun(*address, 1);
    return;
  }
  if (bytes_.Size() + text.size() > std::numeric_limits<std::uint32_t>::max() ||
      text.size() >= kTextBit) {
    throw std::length_error("SegmentList: text arena full");
  }
  Grow(1);
  // The arena's size before the bytes go in is the text's offset.
  const Segment segment{static_cast<std::uint32_t>(bytes_.Size()),
                        kTextBit | static_cast<std::uint32_t>(text.size())};
  bytes_.Append(text.data(), text.size());
  segments_.Append(&segment, 1);
}

void SegmentList::AppendRun(const IpAddress& first, std::uint32_t count) {
  if (count == 0) return;
  if (count > kMaxRun) throw std::length_error("SegmentList: run too long");
  Grow(count);
  if (segments_.Size() > 0) {
    Segment& last = segments_.Back();
    // A run of the same family that goes on where the last one ends extends it.
    if (!IsText(last) && IsV6(last) == first.IsV6() &&
        std::uint64_t{RunSize(last)} + count <= kMaxRun &&
        RunAddress(last, RunSize(last)) == first &&
        RunAddress(last, RunSize(last) - 1) < first) {  // not wrapped round
      last.size += count;
      return;
    }
  }
  Segment segment{first.V4Number(), count};
  if (first.IsV6()) {
    segment = {static_cast<std::uint32_t>(v6_.Size()), kV6Bit | count};
    if (v6_.Size() > kMaxRun) throw std::length_error("SegmentList: too many IPv6 runs");
    v6_.Append(&first.ToV6(), 1);
  }
  segments_.Append(&segment, 1);
}

void SegmentList::DeleteAt(int index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= count_) {
    throw std::out_of_range("SegmentList::DeleteAt");
  }
  // Appending again also merges runs that the removed entry kept apart. This list's storage is
  // replaced only once the copy is complete.
  SegmentList rest(blockBytes_);
  for (int i = 0; i < Count(); ++i) {
    if (i != index) rest.Append(At(i));
  }
  segments_ = std::move(rest.segments_);
  bytes_ = std::move(rest.bytes_);
  v6_ = std::move(rest.v6_);
  count_ = rest.count_;
  cachedSegment_ = 0;
  cachedStart_ = 0;
  if (selected_ >= Count()) selected_ = -1;
}

void SegmentList::Clear() {
  segments_.Clear();
  bytes_.Clear();
  v6_.Clear();
  count_ = 0;
  cachedSegment_ = 0;
  cachedStart_ = 0;
  selected_ = -1;
}

}  // namespace batchping
