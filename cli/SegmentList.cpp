/*
 * Keeps a long list of ping targets small by storing consecutive IPv4 addresses as one segment
 * (first address and length) and other entries as text in a shared byte arena. Append sorts an
 * entry into one of the two kinds, and AppendRun joins a run to the last segment where it can.
 * Reader::Next walks the segments forwards, while At finds an entry by index from a remembered
 * segment. Both segments and bytes lie in block arrays that grow by adding blocks, without moving
 * what is stored.
 */
#include "cli/SegmentList.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace batchping {

namespace {

// The address of a plain dotted quad (four decimal numbers 0..255 without
// leading zeros) in host order; nullopt for any other text.
std::optional<std::uint32_t> PlainDottedQuad(std::string_view text) {
  std::uint32_t value = 0;
  std::uint32_t part = 0;
  int digits = 0;
  int dots = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c == '.') {
      if (digits == 0 || (digits > 1 && text[i - digits] == '0')) return std::nullopt;
      if (++dots > 4) return std::nullopt;
      value = value << 8 | part;
      part = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      part = part * 10 + static_cast<std::uint32_t>(c - '0');
      if (part > 255) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (dots != 4) return std::nullopt;
  return value;
}

TIdIPv4Bytes Bytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool IsText(const SegmentList::Segment& s) {
  return (s.size & SegmentList::kTextBit) != 0;
}

// The size of a text segment is a byte length, so it must not be added to entry indexes.
std::uint32_t Entries(const SegmentList::Segment& s) { return IsText(s) ? 1 : s.size; }

}  // namespace

template <typename T>
void BlockArray<T>::Append(const T* data, std::size_t count) {
  while (count > 0) {
    if (size_ == blocks_.size() * blockSize_) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(blockSize_));
    }
    const std::size_t at = size_ % blockSize_;
    // Fills the current block before another is added: with blocks of 4 and 3 items stored,
    // appending 6 copies 1, 4 and 1.
    const std::size_t take = std::min(count, blockSize_ - at);
    std::copy_n(data, take, blocks_.back().get() + at);
    data += take;
    count -= take;
    size_ += take;
  }
}

// Checks no bounds: index + count must not exceed what has been appended.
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

template class BlockArray<char>;
template class BlockArray<SegmentList::Segment>;

bool SegmentList::Reader::Next(Entry& entry) {
  while (segment_ < list_.segments_.Size()) {
    const Segment& s = list_.segments_[segment_];
    if (IsText(s)) {
      entry.text = list_.Text(s);
      entry.address = TIdStack::DottedQuadBytes(entry.text);
      ++segment_;
      return true;
    }
    // An address leaves offset_ inside its run; the call after the run's last address moves on to
    // the next segment and starts again at 0.
    if (offset_ < s.size) {
      entry.text.clear();
      entry.address = Bytes(s.value + offset_++);
      return true;
    }
    ++segment_;
    offset_ = 0;
  }
  return false;
}

// At least one item per block, since the block arrays divide by the block size.
SegmentList::SegmentList(std::size_t blockBytes)
    : blockBytes_(blockBytes),
      segments_(std::max<std::size_t>(1, blockBytes / sizeof(Segment))),
      bytes_(std::max<std::size_t>(1, blockBytes)) {}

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
  while (wanted >= cachedStart_ + Entries(segments_[cachedSegment_])) {
    cachedStart_ += Entries(segments_[cachedSegment_]);
    ++cachedSegment_;
  }
  const Segment& s = segments_[cachedSegment_];
  if (IsText(s)) return Text(s);
  const TIdIPv4Bytes address =
      Bytes(s.value + static_cast<std::uint32_t>(wanted - cachedStart_));
  return TIdStack::DottedQuadText(address.data());
}

void SegmentList::Grow(std::uint64_t added) {
  // Indexes are int, so the count must fit one; the check comes before the count changes.
  if (count_ + added > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("SegmentList: too many entries");
  }
  count_ += added;
}

void SegmentList::Append(const std::string& text) {
  if (const std::optional<std::uint32_t> address = PlainDottedQuad(text)) {
    AppendRun(*address, 1);
    return;
  }
  if (bytes_.Size() + text.size() > std::numeric_limits<std::uint32_t>::max() ||
      text.size() >= kTextBit) {
    throw std::length_error("SegmentList: text arena full");
  }
  Grow(1);
  // Taken before the bytes are appended, while the arena's size is still the offset where this
  // text will start.
  const Segment segment{static_cast<std::uint32_t>(bytes_.Size()),
                        kTextBit | static_cast<std::uint32_t>(text.size())};
  bytes_.Append(text.data(), text.size());
  segments_.Append(&segment, 1);
}

void SegmentList::AppendRun(std::uint32_t first, std::uint32_t count) {
  if (count == 0) return;
  if (count >= kTextBit) throw std::length_error("SegmentList: run too long");
  Grow(count);
  if (segments_.Size() > 0) {
    Segment& last = segments_.Back();
    // A run that goes on where the last one ends extends it.
    if (!IsText(last) && std::uint64_t{last.value} + last.size == first &&
        std::uint64_t{last.size} + count < kTextBit) {
      last.size += count;
      return;
    }
  }
  const Segment segment{first, count};
  segments_.Append(&segment, 1);
}

void SegmentList::DeleteAt(int index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= count_) {
    throw std::out_of_range("SegmentList::DeleteAt");
  }
  // Rebuilds the list without the entry, which takes time in proportion to its length; runs that
  // become neighbours are joined by Append.
  SegmentList rest(blockBytes_);
  for (int i = 0; i < Count(); ++i) {
    if (i != index) rest.Append(At(i));
  }
  segments_ = std::move(rest.segments_);
  bytes_ = std::move(rest.bytes_);
  count_ = rest.count_;
  // The remembered place belongs to the old segments and would mislead At.
  cachedSegment_ = 0;
  cachedStart_ = 0;
  if (selected_ >= Count()) selected_ = -1;
}

void SegmentList::Clear() {
  segments_.Clear();
  bytes_.Clear();
  count_ = 0;
  cachedSegment_ = 0;
  cachedStart_ = 0;
  selected_ = -1;
}

}  // namespace batchping
