// batchping-cli's own texts in the user's language: GNU gettext message
// catalogues (po/<language>.po, compiled by msgfmt into .mo files), read by
// one small reader on every system. The msgids are the English texts, so
// without a catalogue for the user's language the text is English.
//
// Where the catalogue comes from: on Linux the file
// <program folder>/../share/locale/<language>/LC_MESSAGES/batchping-cli.mo
// (the package's /usr/share/locale, the build tree's build/share/locale),
// the language chosen by the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as
// gettext chooses; an uninstalled locale is the C locale's English); on
// Windows the same .mo files built into the program, chosen by the user's
// UI language.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace batchping {

// The text domain: the .mo files' name.
inline constexpr const char* kTextDomain = "batchping-cli";

// The translation of msgid in the user's language, or msgid itself. The
// text lives as long as the program.
const char* Tr(const char* msgid);
// The form of a text about n things: singular or plural in English (n == 1
// takes singular), the catalogue's form for n otherwise.
const char* TrN(const char* singular, const char* plural, std::uint64_t n);

// The text with {1}, {2}, ... replaced by the values, in whatever order
// the (translated) text names them: Fill(Tr("{1}: {2} sent"), {address,
// count}). Any other brace is kept.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);

// One compiled catalogue (the .mo format of GNU gettext, either byte
// order): its originals and translations. A damaged or foreign file gives
// an empty catalogue, never a crash.
class MessageCatalogue {
 public:
  MessageCatalogue() = default;
  explicit MessageCatalogue(std::string bytes);

  bool Empty() const { return entries_.empty(); }
  // The translation of msgid (for a plural entry its first form), or
  // nullptr.
  const char* Find(std::string_view msgid) const;
  // The form for n of the plural entry whose singular is msgid, or nullptr.
  // Catalogues with one form (Chinese) take it; with two, n == 1 takes the
  // first.
  const char* FindPlural(std::string_view msgid, std::uint64_t n) const;

 private:
  std::unique_ptr<const std::string> bytes_;
  // Original (its singular) -> the translation's forms, NUL-separated.
  std::unordered_map<std::string_view, std::string_view> entries_;
  int plurals_ = 2;
};

// The catalogue names to try for a locale name such as "zh_CN.UTF-8@mod",
// most specific first ("zh_CN", "zh"); none for C and POSIX. languages is
// gettext's LANGUAGE list ("zh_CN:en"), taken first when the locale is not
// C.
std::vector<std::string> CatalogueNames(std::string_view locale, std::string_view languages);

// Reads the catalogue of the user's language (first call of Tr). Tests call
// it with a locale name to switch languages ("C": English).
void UseCatalogue(std::string_view locale);

}  // namespace batchping
