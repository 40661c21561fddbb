// The catalogues on Windows: the .mo files built into the program (a table
// generated at build time), the language chosen by the user's UI language.
#include <windows.h>

#include "cli/CatalogueSource.h"
#include "cli/Catalogue.h"

namespace batchping {

extern const EmbeddedCatalogue kEmbeddedCatalogues[];
extern const std::size_t kEmbeddedCatalogueCount;

std::vector<std::string> SystemCatalogueNames() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                         LOCALE_NAME_MAX_LENGTH, 0) == 0) {
    return {};
  }
  // "zh-CN" as gettext names it: "zh_CN". Locale names are ASCII.
  std::string locale;
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    locale += *c == L'-' ? '_' : static_cast<char>(*c);
  }
  // Scripts instead of regions: "zh-Hans-CN" is Simplified Chinese.
  if (locale.starts_with("zh_Hans")) locale = "zh_CN";
  return CatalogueNames(locale, {});
}

std::string CatalogueBytes(const std::string& name) {
  for (std::size_t i = 0; i < kEmbeddedCatalogueCount; ++i) {
    if (name == kEmbeddedCatalogues[i].name) {
      return std::string(reinterpret_cast<const char*>(kEmbeddedCatalogues[i].bytes),
                         kEmbeddedCatalogues[i].size);
    }
  }
  return {};
}

}  // namespace batchping
