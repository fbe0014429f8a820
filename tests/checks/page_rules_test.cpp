#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "checks/fetch_failure.h"
#include "checks/google_thread.h"
#include "checks/work_thread.h"
#include "checks/worker_http.h"
#include "checks/yahoo_thread.h"

namespace marloway {
namespace {

struct AvailabilityCase {
  const char* page;
  bool available;
};

// Either marker is enough, but it must match byte for byte: other letter case, a single quote
// before ">" or an added space makes the name count as taken.
const AvailabilityCase kAvailability[] = {
    {"<p><a href=\"/claim\">Claim this lens</a></p>", true},
    {"<html><h1>Sorry that hub does not exist.</h1></html>", true},
    // The same test serves both sites.
    {"<h1>Sorry that hub does not exist.</h1> on a lens page", true},
    {"<H1>Sorry that hub does not exist.</H1>", false},
    {"<h1>sorry that hub does not exist.</h1>", false},
    {"<a href='/claim'>Claim this lens</a>", false},  // no double quote before ">"
    {"\" >Claim this lens</a>", false},
    {"\">Claim this lense</a>", false},
    {"\">claim this lens</a>", false},
    {"", false},
    {"<h1>An article</h1>", false},
};

TEST(PageRules, IsNameAvailableLooksForEitherMarkerExactly) {
  for (const AvailabilityCase& c : kAvailability) {
    EXPECT_EQ(IsNameAvailable(c.page), c.available) << c.page;
  }
}

struct FailureOutcomeCase {
  const char* what;
  // Held by value, so whatever decides the outcome must survive in the HttpError part of the
  // object.
  HttpError failure;
  AvailabilityOutcome outcome;
};

TEST(PageRules, AFailedFetchIsAFreeNameWhenItsStatusLineSays404) {
  const FailureOutcomeCase cases[] = {
      {"404 status", HttpError::OfStatus("HTTP/1.1 404 Not Found", 404),
       AvailabilityOutcome::kAvailable},
      {"500 whose reason says 404", HttpError::OfStatus("HTTP/1.1 500 Error 404 handler", 500),
       AvailabilityOutcome::kAvailable},
      {"a status line without a code, saying 404", HttpError::OfStatus("HTTP/1.1 x 404", 0),
       AvailabilityOutcome::kAvailable},
      {"a text holding 404 but no status line", HttpError("'x404' is not a valid integer value"),
       AvailabilityOutcome::kFailed},
      {"503 status", HttpError::OfStatus("HTTP/1.1 503 Service Unavailable", 503),
       AvailabilityOutcome::kFailed},
      {"read timeout", HttpError(FetchFailure::kReadTimeout), AvailabilityOutcome::kFailed},
      {"write timeout", HttpError(FetchFailure::kWriteTimeout), AvailabilityOutcome::kFailed},
      {"resolver failure", HttpError(FetchFailure::kSocketError, kHostNotFound),
       AvailabilityOutcome::kFailed},
      {"connection refused", HttpError(FetchFailure::kSocketError, ECONNREFUSED),
       AvailabilityOutcome::kFailed},
      // Known by its kind, even as a plain HttpError copy.
      {"cancelled by Stop", FetchCancelled(), AvailabilityOutcome::kAbandoned},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AvailabilityOutcomeOf(c.failure), c.outcome) << c.what << ": " << c.failure.what();
  }
}

struct RankCase {
  const char* what;
  // The ranks below are texts, since they can hold "---" or "Timeout" in place of a number.
  std::string page;
  const char* lens;
  const char* hub;
};

// Has the exact shape the ranking looks for: lower-case tag, unquoted address, one space, then
// "class=l>".
std::string Link(const std::string& address) { return "<a href=" + address + " class=l>"; }

// Puts the given number of unrelated result links first, so with 11 of them the link that follows
// is number 12.
std::string Links(int others, const std::string& then) {
  std::string page;
  for (int i = 0; i < others; ++i)
    page += Link("http://other" + std::to_string(i) + ".example/") + "x ";
  return page + then;
}

// Links of all sites are counted from 1 and the first hit for each domain wins: in the first row
// the hub is 2, the lens 3, and the second hub changes nothing. "---" means links were found but
// none for that domain; "Timeout" means no link had the expected shape. The tag is case-sensitive,
// the domain is not. A link that breaks the shape takes no number, so the hub after the tab row's
// first link is 1.
const RankCase kRanks[] = {
    {"other, hub, lens, hub",
     Link("http://a.example/") + " " + Link("http://hubpages.com/hub/x") + " " +
         Link("http://www.squidoo.com/x") + " " + Link("http://hubpages.com/hub/y"),
     "3", "2"},
    {"lens as the twelfth", Links(11, Link("http://www.squidoo.com/dog")), "12", "---"},
    {"only other sites", Link("http://a.example/") + Link("http://b.example/"), "---", "---"},
    {"no match at all", "<html>no results</html>", "Timeout", "Timeout"},
    {"empty page", "", "Timeout", "Timeout"},
    {"capital tag", "<A HREF=http://www.squidoo.com/x CLASS=l>", "Timeout", "Timeout"},
    {"two spaces before class", "<a href=http://www.squidoo.com/x  class=l>", "Timeout", "Timeout"},
    {"domain in capitals counts", Link("http://WWW.SQUIDOO.COM/x"), "1", "---"},
    {"one link gives both", Link("http://hubpages.com/?r=squidoo.com"), "1", "1"},
    {"tab ends the address",
     "<a href=http://www.squidoo.com/x\tclass=l> " + Link("http://hubpages.com/h"), "---", "1"},
    // Non-overlapping: the next search starts after the previous match.
    {"adjacent matches", Link("http://a.example/") + Link("http://www.squidoo.com/"), "2", "---"},
};

TEST(PageRules, RankResultPageNumbersTheResultLinks) {
  for (const RankCase& c : kRanks) {
    const SearchRanks ranks = RankResultPage(c.page, "squidoo.com", "hubpages.com");
    EXPECT_EQ(ranks.lens, c.lens) << c.what;
    EXPECT_EQ(ranks.hub, c.hub) << c.what;
  }
}

struct CountCase {
  // A std::string, because one row contains a zero byte; that row passes its length, 33, since a
  // plain C string would end at the zero.
  std::string page;
  std::string value;
};

// The value runs from the marker to the next whitespace with commas dropped, so "12,345,678 pages"
// gives "12345678" while markup touching the number stays in. The "No inlinks found" heading wins
// over a count and gives "---". With neither marker, or a space right after the count marker, the
// value is empty.
const CountCase kCounts[] = {
    {"Results 1 - 10</strong> of about <strong>12,345,678 pages", "12345678"},
    {"</strong> of about <strong>1,234</strong> links", "1234</strong>"},
    {"</strong> of about <strong>77", "77"},
    {"x</strong> of about <strong>5\tmore</strong> of about <strong>9 ", "5"},
    {"<h2>No inlinks found</h2></strong> of about <strong>5 ", "---"},
    {"<h2>no inlinks found</h2>", ""},
    {"</STRONG> of about <STRONG>5 ", ""},
    {"</strong> of about <strong> 5", ""},
    {"nothing here", ""},
    {"", ""},
    // A zero byte is no whitespace: the count runs on through it.
    {std::string("</strong> of about <strong>1,2\x00"
                 "3 ",
                 33),
     std::string("12\x00"
                 "3",
                 4)},
};

TEST(PageRules, InlinkCountTakesTheRunAfterTheFirstMarker) {
  for (const CountCase& c : kCounts) {
    EXPECT_EQ(InlinkCountOf(c.page), c.value) << c.page;
  }
}

// Blank means empty or only whitespace. Other messages come back untrimmed, with outer spaces and
// inner line breaks kept.
TEST(PageRules, FailureValueIsTheMessageUnlessBlank) {
  EXPECT_EQ(FailureValue(""), "Error");
  EXPECT_EQ(FailureValue(" \t\r\n"), "Error");
  EXPECT_EQ(FailureValue("Read Timeout"), "Read Timeout");
  EXPECT_EQ(FailureValue("Socket Error # 111\r\nConnection refused."),
            "Socket Error # 111\r\nConnection refused.");
  EXPECT_EQ(FailureValue(" HTTP/1.1 500 Oops "), " HTTP/1.1 500 Oops ");
}

}  // namespace
}  // namespace marloway
