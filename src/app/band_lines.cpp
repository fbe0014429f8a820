/*
 * Keeps three message lines that share one place in the window's top band and shows at most one: a
 * link failure before a save failure, and that before the run's state. Each setter stores its text
 * through SetLineText() and then calls Show(), which picks the line anew, so a hidden message
 * returns once the one above it is cleared. Text too long for the band is fitted by shortening the
 * paths or address in it, while the description and tooltip keep it whole. A link failure also
 * clears itself by a timer.
 */
#include "app/band_lines.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>
#include <QTimerEvent>

#include <limits>

#include "app/accessibility.h"
#include "app/error_box_text.h"
#include "app/own_colours.h"

namespace marloway {

namespace {

// The band line's place: one line where the line had always been, two from
// just under the banner to just above the keyword box's label.
constexpr int kOneLineTop = 112;
constexpr int kTwoLinesTop = 110;

// The window owns the label. The status mark has to be set before anything asks for the label's
// accessible interface, so it comes while the label is still new and hidden.
QLabel* BandLabel(QWidget* window, const char* name, OwnText colour) {
  auto* label = new QLabel(window);
  label->setObjectName(name);
  MarkAsStatusLine(label);
  label->setGeometry(kBandLineLeft, kOneLineTop, kBandLineWidth, 13);
  // Messages carry paths and addresses, which must not be read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines reach past the band's picture: the line paints the band's
  // colour behind itself.
  label->setBackgroundRole(QPalette::Base);
  label->setAutoFillBackground(true);
  ColourText(label, colour);
  label->hide();
  return label;
}

// Shows `text` in `label`, within its lines, whole in its description.
void SetLineText(QLabel* label, const QString& text, const QStringList& paths) {
  const QString shown = FitBandText(text, paths, label->font());
  // The clamp covers both extremes: empty text counts 0 lines and is given 1, and a word too wide
  // to wrap counts as the largest int and is given kBandLineLines. With a line spacing of 15, two
  // lines make the label 30 high.
  const int lines = std::clamp(BandTextLines(shown, label->font()), 1, kBandLineLines);
  const int height = lines * QFontMetrics(label->font()).lineSpacing();
  label->setGeometry(kBandLineLeft, lines == 1 ? kOneLineTop : kTwoLinesTop, kBandLineWidth,
                     std::max(height, 13));
  label->setText(shown);
  // SetRunState() compares against this description, so it must hold the unshortened text.
  label->setAccessibleDescription(text);
  label->setToolTip(text);
}

}  // namespace

BandLines::BandLines(QWidget* window, QWidget* lastControl)
    : QObject(window),
      linkNotice_(BandLabel(window, "LinkNotice", OwnText::kFailureOnBand)),
      saveNotice_(BandLabel(window, "SaveNotice", OwnText::kFailureOnBand)),
      runState_(BandLabel(window, "RunStateLine", OwnText::kQuietOnBand)) {
  // Qt orders only widgets that take the focus; Show() then gives it to the
  // line shown alone.
  for (QLabel* line : {linkNotice_, saveNotice_, runState_}) line->setFocusPolicy(Qt::TabFocus);
  if (lastControl != nullptr) {
    // Each call puts its second widget right after its first, so the calls must run in this order
    // to chain the lines behind the last control.
    QWidget::setTabOrder(lastControl, linkNotice_);
    QWidget::setTabOrder(linkNotice_, saveNotice_);
    QWidget::setTabOrder(saveNotice_, runState_);
  }
  // With no message set yet, this hides all three lines and takes them out of the Tab order again.
  Show();
}

int BandTextLines(const QString& text, const QFont& font, int width) {
  if (text.isEmpty()) return 0;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  bool overflows = false;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Wrapping happens only between words, so one long word can stick out past the width. Such
    // text is reported as the largest int, which no line limit admits.
    overflows |= line.naturalTextWidth() > width;
    ++lines;
  }
  layout.endLayout();
  return overflows ? std::numeric_limits<int>::max() : lines;
}

