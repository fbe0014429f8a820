#include "app/run_state.h"

namespace marloway {

std::string AboutHowLong(std::int64_t seconds) {
  if (seconds < 60) return "about " + std::to_string(std::max<std::int64_t>(seconds, 1)) + " s";
  const std::int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min";
  const std::string hours = "about " + std::to_string(minutes / 60) + " h";
  return minutes % 60 == 0 ? hours : hours + " " + std::to_string(minutes % 60) + " min";
}

std::optional<std::int64_t> SecondsLeft(int left, int done, std::int64_t elapsedMs,
                                        std::optional<std::int64_t> pacingMs) {
  if (left <= 0) return std::int64_t{0};
  std::int64_t perItemMs = 0;
  if (done > 0) {
    perItemMs = elapsedMs / done;
  } else if (pacingMs) {
    perItemMs = *pacingMs;
  } else {
    return std::nullopt;
  }
  return (perItemMs * left + 999) / 1000;
}

namespace {

std::string WithTime(std::string text, const std::optional<std::int64_t>& seconds) {
  if (seconds && *seconds > 0) text += ", " + AboutHowLong(*seconds);
  return text + ".";
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string RunStateText(const RunFigures& f) {
  using Phase = RunFigures::Phase;
  switch (f.phase) {
    case Phase::kNone:
      return {};
    case Phase::kPaused:
      return "Paused.";
    case Phase::kStopped:
      return "Stopped.";
    case Phase::kDone:
      return "Done. Results saved to " + f.resultsFile + ".";
    case Phase::kNoPageChecked:
      return "No page is being checked: the run's workers ended before their first request. "
             "Is the proxy port a number? Stop ends the run.";
    case Phase::kRunning:
      break;
  }
  std::string text = f.pagesLeft > 0 ? WithTime("Pages: " + std::to_string(f.pagesLeft) + " of " +
                                                    std::to_string(f.pagesTotal) + " left",
                                                f.pagesSeconds)
                                     : std::string("Pages: all checked.");
  text += f.keywordsLeft > 0
              ? " " + WithTime("Search ranks: " + Plural(f.keywordsLeft, "keyword", "keywords"),
                               f.keywordsSeconds)
              : std::string(" Search ranks: done.");
  text += f.linksQueued > 0
              ? " " + WithTime("Link popularity: " + Plural(f.linksQueued, "page", "pages") +
                                   " queued",
                               f.linksSeconds)
              : std::string(" Link popularity: nothing queued.");
  return text;
}

}  // namespace marloway
