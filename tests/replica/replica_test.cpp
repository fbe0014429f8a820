/*
 * Checks the replica's lens, hub, search and link-explorer services over real loopback
 * connections. Most tests build addresses from SiteAddresses, fetch them singly or many at once,
 * and pick the pages apart with text patterns. Tables fix the answers for the first keywords,
 * while generated names and queries show that the different outcomes also turn up elsewhere and
 * that pages repeat when asked for again. Each fixture test has a Replica of its own, so expected
 * addresses are put together from a_ and not written out.
 */
#include "replica/replica.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <future>
#include <set>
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

// Includes the end of the href attribute, so it matches only a link with this text and not the
// words alone.
const std::string kLensMarker = "\">Claim this lens</a>";
const std::string kHubMarker = "<h1>Sorry that hub does not exist.</h1>";
const std::string kExplorerSuffix = "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se";

// Fetches every address at once, each on its own connection, so that the
// replica's slow answers do not add up.
std::vector<ParsedReply> FetchAll(const std::vector<std::string>& addresses) {
  std::vector<std::future<ParsedReply>> pending;
  for (const std::string& a : addresses) {
    // The address is copied into the task. launch::async forces a thread for each fetch; the
    // default policy could put the fetches off until get() and run them one after another.
    pending.push_back(std::async(std::launch::async, [a] { return Fetch(a); }));
  }
  std::vector<ParsedReply> replies;
  // Collected in the order of the addresses, whatever order they finish in, so replies[i] belongs
  // to addresses[i]; callers index by that.
  for (auto& p : pending) replies.push_back(p.get());
  return replies;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Ranks count from 1 over the result links, and links[rank - 1] is the address of that link.
struct Ranks {
  int matches = 0;
  int lens = 0;  // 0: no link to the site
  int hub = 0;
  std::vector<std::string> links;
};

// Ranks a result page the way the search-rank worker does.
Ranks Rank(const std::string& page, const SiteAddresses& a) {
  // Latin1 makes each byte a character, so a page that is not valid UTF-8 can still be matched.
  RE2::Options options(RE2::Latin1);
  // The address is unquoted and may hold no white space, so a match cannot run on past the space
  // before class; links with " class=ad>" are not counted.
  RE2 pattern("(<a href=[^\\s]+ class=l>)", options);
  Ranks ranks;
  re2::StringPiece input(page);
  std::string match;
  while (RE2::FindAndConsume(&input, pattern, &match)) {
    ++ranks.matches;
    std::string lower = match;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only the first link with the mark sets the rank. The mark is looked for in a lowered copy,
    // while links keeps the original letters.
    if (ranks.lens == 0 && Contains(lower, a.LensDomainMark)) ranks.lens = ranks.matches;
    if (ranks.hub == 0 && Contains(lower, a.HubDomainMark)) ranks.hub = ranks.matches;
    // Cuts "<a href=" (8) from the front and " class=l>" (9) from the back, leaving the bare
    // address.
    ranks.links.push_back(match.substr(8, match.size() - 8 - 9));
  }
  return ranks;
}

// Reads an explorer page the way the link-popularity worker does.
std::string InlinkValue(const std::string& page) {
  // There are three outcomes: "---" for the page without inlinks, the count without its commas
  // ("12,345,678" gives "12345678"), and an empty string when neither text is on the page.
  if (Contains(page, "<h2>No inlinks found</h2>")) return "---";
  RE2::Options options(RE2::Latin1);
  RE2 pattern("(</strong> of about <strong>[^\\s]+)", options);
  std::string match;
  if (!RE2::PartialMatch(page, pattern, &match)) return "";
  std::string value = match.substr(std::string("</strong> of about <strong>").size());
  std::erase(value, ',');
  return value;
}

class ReplicaTest : public ::testing::Test {
 protected:
  // replica_ must stay declared before a_, whose initializer calls it; members are built in
  // declaration order.
  Replica replica_;
  SiteAddresses a_ = replica_.Addresses();
};

TEST_F(ReplicaTest, GivesLoopbackAddressesOfTheRightForm) {
  auto starts = [](const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
  };
  const std::string lens = "http://" + a_.LensDomainMark;
  const std::string hub = "http://" + a_.HubDomainMark;
  EXPECT_EQ(a_.LensPageBase, lens + "/");
  EXPECT_EQ(a_.LensClaimBase, lens + "/lensmaster/claim_lens/");
  EXPECT_EQ(a_.HubPageBase, hub + "/hub/");
  EXPECT_EQ(a_.HubCreateBase, hub + "/hubtool/create/name/?title=");
  EXPECT_TRUE(starts(a_.LensDomainMark, "127.0.0.1:"));
  EXPECT_TRUE(starts(a_.HubDomainMark, "127.0.0.1:"));
  // Rank tells lens links from hub links by looking for the mark, so neither mark may occur in the
  // other site's addresses.
  EXPECT_FALSE(Contains(a_.HubPageBase, a_.LensDomainMark));
  EXPECT_FALSE(Contains(a_.LensPageBase, a_.HubDomainMark));
  EXPECT_TRUE(starts(a_.SearchQueryBase, "http://127.0.0.1:"));
  EXPECT_TRUE(a_.SearchQueryBase.ends_with("/search?q="));
  EXPECT_TRUE(starts(a_.LinkExplorerQueryBase, "http://127.0.0.1:"));
  EXPECT_TRUE(a_.LinkExplorerQueryBase.ends_with("/search?p="));
  // A set drops duplicates, so four entries mean four different ports.
  std::set<std::uint16_t> ports;
  for (const std::string* s :
       {&a_.LensPageBase, &a_.HubPageBase, &a_.SearchQueryBase, &a_.LinkExplorerQueryBase}) {
    ports.insert(PortAndTarget(*s).first);
  }
  EXPECT_EQ(ports.size(), 4u);
  for (const std::string* s : {&a_.MakerSiteAddress, &a_.ProductSiteAddress}) {
    EXPECT_TRUE(starts(*s, "http://127.0.0.1:")) << *s;
    EXPECT_EQ(Fetch(*s).status, 200) << *s;
  }
}

TEST(PortMarks, OverlapWhenOnePortBeginsTheOther) {
  EXPECT_TRUE(PortMarksOverlap(4123, 41234));
  EXPECT_TRUE(PortMarksOverlap(41234, 4123));
  EXPECT_TRUE(PortMarksOverlap(5000, 5000));
  EXPECT_FALSE(PortMarksOverlap(41234, 41235));
  EXPECT_FALSE(PortMarksOverlap(4123, 14123));
}

// What a name's page answers: kTaken is 200 without the site's marker, kFree 200 with it, kMissing
// 404 with it, and kFailing 500.
enum class Kind { kTaken, kFree, kMissing, kFailing };

struct NameCase {
  const char* name;
  Kind lens;
  Kind hub;
};

// The names of the window's first keywords.
const NameCase kFirstNames[] = {
    {"squidoo", Kind::kTaken, Kind::kTaken},
    {"hubpages", Kind::kTaken, Kind::kTaken},
    {"squidoohubpages", Kind::kFree, Kind::kFree},
    {"squidoo-hubpages", Kind::kTaken, Kind::kMissing},
    {"squidoo_hubpages", Kind::kFailing, Kind::kTaken},
};

// marker is the site's own sign of a free name and other_marker the other site's, which must not
// appear for any kind. what names the case in failure messages.
void ExpectPage(const ParsedReply& reply, Kind kind, const std::string& marker,
                const std::string& other_marker, const std::string& what) {
  switch (kind) {
    case Kind::kTaken:
      EXPECT_EQ(reply.status, 200) << what;
      EXPECT_FALSE(Contains(reply.body, marker)) << what;
      break;
    case Kind::kFree:
      EXPECT_EQ(reply.status, 200) << what;
      EXPECT_TRUE(Contains(reply.body, marker)) << what;
      break;
    case Kind::kMissing:
      EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found") << what;
      EXPECT_TRUE(Contains(reply.body, marker)) << what;
      break;
    case Kind::kFailing:
      EXPECT_EQ(reply.status_line, "HTTP/1.1 500 Internal Server Error") << what;
      break;
  }
  EXPECT_FALSE(Contains(reply.body, other_marker)) << what;
  EXPECT_FALSE(Contains(reply.body, "Claim this lens</a>") && kind != Kind::kFree) << what;
}

TEST_F(ReplicaTest, AnswersTheFirstKeywordsNamesByHand) {
  std::vector<std::string> addresses;
  for (const NameCase& c : kFirstNames) {
    addresses.push_back(a_.LensPageBase + c.name);
    addresses.push_back(a_.HubPageBase + c.name);
  }
  std::vector<ParsedReply> replies = FetchAll(addresses);
  for (std::size_t i = 0; i < std::size(kFirstNames); ++i) {
    const NameCase& c = kFirstNames[i];
    // Lens and hub addresses were pushed in turn, so keyword i has its replies at 2i and 2i + 1.
    ExpectPage(replies[2 * i], c.lens, kLensMarker, kHubMarker, std::string("lens ") + c.name);
    ExpectPage(replies[2 * i + 1], c.hub, kHubMarker, kLensMarker, std::string("hub ") + c.name);
  }
}

TEST_F(ReplicaTest, DecidesOtherNamesByAFixedRule) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 100; ++i) {
    addresses.push_back(a_.LensPageBase + "topic" + std::to_string(i));
    addresses.push_back(a_.HubPageBase + "topic" + std::to_string(i));
  }
  std::vector<ParsedReply> first = FetchAll(addresses);
  // The second pass asks for the same addresses again; a rule that depended on order or chance
  // could give other pages.
  std::vector<ParsedReply> second = FetchAll(addresses);
  int lens_free = 0, hub_free = 0, failures = 0, missing = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(first[i].status_line, second[i].status_line) << addresses[i];
    EXPECT_EQ(first[i].body, second[i].body) << addresses[i];
    const bool lens = i % 2 == 0;
    const std::string& marker = lens ? kLensMarker : kHubMarker;
    const bool free = Contains(first[i].body, marker);
    if (first[i].status == 500) ++failures;
    // A 404 may come only from a hub and must carry the hub marker, so it counts as free as well
    // as missing.
    if (first[i].status == 404) {
      ++missing;
      EXPECT_FALSE(lens) << addresses[i];
      EXPECT_TRUE(free) << addresses[i];
    }
    if (free) ++(lens ? lens_free : hub_free);
    EXPECT_FALSE(Contains(first[i].body, lens ? kHubMarker : kLensMarker)) << addresses[i];
  }
  // Of 100 names per site, between 31 and 69 must be free, which keeps both outcomes common
  // without fixing the exact split.
  EXPECT_GT(lens_free, 30);
  EXPECT_LT(lens_free, 70);
  EXPECT_GT(hub_free, 30);
  EXPECT_LT(hub_free, 70);
  EXPECT_GT(failures, 0);
  EXPECT_GT(missing, 0);
}

