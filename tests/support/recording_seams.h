#pragma once

#include <QString>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/form_seams.h"

namespace marloway::testing {

// What the window showed or opened, seen without anyone pressing OK.
struct SeenByUser {
  std::vector<QString> messages;
  std::vector<QString> errors;
  std::vector<std::string> opened;
  // Set, the open action refuses every address, as where no browser is.
  bool openRefused = false;
  // The save dialog's answers, one per opening; nothing cancels it.
  std::deque<std::optional<QString>> dialogAnswers;
  // Where each opening of the dialog started.
  std::vector<QString> dialogStartNames;
};

// What the seams do on their own, apart from what a test resets in `seen`.
struct SeamAnswers {
  // The save dialog's answer once seen's dialogAnswers are used up; unset,
  // the dialog is cancelled.
  std::optional<QString> saveTo = std::nullopt;
  // Each box also goes to stderr as it is shown: for a benchmark, where
  // nobody reads what was recorded and a box means the figures are off.
  bool printBoxes = false;
};

// A window's ways out, recorded into `seen`, which the seams share and so
// keep alive; nobody is asked and nothing is opened.
inline FormSeams RecordingSeams(const std::shared_ptr<SeenByUser>& seen, SeamAnswers answers = {}) {
  FormSeams seams;
  const bool print = answers.printBoxes;
  seams.showMessage = [seen, print](QWidget*, const QString& text) {
    if (print) std::fprintf(stderr, "message: %s\n", qPrintable(text));
    seen->messages.push_back(text);
  };
  seams.showError = [seen, print](QWidget*, const QString& text) {
    if (print) std::fprintf(stderr, "error: %s\n", qPrintable(text));
    seen->errors.push_back(text);
  };
  seams.chooseSaveFile = [seen, saveTo = std::move(answers.saveTo)](
                             QWidget*, const QString& last) -> std::optional<QString> {
    seen->dialogStartNames.push_back(last);
    if (seen->dialogAnswers.empty()) return saveTo;
    // Swapped out rather than copied: GCC 12 sees the copy of an optional
    // QString as maybe uninitialised in optimised builds.
    std::optional<QString> answer;
    answer.swap(seen->dialogAnswers.front());
    seen->dialogAnswers.pop_front();
    return answer;
  };
  seams.openAddress = [seen](const std::string& address, const std::function<void()>& failed) {
    seen->opened.push_back(address);
    if (seen->openRefused) failed();
  };
  return seams;
}

// The same, into a `seen` that outlives the window, as a fixture's member.
inline FormSeams RecordingSeams(SeenByUser* seen, SeamAnswers answers = {}) {
  return RecordingSeams(std::shared_ptr<SeenByUser>(std::shared_ptr<SeenByUser>(), seen),
                        std::move(answers));
}

}  // namespace marloway::testing
