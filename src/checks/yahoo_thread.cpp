/*
 * Takes page addresses from the run's queue one at a time, asks the link explorer about each and
 * writes the answer into the table rows that bear the page's name. ThreadBody holds the loop and
 * paces it by LastQueryTime, which LookUp sets after its requests; LookUp turns the fetched page
 * into a value through InlinkCountOf. An HttpError becomes cell text instead of ending the thread.
 */
#include "checks/yahoo_thread.h"

#include "checks/page_pattern.h"
#include "checks/query_encoder.h"
#include "checks/run_pacing.h"
#include "tables/ascii.h"
#include "tables/thread_name.h"

namespace marloway {

namespace {

constexpr std::string_view kNoInlinks = "<h2>No inlinks found</h2>";
constexpr std::string_view kCountMarker = "</strong> of about <strong>";
constexpr std::string_view kExplorerSuffix = "&bwm=i&bwms=p&bwmf=u&fr=sexp-rd&fr2=seo-rd-se";

std::string RemoveFirstIgnoringCase(std::string text, std::string_view part) {
  const std::size_t at = FindIgnoringAsciiCase(text, part);
  if (at != std::string::npos && !part.empty()) text.erase(at, part.size());
  return text;
}

}  // namespace

std::string InlinkCountOf(std::string_view page) {
  // Tested first, so a page with this heading gives "---" even if it also holds a count.
  if (page.find(kNoInlinks) != std::string_view::npos) return "---";
  static const RE2 countPattern("</strong> of about <strong>[^\\s]+", PagePatternOptions());
  re2::StringPiece match;
  if (!countPattern.Match(re2::StringPiece(page.data(), page.size()), 0, page.size(),
                          RE2::UNANCHORED, &match, 1)) {
    return "";
  }
  // The match includes the marker, which is cut off first: a marker followed by "1,234" and a
  // space ends as "1234".
  std::string value =
      RemoveFirstIgnoringCase(std::string(match.data(), match.size()), kCountMarker);
  std::erase(value, ',');
  return value;
}

std::string FailureValue(const std::string& message) {
  return IsBlankOrControlText(message) ? "Error" : message;
}

std::string TYahooThread::LookUp(WorkerHttp& http, const std::string& address) {
  const std::string request = context_->Addresses().LinkExplorerQueryBase + EncodeQuery(address) +
                              std::string(kExplorerSuffix);
  std::string value;
  try {
    value = InlinkCountOf(http.FetchPage(request));
  } catch (const HttpError&) {
    // The same request is tried once more; only the second failure's text becomes the value.
    try {
      value = InlinkCountOf(http.FetchPage(request));
    } catch (const HttpError& second) {
      value = FailureValue(second.what());
    }
  }
  // Set after failures too, so the pause runs from the end of the last attempt.
  LastQueryTime = context_->Seams().systemSeconds();
  return value;
}

void TYahooThread::ThreadBody() {
  NameThisThread("links");
  RunContext& context = *context_;
  std::unique_ptr<WorkerHttp> http = context.CreateHttp();
  LastQueryTime = 0;
  const SiteAddresses& addresses = context.Addresses();
  SiteTables& tables = context.Tables();
  const auto look = kLinkLook;

  for (;;) {
    if (!context.Run().CheckPoint()) return;
    const std::int64_t now = context.Seams().systemSeconds();
    // Drawn anew at each look, so the pause ends at the first look whose draw does not exceed the
    // seconds elapsed.
    const int threshold = kLinkPauseShortestSeconds + context.RandomBelow(kLinkPauseSpreadSeconds);
    if (now - LastQueryTime < threshold) {
      if (!context.Run().Wait(look)) return;
      continue;
    }
    std::optional<std::string> address = context.Queue().TakeFirst();
    if (!address) {
      if (!context.Run().Wait(look)) return;
      continue;
    }

    // With the control off, no request is made and LastQueryTime stays as it was, so such
    // addresses add no pause.
    const std::string value = context.Controls().LinkPopularity() ? LookUp(*http, *address) : "---";

    const SiteKind site = address->find(addresses.HubDomainMark) != std::string::npos
                              ? SiteKind::kHub
                              : SiteKind::kLens;
    const std::string name = RemoveFirstIgnoringCase(
        RemoveFirstIgnoringCase(*address, addresses.HubPageBase), addresses.LensPageBase);
    // If the run was stopped during the lookup, the value is dropped and neither progress nor
    // tally moves.
    const bool running = context.Run().UnlessStopped([&] {
      tables.ForEachRowNamed(site, name, context.Data().TableRowCount, [&](int row) {
        tables.SetResultCell(site, kPopularityColumn, row, value);
      });
    });
    if (!running) return;
    context.StepProgress(1);
    context.Tally().linksAnswered.fetch_add(1);
  }
}

}  // namespace marloway