TEST_F(ReplicaTest, NameRulesIgnoreLetterCaseAndServeTheBrowserPages) {
  // Names from kFirstNames in other capitals: one free, one taken.
  EXPECT_TRUE(Contains(Fetch(a_.LensPageBase + "SquidooHubpages").body, kLensMarker));
  EXPECT_FALSE(Contains(Fetch(a_.LensPageBase + "Squidoo").body, kLensMarker));
  // The links a grid opens: claim and create pages, and the bare bases.
  for (const std::string& address :
       {a_.LensClaimBase + "squidoohubpages", a_.HubCreateBase + "squidoohubpages", a_.LensPageBase,
        a_.HubPageBase}) {
    ParsedReply reply = Fetch(address);
    EXPECT_EQ(reply.status, 200) << address;
    EXPECT_FALSE(Contains(reply.body, kLensMarker)) << address;
    EXPECT_FALSE(Contains(reply.body, kHubMarker)) << address;
  }
  // A free lens's claim link goes to the claim page of that name.
  EXPECT_TRUE(Contains(Fetch(a_.LensPageBase + "squidoohubpages").body,
                       "href=\"" + a_.LensClaimBase + "squidoohubpages\""));
}

struct SearchCase {
  const char* query;  // as the worker sends it
  int status;
  int lens;  // rank, 0 for "---"
  int hub;
  const char* lens_name;  // the lens link's name, when lens != 0
  const char* hub_name;
};

