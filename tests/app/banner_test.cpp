/*
 * Checks which of two banner pictures, 313 by 90 or 626 by 180 pixels, is used for a screen's
 * pixel ratio. The first two tests call JpegPixmapForRatio directly; the last two look at the
 * form's Image1 label. Those two have a parent half and a child half in one body: on an ordinary
 * single screen the test starts this program again with a changed environment or platform, and the
 * child then takes the second half.
 */
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "app/clickable_label.h"
#include "app/jpeg_image.h"
#include "form_fixture.h"

namespace marloway::testing {
namespace {

// The picture's own ratio is 1 or 2 and need not equal the screen's. A screen of 1.25 gets 626 by
// 180 pixels marked as ratio 2, and 626 / 2 = 313 by 180 / 2 = 90 is its size in the layout.
struct RatioCase {
  qreal screenRatio;
  QSize devicePixels;
  qreal pictureRatio;
};

const RatioCase kRatioCases[] = {
    {1.0, {313, 90}, 1.0},  {1.25, {626, 180}, 2.0}, {1.5, {626, 180}, 2.0},
    {2.0, {626, 180}, 2.0}, {3.0, {626, 180}, 2.0},
};

// The window registers the resources; the fixture builds one.
TEST_F(FormTest, BannerPictureIsChosenByTheScreensPixelRatio) {
  for (const RatioCase& c : kRatioCases) {
    const QPixmap banner = JpegPixmapForRatio(":/banner.jpg", c.screenRatio);
    EXPECT_EQ(banner.size(), c.devicePixels) << "ratio " << c.screenRatio;
    EXPECT_EQ(banner.devicePixelRatio(), c.pictureRatio) << "ratio " << c.screenRatio;
    // Either way the banner takes the same room in the layout.
    EXPECT_EQ(banner.deviceIndependentSize(), QSizeF(313, 90)) << "ratio " << c.screenRatio;
  }
  EXPECT_TRUE(JpegPixmapForRatio(":/no-such-picture.jpg", 2.0).isNull());
}

TEST_F(FormTest, LargeBannerShowsTheSamePicture) {
  // Both images end up as RGB32, so the comparison does not depend on the format that toImage
  // gives.
  const QImage small =
      JpegPixmapForRatio(":/banner.jpg", 1.0).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage large = JpegPixmapForRatio(":/banner.jpg", 2.0)
                           .toImage()
                           .scaled(313, 90, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
  // The loop reads both images at the same coordinates, so a size mismatch has to end the test
  // here.
  ASSERT_EQ(large.size(), small.size());
  // Scaled down, the large picture differs from the small one only by the
  // sharper edges and the compression.
  double difference = 0;
  for (int y = 0; y < small.height(); ++y) {
    for (int x = 0; x < small.width(); ++x) {
      const QRgb a = small.pixel(x, y);
      const QRgb b = large.pixel(x, y);
      difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b));
    }
  }
  // About 4 for the two banners; a mirrored picture gives over 40.
  const double meanDifference = difference / (3.0 * small.width() * small.height());
  // The sum is spread over 3 * 313 * 90 = 84510 channel values, each difference being 0 to 255.
  // Two null pictures would agree in size, but 0 / 0 is not a number and fails this comparison
  // too.
  EXPECT_LT(meanDifference, 6.0);
}

// Qt reads the screens and the scale factor once, when the application
// starts: checks on other screens run this test program again in a child
// process, with only the one test chosen.
void ExpectPassesInChild(const char* test, QStringList arguments,
                         const QProcessEnvironment& environment) {
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  arguments << QString("--gtest_filter=") + test;
  child.start(QCoreApplication::applicationFilePath(), arguments);
  // This also fails when the child could not be started. The assertion leaves only this helper, so
  // callers return right after calling it.
  ASSERT_TRUE(child.waitForFinished(120'000)) << "the child did not end";
  const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  // A filter that matches no test may also exit with 0, so the summary has to show that one test
  // ran. The name passed in must therefore follow any renaming of the test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(FormTest, BannerIsSharpOnAScreenOfRatioTwo) {
  if (form->devicePixelRatioF() == 1) {
    // Stops a child whose scale factor had no effect from starting yet another child, and so on
    // without end.
    ASSERT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) << "the scale factor did not apply";
    const QPixmap banner = form->Image1->pixmap();
    EXPECT_EQ(banner.size(), QSize(313, 90));
    EXPECT_EQ(banner.devicePixelRatio(), 1.0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    ExpectPassesInChild("FormTest.BannerIsSharpOnAScreenOfRatioTwo", {}, environment);
    return;
  }

  ASSERT_EQ(form->devicePixelRatioF(), 2.0);
  const QPixmap banner = form->Image1->pixmap();
  EXPECT_EQ(banner.size(), QSize(626, 180));
  EXPECT_EQ(banner.devicePixelRatio(), 2.0);
  EXPECT_EQ(form->Image1->geometry(), QRect(232, 16, 313, 93));

  // On screen every device pixel is the large picture's own pixel, not a
  // pixel of the small one blown up.
  const QImage shown = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QFile file(":/banner@2x.jpg");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QImage picture = DecodeJpeg(file.readAll()).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.size(), QSize(626, 180));
  // The label is 313 by 93, three taller than the picture, so at ratio 2 it grabs as 626 by 186.
  // Only the top left 626 by 180 pixels are compared, where the picture is expected to begin.
  ASSERT_GE(shown.width(), 626);
  ASSERT_GE(shown.height(), 180);
  int differing = 0;
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 626; ++x) differing += shown.pixel(x, y) != picture.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(FormTest, BannerFollowsTheWindowToAScreenOfAnotherRatio) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() == 1) {
    // Two screens side by side, the second of ratio 2.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile config(folder.filePath("screens.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [
        {"name": "plain", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 1},
        {"name": "sharp", "x": 1024, "y": 0, "width": 2048, "height": 1536, "logicalDpi": 96, "dpr": 2}]})");
    // Closing writes out the buffered text before the child reads it. The folder is removed at the
    // end of this block, after the helper has waited for the child.
    config.close();
    ExpectPassesInChild("FormTest.BannerFollowsTheWindowToAScreenOfAnotherRatio",
                        {"-platform", "offscreen:configfile=" + config.fileName()},
                        QProcessEnvironment::systemEnvironment());
    return;
  }

  ASSERT_EQ(screens.size(), 2);
  ASSERT_EQ(screens[0]->devicePixelRatio(), 1.0);
  ASSERT_EQ(screens[1]->devicePixelRatio(), 2.0);
  const auto bannerRatio = [this] { return form->Image1->pixmap().devicePixelRatio(); };
  ASSERT_EQ(form->devicePixelRatioF(), 1.0);
  EXPECT_EQ(form->Image1->pixmap().size(), QSize(313, 90));

  // qWaitFor keeps handling events while it waits, so the label can change its picture in response
  // to the move. The geometry must stay as it was, since 626 / 2 is again 313.
  form->windowHandle()->setScreen(screens[1]);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bannerRatio() == 2.0; }, 5000));
  EXPECT_EQ(form->Image1->pixmap().size(), QSize(626, 180));
  EXPECT_EQ(form->Image1->geometry(), QRect(232, 16, 313, 93));

  form->windowHandle()->setScreen(screens[0]);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bannerRatio() == 1.0; }, 5000));
  EXPECT_EQ(form->Image1->pixmap().size(), QSize(313, 90));
}

}  // namespace
}  // namespace marloway::testing
