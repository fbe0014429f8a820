// The band's lines hold their whole hint within two lines of the band: a
// long results path gives way in its middle, never a hint's words.
#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <string>

#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "app/run_state.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

constexpr QChar kEllipsis(0x2026);

// A path of `length` characters under /home, ending in keywords.csv.
QString PathOfLength(int length) {
  const QString name = "/keywords.csv";
  QString folders = "/home/writer";
  for (int i = 0; folders.size() < length - name.size(); ++i)
    folders += QString("/research-folder-%1").arg(i);
  return folders.left(length - name.size()) + name;
}

// Checks that `label` shows `text` within the band: whole where it fits,
// else with `path` cut in its middle and every other character kept.
void ExpectFits(const TForm1& form, const QLabel* label, const QString& text, const QString& path) {
  const QString shown = label->text();
  const QFont& font = label->font();
  EXPECT_LE(BandTextLines(shown, font), kBandLineLines) << shown.toStdString();
  // The label's own wrap agrees, and its lines are all inside it.
  EXPECT_LE(label->heightForWidth(label->width()), label->height()) << shown.toStdString();
  EXPECT_LE(label->geometry().right(), form.width() - 1);
  EXPECT_FALSE(label->geometry().intersects(form.Image1->geometry()));
  EXPECT_FALSE(label->geometry().intersects(form.Label1->geometry()));
  EXPECT_EQ(label->accessibleDescription(), text);
  EXPECT_EQ(label->toolTip(), text);
  const qsizetype at = text.indexOf(path);
  ASSERT_GE(at, 0);
  const QString before = text.left(at);
  const QString after = text.mid(at + path.size());
  ASSERT_TRUE(shown.startsWith(before)) << shown.toStdString();
  ASSERT_TRUE(shown.endsWith(after)) << shown.toStdString();
  const QString shownPath = shown.mid(before.size(), shown.size() - before.size() - after.size());
  if (BandTextLines(text, font) <= kBandLineLines) {
    EXPECT_EQ(shown, text);
    return;
  }
  // Cut in the middle: both ends of the path stay, the file's name among
  // them, and the cut is no wider than it needs to be.
  ASSERT_EQ(shownPath.count(kEllipsis), 1) << shownPath.toStdString();
  const qsizetype cut = shownPath.indexOf(kEllipsis);
  EXPECT_TRUE(path.startsWith(shownPath.left(cut))) << shownPath.toStdString();
  EXPECT_TRUE(path.endsWith(shownPath.mid(cut + 1))) << shownPath.toStdString();
  EXPECT_TRUE(shownPath.endsWith("keywords.csv")) << shownPath.toStdString();
  const QFontMetrics metrics(font);
  const QString wider = metrics.elidedText(
      path, Qt::ElideMiddle, metrics.horizontalAdvance(shownPath) + metrics.averageCharWidth() * 3);
  EXPECT_GT(BandTextLines(before + wider + after, font), kBandLineLines)
      << "a wider cut also fits: " << wider.toStdString();
}

TEST_F(FormTest, TheDoneLineKeepsEveryHintWordAtTheLongestPathThePathBoxTakes) {
  RunFigures done;
  done.phase = RunFigures::Phase::kDone;
  done.pagesChecked = 40;
  done.pageFailures.failed = 30;
  done.pageFailures.mostCommonCount = 25;
  done.pageFailures.mostCommon = "Socket Error # 111 Connection refused.";
  done.proxyInUse = true;
  done.separatorClash = {3, "red, white and blue", ","};
  const int longest = form->Edit1->maxLength();
  for (int length : {20, 118, 300, 4095, longest}) {
    SCOPED_TRACE(length);
    const QString path = PathOfLength(length);
    ASSERT_EQ(path.size(), length);
    form->Edit1->setText(path);
    ASSERT_EQ(form->Edit1->text(), path) << "the path box takes it";
    for (bool withHints : {false, true}) {
      RunFigures f = done;
      if (!withHints) {
        f.pageFailures = {};
        f.separatorClash = {};
      }
      f.resultsFile = path.toStdString();
      const QString text = QString::fromStdString(RunStateText(f));
      form->Band().SetRunState(text, {path});
      QLabel* line = form->Band().RunStateLine();
      ASSERT_TRUE(line->isVisibleTo(form.get()));
      ExpectFits(*form, line, text, path);
      EXPECT_TRUE(line->text().endsWith(withHints ? "will have extra fields." : "end the run."));
    }
  }
}

