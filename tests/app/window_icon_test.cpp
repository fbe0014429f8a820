// The window's icon is the program's installed icon, at every size the
// window offers.
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

#include "form_fixture.h"

namespace marloway::testing {
namespace {

TEST_F(FormTest, TheWindowIconIsTheInstalledIconAtEachSize) {
  const QIcon icon = form->windowIcon();
  const QList<QSize> sizes = icon.availableSizes();
  // The order counts too, smallest first.
  EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
  for (const QSize& size : sizes) {
    // Both %1 places are filled by the one arg call: 16 gives the folder 16x16.
    const QString file = QString(MARLOWAY_SOURCE_DIR "/data/icons/hicolor/%1x%1/apps/marloway.png").arg(size.width());
    const QImage installed(file);
    ASSERT_FALSE(installed.isNull()) << file.toStdString();
    const QImage shown = icon.pixmap(size).toImage();
    EXPECT_EQ(shown.size(), size);
    // QImage counts images of different formats as unequal even where the pixels agree, so both
    // sides are converted to one format first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              installed.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << size.width();
  }
}

}  // namespace
}  // namespace marloway::testing
