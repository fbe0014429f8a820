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

  void SetSaveFailure(std::optional<std::string> failure);
  bool HasSaveFailure() const { return saveFailure_.has_value(); }
  void SetRunState(const QString& text);

  QLabel* SaveNotice() const { return saveNotice_; }
  QLabel* RunStateLine() const { return runState_; }

 private:
  void Show();

  QLabel* saveNotice_;
  QLabel* runState_;
  std::optional<std::string> saveFailure_;
};

// "The results could not be saved: <failure>. The next save tries again."
QString SaveFailureNotice(const std::string& failure);

}  // namespace marloway
