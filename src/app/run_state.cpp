#include "app/run_state.h"

#include <algorithm>

#include "tables/integer_text.h"

namespace marloway {

SeparatorClash KeywordsHoldingSeparator(const std::vector<std::string>& keywordLines,
                                        NameFormats formats, const std::string& separator) {
  // The names are made line by line in keyword order, which is the layout the other overload
  // counts on.
  std::vector<std::string> names;
  for (const std::string& line : keywordLines) AppendNamesOfKeyword(line, formats, names);
  return KeywordsHoldingSeparator(keywordLines, names, formats, separator);
}

SeparatorClash KeywordsHoldingSeparator(const std::vector<std::string>& keywordLines,
                                        const std::vector<std::string>& names, NameFormats formats,
                                        const std::string& separator) {
  SeparatorClash clash;
  clash.separator = separator;
  // An empty separator would be found in every name and count keywords that clash with nothing.
  if (separator.empty()) return clash;
  // `name` walks the flat list one keyword at a time. The list must hold exactly the names that
  // NameCountOfKeyword promises for these formats; a shorter one would send the iterators past its
  // end.
  auto name = names.begin();
  for (const std::string& line : keywordLines) {
    const auto ofLine = name + NameCountOfKeyword(line, formats);
    const bool holds = std::any_of(
        name, ofLine, [&](const std::string& n) { return n.find(separator) != std::string::npos; });
    // A keyword counts once however many of its names clash. The old count is 0 only at the first
    // clash, so `first` keeps that line.
    if (holds && clash.keywords++ == 0) clash.first = line;
    name = ofLine;
  }
  return clash;
}

bool ProxyPortFails(const ProxySetting& proxy) {
  try {
    // The setting is read only to see whether it throws; the result is dropped, and an exception
    // of another type passes through to the caller.
    ReadProxySetting(proxy);
    return false;
  } catch (const IntegerTextError&) {
    return true;
  }
}

std::string AboutHowLong(std::int64_t seconds) {
  if (seconds < 60) return "about " + std::to_string(std::max<std::int64_t>(seconds, 1)) + " s";
  // Rounding up comes before the test for hours, so 3541 s becomes 60 minutes and reads "about 1
  // h", not "about 60 min".
  const std::int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min";
  const std::string hours = "about " + std::to_string(minutes / 60) + " h";
  return minutes % 60 == 0 ? hours : hours + " " + std::to_string(minutes % 60) + " min";
}

std::optional<std::int64_t> SecondsLeft(int left, int done, std::int64_t elapsedMs,
                                        std::optional<std::int64_t> pacingMs) {
  // With nothing left the answer is known to be zero, even when there is no rate to go by.
  if (left <= 0) return std::int64_t{0};
  std::int64_t perItemMs = 0;
  if (done > 0) {
    // The measured rate replaces the pacing as soon as one item is done. The division drops
    // fractions: 25009 ms for 10 items gives 2500 ms each.
    perItemMs = elapsedMs / done;
  } else if (pacingMs) {
    perItemMs = *pacingMs;
  } else {
    return std::nullopt;
  }
  // Part of a second counts as a whole one: 3 items at 2500 ms are 7500 ms, given as 8 s.
  return (perItemMs * left + 999) / 1000;
}

namespace {

std::string WithTime(std::string text, const std::optional<std::int64_t>& seconds) {
  // An unknown or zero time is left out, and the sentence ends after its count.
  if (seconds && *seconds > 0) text += ", " + AboutHowLong(*seconds);
  return text + ".";
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A failure text on one line: the socket errors put their number and their
// words on two.
std::string OnOneLine(const std::string& text) {
  std::string line;
  bool gap = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      gap = true;
      continue;
    }
    // The space waits for the next character, so "a\r\nb" becomes "a b" and line breaks at either
    // end leave nothing behind.
    if (gap && !line.empty() && line.back() != ' ') line += ' ';
    gap = false;
    line += c;
  }
  return line;
}

constexpr int kFewestChecksForASummary = 20;

// Mid-run, only where most checks fail; at the end, whatever the share:
// the Link cell of a failed row says "Timeout" whatever the failure.
std::string FailureSummary(const RunFigures& f) {
  const FailureTally::Summary& failures = f.pageFailures;
  if (failures.failed == 0) return {};
  if (f.phase != RunFigures::Phase::kDone &&
      (f.pagesChecked < kFewestChecksForASummary || failures.failed * 2 <= f.pagesChecked))
    return {};
  std::string text = std::to_string(failures.failed) + " of " + std::to_string(f.pagesChecked) +
                     " page checks failed";
  if (failures.mostCommonCount < failures.failed) {
    text += ", " + std::to_string(failures.mostCommonCount) + " of them";
  }
  text += ": " + OnOneLine(failures.mostCommon);
  if (!text.empty() && text.back() != '.') text += '.';
  // A status line or a SOCKS refusal came from a proxy that runs.
  if (f.proxyInUse && failures.mostCommonIsConnection) text += " Is the proxy running?";
  return text;
}

std::string WorkerStartFailure(const StartFailures::Summary& starts) {
  if (starts.workers == 0) return {};
  std::string text =
      Plural(starts.workers, "worker", "workers") + " could not start: " + OnOneLine(starts.reason);
  if (text.back() != '.') text += '.';
  return text;
}

std::string SeparatorWarning(const SeparatorClash& clash) {
  if (clash.keywords == 0) return {};
  const std::string separator = "the separator \"" + clash.separator + "\"";
  if (clash.keywords == 1) {
    return "The keyword \"" + clash.first + "\" holds " + separator +
           ": its lines in the results file will have extra fields.";
  }
  return std::to_string(clash.keywords) + " keywords hold " + separator + ", such as \"" +
         clash.first + "\": their lines in the results file will have extra fields.";
}

// Sentences joined by a space, the empty ones left out.
std::string Sentences(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

std::string SavedTo(const std::string& file) {
  return file.empty() ? std::string() : "Results saved to " + file + ".";
}

std::string WithoutCopyWarning(const RunFigures& f) {
  if (f.resultsFile.empty() || !f.rewroteWithoutCopy) return {};
  return "The results file was rewritten with no copy kept, as its folder cannot be written or "
         "the file cannot be read: a crash while saving could leave it part-written.";
}

}  // namespace

std::string RunStateText(const RunFigures& f) {
  using Phase = RunFigures::Phase;
  switch (f.phase) {
    case Phase::kNone: return {};
    case Phase::kPaused:
      return Sentences({"Paused.", SavedTo(f.resultsFile), WithoutCopyWarning(f)});
    case Phase::kStopped:
      return Sentences({"Stopped.", SavedTo(f.resultsFile), WithoutCopyWarning(f)});
    case Phase::kStartStoppedAtThreads:
      return "Start stopped at the number of threads. Press Stop to start again.";
    case Phase::kDone:
      // The done line is short: what went wrong follows it.
      return Sentences({"Done. Results saved to " + f.resultsFile + ". Press Stop to end the run.",
                        WithoutCopyWarning(f), WorkerStartFailure(f.workerStarts),
                        FailureSummary(f), SeparatorWarning(f.separatorClash)});
    case Phase::kNoPageChecked:
      return Sentences(
          {"No page is being checked: the run's workers ended before their first request.",
           f.proxyPortFails ? "Is the proxy port a number?" : "", "Stop ends the run."});
    case Phase::kRunning: break;
  }
  std::string pages;
  if (f.noAvailabilityWorker) {
    pages = "No availability worker runs: the number of threads is below 1.";
  } else if (f.pagesLeft > 0) {
    pages = WithTime(
        "Pages: " + std::to_string(f.pagesLeft) + " of " + std::to_string(f.pagesTotal) + " left",
        f.pagesSeconds);
  } else {
    pages = "Pages: all checked.";
  }
  const std::string searches =
      f.keywordsLeft > 0
          ? WithTime("Search ranks: " + Plural(f.keywordsLeft, "keyword", "keywords"),
                     f.keywordsSeconds)
          : std::string("Search ranks: done.");
  std::string links;
  if (f.linkPopularityOn) {
    links = f.linksQueued > 0
                ? WithTime("Link popularity: " + Plural(f.linksQueued, "page", "pages") + " queued",
                           f.linksSeconds)
                : std::string("Link popularity: nothing queued.");
  }
  // The counts run past the end of the band; a warning goes before them.
  return Sentences({SeparatorWarning(f.separatorClash), pages, WorkerStartFailure(f.workerStarts),
                    FailureSummary(f), searches, links});
}

}  // namespace marloway
