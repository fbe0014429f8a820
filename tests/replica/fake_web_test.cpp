#include "support/fake_web.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "checks/query_encoder.h"
#include "replica/raw_client.h"

namespace marloway {
namespace {

using testing::Fetch;
using testing::ParsedReply;
using testing::PortAndTarget;
using testing::RawClient;
using namespace std::chrono_literals;

// Follows the encoded page in an explorer request. Scripts are set under the plain page alone, so
// the tests using it also show that these extra parameters do not disturb the match.
const std::string kExplorerSuffix = "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FakeWebTest : public ::testing::Test {
 protected:
  // Encodes the page because it is itself an address: its colon and slashes have to travel inside
  // the p parameter. SetExplorer takes the same page unencoded.
  std::string Explorer(const std::string& page) const {
    return a_.LinkExplorerQueryBase + EncodeQuery(page) + kExplorerSuffix;
  }

  // web_ must stay declared before a_: members are initialised in declaration order, and a_ is
  // filled by asking web_ for its addresses.
  FakeWeb web_;
  SiteAddresses a_ = web_.Addresses();
};

TEST_F(FakeWebTest, GivesFourLoopbackServicesWithTheirMarks) {
  EXPECT_EQ(a_.LensPageBase, "http://" + a_.LensDomainMark + "/");
  EXPECT_EQ(a_.LensClaimBase, "http://" + a_.LensDomainMark + "/lensmaster/claim_lens/");
  EXPECT_EQ(a_.HubPageBase, "http://" + a_.HubDomainMark + "/hub/");
  EXPECT_EQ(a_.HubCreateBase, "http://" + a_.HubDomainMark + "/hubtool/create/name/?title=");
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(a_.LensDomainMark.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(a_.HubDomainMark.rfind("127.0.0.1:", 0), 0u);
  EXPECT_FALSE(Contains(a_.HubPageBase, a_.LensDomainMark));
  EXPECT_FALSE(Contains(a_.LensPageBase, a_.HubDomainMark));
  EXPECT_TRUE(a_.SearchQueryBase.ends_with("/search?q="));
  EXPECT_TRUE(a_.LinkExplorerQueryBase.ends_with("/search?p="));
  // Both services answer under the path /search, so only their ports tell them apart.
  EXPECT_NE(PortAndTarget(a_.SearchQueryBase).first, PortAndTarget(a_.LinkExplorerQueryBase).first);
}

TEST_F(FakeWebTest, AnswersAsScripted) {
  web_.SetLens("free", FakeWeb::Page(FakeWeb::FreeLensPage()));
  // The question mark belongs to the scripted name: the lens service has to match on the whole
  // target and not cut it where a query would begin.
  web_.SetLens("odd?name", FakeWeb::Page("odd"));
  web_.SetLens("", FakeWeb::Page("bare lens base"));
  // Status and body are scripted independently, so a 404 can still carry a page with the marker
  // text.
  web_.SetHub("gone", FakeWeb::Status(404, FakeWeb::FreeHubPage()));
  web_.SetHub("taken", FakeWeb::Page(FakeWeb::TakenPage()));
  // SetSearch matches the query as it was sent, SetSearchDecoded after decoding. One decoded
  // script therefore answers both cat+toys and cat%20toys, while %22cat+toys%22 decodes to a text
  // with quotes and needs its own entry.
  web_.SetSearch("%22cat+toys%22", FakeWeb::Page("raw quoted"));
  web_.SetSearchDecoded("cat toys", FakeWeb::Page("decoded"));
  web_.SetSearch("busy", FakeWeb::Status(503));
  web_.SetExplorer(a_.LensPageBase + "dog2", FakeWeb::Page(FakeWeb::ExplorerCountPage("1,234")));
  web_.SetExplorer(a_.HubPageBase + "cat", FakeWeb::Page(FakeWeb::NoInlinksPage()));
  // The redirect's target is not meant to be reached: Fetch is expected to hand back the 302
  // itself, with its Location header.
  web_.SetExplorer("moved", FakeWeb::Redirect("http://127.0.0.1:1/elsewhere"));

  struct Case {
    std::string address;
    const char* status_line;
    std::string body_part;
  };
  // The 404 rows with an empty body part are addresses without a script. HubCreateBase + "taken"
  // is among them because SetHub covers the pages under /hub/ and not the create address of the
  // same name.
  const Case cases[] = {
      {a_.LensPageBase + "free", "HTTP/1.1 200 OK", "\">Claim this lens</a>"},
      {a_.LensPageBase + "odd?name", "HTTP/1.1 200 OK", "odd"},
      {a_.LensPageBase, "HTTP/1.1 200 OK", "bare lens base"},
      {a_.LensPageBase + "unscripted", "HTTP/1.1 404 Not Found", ""},
      {a_.HubPageBase + "gone", "HTTP/1.1 404 Not Found",
       "<h1>Sorry that hub does not exist.</h1>"},
      {a_.HubPageBase + "taken", "HTTP/1.1 200 OK", "All about it"},
      {a_.HubCreateBase + "taken", "HTTP/1.1 404 Not Found", ""},
      {a_.SearchQueryBase + "%22cat+toys%22", "HTTP/1.1 200 OK", "raw quoted"},
      {a_.SearchQueryBase + "cat+toys", "HTTP/1.1 200 OK", "decoded"},
      {a_.SearchQueryBase + "cat%20toys", "HTTP/1.1 200 OK", "decoded"},
      {a_.SearchQueryBase + "busy", "HTTP/1.1 503 Service Unavailable", ""},
      {Explorer(a_.LensPageBase + "dog2"), "HTTP/1.1 200 OK", "</strong> of about <strong>1,234 "},
      {Explorer(a_.HubPageBase + "cat"), "HTTP/1.1 200 OK", "<h2>No inlinks found</h2>"},
      {Explorer(a_.HubPageBase + "dog"), "HTTP/1.1 404 Not Found", ""},
      {a_.LinkExplorerQueryBase + "moved", "HTTP/1.1 302 Found", ""},
  };
  for (const Case& c : cases) {
    ParsedReply reply = Fetch(c.address);
    EXPECT_EQ(reply.status_line, c.status_line) << c.address;
    // An empty body_part is found in any text, so such rows check the status line alone.
    EXPECT_TRUE(Contains(reply.body, c.body_part)) << c.address << "\n" << reply.body;
  }
  EXPECT_EQ(Fetch(a_.LinkExplorerQueryBase + "moved").Header("Location"),
            "http://127.0.0.1:1/elsewhere");
}

TEST_F(FakeWebTest, GivesAScriptsRepliesInTurnAndThenRepeatsTheLast) {
  const std::string page = a_.LensPageBase + "retry";
  // Three replies are scripted but four fetches follow: 500, 502, 200, and then the last reply,
  // 200, once more.
  web_.SetExplorer(page, {FakeWeb::Status(500), FakeWeb::Status(502),
                          FakeWeb::Page(FakeWeb::ExplorerCountPage("7"))});
  EXPECT_EQ(Fetch(Explorer(page)).status, 500);
  EXPECT_EQ(Fetch(Explorer(page)).status, 502);
  EXPECT_EQ(Fetch(Explorer(page)).status, 200);
  EXPECT_EQ(Fetch(Explorer(page)).status, 200);
  // A new script starts from its first reply again.
  web_.SetExplorer(page, {FakeWeb::Status(500), FakeWeb::Page("")});
  // Had the old position been kept, four fetches would already be past this two-reply script, and
  // the answer would be 200 instead of 500.
  EXPECT_EQ(Fetch(Explorer(page)).status, 500);
}

TEST_F(FakeWebTest, DefaultsCanBeChangedPerService) {
  web_.SetDefault(WebService::kLens, FakeWeb::Page(FakeWeb::TakenPage()));
  web_.SetDefault(WebService::kSearch, FakeWeb::Page(FakeWeb::SearchPage({"http://a.example/"})));
  EXPECT_EQ(Fetch(a_.LensPageBase + "anything").status, 200);
  // Only the lens and search defaults were replaced, so the hub here and the explorer below still
  // answer 404.
  EXPECT_EQ(Fetch(a_.HubPageBase + "anything").status, 404);
  EXPECT_TRUE(Contains(Fetch(a_.SearchQueryBase + "x").body, "<a href=http://a.example/ class=l>"));
  EXPECT_EQ(Fetch(Explorer(a_.LensPageBase + "x")).status, 404);
}

TEST(FakeWebPages, HoldTheMarkersTheWorkersLookFor) {
  const std::string lens = "\">Claim this lens</a>";
  const std::string hub = "<h1>Sorry that hub does not exist.</h1>";
  EXPECT_TRUE(Contains(FakeWeb::FreeLensPage(), lens));
  EXPECT_FALSE(Contains(FakeWeb::FreeLensPage(), hub));
  EXPECT_TRUE(Contains(FakeWeb::FreeHubPage(), hub));
  EXPECT_FALSE(Contains(FakeWeb::FreeHubPage(), lens));
  EXPECT_FALSE(Contains(FakeWeb::TakenPage(), lens));
  EXPECT_FALSE(Contains(FakeWeb::TakenPage(), hub));
  // The blank after the number is part of the expected marker. The second argument, used in the
  // next check, replaces what follows the number.
  EXPECT_TRUE(Contains(FakeWeb::ExplorerCountPage("12,345"), "</strong> of about <strong>12,345 "));
  EXPECT_TRUE(Contains(FakeWeb::ExplorerCountPage("1,234", "</strong>"),
                       "</strong> of about <strong>1,234</strong>"));
  // The count page and the no-inlinks page must not contain each other's marker, or a search for
  // one text would also hit the other kind of page.
  EXPECT_FALSE(Contains(FakeWeb::ExplorerCountPage("1"), "No inlinks"));
  EXPECT_TRUE(Contains(FakeWeb::NoInlinksPage(), "<h2>No inlinks found</h2>"));
  EXPECT_FALSE(Contains(FakeWeb::NoInlinksPage(), "of about"));

  const std::string search = FakeWeb::SearchPage({"http://a.example/1", "http://b.example/2"});
  const std::size_t first = search.find("<a href=http://a.example/1 class=l>");
  const std::size_t second = search.find("<a href=http://b.example/2 class=l>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(FakeWeb::SearchPage({}).find("class=l>"), std::string::npos);
}

TEST_F(FakeWebTest, RecordsEveryRequestAsSent) {
  const auto [lens_port, lens_target] = PortAndTarget(a_.LensPageBase + "a");
  const auto [hub_port, hub_target] = PortAndTarget(a_.HubPageBase + "b");
  const std::string first =
      "GET /a HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:" + std::to_string(lens_port) +
      "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; "
      "Indy Library)\r\n\r\n";
  const std::string second = "GET /b%20c HTTP/1.1\r\n\r\n";
  const std::string proxied = "GET " + a_.HubPageBase + "b HTTP/1.1\r\n\r\n";
  {
    RawClient lens(lens_port);
    ASSERT_TRUE(lens.Send(first));
    // Reading each reply before sending the next request fixes the order of the log, which the
    // indexes below rely on.
    ASSERT_TRUE(lens.ReadReply());
    ASSERT_TRUE(lens.Send(second));
    ASSERT_TRUE(lens.ReadReply());
    RawClient hub(hub_port);
    ASSERT_TRUE(hub.Send(proxied));
    ASSERT_TRUE(hub.ReadReply());
  }
  std::vector<FakeWeb::RecordedRequest> all = web_.Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].service, WebService::kLens);
  EXPECT_EQ(all[0].target, "/a");
  EXPECT_EQ(all[0].raw, first);
  // The target is logged undecoded, with %20 left as it came.
  EXPECT_EQ(all[1].target, "/b%20c");
  EXPECT_EQ(all[1].raw, second);
  EXPECT_EQ(all[1].connection, all[0].connection);
  EXPECT_EQ(all[2].service, WebService::kHub);
  // A request in proxy form keeps its full address as the target instead of being cut down to
  // /hub/b.
  EXPECT_EQ(all[2].target, a_.HubPageBase + "b");
  // Connection numbers differ across services too, although this is the first connection to the
  // hub and the other was the first to the lens service.
  EXPECT_NE(all[2].connection, all[0].connection);

  std::vector<FakeWeb::RecordedRequest> hub = web_.RequestsTo(WebService::kHub);
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_EQ(hub[0].raw, proxied);
  EXPECT_TRUE(web_.RequestsTo(WebService::kSearch).empty());

  web_.Clear();
  EXPECT_TRUE(web_.Requests().empty());
  Fetch(a_.SearchQueryBase + "x");
  EXPECT_EQ(web_.Requests().size(), 1u);
}

TEST_F(FakeWebTest, WaitsForRequestsUntilADeadline) {
  EXPECT_FALSE(web_.WaitForRequests(1, 20ms));
  // The fetches run one after another on a second thread while this one waits. The count of 4
  // below is the three hub requests plus the one search request.
  auto fetches = std::async(std::launch::async, [this] {
    for (int i = 0; i < 3; ++i) Fetch(a_.HubPageBase + "n" + std::to_string(i));
    Fetch(a_.SearchQueryBase + "q");
  });
  EXPECT_TRUE(web_.WaitForRequestsTo(WebService::kHub, 3, 10s));
  EXPECT_TRUE(web_.WaitForRequests(4, 10s));
  fetches.get();
  EXPECT_FALSE(web_.WaitForRequestsTo(WebService::kLens, 1, 20ms));
}

TEST_F(FakeWebTest, StopEndsHangingAndDelayedAnswers) {
  web_.SetLens("hang", FakeWeb::Hang());
  web_.SetHub("slow", FakeWeb::Delayed(FakeWeb::Page("late"), 1h));
  auto [lens_port, lens_target] = PortAndTarget(a_.LensPageBase + "hang");
  auto [hub_port, hub_target] = PortAndTarget(a_.HubPageBase + "slow");
  RawClient lens(lens_port), hub(hub_port);
  ASSERT_TRUE(lens.Get(lens_target));
  ASSERT_TRUE(hub.Get(hub_target));
  // Both requests must have been recorded before Stop runs, or it could end connections whose
  // hanging or delayed answer had not yet begun.
  ASSERT_TRUE(web_.WaitForRequests(2, 10s));

  auto stopped = std::async(std::launch::async, [this] { web_.Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  // An empty string means the connection closed without a single byte, so not even the headers of
  // the pending reply went out.
  EXPECT_EQ(lens.ReadUntilClose(5s), "");
  EXPECT_EQ(hub.ReadUntilClose(5s), "");
}

TEST_F(FakeWebTest, ClosesWhenTheReplySaysSo) {
  web_.SetLens("once", FakeWeb::Closing(FakeWeb::Page("bye")));
  auto [port, target] = PortAndTarget(a_.LensPageBase + "once");
  RawClient client(port);
  ASSERT_TRUE(client.Get(target));
  // Reading up to the close only ends well if the server closes by itself. The check on the last
  // bytes then shows that nothing follows the body.
  auto rest = client.ReadUntilClose();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(Contains(*rest, "Connection: close\r\n"));
  EXPECT_TRUE(rest->ends_with("\r\n\r\nbye"));
}

}  // namespace
}  // namespace marloway
