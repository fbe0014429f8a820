// Cells far longer than a grid can show: a grid paints their first bytes
// and "…", while the tables and the results file keep every byte.
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/grid_model.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

const QString kEllipsis = QString(QChar(0x2026));

TEST(PaintedText, CutsAtTheBoundAndNeverInsideACharacter) {
  const std::string a4095(kPaintedCellBytes - 1, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    QString painted;
  } cases[] = {
      {"at the bound", std::string(kPaintedCellBytes, 'a'),
       QString(static_cast<qsizetype>(kPaintedCellBytes), 'a')},
      {"one past", std::string(kPaintedCellBytes + 1, 'a'),
       QString(static_cast<qsizetype>(kPaintedCellBytes), 'a') + kEllipsis},
      // A two-byte character across the bound goes whole to the cut.
      {"two bytes across", a4095 + "\xC3\xA9" + "z",
       QString(static_cast<qsizetype>(kPaintedCellBytes - 1), 'a') + kEllipsis},
      {"two bytes within", a4095.substr(1) + "\xC3\xA9" + "z",
       QString(static_cast<qsizetype>(kPaintedCellBytes - 2), 'a') + QChar(0xE9) + kEllipsis},
      {"four bytes across", a4095.substr(1) + "\xF0\x9F\x8D\x8E",
       QString(static_cast<qsizetype>(kPaintedCellBytes - 2), 'a') + kEllipsis},
      {"short", "apple pie", "apple pie"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PaintedText(c.bytes), c.painted) << c.what;
}

// Records the longest text the grid's own delegate was asked to paint.
class PaintRecorder : public GridCellDelegate {
 public:
  using GridCellDelegate::GridCellDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    longest = std::max(longest, cell.text.size());
    if (cell.text.endsWith(kEllipsis)) ++cut;
    GridCellDelegate::paint(painter, option, index);
  }
  mutable qsizetype longest = 0;
  mutable int cut = 0;
};

TEST_F(FormTest, AMegabyteKeywordIsPaintedCutAndSavedWhole) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString file = folder.filePath("results.csv");
  ChooseFile(file);
  const std::string keyword(std::size_t{1} << 20, 'k');
  form->Memo1->setPlainText(QString::fromStdString(keyword));
  PressStart(*form);
  ASSERT_TRUE(seen.messages.empty());

  QTableView* grid = form->GridOf(SiteKind::kLens);
  auto* recorder = new PaintRecorder(grid);
  grid->setItemDelegate(recorder);
  QElapsedTimer timer;
  timer.start();
  const QPixmap painted = grid->grab();
  const qint64 paintMs = timer.elapsed();
  std::printf("[ 1 MiB keyword ] one paint of the grid: %lld ms\n",
              static_cast<long long>(paintMs));
  EXPECT_FALSE(painted.isNull());
  EXPECT_GE(recorder->cut, 1) << "the name cell was painted";
  EXPECT_EQ(recorder->longest, static_cast<qsizetype>(kPaintedCellBytes) + 1);
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->PaintedCell(kNameColumn, 1),
            QString(static_cast<qsizetype>(kPaintedCellBytes), 'k') + kEllipsis);

  // The table keeps all of it, and so does the file that Stop writes.
  EXPECT_EQ(form->Tables().GetResultCell(SiteKind::kLens, kNameColumn, 1).size(), keyword.size());
  EXPECT_EQ(form->GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1).size(),
            static_cast<qsizetype>(keyword.size()));
  PressStop(*form);
  form->FlushSaves();
  ASSERT_TRUE(seen.errors.empty()) << seen.errors.front().toStdString();
  std::ifstream in(file.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str().substr(0, keyword.size() + 1), keyword + ",");
}

}  // namespace
}  // namespace marloway::testing
