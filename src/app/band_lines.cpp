/*
 * Keeps two labels on the same spot of the window, one for a failed save and one for the run
 * state, and shows at most one of them. The setters store the new text and then call Show(), which
 * works out both visibilities from what is stored; a run state set during a failure therefore
 * waits hidden and appears once the failure is cleared.
 */
#include "app/band_lines.h"

#include <QLabel>

#include "app/accessibility.h"
#include "app/error_box_text.h"
#include "app/own_colours.h"

namespace marloway {

namespace {

QLabel* BandLabel(QWidget* window, const char* name, OwnText colour) {
  auto* label = new QLabel(window);
  label->setObjectName(name);
  MarkAsStatusLine(label);
  label->setGeometry(8, 112, 716, 13);
  // Paths and failure texts may contain markup characters, which the label must show as they are.
  label->setTextFormat(Qt::PlainText);
  ColourText(label, colour);
  label->hide();
  return label;
}

}  // namespace

BandLines::BandLines(QWidget* window)
    : QObject(window),
      saveNotice_(BandLabel(window, "SaveNotice", OwnText::kFailureOnBand)),
      runState_(BandLabel(window, "RunStateLine", OwnText::kQuietOnBand)) {}

QString SaveFailureNotice(const std::string& failure,
                          const std::optional<std::string>& earlierResultsIn,
                          const std::string& path) {
  // Three cases: a non-empty value names the file with the earlier results, an empty one means the
  // file at path is part-written, and no value adds nothing.
  QString where;
  if (earlierResultsIn && !earlierResultsIn->empty()) {
    where = " The last good results are in \"" + QString::fromUtf8(*earlierResultsIn) + "\".";
  } else if (earlierResultsIn) {
    where = " \"" + QString::fromUtf8(path) + "\" is left part-written.";
  }
  return "The results could not be saved: " + ErrorBoxText(failure) + where +
         " The next save tries again.";
}

void BandLines::SetSaveFailure(std::optional<std::string> failure,
                               const std::optional<std::string>& earlierResultsIn,
                               const std::string& path) {
  saveFailure_ = std::move(failure);
  // Tests whether a value is present, not whether it is empty, so a part-written file also keeps
  // its notice through ForgetStaleSaveFailure().
  saysWhereTheEarlierResultsAre_ = saveFailure_ && earlierResultsIn;
  const QString text =
      saveFailure_ ? SaveFailureNotice(*saveFailure_, earlierResultsIn, path) : QString();
  saveNotice_->setText(text);
  // A long path does not fit the line: the whole notice is on hover.
  saveNotice_->setToolTip(text);
  Show();
}

void BandLines::ForgetStaleSaveFailure() {
  if (saveFailure_ && !saysWhereTheEarlierResultsAre_) SetSaveFailure(std::nullopt);
}

void BandLines::SetRunState(const QString& text) {
  // Unchanged text needs no Show(): visibility otherwise depends only on the failure, and
  // SetSaveFailure() calls Show() itself.
  if (runState_->text() == text) return;
  runState_->setText(text);
  runState_->setToolTip(text);
  Show();
}

void BandLines::Show() {
  saveNotice_->setVisible(saveFailure_.has_value());
  runState_->setVisible(!saveFailure_ && !runState_->text().isEmpty());
}

}  // namespace marloway
