// What the window makes before its first paint and what it leaves for
// after: the icon comes from raw pixels, the tables' storage comes later.
#include <gtest/gtest.h>
#include <QIcon>
#include <QImage>
#include <QTest>

#include "app/grid_model.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// Converting a pixmap back to an image may change its pixel format, and QImage counts images of
// different formats as unequal. Both sides are therefore brought to one format before they are
// compared.
TEST_F(FormTest, TheWindowIconIsTheInstalledIconAtEachSize) {
  const QIcon icon = form->windowIcon();
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
  for (const QSize& size : sizes) {
    const QString file = QString(MARLOWAY_SOURCE_DIR "/data/icons/hicolor/%1x%1/apps/marloway.png")
                             .arg(size.width());
    const QImage installed(file);
    ASSERT_FALSE(installed.isNull()) << file.toStdString();
    const QImage shown = icon.pixmap(size).toImage();
    EXPECT_EQ(shown.size(), size);
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              installed.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << size.width();
  }
}

bool Unused(SiteTables& tables) {
  // IsUnused is read with the table lock held, and the lock is let go on return. The polling test
  // below therefore leaves the lock free between its tries.
  std::lock_guard lock(tables.TableLock());
  return tables.IsUnused();
}

// FormTest shows its window in SetUp, so this test builds its own form to see the tables before
// show().
TEST(FirstPaint, TheTablesStorageIsMadeAfterTheFirstPaint) {
  SeenByUser seen;
  TForm1 form(TestAddresses(), RecordingSeams(&seen));
  EXPECT_TRUE(Unused(form.Tables()));
  form.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Unused(form.Tables()); }, 5000));
}

TEST(FirstPaint, TablesUsedBeforeThePaintHoldWhatWasWritten) {
  SeenByUser seen;
  TForm1 form(TestAddresses(), RecordingSeams(&seen));
  // The read comes before the write on purpose: it gives an empty text for row 1 and must leave
  // the tables unused, while the single write below makes the storage.
  EXPECT_EQ(form.GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "");
  EXPECT_TRUE(Unused(form.Tables())) << "a grid that reads makes no storage";
  form.Tables().SetResultCell(SiteKind::kLens, kNameColumn, 1, "early");
  EXPECT_FALSE(Unused(form.Tables()));
  EXPECT_EQ(form.GridModelOf(SiteKind::kLens)->Cell(kNameColumn, 1), "early");
  EXPECT_EQ(form.Tables().GetResultCell(SiteKind::kLens, kNameColumn, 1), "early");
}

}  // namespace
}  // namespace marloway::testing