const SearchCase kFirstSearches[] = {
    {"%22squidoo%22", 200, 1, 3, "squidoo", "squidoo"},
    {"squidoo", 200, 1, 3, "squidoo", "squidoo"},
    {"%22hubpages%22", 200, 0, 2, "", "hubpages"},
    {"%22squidoo+hubpages%22", 503, 0, 0, "", ""},
    {"squidoo+hubpages", 200, 4, 2, "squidoohubpages", "squidoo-hubpages"},
};

TEST_F(ReplicaTest, RanksTheFirstKeywordsByHand) {
  for (const SearchCase& c : kFirstSearches) {
    ParsedReply reply = Fetch(a_.SearchQueryBase + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    if (c.status != 200) continue;
    Ranks ranks = Rank(reply.body, a_);
    EXPECT_GE(ranks.matches, 8) << c.query;
    EXPECT_LE(ranks.matches, 12) << c.query;
    EXPECT_EQ(ranks.lens, c.lens) << c.query;
    EXPECT_EQ(ranks.hub, c.hub) << c.query;
    if (c.lens != 0) {
      EXPECT_EQ(ranks.links[static_cast<std::size_t>(c.lens - 1)], a_.LensPageBase + c.lens_name)
          << c.query;
    }
    if (c.hub != 0) {
      EXPECT_EQ(ranks.links[static_cast<std::size_t>(c.hub - 1)], a_.HubPageBase + c.hub_name)
          << c.query;
    }
    // The sponsored link to the lens site is not a result link.
    EXPECT_TRUE(Contains(reply.body, " class=ad>")) << c.query;
  }
}

TEST_F(ReplicaTest, SearchesGiveEveryKindOfRank) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 120; ++i) {
    addresses.push_back(a_.SearchQueryBase +
                        EncodeQuery("\"gift idea " + std::to_string(i) + "\""));
  }
  std::vector<ParsedReply> replies = FetchAll(addresses);
  int unavailable = 0, no_match = 0, lens_ranked = 0, lens_absent = 0, hub_ranked = 0,
      beyond_ten = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // An unavailable search and a page without matches are both accepted outcomes; the remaining
    // pages must hold 8 to 12 result links.
    if (replies[i].status == 503) {
      ++unavailable;
      continue;
    }
    ASSERT_EQ(replies[i].status, 200) << addresses[i];
    Ranks ranks = Rank(replies[i].body, a_);
    if (ranks.matches == 0) {
      ++no_match;
      continue;
    }
    EXPECT_GE(ranks.matches, 8) << addresses[i];
    EXPECT_LE(ranks.matches, 12) << addresses[i];
    for (const std::string& link : ranks.links) {
      const bool ours = link.rfind(a_.LensPageBase, 0) == 0 || link.rfind(a_.HubPageBase, 0) == 0;
      EXPECT_TRUE(ours || Contains(link.substr(0, link.find('/', 7)), ".example")) << link;
    }
    if (ranks.lens != 0)
      ++lens_ranked;
    else
      ++lens_absent;
    if (ranks.hub != 0) ++hub_ranked;
    // Pages may hold up to 12 links, so ranks 11 and 12 are possible, and at least one must turn
    // up.
    if (ranks.lens > 10 || ranks.hub > 10) ++beyond_ten;
    // One link cannot belong to both sites, so the ranks may be equal only when both are 0.
    if (ranks.lens != 0) {
      EXPECT_NE(ranks.lens, ranks.hub) << addresses[i];
    }
  }
  EXPECT_GT(unavailable, 0);
  EXPECT_GT(no_match, 0);
  EXPECT_GT(lens_ranked, 0);
  EXPECT_GT(lens_absent, 0);
  EXPECT_GT(hub_ranked, 0);
  EXPECT_GT(beyond_ten, 0);
}

