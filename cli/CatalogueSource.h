// Where each system finds its catalogues and the user's language: files
// beside the program on POSIX (CataloguePosix.cpp), bytes built into the
// program on Windows (CatalogueWin.cpp and the generated table).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace batchping {

// The catalogue names for the user's language, most specific first.
std::vector<std::string> SystemCatalogueNames();

// The compiled catalogue of that name ("zh_CN"); empty when there is none.
std::string CatalogueBytes(const std::string& name);

// A catalogue built into the program (Windows): the language's name and
// the .mo file's bytes.
struct EmbeddedCatalogue {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

}  // namespace batchping
