/*
 * Checks the data files in the source tree against the program's own settings: the home page
 * address must read the same wherever it is written, and the scalable icon must be a well-formed
 * square drawing. Files are read as plain text and searched with patterns, except for the icon,
 * which goes through an XML reader.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QXmlStreamReader>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tables/site_addresses.h"

namespace marloway::testing {
namespace {

// A file that can't be opened gives an empty text and no error. Found then returns "", which
// differs from the home page, so the comparison fails and names the file.
std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(MARLOWAY_SOURCE_DIR "/") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The one address after the pattern's first group, or "" when there is none.
std::string Found(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

TEST(PackageDataTest, TheHomePageIsOneAddressEverywhere) {
  // Keeps the scheme, the host and the first slash, and drops the path after them.
  const std::string home = Found(SiteAddresses{}.MakerSiteAddress, "^(http://[^/]+/)");
  ASSERT_FALSE(home.empty());
  const struct {
    const char* file;
    const char* pattern;
  } places[] = {
      {"data/example.marloway.Marloway.metainfo.xml", R"re(<url type="homepage">([^<]*)</url>)re"},
      {"cmake/Packaging.cmake", R"re(CPACK_PACKAGE_HOMEPAGE_URL "([^"]*)")re"},
      {"data/marloway.1", R"re(the home page, \\%(\S*[^.\s]))re"},
      {"data/copyright.in", R"re(\nSource: (\S*))re"},
  };
  for (const auto& p : places) {
    EXPECT_EQ(Found(SourceFile(p.file), p.pattern), home) << p.file;
  }
  // The metainfo's other addresses are on the same site, the same way.
  const std::string metainfo = SourceFile("data/example.marloway.Marloway.metainfo.xml");
  // The pattern needs a ">" right before the address, so it takes element texts and passes over
  // attribute values such as namespaces. The iterator refers to both the text and the pattern, so
  // both are named variables that outlive the loop.
  const std::regex address(R"re(>(\w+://[^<]*)<)re");
  for (std::sregex_iterator it(metainfo.begin(), metainfo.end(), address), end; it != end; ++it) {
    // A search from the end limited to position 0 can only match at the start, which makes this a
    // test for a prefix.
    EXPECT_EQ((*it)[1].str().rfind(home, 0), 0u) << (*it)[1].str();
  }
}

TEST(PackageDataTest, TheScalableIconIsASquareSvgDrawing) {
  QFile file(MARLOWAY_SOURCE_DIR "/data/icons/hicolor/scalable/apps/marloway.svg");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  ASSERT_TRUE(xml.readNextStartElement());
  EXPECT_EQ(xml.name(), u"svg");
  EXPECT_EQ(xml.namespaceUri(), u"http://www.w3.org/2000/svg");
  EXPECT_EQ(xml.attributes().value("viewBox"), u"0 0 256 256");
  int drawn = 0;
  // The loop also ends at a parse error, so the count alone proves little; hasError is asked
  // afterwards.
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement &&
        (xml.name() == u"rect" || xml.name() == u"path" || xml.name() == u"circle")) {
      ++drawn;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GE(drawn, 3);
}

}  // namespace
}  // namespace marloway::testing
