/*
 * Answers HTTP requests for four imitated web services from fixed tables and hashes, keeping no
 * state between requests. The Replica constructor creates the servers, settles the ports, fills
 * addresses_ and only then starts them. A request reaches Replica::Answer, which hands it to the
 * answer function of its service; that function takes the name, query or address out of it, has
 * the outcome decided by table first and hash second, and builds the page. The handlers share
 * addresses_, which is not written once they run. The base addresses set in the constructor and
 * the prefixes tested in the answer functions must change together.
 */
#include "replica/replica.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace marloway {
namespace {

using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;
using std::chrono::milliseconds;

// Only A to Z change, whatever the locale; bytes from 0x80 up pass through. The table lookups and
// hashes below work on this form, so "Squidoo" and "squidoo" get the same outcome.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// FNV-1a with a final mix, so that neighbouring names spread over all bits.
// Kept local and fixed: the answers must not change between builds.
std::uint64_t Hash(std::string_view salt, std::string_view text) {
  // The multiplications rely on unsigned arithmetic wrapping at 64 bits. Changing a constant or a
  // shift here deals new outcomes to all names, queries and addresses that have no table row.
  std::uint64_t h = 14695981039346656037ull;
  auto feed = [&h](std::string_view part) {
    for (char c : part) {
      // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and the
      // same name would hash differently from platform to platform.
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  feed(salt);
  // A zero byte parts salt from text, so that "ab" with "c" and "a" with "bc" feed different
  // bytes. The length is given because a string_view made from "\0" alone would be empty.
  feed(std::string_view("\0", 1));
  feed(text);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Apostrophes stay as they are, so the result fits element text and double-quoted attributes, not
// single-quoted ones.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A name or keyword made fit for an address inside a page: no whitespace or
// markup characters, which would end the address early.
std::string AddressPart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // '%' is not in the list, so a name that already carries an escape, such as "a%20b", keeps it
    // instead of becoming "a%2520b". Bytes from 0x80 up also pass unchanged.
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'' || c == '&') {
      out += '%';
      // High half first, then the low one: a space is 0x20, which gives the digits 2 and 0 and so
      // "%20".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces each space by itself, so two in a row give two separators. "squidoo hubpages" becomes
// "squidoohubpages" with an empty separator and "squidoo-hubpages" with "-", both of which have
// rows in the name tables.
std::string SpacesTo(std::string_view keyword, std::string_view with) {
  std::string out;
  for (char c : keyword) {
    if (c == ' ') {
      out += with;
    } else {
      out += c;
    }
  }
  return out;
}

std::string WithCommas(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three: 12345678 has eight
    // digits, so commas come before index 2 (six left) and index 5 (three left), giving
    // 12,345,678. The test for i > 0 stops 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Escapes the title but inserts the body as it stands, so callers pass the title plain and escape
// any request text they put into the body.
std::string Document(std::string_view title, std::string_view body) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=utf-8>\n<title>" + Escape(title) +
         "</title>\n</head>\n<body>\n" + std::string(body) + "</body>\n</html>\n";
}

// ---- Lens and hub sites ----------------------------------------------------

enum class NameState { kTaken, kFree, kMissing, kFailing };

struct NameAnswer {
  NameState state;
  int delayMs;
};

// The name must be in lower case: DecideName compares it with the lowered request name, so a row
// with a capital would never match.
struct NameRule {
  std::string_view name;
  NameAnswer answer;
};

// The names of the window's first keywords, chosen so that a first run shows
// every outcome on each site.
constexpr std::array<NameRule, 5> kLensNames = {{
    {"squidoo", {NameState::kTaken, 0}},
    {"hubpages", {NameState::kTaken, 0}},
    {"squidoohubpages", {NameState::kFree, 0}},
    {"squidoo-hubpages", {NameState::kTaken, 400}},
    {"squidoo_hubpages", {NameState::kFailing, 0}},
}};

// "squidoo-hubpages" is the row that brings out the 404 form of the free page; the lens table has
// no such row.
constexpr std::array<NameRule, 5> kHubNames = {{
    {"squidoo", {NameState::kTaken, 0}},
    {"hubpages", {NameState::kTaken, 300}},
    {"squidoohubpages", {NameState::kFree, 0}},
    {"squidoo-hubpages", {NameState::kMissing, 0}},
    {"squidoo_hubpages", {NameState::kTaken, 0}},
}};

// A listed name takes its row. Others go by r = h % 100: 0 to 3 fail, 4 to 7 are taken but slow, 8
// to 49 taken, 50 to 53 free but slow, 54 to 99 free. The tests build on each other, so their
// order matters. The salt differs per site, so a name can be free on one and taken on the other.
template <std::size_t N>
NameAnswer DecideName(const std::array<NameRule, N>& table, std::string_view salt,
                      std::string_view name) {
  const std::string key = Lower(name);
  for (const NameRule& rule : table) {
    if (rule.name == key) return rule.answer;
  }
  const std::uint64_t h = Hash(salt, key);
  const int r = int(h % 100);
  // 250 to 499 ms, used only by the two slow ranges.
  const int slow = 250 + int((h >> 8) % 250);
  if (r < 4) return {NameState::kFailing, 0};
  if (r < 8) return {NameState::kTaken, slow};
  if (r < 50) return {NameState::kTaken, 0};
  if (r < 54) return {NameState::kFree, slow};
  // Part of the free hub names come with a 404, as a missing page would.
  if (salt == "hub" && (h >> 16) % 2 == 0) return {NameState::kMissing, 0};
  return {NameState::kFree, 0};
}

Reply Delayed(Reply reply, int delayMs) {
  reply.delay = milliseconds(delayMs);
  return reply;
}

// The hash picks only the trimmings: opening, writer number and fans. Callers hash the lowered
// name, so these stay the same in any spelling of its case, while the heading shows the name as it
// was requested.
std::string ArticleBody(std::string_view site, std::string_view name, std::uint64_t h) {
  static constexpr std::array<std::string_view, 6> kOpenings = {
      "Everything I have learned about",
      "A beginner's guide to",
      "Ten things nobody tells you about",
      "My favourite resources on",
      "The complete story of",
      "Notes and pictures about",
  };
  std::string title = std::string(kOpenings[h % kOpenings.size()]) + " " + std::string(name);
  std::string body = "<div id=header><a href=\"/\">" + std::string(site) + "</a></div>\n";
  body += "<h1>" + Escape(title) + "</h1>\n";
  body += "<p class=byline>by writer" + std::to_string(h % 997) + ", " +
          std::to_string(1 + (h >> 12) % 400) + " fans</p>\n";
  body += "<p>Welcome to this page about " + Escape(name) +
          ". It collects tips, links and a few stories from readers.</p>\n";
  body +=
      "<ul>\n<li>Getting started</li>\n<li>Common mistakes</li>\n<li>Further reading</li>\n</ul>\n";
  body += "<p class=footer>Like this page? Share it with a friend.</p>\n";
  return Document(title, body);
}

Reply LensAnswer(const SiteAddresses& a, const Request& request) {
  const std::string origin = request.OriginForm();
  constexpr std::string_view kClaim = "/lensmaster/claim_lens/";
  // With position 0, rfind can match only at the start, which makes this a prefix test. It has to
  // come before the name is taken, or "lensmaster/claim_lens/x" would be looked up as a lens name.
  if (origin.rfind(kClaim, 0) == 0) {
    std::string name = origin.substr(kClaim.size());
    return Reply::Page(
        Document("Claim a lens", "<h1>Claim the lens " + Escape(name) +
                                     "</h1>\n<p>This is the replica's stand-in for the claim form; "
                                     "nothing is claimed.</p>\n<p><a href=\"/\">Back</a></p>\n"));
  }
  // Drops the leading slash. The origin form must hold at least one character, as substr(1) throws
  // std::out_of_range on an empty string.
  const std::string name = origin.substr(1);
  if (name.empty()) {
    return Reply::Page(
        Document("Lenses", "<h1>Lenses</h1>\n<p>Pick a topic and build a lens.</p>\n"));
  }
  const NameAnswer answer = DecideName(kLensNames, "lens", name);
  switch (answer.state) {
    case NameState::kFailing: return Delayed(Reply::Status(500), answer.delayMs);
    // DecideName yields kMissing for hubs only, so here the case just keeps the switch complete.
    case NameState::kFree:
    case NameState::kMissing:
      return Delayed(
          Reply::Page(Document("Lens not found",
                               "<h1>Nobody has made the lens " + Escape(name) + " yet</h1>\n" +
                                   "<p>This lens name is free. You can be the first.</p>\n"
                                   "<p><a class=\"claim\" href=\"" +
                                   Escape(a.LensClaimBase + AddressPart(name)) +
                                   "\">Claim this lens</a></p>\n")),
          answer.delayMs);
    case NameState::kTaken: break;
  }
  return Delayed(Reply::Page(ArticleBody("Lenses", name, Hash("lens page", Lower(name)))),
                 answer.delayMs);
}

Reply HubAnswer(const SiteAddresses& a, const Request& request) {
  const std::string origin = request.OriginForm();
  constexpr std::string_view kHub = "/hub/";
  constexpr std::string_view kCreate = "/hubtool/create/name/";
  if (origin.rfind(kCreate, 0) == 0) {
    // The name travels in the title parameter, not in the path. Without one the heading simply has
    // no name.
    std::string title = DecodeQueryComponent(QueryParameter(request.Query(), "title").value_or(""));
    return Reply::Page(
        Document("Create a hub", "<h1>Create the hub " + Escape(title) +
                                     "</h1>\n<p>This is the replica's stand-in for the editor; "
                                     "nothing is created.</p>\n"));
  }
  // A bare "/hub/" names no hub and gets the front page, like any path outside it.
  if (origin.rfind(kHub, 0) != 0 || origin.size() == kHub.size()) {
    return Reply::Page(Document("Hubs", "<h1>Hubs</h1>\n<p>Read, write, earn.</p>\n"));
  }
  const std::string name = origin.substr(kHub.size());
  const NameAnswer answer = DecideName(kHubNames, "hub", name);
  // Shared by both free states: kFree sends it as an ordinary page, kMissing with status 404.
  // AddressPart runs before Escape; the other way round it would turn the '&' of an entity into
  // "%26".
  const std::string missing = Document(
      "Hub not found", "<h1>Sorry that hub does not exist.</h1>\n<p>But you can <a href=\"" +
                           Escape(a.HubCreateBase + AddressPart(name)) + "\">create it</a>.</p>\n");
  switch (answer.state) {
    case NameState::kFailing: return Delayed(Reply::Status(500), answer.delayMs);
    case NameState::kFree: return Delayed(Reply::Page(missing), answer.delayMs);
    case NameState::kMissing: return Delayed(Reply::Status(404, missing), answer.delayMs);
    case NameState::kTaken: break;
  }
  return Delayed(Reply::Page(ArticleBody("Hubs", name, Hash("hub page", Lower(name)))),
                 answer.delayMs);
}

// ---- Web search ------------------------------------------------------------

struct SearchPlan {
  // The rows of kSearches fill these fields by position, so their order must not change: {false,
  // false, 200, 11, 4, 2} means 200 ms of delay, eleven links, the lens fourth and the hub second.
  bool unavailable = false;
  bool noResults = false;
  int delayMs = 0;
  int links = 10;
  int lensAt = 0;  // 1-based position of the lens link, 0 for none
  int hubAt = 0;
};

struct SearchRule {
  std::string_view query;  // decoded, lower case, quotes included
  SearchPlan plan;
};

// Quoted and unquoted forms are separate queries: "squidoo hubpages" is refused in quotes and gets
// eleven links without them.
constexpr std::array<SearchRule, 6> kSearches = {{
    {"\"squidoo\"", {false, false, 0, 10, 1, 3}},
    {"squidoo", {false, false, 0, 10, 1, 3}},
    {"\"hubpages\"", {false, false, 0, 10, 0, 2}},
    {"hubpages", {false, false, 0, 10, 0, 2}},
    {"\"squidoo hubpages\"", {true, false, 0, 0, 0, 0}},
    {"squidoo hubpages", {false, false, 200, 11, 4, 2}},
}};

// Of the remainders 0 to 99, 0 to 2 are refused, 3 to 7 find nothing, 8 to 13 get results after
// 300 to 599 ms, and the rest get them at once. The two early returns leave the other fields at
// their defaults.
SearchPlan PlanSearch(std::string_view query) {
  const std::string key = Lower(query);
  for (const SearchRule& rule : kSearches) {
    if (rule.query == key) return rule.plan;
  }
  const std::uint64_t h = Hash("search", key);
  const int r = int(h % 100);
  SearchPlan plan;
  if (r < 3) {
    plan.unavailable = true;
    return plan;
  }
  if (r < 8) {
    plan.noResults = true;
    return plan;
  }
  if (r < 14) plan.delayMs = 300 + int((h >> 40) % 300);
  plan.links = 8 + int((h >> 8) % 5);
  // Positions past the last link mean the site is not among the results.
  plan.lensAt = 1 + int((h >> 16) % std::uint64_t(plan.links + 3));
  plan.hubAt = 1 + int((h >> 24) % std::uint64_t(plan.links + 3));
  // With ten links the positions drawn run from 1 to 13, and 11, 12 and 13 become 0.
  if (plan.lensAt > plan.links) plan.lensAt = 0;
  if (plan.hubAt > plan.links) plan.hubAt = 0;
  // Moves the hub one place on, wrapping at the end: with ten links, 4 becomes 5 and 10 becomes 1.
  // Without this the hub link would be lost, since SearchAnswer tests the lens position first. The
  // test for 0 keeps two absent sites absent.
  if (plan.hubAt != 0 && plan.hubAt == plan.lensAt) plan.hubAt = plan.hubAt % plan.links + 1;
  return plan;
}

// The href has no quotes around it, so a blank or '>' in the address would cut it short; callers
// pass the variable part through AddressPart first. Title and snippet are escaped here and come in
// plain.
std::string ResultEntry(std::string_view address, std::string_view title,
                        std::string_view snippet) {
  return "<li class=g><h3 class=r><a href=" + std::string(address) + " class=l>" + Escape(title) +
         "</a></h3><div class=s>" + Escape(snippet) + "<br><cite>" + std::string(address) +
         "</cite></div></li>\n";
}

Reply SearchAnswer(const SiteAddresses& a, const Request& request) {
  const std::string path = request.Path();
  if (path.rfind("/marloway/", 0) == 0) {
    const bool update = path == "/marloway/update";
    return Reply::Page(Document(
        "Marloway", update ? "<h1>Marloway</h1>\n<p>You have the latest version.</p>\n"
                           : "<h1>Marloway</h1>\n<p>Keyword research for lens and hub writers."
                             "</p>\n"));
  }
  if (path != "/search") {
    return Reply::Page(Document("Search", "<form action=/search><input name=q></form>\n"));
  }
  const std::string query = DecodeQueryComponent(QueryParameter(request.Query(), "q").value_or(""));
  std::string keyword = query;
  // The length test keeps a lone quote from counting as both the first and the last. Only the
  // keyword loses its quotes; the plan and the texts that repeat the search use the full query.
  if (keyword.size() >= 2 && keyword.front() == '"' && keyword.back() == '"') {
    keyword = keyword.substr(1, keyword.size() - 2);
  }
  const SearchPlan plan = PlanSearch(query);
  if (plan.unavailable) {
    return Reply::Status(503,
                         Document("Sorry",
                                  "<h1>We're sorry...</h1>\n<p>... but your query looks similar to "
                                  "automated requests. Please try again later.</p>\n"));
  }

  std::string body = "<form action=/search><input name=q value=\"" + Escape(query) + "\"></form>\n";
  if (plan.noResults) {
    body += "<p>Your search - <b>" + Escape(query) + "</b> - did not match any documents.</p>\n";
    return Delayed(Reply::Page(Document(query + " - Search", body)), plan.delayMs);
  }

  // Sets the claimed total, 1,000 to 900,999, which has no bearing on how many links are listed.
  const std::uint64_t h = Hash("results", Lower(query));
  const std::string dashed = AddressPart(Lower(SpacesTo(keyword, "-")));
  // The sponsored links go to the sites as well, but their class keeps them
  // out of the result links.
  body += "<div id=tads><h2>Sponsored Links</h2>\n<a href=" + a.LensPageBase +
          AddressPart(SpacesTo(keyword, "")) + " class=ad>" + Escape(keyword) +
          " lenses</a>\n</div>\n";
  body += "<p id=resultStats>Results <b>1</b> - <b>" + std::to_string(plan.links) +
          "</b> of about <b>" + WithCommas(1000 + h % 900000) + "</b> for <b>" + Escape(query) +
          "</b></p>\n<ol>\n";

  static constexpr std::array<std::string_view, 12> kHosts = {
      "www.petfacts", "howto.wiki",   "reviews.daily",   "blog.garden",
      "news.town",    "shop.corner",  "forum.hobby",     "guide.compass",
      "www.encyclo",  "photos.album", "recipes.kitchen", "travel.notes",
  };
  for (int i = 1; i <= plan.links; ++i) {
    // Counting starts at 1, so a position of 0 never matches and that site is left out.
    if (i == plan.lensAt) {
      body += ResultEntry(a.LensPageBase + AddressPart(SpacesTo(keyword, "")),
                          keyword + " - a lens", "A lens full of " + keyword + " tips.");
    } else if (i == plan.hubAt) {
      body += ResultEntry(a.HubPageBase + AddressPart(SpacesTo(keyword, "-")), keyword + " - a hub",
                          "Read this hub about " + keyword + ".");
    } else {
      // The place number serves as salt, so each place picks its host independently and a host can
      // come up more than once.
      std::string_view host = kHosts[Hash(std::to_string(i), Lower(query)) % kHosts.size()];
      // For "squidoo", place 3 ends in "/squidoo.html" and place 4 in "/squidoo/page4". The
      // .example ending is reserved, so these links lead to no real site.
      std::string address = "http://" + std::string(host) + ".example/" + dashed +
                            (i % 2 ? ".html" : "/page" + std::to_string(i));
      body += ResultEntry(address, keyword + " | " + std::string(host),
                          "All about " + keyword + " and more.");
    }
  }
  body += "</ol>\n<p><a href=/search?q=next class=nav>Next</a></p>\n";
  return Delayed(Reply::Page(Document(query + " - Search", body)), plan.delayMs);
}

// ---- Link explorer ---------------------------------------------------------

enum class InlinkState { kCount, kNone, kFailing, kGarbled };

struct InlinkAnswer {
  InlinkState state;
  std::uint64_t count;
  int delayMs;
};

struct InlinkRule {
  WebService site;
  std::string_view name;
  InlinkAnswer answer;
};

constexpr std::array<InlinkRule, 7> kInlinks = {{
    {WebService::kLens, "squidoo", {InlinkState::kCount, 12345678, 0}},
    {WebService::kLens, "hubpages", {InlinkState::kNone, 0, 0}},
    {WebService::kLens, "squidoo-hubpages", {InlinkState::kCount, 1234, 300}},
    {WebService::kLens, "squidoo_hubpages", {InlinkState::kFailing, 0, 0}},
    {WebService::kHub, "squidoo", {InlinkState::kCount, 87, 0}},
    {WebService::kHub, "hubpages", {InlinkState::kCount, 3456, 0}},
    {WebService::kHub, "squidoo_hubpages", {InlinkState::kGarbled, 0, 0}},
}};

// Splits the address into site and name by the base it starts with. An address of neither site
// keeps kSearch, which has no row in kInlinks, and is hashed whole.
InlinkAnswer DecideInlinks(const SiteAddresses& a, std::string_view address) {
  WebService site = WebService::kSearch;  // neither site
  std::string_view name;
  if (StartsWithIgnoringCase(address, a.HubPageBase)) {
    site = WebService::kHub;
    name = address.substr(a.HubPageBase.size());
  } else if (StartsWithIgnoringCase(address, a.LensPageBase)) {
    site = WebService::kLens;
    name = address.substr(a.LensPageBase.size());
  }
  const std::string key = Lower(name);
  for (const InlinkRule& rule : kInlinks) {
    if (rule.site == site && rule.name == key) return rule.answer;
  }
  // By name, not by address: the ports, and so the addresses, change from
  // run to run, the answers must not.
  const std::uint64_t h = site == WebService::kSearch ? Hash("explorer other", Lower(address))
                                                      : Hash(WebServiceName(site), key);
  // DecideName hashes with the same "lens" and "hub" salts, so an unlisted name gets the same r in
  // both: below 4, its page and its inlink query both fail. Here 4 to 21 mean no inlinks, 22 to 27
  // a slow count and the rest a prompt one.
  const int r = int(h % 100);
  if (r < 4) return {InlinkState::kFailing, 0, 0};
  if (r < 22) return {InlinkState::kNone, 0, 0};
  const int delay = r < 28 ? 250 + int((h >> 40) % 250) : 0;
  std::uint64_t limit = 1;
  // Draws the size first, from 10 to 10,000,000, so that small counts turn up as well as large
  // ones. Three digits give a limit of 1000 and a count from 1 to 1000.
  for (int digits = 1 + int((h >> 8) % 7); digits > 0; --digits) limit *= 10;
  return {InlinkState::kCount, 1 + (h >> 16) % limit, delay};
}

Reply ExplorerAnswer(const SiteAddresses& a, const Request& request) {
  if (request.Path() != "/search") {
    return Reply::Page(Document("Site Explorer", "<form action=/search><input name=p></form>\n"));
  }
  const std::string address =
      DecodeQueryComponent(QueryParameter(request.Query(), "p").value_or(""));
  const InlinkAnswer answer = DecideInlinks(a, address);
  std::string body = "<div id=hd>Site Explorer</div>\n<form action=/search><input name=p value=\"" +
                     Escape(address) + "\"></form>\n<h1>Inlinks</h1>\n";
  switch (answer.state) {
    case InlinkState::kFailing: return Delayed(Reply::Status(500), answer.delayMs);
    case InlinkState::kGarbled:
      // A reply without a status line: the worker shows "Error" for it.
      return Delayed(Reply::Raw("\r\n\r\n"), answer.delayMs);
    case InlinkState::kNone:
      body += "<h2>No inlinks found</h2>\n<p>We could not find pages linking to <strong>" +
              Escape(address) + "</strong>.</p>\n";
      break;
    case InlinkState::kCount: {
      // A blank follows the count, as the worker takes everything up to the
      // next whitespace.
      const std::uint64_t shown = answer.count < 50 ? answer.count : 50;
      body += "<p class=ss>Results <strong>1</strong> - <strong>" + std::to_string(shown) +
              "</strong> of about <strong>" + WithCommas(answer.count) + " </strong>for <strong>" +
              Escape(address) + "</strong></p>\n<ol>\n";
      // The line above may speak of up to 50 results, but at most five are listed: a count of 87
      // reads "1 - 50 of about 87" over five links, a count of 3 lists three.
      for (std::uint64_t i = 1; i <= shown && i <= 5; ++i) {
        body += "<li><a href=\"http://linker" + std::to_string(i) + ".example/\">linker" +
                std::to_string(i) + ".example</a></li>\n";
      }
      body += "</ol>\n";
      break;
    }
  }
  return Delayed(Reply::Page(Document("Site Explorer - Inlinks", body)), answer.delayMs);
}

}  // namespace

// Testing for a prefix is enough, because the colon before the port pins its start: 4123 and 14123
// do not overlap. Equal ports do.
bool PortMarksOverlap(std::uint16_t a, std::uint16_t b) {
  const std::string x = std::to_string(a);
  const std::string y = std::to_string(b);
  return x.rfind(y, 0) == 0 || y.rfind(x, 0) == 0;
}

Replica::Replica() {
  // The handler keeps a pointer to this object, which therefore has to stay in place as long as
  // the servers run.
  auto serve = [this](WebService service) {
    return std::make_unique<LoopbackHttpServer>(
        [this, service](const Request& request) { return Answer(service, request); });
  };
  lens_ = serve(WebService::kLens);
  // Only the hub server is replaced on a clash; the lens port stays. The new server is created
  // while the previous one still exists, as the assignment destroys the old one last. After 21
  // clashing tries the constructor throws, and the servers made so far are released by their
  // unique_ptr members.
  for (int attempt = 0;; ++attempt) {
    hub_ = serve(WebService::kHub);
    if (!PortMarksOverlap(lens_->Port(), hub_->Port())) break;
    if (attempt == 20) {
      throw std::system_error(std::make_error_code(std::errc::address_in_use),
                              "no distinct loopback ports");
    }
  }
  search_ = serve(WebService::kSearch);
  explorer_ = serve(WebService::kExplorer);

  const std::string lens = lens_->Origin();
  const std::string hub = hub_->Origin();
  // Workers append a name or query straight to these bases, so each must end exactly where the
  // answer function starts reading: "/" for substr(1) in LensAnswer, "/hub/" for kHub, "?title=",
  // "?q=" and "?p=" for the parameters looked up.
  addresses_.LensPageBase = lens + "/";
  addresses_.LensClaimBase = lens + "/lensmaster/claim_lens/";
  addresses_.LensDomainMark = lens_->HostPort();
  addresses_.HubPageBase = hub + "/hub/";
  addresses_.HubCreateBase = hub + "/hubtool/create/name/?title=";
  addresses_.HubDomainMark = hub_->HostPort();
  addresses_.SearchQueryBase = search_->Origin() + "/search?q=";
  addresses_.LinkExplorerQueryBase = explorer_->Origin() + "/search?p=";
  addresses_.MakerSiteAddress = search_->Origin() + "/marloway/";
  addresses_.ProductSiteAddress = search_->Origin() + "/marloway/update";

  // Only now: the handlers read addresses_.
  lens_->Start();
  hub_->Start();
  search_->Start();
  explorer_->Start();
}

// Stopping comes before the members go: addresses_ is declared last and so destroyed first, while
// the handlers read it.
Replica::~Replica() { Stop(); }

// Runs again from the destructor after an explicit call, so the servers must accept being stopped
// twice. No null checks are needed, as a finished constructor has set all four.
void Replica::Stop() {
  lens_->Stop();
  hub_->Stop();
  search_->Stop();
  explorer_->Stop();
}

// Runs on behalf of the servers and takes no lock; it only reads addresses_, which was complete
// before the first Start.
LoopbackHttpServer::Reply Replica::Answer(WebService service, const Request& request) const {
  switch (service) {
    case WebService::kLens: return LensAnswer(addresses_, request);
    case WebService::kHub: return HubAnswer(addresses_, request);
    case WebService::kSearch: return SearchAnswer(addresses_, request);
    case WebService::kExplorer: return ExplorerAnswer(addresses_, request);
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn when
  // a new service is not handled above.
  return Reply::Status(500);
}

}  // namespace marloway
