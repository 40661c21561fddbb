// batchping-cli's texts for people: the message catalogues and the lines
// written from them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cli/Catalogue.h"

using namespace batchping;

namespace {

// Switches the catalogue for one test; English again afterwards.
class Language {
 public:
  explicit Language(const char* locale) { UseCatalogue(locale); }
  ~Language() { UseCatalogue("C"); }
};

std::string ChineseMo() {
  std::ifstream file(BP_LOCALE_DIR "/zh_CN/LC_MESSAGES/batchping-cli.mo", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Catalogue, NamesFollowTheLocaleAsGettextDoes) {
  const struct {
    const char* locale;
    const char* languages;
    std::vector<std::string> names;
  } cases[] = {
      {"C", "zh_CN", {}},  // LANGUAGE counts only beside a real locale
      {"POSIX", "", {}},
      {"C.UTF-8", "zh_CN", {}},
      {"", "", {}},
      {"zh_CN.UTF-8", "", {"zh_CN", "zh"}},
      {"zh_CN.GB18030@stroke", "", {"zh_CN", "zh"}},
      {"de_DE.UTF-8", "zh_CN:en", {"zh_CN", "zh", "en", "de_DE", "de"}},
      {"en", "", {"en"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogueNames(c.locale, c.languages), c.names) << c.locale << " " << c.languages;
  }
}

TEST(Catalogue, ChineseLocaleTakesTheWindowsWordsEnglishOtherwise) {
  {
    Language chinese("zh_CN.UTF-8");
    EXPECT_STREQ(Tr("{1} is unreachable"), "{1}  超时  ");
    EXPECT_STREQ(Tr("{1} is alive ({2} ms)"), "{4}  成功  耗时(毫秒)：{3}");
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 1), "{1} 个地址");
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 7), "{1} 个地址");
    EXPECT_STREQ(Tr("a text no catalogue holds"), "a text no catalogue holds");
  }
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "zh_TW.UTF-8"}) {
    Language other(locale);
    EXPECT_STREQ(Tr("{1} is unreachable"), "{1} is unreachable") << locale;
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 1), "{1} address") << locale;
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 0), "{1} addresses") << locale;
  }
}

// Every cut of a real catalogue, and one with its string offsets pointing
// past its end: read without a fault, and whatever is found is the real
// translation.
TEST(Catalogue, DamagedFilesAreReadSafely) {
  const std::string mo = ChineseMo();
  ASSERT_GT(mo.size(), 28u);
  const MessageCatalogue whole(mo);
  ASSERT_STREQ(whole.Find("{1} failed"), "{1}  错误  ");
  for (std::size_t size = 0; size < mo.size(); ++size) {
    const MessageCatalogue cut(mo.substr(0, size));
    if (const char* found = cut.Find("{1} failed")) {
      EXPECT_STREQ(found, "{1}  错误  ");
    }
  }
  std::string wild = mo;
  for (std::size_t at = 28; at + 4 <= wild.size() && at < 28 + 64; at += 4) {
    wild[at + 3] = '\x7f';
  }
  EXPECT_TRUE(MessageCatalogue(wild).Empty());
  EXPECT_TRUE(MessageCatalogue("not a catalogue at all").Empty());
}

TEST(Catalogue, FillPutsValuesWhereTheTextNamesThem) {
  EXPECT_EQ(Fill("{1}: {2} sent", {"a", "3"}), "a: 3 sent");
  EXPECT_EQ(Fill("{2} 个, {1}", {"a", "3"}), "3 个, a");
  EXPECT_EQ(Fill("{3}{1}", {"a"}), "{3}a");  // no such value: kept
  EXPECT_EQ(Fill("{} {x} {1", {"a"}), "{} {x} {1");
  EXPECT_EQ(Fill("{1}", {"{2}", "b"}), "{2}");  // values are not read again
}