TEST_F(ReplicaTest, SearchLinksKeepOddKeywordsInOneAddress) {
  // A tab or markup in a keyword must not break a result link apart.
  ParsedReply reply = Fetch(a_.SearchQueryBase + EncodeQuery("a\tb <c> \"d\""));
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(Contains(reply.body, "<c>"));
  // Binding to a member of the temporary Ranks keeps the whole object alive for the loop.
  for (const std::string& link : Rank(reply.body, a_).links) {
    EXPECT_EQ(link.find_first_of(" \t<>\""), std::string::npos) << link;
  }
}

struct InlinkCase {
  bool hub;
  const char* name;
  int status;
  const char* value;  // as the worker reads it
};

const InlinkCase kFirstInlinks[] = {
    {false, "squidoo", 200, "12345678"},
    {false, "hubpages", 200, "---"},
    {false, "squidoo-hubpages", 200, "1234"},
    {false, "squidoo_hubpages", 500, ""},
    {true, "squidoo", 200, "87"},
    {true, "hubpages", 200, "3456"},
    {true, "squidoo_hubpages", 0, ""},  // no status line at all
};

TEST_F(ReplicaTest, CountsInlinksOfTheFirstKeywordsPagesByHand) {
  for (const InlinkCase& c : kFirstInlinks) {
    const std::string page = (c.hub ? a_.HubPageBase : a_.LensPageBase) + c.name;
    ParsedReply reply = Fetch(a_.LinkExplorerQueryBase + EncodeQuery(page) + kExplorerSuffix);
    EXPECT_EQ(reply.status, c.status) << page;
    if (c.status == 0) {
      // Status 0 here means a head whose first line is empty; had ReadReply returned nothing,
      // Fetch itself would have failed the test.
      EXPECT_EQ(reply.status_line, "") << page;
    }
    if (c.status == 200) {
      EXPECT_EQ(InlinkValue(reply.body), c.value) << page;
    }
  }
  ParsedReply big =
      Fetch(a_.LinkExplorerQueryBase + EncodeQuery(a_.LensPageBase + "squidoo") + kExplorerSuffix);
  // InlinkValue strips the commas, so the grouping is checked on the page itself.
  EXPECT_TRUE(Contains(big.body, "</strong> of about <strong>12,345,678 ")) << big.body;
}

