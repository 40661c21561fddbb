#include "addresses/AddressItem.h"

#include <optional>

#include "addresses/AddressList.h"
#include "addresses/AddressText.h"
#include "addresses/ShownText.h"
#include "platform/IdStack.h"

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

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The length of the separator at text[i], 0 when none starts there.
std::size_t SeparatorAt(std::string_view text, std::size_t i) {
  if (IsSpaceByte(text[i])) return 1;
  if (text.substr(i, 3) == "\xE3\x80\x80") return 3;  // U+3000
  return 0;
}

}  // namespace

AddressItem ParseAddressItem(std::string_view text) {
  AddressItem item;
  if (text.size() > kMaxItemBytes) {
    item.fault = ItemFault::TooLong;
    return item;
  }
  const AddressBlock block = ParseAddressBlock(text);
  if (block.form == BlockForm::Valid) {
    item.block = true;
    item.first = block.first;
    item.count = block.count;
    return item;
  }
  if (block.form == BlockForm::Invalid) {
    item.fault = block.fault;
    return item;
  }
  const std::size_t plus = text.find('+');
  item.address = text.substr(0, plus);
  if (!IsAddressText(item.address)) {
    item.fault = ItemFault::BadAddress;
    return item;
  }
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
  if (item.runCount <= 0) return 1;
  const std::uint32_t last = PackOctets(item.address) >> 24;
  return 1 + std::min<std::uint64_t>(static_cast<std::uint64_t>(item.runCount), 255 - last);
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
  switch (fault) {
    case ItemFault::None:
      return "";
    case ItemFault::TooLong:
      return "longer than " + std::to_string(kMaxItemBytes) + " bytes";
    case ItemFault::BadAddress:
      if (text.find(':') != std::string_view::npos) {
        return "an IPv6 address (only IPv4 is pinged)";
      }
      {
        // Letters, digits, '-' and '.' with a letter among them: a host name.
        bool letter = false, nameLike = !text.empty();
        for (char c : text) {
          const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
          letter = letter || isLetter;
          nameLike = nameLike && (isLetter || (c >= '0' && c <= '9') || c == '-' || c == '.');
        }
        if (letter && nameLike) return "not an IPv4 address (names are not looked up)";
      }
      return "not an IPv4 address (A.B.C.D, each part 0..255)";
    case ItemFault::BadPrefix:
      return "prefix length out of range (0..32)";
    case ItemFault::ReversedRange:
      return "range ends before it starts";
    case ItemFault::BadCount:
      return "count after '+' out of range (0..255)";
  }
  return "";
}

void ForEachTextItem(std::string_view text,
                     const std::function<void(std::string_view, std::uint64_t)>& onItem) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::uint64_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t separator = SeparatorAt(text, i); separator > 0) {
      if (text[i] == '\n') ++line;
      i += separator;
      continue;
    }
    if (text[i] == '#') {  // a comment: up to the line's end
      const std::size_t lf = text.find('\n', i);
      i = lf == std::string_view::npos ? text.size() : lf;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && SeparatorAt(text, i) == 0) ++i;
    onItem(text.substr(start, i - start), line);
  }
}

TextItemsReport AddTextItems(std::string_view text, std::uint64_t room,
                             std::vector<std::string>& out, std::size_t maxRefused) {
  TextItemsReport report;
  std::vector<AddressItem> valid;
  ForEachTextItem(text, [&](std::string_view itemText, std::uint64_t line) {
    const AddressItem item = ParseAddressItem(itemText);
    if (!item.Valid()) {
      if (report.refused.size() < maxRefused) {
        report.refused.push_back({line, ShownText(itemText), item.fault});
      }
      ++report.refusedCount;
      return;
    }
    report.wanted += ItemEntries(item);
    valid.push_back(item);
  });
  if (report.wanted > room) {
    report.overCap = true;
    return report;
  }
  out.reserve(out.size() + report.wanted);
  MemoryList typed;
  for (const AddressItem& item : valid) {
    if (item.block) {
      for (std::uint64_t k = 0; k < item.count; ++k) {
        const auto value = static_cast<std::uint32_t>(item.first + k);
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        out.push_back(TIdStack::DottedQuadText(bytes));
      }
    } else {
      typed.entries.swap(out);
      AppendTypedItem(item, typed);
      typed.entries.swap(out);
    }
  }
  report.added = report.wanted;
  return report;
}

}  // namespace batchping
