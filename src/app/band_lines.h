#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace marloway {

// The line of run text in the white band at the top of the window, under
// the banner. A save that failed is said there until a save succeeds, and
// that notice takes precedence over the run-state line in the same place.
// A child of the window, which deletes it as it deletes the two labels.
class BandLines : public QObject {
 public:
  explicit BandLines(QWidget* window);

  // earlierResultsIn as the save reported it: set where the save was
  // writing over the file at path itself.
  void SetSaveFailure(std::optional<std::string> failure,
                      const std::optional<std::string>& earlierResultsIn = std::nullopt,
                      const std::string& path = {});
  bool HasSaveFailure() const { return saveFailure_.has_value(); }
  // A new results path makes a failure notice about the old one stale; one
  // that says what became of the earlier results stays until a save
  // succeeds.
  void ForgetStaleSaveFailure();
  void SetRunState(const QString& text);

  QLabel* SaveNotice() const { return saveNotice_; }
  QLabel* RunStateLine() const { return runState_; }

 private:
  void Show();

  QLabel* saveNotice_;
  QLabel* runState_;
  std::optional<std::string> saveFailure_;
  bool saysWhereTheEarlierResultsAre_ = false;
};

// "The results could not be saved: <failure>. The next save tries again.",
// after a failed rewrite in place with "The last good results are in
// "<file>"." or ""<path>" is left part-written." before the last sentence.
QString SaveFailureNotice(const std::string& failure,
                          const std::optional<std::string>& earlierResultsIn = std::nullopt,
                          const std::string& path = {});

}  // namespace marloway
