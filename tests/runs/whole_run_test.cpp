/*
 * Runs one complete job in the window against the fake web and compares the outcome with answers
 * worked out by hand. The fixture class scripts replies for the five names that the three keywords
 * yield; the test starts the run and waits for it to reach its target. It then checks the results
 * file byte for byte, the grids against the tables, and the recorded requests service by service.
 * The scripted replies and the expected lines describe the same cases, so changing one needs the
 * matching change in the other.
 */
#include <algorithm>
#include <map>
#include <set>

#include "checks/query_encoder.h"
#include "run_fixture.h"

namespace marloway::testing {
namespace {

// Tail of a link-explorer request after the encoded page address. The fake web picks its reply by
// the p parameter alone, so a wrong tail shows up only when the test compares targets.
const char* const kSuffix = "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se";

// Sorting removes the arrival order, which varies with the workers' timing. Duplicates stay in, so
// a retry counts as a second equal target.
std::vector<std::string> Targets(const std::vector<FakeWeb::RecordedRequest>& requests) {
  std::vector<std::string> targets;
  for (const auto& r : requests) targets.push_back(r.target);
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class WholeRunTest : public RunTest {
 protected:
  // The initial keywords with an answer of every kind on every service.
  void ScriptInitialKeywords() {
    web->SetLens("squidoo", FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetLens("hubpages", FakeWeb::Page(FakeWeb::FreeLensPage()));
    // A 404 makes the name Available with the claim address. The 500 on the next name gives Error,
    // keeps the page address and still sends the name to the link explorer.
    web->SetLens("squidoohubpages", FakeWeb::Status(404));
    web->SetLens("squidoo-hubpages", FakeWeb::Status(500));
    web->SetLens("squidoo_hubpages", FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetHub("squidoo", FakeWeb::Page(FakeWeb::FreeHubPage()));
    web->SetHub("hubpages", FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetHub("squidoohubpages", FakeWeb::Page(FakeWeb::TakenPage()));
    web->SetHub("squidoo-hubpages", FakeWeb::Status(404));
    web->SetHub("squidoo_hubpages", FakeWeb::Page(FakeWeb::TakenPage()));

    // The rank is the position of the first link to the site: the lens link is third, so 3, and of
    // the hub links at 2 and 4 the first counts, so 2.
    web->SetSearch("%22squidoo%22",
                   FakeWeb::Page(FakeWeb::SearchPage(
                       {"http://elsewhere.example/a", HubPage("x"), LensPage("y"), HubPage("z")})));
    web->SetSearch(
        "%22hubpages%22",
        FakeWeb::Page(FakeWeb::SearchPage({"http://one.example/", "http://two.example/"})));
    // One search serves all three spellings of the two-word keyword, so this single failure puts
    // Timeout in six rows, three on each site.
    web->SetSearch("%22squidoo+hubpages%22", FakeWeb::Status(503));

    web->SetExplorer(LensPage("squidoo"), FakeWeb::Page(FakeWeb::ExplorerCountPage("1,234")));
    web->SetExplorer(LensPage("squidoo-hubpages"), FakeWeb::Status(500));
    web->SetExplorer(LensPage("squidoo_hubpages"), FakeWeb::Page(FakeWeb::NoInlinksPage()));
    web->SetExplorer(HubPage("hubpages"), FakeWeb::Page(FakeWeb::ExplorerCountPage("12,345,678")));
    // A page with no count leaves the popularity field empty, while the page saying there are no
    // inlinks gives "---".
    web->SetExplorer(HubPage("squidoohubpages"), FakeWeb::Page("<html>no count here</html>"));
    web->SetExplorer(HubPage("squidoo_hubpages"),
                     std::vector<FakeWeb::Reply>{FakeWeb::Status(503),
                                                 FakeWeb::Page(FakeWeb::ExplorerCountPage("7"))});
  }

  // Lens rows come first, then hub rows, both in name order, with the fields name, result,
  // address, popularity and rank. Counts lose their grouping commas: "1,234" becomes 1234.
  std::string ExpectedInitialResults() const {
    const SiteAddresses a = web->Addresses();
    const std::string L = a.LensPageBase, LC = a.LensClaimBase, H = a.HubPageBase,
                      HC = a.HubCreateBase;
    return "squidoo,Exists," + L + "squidoo,1234,3\r\n" + "hubpages,Available," + LC +
           "hubpages,---,---\r\n" + "squidoohubpages,Available," + LC +
           "squidoohubpages,---,Timeout\r\n" + "squidoo-hubpages,Error," + L +
           "squidoo-hubpages,HTTP/1.1 500 Internal Server Error,Timeout\r\n" +
           "squidoo_hubpages,Exists," + L + "squidoo_hubpages,---,Timeout\r\n" +
           "squidoo,Available," + HC + "squidoo,---,2\r\n" + "hubpages,Exists," + H +
           "hubpages,12345678,---\r\n" + "squidoohubpages,Exists," + H +
           "squidoohubpages,,Timeout\r\n" + "squidoo-hubpages,Available," + HC +
           "squidoo-hubpages,---,Timeout\r\n" + "squidoo_hubpages,Exists," + H +
           "squidoo_hubpages,7,Timeout\r\n";
  }

  std::string ExplorerTarget(const std::string& page) const {
    return "/search?p=" + EncodeQuery(page) + kSuffix;
  }
};

TEST_F(WholeRunTest, InitialKeywordsCompleteByThemselves) {
  ScriptInitialKeywords();
  form->CheckBox6->setChecked(true);
  Start("squidoo\nhubpages\nsquidoo hubpages");
  // Six steps for each name: the two single words give one name each and the two-word keyword
  // three, so 5 * 6 = 30.
  ASSERT_EQ(form->ProgressTarget(), 30);
  ASSERT_TRUE(WaitForCompletion()) << "position " << form->ProgressPosition();

  EXPECT_EQ(ReadResults(), ExpectedInitialResults());
  // The grids show what the tables hold.
  for (SiteKind site : kSites) {
    for (int row = 1; row <= 5; ++row) {
      for (int column = 0; column < kColumnCount; ++column) {
        EXPECT_EQ(GridCell(site, column, row), Cell(site, column, row))
            << "site " << SiteNumber(site) << " column " << column << " row " << row;
      }
    }
  }

  const std::vector<std::string> names = {"squidoo", "hubpages", "squidoohubpages",
                                          "squidoo-hubpages", "squidoo_hubpages"};
  std::vector<std::string> lens, hub;
  for (const auto& n : names) {
    lens.push_back("/" + n);
    hub.push_back("/hub/" + n);
  }
  // One request for each name on each site, so the page check does not repeat even after the 500.
  EXPECT_EQ(Targets(web->RequestsTo(WebService::kLens)), Sorted(lens));
  EXPECT_EQ(Targets(web->RequestsTo(WebService::kHub)), Sorted(hub));
  EXPECT_EQ(Targets(web->RequestsTo(WebService::kSearch)),
            Sorted({"/search?q=%22squidoo%22", "/search?q=%22hubpages%22",
                    "/search?q=%22squidoo+hubpages%22"}));
  // One retry after each failure: the 500 twice, the 503 once and then its answer.
  EXPECT_EQ(
      Targets(web->RequestsTo(WebService::kExplorer)),
      Sorted({ExplorerTarget(LensPage("squidoo")), ExplorerTarget(LensPage("squidoo-hubpages")),
              ExplorerTarget(LensPage("squidoo-hubpages")),
              ExplorerTarget(LensPage("squidoo_hubpages")), ExplorerTarget(HubPage("hubpages")),
              ExplorerTarget(HubPage("squidoohubpages")),
              ExplorerTarget(HubPage("squidoo_hubpages")),
              ExplorerTarget(HubPage("squidoo_hubpages"))}));
  // The request itself, byte for byte.
  const auto search = web->RequestsTo(WebService::kSearch);
  ASSERT_FALSE(search.empty());
  const std::string base = web->Addresses().SearchQueryBase;  // http://HOST:PORT/search?q=
  const std::string host = base.substr(7, base.find('/', 7) - 7);
  EXPECT_EQ(search[0].raw,
            "GET /search?q=%22squidoo%22 HTTP/1.1\r\n"
            "Content-Type: text/html\r\n"
            "Host: " +
                host +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

}  // namespace
}  // namespace marloway::testing