TEST_F(FormTest, TheSaveNoticeKeepsItsAdviceAtALongPath) {
  for (int length : {30, 118, 4095}) {
    SCOPED_TRACE(length);
    const QString path = PathOfLength(length);
    const std::string bytes = path.toStdString();
    form->Band().SetSaveFailure("Cannot create file \"" + bytes + "\". No space left on device",
                                std::nullopt, bytes);
    QLabel* notice = form->Band().SaveNotice();
    ASSERT_TRUE(notice->isVisibleTo(form.get()));
    ExpectFits(*form, notice, notice->accessibleDescription(), path);
    EXPECT_TRUE(notice->text().endsWith("Choose another file with Browse... to save there."));
    // Both paths of a rewrite in place give way.
    form->Band().SetSaveFailure(std::string("Stream write error"), bytes + "~", bytes);
    EXPECT_LE(BandTextLines(notice->text(), notice->font()), kBandLineLines);
    EXPECT_TRUE(notice->accessibleDescription().contains(path + "~"));
    EXPECT_TRUE(notice->text().startsWith("The results could not be saved: Stream write error."));
    EXPECT_TRUE(notice->text().endsWith(
        "The next save tries again. Choose another file with Browse... to save there."));
    if (length > 1000) {
      EXPECT_TRUE(notice->text().contains(kEllipsis));
    }
  }
}

// A line that fits in one line sits where the band's line always sat; two
// lines start higher, still clear of the banner.
TEST_F(FormTest, OneLineStaysInItsPlaceAndTwoLinesWrapAtWords) {
  form->Band().SetRunState("Paused.");
  QLabel* line = form->Band().RunStateLine();
  EXPECT_EQ(line->geometry().top(), 112);
  EXPECT_EQ(line->text(), "Paused.");
  RunFigures f;
  f.phase = RunFigures::Phase::kRunning;
  f.pagesLeft = 9000;
  f.pagesTotal = 10000;
  f.pagesSeconds = 4000;
  f.keywordsLeft = 4000;
  f.keywordsSeconds = 20000;
  f.linksQueued = 300;
  f.separatorClash = {12, "apples, pears", ","};
  const QString text = QString::fromStdString(RunStateText(f));
  form->Band().SetRunState(text);
  EXPECT_EQ(line->text(), text) << "no path: nothing is cut";
  EXPECT_EQ(BandTextLines(text, line->font()), 2) << text.toStdString();
  EXPECT_LE(line->heightForWidth(line->width()), line->height());
  EXPECT_LT(line->geometry().top(), 112);
  EXPECT_GT(line->geometry().top(), form->Image1->geometry().bottom());
}

// A keyword is the user's own too: where a long one would push the counts
// past two lines, it is cut in its middle and the counts stay whole.
TEST_F(FormTest, ALongKeywordInTheSeparatorWarningGivesWayToTheCounts) {
  RunFigures f;
  f.phase = RunFigures::Phase::kRunning;
  f.pagesLeft = 90;
  f.pagesTotal = 100;
  f.keywordsLeft = 40;
  const QString keyword = QString("very long keyword, ").repeated(20).trimmed();
  f.separatorClash = {2, keyword.toStdString(), ","};
  const QString text = QString::fromStdString(RunStateText(f));
  ASSERT_GT(BandTextLines(text, form->Band().RunStateLine()->font()), kBandLineLines);
  form->Band().SetRunState(text, {QString(), keyword});
  QLabel* line = form->Band().RunStateLine();
  EXPECT_LE(BandTextLines(line->text(), line->font()), kBandLineLines)
      << line->text().toStdString();
  EXPECT_TRUE(line->text().startsWith("2 keywords hold the separator \",\", such as \"very long"));
  EXPECT_TRUE(line->text().endsWith("Link popularity: nothing queued."))
      << line->text().toStdString();
  EXPECT_TRUE(line->text().contains(kEllipsis));
  EXPECT_EQ(line->accessibleDescription(), text);
}

// The keyboard reaches the line shown after the last control, and a
// screen reader reads the whole text there.
TEST_F(FormTest, TheBandLineTakesTheFocusAfterTheLastControl) {
  const QString path = PathOfLength(400);
  RunFigures f;
  f.phase = RunFigures::Phase::kDone;
  f.resultsFile = path.toStdString();
  const QString text = QString::fromStdString(RunStateText(f));
  form->Band().SetRunState(text, {path});
  QLabel* line = form->Band().RunStateLine();
  form->Label16->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(line));
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(line);
  EXPECT_TRUE(node->state().focusable);
  EXPECT_EQ(node->text(QAccessible::Description), text);
  QTest::keyClick(line, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->Memo1))
      << "and Tab comes round again";
  // A hidden line is not a stop.
  form->Band().SetRunState(QString());
  form->Label16->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->Memo1));
}

}  // namespace
}  // namespace marloway::testing
