#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QFont;
class QLabel;
class QWidget;

namespace marloway {

// The lines of run text in the white band at the top of the window, under
// the banner, all in one place: a link that could not be opened is said
// there for a while, a save that failed until a save succeeds, and the
// run-state line otherwise. Each wraps to at most two lines; the whole text
// is its accessible description and its tooltip, and each takes the focus
// after the window's last control. A child of the window, which deletes it
// as it deletes the labels.
class BandLines : public QObject {
 public:
  // The lines follow `lastControl` in the tab order.
  BandLines(QWidget* window, QWidget* lastControl);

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
  // `giveWay`, the parts of the text that are the user's own (the results
  // file, a keyword), is what is cut when the text needs more than two
  // lines.
  void SetRunState(const QString& text, const QStringList& giveWay = {});

  // "Could not open <address>: no web browser was found.", over the other
  // lines until the next attempt to open one or kLinkNoticeMs later.
  void SetLinkFailure(const QString& address);
  void ForgetLinkFailure();
  static constexpr int kLinkNoticeMs = 20000;

  QLabel* LinkNotice() const { return linkNotice_; }
  QLabel* SaveNotice() const { return saveNotice_; }
  QLabel* RunStateLine() const { return runState_; }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void Show();

  QLabel* linkNotice_;
  QLabel* saveNotice_;
  QLabel* runState_;
  QBasicTimer linkTimer_;
  std::optional<std::string> saveFailure_;
  bool saysWhereTheEarlierResultsAre_ = false;
};

// The band's room for a line: where its text starts and how wide it may be.
inline constexpr int kBandLineLeft = 8;
inline constexpr int kBandLineWidth = 716;
inline constexpr int kBandLineLines = 2;

// `text` as it fits in `lines` lines of `width` pixels at `font`, wrapped at
// word boundaries as a word-wrapping label wraps it: the text itself where
// it fits, else with every one of `paths` in it cut in the middle ("…"),
// each as little as needed. Nothing else is ever cut.
QString FitBandText(const QString& text, const QStringList& paths, const QFont& font,
                    int width = kBandLineWidth, int lines = kBandLineLines);
// How many lines `text` takes wrapped that way; a word wider than the line
// counts as more lines than any line holds.
int BandTextLines(const QString& text, const QFont& font, int width = kBandLineWidth);

// "The results could not be saved: <failure>. The next save tries again.
// Choose another file with Browse... to save there.", after a failed
// rewrite in place with "The last good results are in "<file>"." or
// ""<path>" is left part-written." before the last two sentences.
QString SaveFailureNotice(const std::string& failure,
                          const std::optional<std::string>& earlierResultsIn = std::nullopt,
                          const std::string& path = {});

// "Could not open <address>: no web browser was found."
QString LinkFailureNotice(const QString& address);

}  // namespace marloway
