#pragma once

#include <QString>

#include <string>
#include <vector>

namespace marloway::bench {

// The run users make: 3333 keyword lines with a space, each giving three
// names, and one without; both sites, so two page checks per name.
inline constexpr int kKeywordsWithSpace = 3333;
inline constexpr int kNames = 3 * kKeywordsWithSpace + 1;
inline constexpr int kChecks = 2 * kNames;

// The short list: 333 such lines and the one without, 1000 names.
inline constexpr int kShortListKeywordsWithSpace = 333;

QString KeywordText(int keywordsWithSpace = kKeywordsWithSpace);
std::vector<std::string> NamesOf(const QString& keywords);

struct WindowRunSetting {
  std::string lensBase, hubBase, lensMark, hubMark, proxyText;
  int workers = 1;
  std::string resultsFile;  // must not exist yet: its first save ends the run
  int keywordsWithSpace = kKeywordsWithSpace;

  int Names() const { return 3 * keywordsWithSpace + 1; }
  int Checks() const { return 2 * Names(); }

  std::vector<std::string> Arguments() const;
  // From the arguments that Arguments() gave; false when they do not fit.
  bool Read(const std::vector<std::string>& arguments);
};

// The child's side of a whole run: the window made, filled and shown as a
// user would, Start pressed through its button once it has painted, and
// "key value" lines of what the run measured on stdout. The figures are
// taken from the event loop's own iteration times and, off the window's
// thread, at the end of the page checks and when the save at the target
// lands in the results file.
int WindowRunMain(const WindowRunSetting& run, int argc, char** argv);

}  // namespace marloway::bench
