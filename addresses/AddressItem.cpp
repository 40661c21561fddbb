/*
 * Turns one item's text into an AddressItem, and a whole text into list entries. ParseAddressItem
 * tries the forms in a fixed order: length, block or range, ADDRESS[+N], then host name where the
 * rules take names. AddTextItems parses each valid item twice: the first pass counts entries and
 * collects refusals without touching the output, and the second appends once the total is known to
 * fit. ItemEntries must therefore predict exactly what expanding a block or calling
 * AppendTypedItem adds.
 */
#include "addresses/AddressItem.h"

#include <algorithm>
#include <optional>
#include <span>

#include "addresses/AddressList.h"
#include "addresses/AddressText.h"
#include "addresses/ItemReader.h"
#include "addresses/ShownText.h"

namespace batchping {

namespace {

// "N" of "+N": a decimal number 0..255 of at most three digits.
std::optional<int> ParseRunCount(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return std::nullopt;
  return n;
}

std::optional<IpAddress> ParseItemAddress(std::string_view text, const ItemRules& rules) {
  if (text.find(':') != std::string_view::npos) {
    return rules.ipv6 ? IpAddress::ParseV6(text) : std::nullopt;
  }
  return IpAddress::ParseV4(text);
}

}  // namespace

std::size_t MaxItemBytes(std::string_view text, const ItemRules& rules) {
  return rules.ipv6 && text.find(':') != std::string_view::npos ? kMaxIpv6ItemBytes
                                                                 : kMaxItemBytes;
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  bool letter = false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      // The label test must come first: it stops ".a" before text[i - 1] would read in front of
      // the text. It also refuses "a..b", while "a-.b" fails on the hyphen.
      if (label == 0 || text[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!isLetter && !(c >= '0' && c <= '9') && c != '-') return false;
    if (c == '-' && label == 0) return false;
    if (++label > 63) return false;
    letter = letter || isLetter;
  }
  // No dot closes the last label, so its end is checked here: "host." leaves label at 0, and
  // "1.2.3" has no letter.
  return letter && label > 0 && text.back() != '-';
}

AddressItem ParseAddressItem(std::string_view text, const ItemRules& rules) {
  AddressItem item;
  if (text.size() > MaxItemBytes(text, rules)) {
    item.fault = ItemFault::TooLong;
    return item;
  }
  // On success the whole text becomes the address and fault stays None, so the item counts as
  // valid. Callers set a fault only when this returns false.
  const auto asName = [&] {
    if (!rules.names || !IsHostName(text)) return false;
    item.name = true;
    item.address = text;
    return true;
  };
  const AddressBlock block = ParseAddressBlock(text, rules.ipv6);
  if (block.form == BlockForm::Valid) {
    item.block = true;
    item.first = block.first;
    item.count = block.count;
    return item;
  }
  if (block.form == BlockForm::Invalid) {
    // "my-host" is no range but a name.
    if (block.fault != ItemFault::BadAddress || !asName()) item.fault = block.fault;
    return item;
  }
  const std::size_t plus = text.find('+');
  item.address = text.substr(0, plus);
  const std::optional<IpAddress> address = ParseItemAddress(item.address, rules);
  if (!address) {
    // A '+' rules out the name form: "host+3" is a BadAddress even where names are taken.
    if (plus != std::string_view::npos || !asName()) item.fault = ItemFault::BadAddress;
    return item;
  }
  item.first = *address;
  if (plus != std::string_view::npos) {
    const std::optional<int> count = ParseRunCount(text.substr(plus + 1));
    if (!count) {
      item.fault = ItemFault::BadCount;
      return item;
    }
    item.runCount = *count;
  }
  return item;
}

std::uint64_t ItemEntries(const AddressItem& item) {
  if (!item.Valid()) return 0;
  if (item.block) return item.count;
  if (item.name || item.runCount <= 0) return 1;
  const std::span<const std::uint8_t> bytes = item.first.Bytes();
  // Room left in the last segment: a byte of IPv4, a 16-bit group of IPv6.
  const unsigned last = item.first.IsV4() ? bytes[3] : (bytes[14] << 8 | bytes[15]);
  const unsigned top = item.first.IsV4() ? 0xFF : 0xFFFF;
  return 1 + std::min<std::uint64_t>(static_cast<std::uint64_t>(item.runCount), top - last);
}

void AppendTypedItem(const AddressItem& item, ListControl& list) {
  MemoryAddressForm form(std::string(item.address), item.runCount >= 0,
                         item.runCount >= 0 ? item.runCount : 0);
  AddTypedAddress(form, list);
}

const char* ItemFaultText(ItemFault fault) {
  switch (fault) {
    case ItemFault::None:
      return "";
    case ItemFault::TooLong:
      return "条目过长";
    case ItemFault::BadAddress:
    case ItemFault::MixedFamilies:
      return "不是合法的IP地址";
    case ItemFault::BadPrefix:
      return "前缀长度须为0到32";
    case ItemFault::ReversedRange:
      return "范围的结束地址小于起始地址";
    case ItemFault::BadCount:
      return "+后的个数须为0到255";
  }
  return "";
}

std::string ItemFaultReason(ItemFault fault, std::string_view text) {
  const bool v6 = text.find(':') != std::string_view::npos;
  switch (fault) {
    case ItemFault::None:
      return "";
    case ItemFault::TooLong:
      return "longer than " + std::to_string(MaxItemBytes(text, {.ipv6 = true})) + " bytes";
    case ItemFault::BadAddress:
      if (v6) return "not an IPv6 address";
      return "not an IPv4 address (A.B.C.D, each part 0..255) or a host name";
    case ItemFault::BadPrefix: {
      const std::string range = v6 ? " (0..128)" : " (0..32)";
      const std::size_t slash = text.find('/');
      const std::string_view prefix =
          slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
      // The checks run from the most specific cause to the least, so reaching the final return
      // means a plain number that is too large. An IPv4 "/07" is accepted by the parser, but
      // "/007" is refused for its length and is reported here as a leading zero.
      if (prefix.empty()) return "no prefix length after '/'" + range;
      if (prefix.find_first_not_of("0123456789") != std::string_view::npos) {
        return "prefix length is not a number" + range;
      }
      if (prefix.size() > 1 && prefix[0] == '0') return "prefix length with a leading zero" + range;
      return "prefix length out of range" + range;
    }
    case ItemFault::ReversedRange:
      return "range ends before it starts";
    case ItemFault::BadCount:
      return "count after '+' out of range (0..255)";
    case ItemFault::MixedFamilies:
      return "range ends in another address family";
  }
  return "";
}

TextItemsReport AddTextItems(std::string_view text, std::uint64_t room,
                             std::vector<std::string>& out, std::size_t maxRefused) {
  TextItemsReport report;
  // The valid items' texts, kept while they fit in the room.
  std::vector<std::string> valid;
  ReadItemLines(text, kWholeLines, [&](const ItemLine& line) {
    ForEachLineItem(line, [&](std::string_view itemText, std::uint64_t) {
      // Parsed with the default rules, so IPv6 items and names are refused here.
      const AddressItem item = ParseAddressItem(itemText);
      if (!item.Valid()) {
        if (report.refused.size() < maxRefused) {
          report.refused.push_back({line.number, ShownText(itemText), item.fault});
        }
        ++report.refusedCount;
        return;
      }
      report.wanted += ItemEntries(item);
      // wanted only grows, so once it passes room no further text is kept, yet counting and
      // refusals go on to the end for the report. The text is copied because itemText points into
      // the reader's line buffer, which is reused for the next line.
      if (report.wanted <= room) valid.emplace_back(itemText);
    });
  });
  if (report.wanted > room) {
    report.overCap = true;
    return report;
  }
  out.reserve(out.size() + report.wanted);
  MemoryList typed;
  for (const std::string& itemText : valid) {
    const AddressItem item = ParseAddressItem(itemText);
    if (item.block) {
      for (std::uint64_t k = 0; k < item.count; ++k) {
        out.push_back(AdvanceAddress(item.first, k).ToString());
      }
    } else {
      // Lends out's vector to typed so that the add command appends directly behind the entries
      // already there; the second swap hands it back. Both swaps are needed for each item, or a
      // following block would be appended to the wrong vector.
      typed.entries.swap(out);
      AppendTypedItem(item, typed);
      typed.entries.swap(out);
    }
  }
  report.added = report.wanted;
  return report;
}

}  // namespace batchping