QString FitBandText(const QString& text, const QStringList& paths, const QFont& font, int width,
                    int lines) {
  if (BandTextLines(text, font, width) <= lines) return text;
  QStringList present;
  for (const QString& path : paths) {
    // Only paths that occur in the text count, each once. With none there is nothing to shorten,
    // and the text is returned too long as it is.
    if (!path.isEmpty() && text.contains(path) && !present.contains(path)) present << path;
  }
  if (present.isEmpty()) return text;
  const QFontMetrics metrics(font);
  auto elided = [&](int room) {
    QString fitted = text;
    for (const QString& path : present) {
      fitted.replace(path, metrics.elidedText(path, Qt::ElideMiddle, room));
    }
    return fitted;
  };
  // The widest room for each path that still fits: the fewer lines, the
  // narrower the room, so a search finds it.
  int fits = 0;
  // The search starts with the widest path's full width as failing, because at that room no path
  // is shortened and the whole text was already found too long. If that is 400, it tries 200, then
  // 300 if 200 fits or 100 if not, until the two bounds are neighbours.
  int fails = 0;
  for (const QString& path : present) fails = std::max(fails, metrics.horizontalAdvance(path));
  while (fails - fits > 1) {
    const int room = fits + (fails - fits) / 2;
    (BandTextLines(elided(room), font, width) <= lines ? fits : fails) = room;
  }
  // If no room tried was narrow enough, fits is still 0 and the shortest form is returned, even if
  // it runs over.
  return elided(fits);
}

QString SaveFailureNotice(const std::string& failure,
                          const std::optional<std::string>& earlierResultsIn,
                          const std::string& path) {
  QString where;
  // Three cases: a file name says where the last good results are, an empty name says the target
  // itself is part-written, and no value adds nothing.
  if (earlierResultsIn && !earlierResultsIn->empty()) {
    where = " The last good results are in \"" + QString::fromUtf8(*earlierResultsIn) + "\".";
  } else if (earlierResultsIn) {
    where = " \"" + QString::fromUtf8(path) + "\" is left part-written.";
  }
  return "The results could not be saved: " + ErrorBoxText(failure) + where +
         " The next save tries again. Choose another file with Browse... to save there.";
}

QString LinkFailureNotice(const QString& address) {
  return "Could not open " + address + ": no web browser was found.";
}

void BandLines::SetSaveFailure(std::optional<std::string> failure,
                               const std::optional<std::string>& earlierResultsIn,
                               const std::string& path) {
  saveFailure_ = std::move(failure);
  // An empty name counts here too, since the notice then tells of the part-written file.
  saysWhereTheEarlierResultsAre_ = saveFailure_ && earlierResultsIn;
  QString text;
  QStringList paths;
  if (saveFailure_) {
    text = SaveFailureNotice(*saveFailure_, earlierResultsIn, path);
    paths << QString::fromUtf8(path);
    if (earlierResultsIn) paths << QString::fromUtf8(*earlierResultsIn);
  }
  SetLineText(saveNotice_, text, paths);
  Show();
}

void BandLines::ForgetStaleSaveFailure() {
  // A notice that tells the state of the results files stays until SetSaveFailure() is called
  // again; only one without that is dropped.
  if (saveFailure_ && !saysWhereTheEarlierResultsAre_) SetSaveFailure(std::nullopt);
}

void BandLines::SetRunState(const QString& text, const QStringList& giveWay) {
  // The whole text is in the description, as the label may show a shortened one. An unchanged
  // state returns here and skips the measuring, even if giveWay differs.
  if (runState_->accessibleDescription() == text && runState_->text().isEmpty() == text.isEmpty())
    return;
  SetLineText(runState_, text, giveWay);
  Show();
}

void BandLines::SetLinkFailure(const QString& address) {
  SetLineText(linkNotice_, LinkFailureNotice(address), {address});
  // A further failure starts the wait afresh, so the newest address gets its full time.
  linkTimer_.start(kLinkNoticeMs, this);
  Show();
}

void BandLines::ForgetLinkFailure() {
  // The timer would go on firing at each interval, so it is stopped even when there is no text to
  // clear.
  linkTimer_.stop();
  if (linkNotice_->text().isEmpty()) return;
  SetLineText(linkNotice_, {}, {});
  Show();
}

void BandLines::timerEvent(QTimerEvent* event) {
  if (event->timerId() != linkTimer_.timerId()) return QObject::timerEvent(event);
  ForgetLinkFailure();
}

void BandLines::Show() {
  const bool link = !linkNotice_->text().isEmpty();
  // The save line goes by the stored failure, not by its label's text. With both failures present
  // the link notice shows first, and the save notice follows when the timer clears it.
  const bool save = !link && saveFailure_.has_value();
  const std::pair<QLabel*, bool> shown[] = {
      {linkNotice_, link},
      {saveNotice_, save},
      {runState_, !link && !save && !runState_->text().isEmpty()}};
  for (const auto& [label, visible] : shown) {
    // The line shown is reached by Tab, so that the keyboard and a screen
    // reader come to it; the others are not there to reach.
    label->setFocusPolicy(visible ? Qt::TabFocus : Qt::NoFocus);
    label->setVisible(visible);
  }
}

}  // namespace marloway
