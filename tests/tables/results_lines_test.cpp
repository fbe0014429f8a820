// The results file's lines, byte for byte against a plain reference built
// from GetResultCell and BuildResultLink, one line at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tables/results_file.h"

namespace marloway {
namespace {

std::string ReferenceLines(const SiteTables& tables, int tableRowCount,
                           const std::string& separator) {
  std::string out;
  std::lock_guard lock(tables.TableLock());
  for (SiteKind site : kSites) {
    // Row 0 is counted but not written: 38 gives rows 1 to 37, and -1, 0 and 1 give none.
    // kMaxNames caps the counts that go past it.
    for (int row = 1; row < tableRowCount && row <= kMaxNames; ++row) {
      out += tables.GetResultCell(site, kNameColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kResultColumn, row);
      out += separator;
      // The link is built from the row's name and link text; the text of the Link cell itself does
      // not appear in the line.
      out += tables.BuildResultLink(site, kLinkColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kPopularityColumn, row);
      out += separator;
      out += tables.GetResultCell(site, kRankColumn, row);
      out += "\r\n";
    }
  }
  return out;
}

// Every kind of text the cells hold, and some they could: claim texts that
// nearly match, bytes outside ASCII, line breaks, the separators themselves.
const char* const kTexts[] = {"",
                              "Available",
                              "Exists",
                              "Error",
                              "Visit",
                              "Timeout",
                              "---",
                              "1234",
                              "Claim this lense",
                              "Claim this hub",
                              "claim this lense",
                              "Claim this hub ",
                              "a,b",
                              "x;;y",
                              "caf\xc3\xa9",
                              "two\r\nlines"};

void FillTables(SiteTables& tables, std::mt19937& random) {
  const auto text = [&random] { return kTexts[random() % std::size(kTexts)]; };
  for (SiteKind site : kSites) {
    for (int row = 1; row <= kMaxNames; ++row) {
      // Most rows have a name; a few do not.
      tables.SetResultCell(site, kNameColumn, row,
                           random() % 8 ? "name-" + std::to_string(random() % 5000) : "");
      for (int column = kResultColumn; column <= kRankColumn; ++column) {
        // The claim texts are likelier in the Link column, which decides.
        const bool claim = column == kLinkColumn && random() % 3 == 0;
        // The claim text here is the site's own. The other site's comes only through kTexts, and
        // in the Link column it must lead to a page link.
        tables.SetResultCell(
            site, column, row,
            claim ? (site == SiteKind::kLens ? kClaimLensText : kClaimHubText) : text());
      }
    }
  }
}

TEST(ResultsLines, SameBytesAsTheReferenceForEverySelectionRowCountAndSeparator) {
  SiteAddresses addresses;
  addresses.LensPageBase = "http://lens.test/";
  addresses.LensClaimBase = "http://lens.test/lensmaster/claim_lens/";
  addresses.HubPageBase = "http://hub.test/hub/";
  addresses.HubCreateBase = "http://hub.test/hubtool/create/name/?title=";
  SiteTables tables(addresses);
  std::mt19937 random(20261225);
  // Filled while both sites are selected, because a write to a deselected site is dropped.
  // Deselecting only hides the texts, so this one filling serves all 4 x 7 x 8 = 224 combinations.
  FillTables(tables, random);

  struct Selection {
    bool lens, hub;
  };
  const Selection selections[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  const int rowCounts[] = {-1, 0, 1, 2, 38, kTableRows, kTableRows + 7};
  // The empty separator, those of several bytes and the one equal to the line ending show that it
  // is copied as it is.
  const std::string separators[] = {",", "", ";", ";;", " | ", "\t", "\xc2\xa7\xc2\xa7", "\r\n"};
  for (const Selection& s : selections) {
    tables.SetSiteSelected(SiteKind::kLens, s.lens);
    tables.SetSiteSelected(SiteKind::kHub, s.hub);
    for (const int rowCount : rowCounts) {
      for (const std::string& separator : separators) {
        const std::string expected = ReferenceLines(tables, rowCount, separator);
        const std::string lines = FormatResults(tables, rowCount, separator);
        // Compared as a whole, but reported by the first line that differs.
        if (lines != expected) {
          // This form of mismatch stops at the end of the shorter text, so when one text is the
          // start of the other, the offset is the shorter length.
          const auto differs =
              std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end()).first;
          const auto at = static_cast<std::size_t>(differs - lines.begin());
          // The offset is at most expected.size(), so substr does not throw. An offset of 100
          // shows bytes 60 to 139.
          ADD_FAILURE() << "lens " << s.lens << " hub " << s.hub << " rows " << rowCount
                        << " separator '" << separator << "': " << lines.size()
                        << " bytes, expected " << expected.size() << "; first difference at byte "
                        << at << " near '" << expected.substr(at > 40 ? at - 40 : 0, 80) << "'";
        }
      }
    }
  }
}

}  // namespace
}  // namespace marloway