TEST_F(ReplicaTest, CountsInlinksOfOtherPagesByAFixedRule) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 100; ++i) {
    const std::string page =
        (i % 2 ? a_.HubPageBase : a_.LensPageBase) + "page" + std::to_string(i);
    addresses.push_back(a_.LinkExplorerQueryBase + EncodeQuery(page) + kExplorerSuffix);
  }
  std::vector<ParsedReply> replies = FetchAll(addresses);
  int failures = 0, none = 0, counts = 0, large = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].status == 500) {
      ++failures;
      continue;
    }
    ASSERT_EQ(replies[i].status, 200) << addresses[i];
    std::string value = InlinkValue(replies[i].body);
    if (value == "---") {
      ++none;
      continue;
    }
    ++counts;
    EXPECT_FALSE(value.empty()) << addresses[i];
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
    if (value.size() > 3) {
      ++large;
      std::string grouped = value;
      // Works from the right so that earlier positions stay valid: 12345678 gets a comma at 5,
      // then at 2, giving 12,345,678.
      for (int at = int(value.size()) - 3; at > 0; at -= 3) grouped.insert(std::size_t(at), ",");
      EXPECT_TRUE(Contains(replies[i].body, "<strong>" + grouped + " ")) << grouped;
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(none, 0);
  EXPECT_GT(counts, 50);
  EXPECT_GT(large, 0);
  // A page fetched again on its own must match the one given among the parallel requests.
  EXPECT_EQ(Fetch(addresses[7]).body, replies[7].body);
}

}  // namespace
}  // namespace marloway
