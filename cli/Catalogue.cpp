/*
 * Looks up translated messages in binary gettext catalogues and falls back to the program's own
 * text. The first lookup loads, once, the first non-empty catalogue among the system's names;
 * later lookups share that one object. Loading checks the whole file and indexes it by msgid, and
 * the strings handed out point straight into the file's bytes. Replacing the catalogue takes no
 * lock and frees those bytes, so it must come before other threads translate and before a result
 * is kept.
 */
#include "cli/Catalogue.h"

#include <cstring>
#include <mutex>

#include "cli/CatalogueSource.h"

namespace batchping {

namespace {

constexpr std::uint32_t kMoMagic = 0x950412de;

// A 32-bit word of the file at offset, in the file's byte order; false past
// the end.
bool Word(const std::string& bytes, std::size_t offset, bool swapped, std::uint32_t& value) {
  // The size is compared first so that the subtraction cannot wrap: in 10 bytes, offset 8 leaves 2
  // and fails.
  if (offset > bytes.size() || bytes.size() - offset < 4) return false;
  std::uint32_t word;
  std::memcpy(&word, bytes.data() + offset, 4);
  value = swapped ? __builtin_bswap32(word) : word;
  return true;
}

// "nplurals=N;" of the header's Plural-Forms; 2 when absent or unreadable.
int PluralCount(std::string_view header) {
  const std::size_t at = header.find("nplurals=");
  if (at == std::string_view::npos) return 2;
  const char digit = at + 9 < header.size() ? header[at + 9] : '\0';
  return digit >= '1' && digit <= '9' ? digit - '0' : 2;
}

// Kept in a function-local static, so it is built on first use, even from another file's static
// initializer.
struct Current {
  std::once_flag loaded;
  MessageCatalogue catalogue;
};

Current& TheCatalogue() {
  static Current current;
  return current;
}

// Order is preference: the first catalogue with entries wins. When none has any, the empty result
// makes each lookup fall back to its msgid.
MessageCatalogue LoadFirst(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    MessageCatalogue catalogue(CatalogueBytes(name));
    if (!catalogue.Empty()) return catalogue;
  }
  return {};
}

const MessageCatalogue& Loaded() {
  Current& current = TheCatalogue();
  std::call_once(current.loaded,
                 [&] { current.catalogue = LoadFirst(SystemCatalogueNames()); });
  return current.catalogue;
}

}  // namespace

// Entries are collected in a local map and stored only after the last one passes, so a damaged
// file leaves the catalogue empty, not half filled.
MessageCatalogue::MessageCatalogue(std::string file)
    : bytes_(std::make_unique<const std::string>(std::move(file))) {
  // The entries point into the bytes, which stay where they are when the
  // catalogue moves.
  const std::string& bytes = *bytes_;
  std::uint32_t magic = 0;
  if (!Word(bytes, 0, false, magic)) return;
  // The magic was read in the host's order; if it matches only when reversed, each later word
  // needs swapping too.
  const bool swapped = magic != kMoMagic;
  if (swapped && __builtin_bswap32(magic) != kMoMagic) return;
  std::uint32_t count = 0, originals = 0, translations = 0;
  if (!Word(bytes, 8, swapped, count) || !Word(bytes, 12, swapped, originals) ||
      !Word(bytes, 16, swapped, translations)) {
    return;
  }
  // A string of the tables: its length and offset, NUL-terminated in the
  // file; nullopt when it lies outside.
  const auto string = [&](std::size_t table, std::uint32_t i, std::string_view& out) {
    std::uint32_t length = 0, offset = 0;
    // Each table row is 8 bytes, so row 2 has its length at table + 16 and its offset at table +
    // 20. One byte must remain after the string for its NUL: with 10 bytes left, length 9 passes
    // and 10 fails.
    if (!Word(bytes, table + 8 * std::size_t{i}, swapped, length) ||
        !Word(bytes, table + 8 * std::size_t{i} + 4, swapped, offset) ||
        offset >= bytes.size() || bytes.size() - offset <= length) {
      return false;
    }
    out = std::string_view(bytes.data() + offset, length);
    return true;
  };
  std::unordered_map<std::string_view, std::string_view> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!string(originals, i, original) || !string(translations, i, translation)) return;
    if (original.empty()) {  // the header
      plurals_ = PluralCount(translation);
      continue;
    }
    // A plural entry's original is "singular\0plural".
    entries.emplace(original.substr(0, original.find('\0')), translation);
  }
  entries_ = std::move(entries);
}

const char* MessageCatalogue::Find(std::string_view msgid) const {
  const auto found = entries_.find(msgid);
  return found == entries_.end() ? nullptr : found->second.data();
}

// Forms lie one after another, separated by NULs. With two forms, n = 5 picks index 1 and skips
// past one NUL; if there is no second form, the first is returned.
const char* MessageCatalogue::FindPlural(std::string_view msgid, std::uint64_t n) const {
  const auto found = entries_.find(msgid);
  if (found == entries_.end()) return nullptr;
  std::string_view forms = found->second;
  std::size_t form = plurals_ == 1 ? 0 : n == 1 ? 0 : 1;
  while (form-- > 0) {
    const std::size_t end = forms.find('\0');
    if (end == std::string_view::npos) return found->second.data();
    forms.remove_prefix(end + 1);
  }
  return forms.data();
}

// For locale "de_AT.UTF-8" and languages "fr_CA:en" the result is fr_CA, fr, en, de_AT, de. A C or
// POSIX locale gives no names, whatever the languages say.
std::vector<std::string> CatalogueNames(std::string_view locale, std::string_view languages) {
  std::vector<std::string> names;
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
    return names;
  }
  const auto add = [&](std::string_view name) {
    // "ll_CC.codeset@modifier": ll_CC, then ll.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return;
    names.emplace_back(name);
    if (const std::size_t under = name.find('_'); under != std::string_view::npos) {
      names.emplace_back(name.substr(0, under));
    }
  };
  while (!languages.empty()) {
    const std::size_t colon = languages.find(':');
    add(languages.substr(0, colon));
    languages.remove_prefix(colon == std::string_view::npos ? languages.size() : colon + 1);
  }
  add(locale);
  return names;
}

void UseCatalogue(std::string_view locale) {
  Loaded();  // the system's choice is not taken later instead
  TheCatalogue().catalogue = LoadFirst(CatalogueNames(locale, {}));
}

// Without a translation the caller gets its own pointer back, so msgid must outlive the result.
const char* Tr(const char* msgid) {
  const char* translation = Loaded().Find(msgid);
  return translation ? translation : msgid;
}

const char* TrN(const char* singular, const char* plural, std::uint64_t n) {
  const char* translation = Loaded().FindPlural(singular, n);
  if (translation) return translation;
  return n == 1 ? singular : plural;
}

// "{2} of {1}" with "9" and "3" gives "3 of 9". A place without a value, such as "{3}" here, stays
// as written, and inserted values are not searched for places.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 32);
  // The text between the places is copied a run at a time.
  std::size_t run = 0;
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const std::size_t index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < values.size()) {
        out.append(text, run, i - run);
        out += values.begin()[index];
        i += 2;
        run = i + 1;
      }
    }
  }
  out.append(text, run);
  return out;
}

}  // namespace batchping
