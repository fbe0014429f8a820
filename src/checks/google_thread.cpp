/*
 * Looks up keyword lines on a search result page and writes each selected site's rank into the
 * table rows named after the keyword. ThreadBody takes the lines in order: unless checks are off,
 * it fetches a page and lets RankResultPage number its links, then it writes the ranks and pauses.
 * Tables, progress and the done flag are shared through the RunContext, so rows are written inside
 * UnlessStopped and steps follow after it. A stop ends the loop at the next check, write or pause.
 */
#include "checks/google_thread.h"

#include "checks/page_names.h"
#include "checks/page_pattern.h"
#include "checks/query_encoder.h"
#include "checks/run_pacing.h"
#include "tables/ascii.h"
#include "tables/thread_name.h"

namespace marloway {

// Both marks must come in lower case, since they are sought in a lowered copy of each link. For
// links to another site, hub, lens and hub again, the result is lens "3" and hub "2".
SearchRanks RankResultPage(std::string_view page, std::string_view lensMark,
                           std::string_view hubMark) {
  static const RE2 resultLink("<a href=[^\\s]+ class=l>", PagePatternOptions());
  SearchRanks ranks{"---", "---"};
  bool lensFound = false;
  bool hubFound = false;
  int number = 0;
  re2::StringPiece input(page.data(), page.size());
  re2::StringPiece match;
  std::size_t from = 0;
  while (from <= page.size() &&
         resultLink.Match(input, from, page.size(), RE2::UNANCHORED, &match, 1)) {
    ++number;
    const std::string lowered = LowerAsciiLetters(std::string_view(match.data(), match.size()));
    if (!lensFound && lowered.find(lensMark) != std::string::npos) {
      ranks.lens = std::to_string(number);
      lensFound = true;
    }
    if (!hubFound && lowered.find(hubMark) != std::string::npos) {
      ranks.hub = std::to_string(number);
      hubFound = true;
    }
    // `match` views the page itself, so the pointer difference is its offset: a 40-byte link at
    // 100 sets `from` to 140, and no link is numbered twice.
    from = static_cast<std::size_t>(match.data() - page.data()) + match.size();
  }
  // A page with links but neither mark keeps "---" instead.
  if (number == 0) return {"Timeout", "Timeout"};
  return ranks;
}

void TGoogleThread::ThreadBody() {
  NameThisThread("search");
  RunContext& context = *context_;
  const bool sites[] = {context.Tables().IsSiteSelected(SiteKind::kLens),
                        context.Tables().IsSiteSelected(SiteKind::kHub)};
  std::unique_ptr<WorkerHttp> http = context.CreateHttp();
  const bool withQuotes = context.Controls().WithQuotes();
  std::vector<std::string> keywords = context.Controls().KeywordLines();
  if (keywords.size() > static_cast<std::size_t>(std::max(context.Data().KeywordCount, 0))) {
    keywords.resize(static_cast<std::size_t>(context.Data().KeywordCount));
  }
  context.SeedRandom();
  const SiteAddresses& addresses = context.Addresses();
  SiteTables& tables = context.Tables();
  const int rowCount = context.Data().TableRowCount;
  // The loop sets this flag at its last keyword, which an empty list never reaches.
  if (keywords.empty()) context.Tally().searchRanksDone.store(true);

  // The last keyword is told by its address, so an equal line earlier in the list does not set the
  // flag too soon. This needs a reference into `keywords`, not a copy.
  for (const std::string& keyword : keywords) {
    if (!context.Run().CheckPoint()) return;

    SearchRanks ranks{"---", "---"};
    if (!context.Controls().DoNotCheck()) {
      // The quotes go in before encoding and are escaped too: "a b" in quotes becomes %22a+b%22.
      const std::string query = withQuotes ? "\"" + keyword + "\"" : keyword;
      try {
        const std::string page = http->FetchPage(addresses.SearchQueryBase + EncodeQuery(query));
        ranks = RankResultPage(page, addresses.LensDomainMark, addresses.HubDomainMark);
      } catch (const HttpError&) {
        ranks = {"Timeout", "Timeout"};
      }
    }

    const struct {
      std::string standard, dashed, underscored;
    } forms{StandardForm(keyword), DashedForm(keyword), UnderscoredForm(keyword)};
    for (SiteKind site : kSites) {
      if (!sites[SiteIndex(site)]) continue;
      const std::string& rank = site == SiteKind::kLens ? ranks.lens : ranks.hub;
      // One hold for the look-up and the writes: were each row looked at
      // under a hold of its own, a sort in between could carry a matching
      // row past the scan (no rank, a lost step, a run that never
      // completes) or into it twice. The rows found are those for which
      // MatchesKeyword holds: the rows named by one of the written forms.
      int written = 0;
      const bool running = context.Run().UnlessStopped([&] {
        tables.ForEachRowNamedAnyOf(site, {forms.standard, forms.dashed, forms.underscored},
                                    rowCount, [&](int row) {
                                      tables.SetResultCell(site, kRankColumn, row, rank);
                                      ++written;
                                    });
      });
      if (!running) return;
      for (int i = 0; i < written; ++i) context.StepProgress(1);
    }

    context.Tally().keywordsSearched.fetch_add(1, std::memory_order_relaxed);
    // After the keyword's steps: the pause that follows is no work left.
    if (&keyword == &keywords.back()) context.Tally().searchRanksDone.store(true);
    const auto pause = context.Controls().DoNotCheck()
                           ? kSearchSkippedPause
                           : kSearchPauseShortest + std::chrono::milliseconds(
                                                        context.RandomBelow(kSearchPauseSpreadMs));
    if (!context.Run().Wait(pause)) return;
  }
}

}  // namespace marloway
