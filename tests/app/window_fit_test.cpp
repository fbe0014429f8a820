#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <optional>

#include "app/window_fit.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

// One line of text lets a single EXPECT_EQ compare position, size and scrolling, and prints both
// sides readably on failure. The scroll flag shows only when set.
std::string Describe(const WindowPlace& p) {
  return "frame at " + std::to_string(p.frameTopLeft.x()) + "," +
         std::to_string(p.frameTopLeft.y()) + ", client " + std::to_string(p.clientSize.width()) +
         "x" + std::to_string(p.clientSize.height()) + (p.scrolls ? ", scrolls" : "");
}

TEST(WindowFitTest, PlacesTheFrameInsideTheAvailableArea) {
  const QSize content(732, 681);
  const QPoint wanted(164, 24);
  // Left, top, right, bottom: the frame adds 2 to the width and 21 to the height, so the content
  // needs 734x702 in all. On the 800 wide screen the left edge can therefore be at most 800 - 734
  // = 66.
  const QMargins frame(1, 20, 1, 1);
  const struct {
    const char* what;
    QRect available;
    WindowPlace expected;
  } cases[] = {
      {"a screen with room stays as asked", {0, 0, 1024, 768}, {{164, 24}, {732, 681}, false}},
      {"a narrow screen moves it left", {0, 0, 800, 768}, {{66, 24}, {732, 681}, false}},
      {"a short screen moves it up", {0, 0, 1024, 710}, {{164, 8}, {732, 681}, false}},
      {"a panel above moves it down", {0, 60, 1024, 708}, {{164, 60}, {732, 681}, false}},
      {"a screen to the right keeps it there",
       {1024, 0, 1024, 768},
       {{1024, 24}, {732, 681}, false}},
      {"too short: as high as there is room, a bar wide wider",
       {0, 0, 1093, 614},
       {{164, 0}, {732 + 15, 614 - 21}, true}},
      {"too narrow: as wide as there is room, a bar high higher",
       {0, 0, 700, 768},
       {{0, 24}, {698, 681 + 15}, true}},
      {"too narrow and too short", {0, 0, 640, 480}, {{0, 0}, {638, 459}, true}},
      {"too short, with room for the content but not for its bar",
       {0, 0, 742, 600},
       {{0, 0}, {740, 579}, true}},
  };
  for (const auto& c : cases) {
    // The last argument is the thickness of a scroll bar. On 742x600 the height must scroll, and
    // the bar would make the framed width 732 + 15 + 2 = 749, more than 742, so the client width
    // stops at 740 and both directions scroll.
    const WindowPlace place = PlaceOnScreen(content, wanted, c.available, frame, 15);
    EXPECT_EQ(Describe(place), Describe(c.expected)) << c.what;
  }
}

// Where Qt knows no frame for a framed window, the frame the window manager
// tells decides the fit: the window is sized and placed so that the frame
// told, around it, lies inside the screen's available area.
TEST(WindowFitTest, AFrameOnlyTheWindowManagerTellsIsFittedToo) {
  const QMargins told(2, 24, 2, 3);
  int asked = 0;
  // Frameless, so that Qt's offscreen platform knows no frame, as Qt's X
  // platform sometimes does not.
  QWidget window(nullptr, Qt::FramelessWindowHint);
  // Taller than Qt's offscreen screen (800x800) once framed, not before.
  window.setFixedSize(732, 790);
  new ScreenFit(&window, window.size(), QPoint(164, 24), [&](const QWidget*) {
    ++asked;
    return std::optional<QMargins>(told);
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect available = window.screen()->availableGeometry();
  ASSERT_LT(available.height(), 790 + told.top() + told.bottom())
      << "the case needs a short screen";
  ASSERT_GE(available.height(), 790);
  EXPECT_GT(asked, 0);
  // Qt knows no frame here: its frame is the client area.
  ASSERT_EQ(window.frameGeometry(), window.geometry());
  // A move places the client, and the window manager draws the frame told
  // around it.
  const QRect frame = window.geometry().marginsAdded(told);
  EXPECT_TRUE(available.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(frame.height(), available.height()) << "as high as there is room";
  EXPECT_NE(window.findChild<QScrollArea*>(), nullptr);
}

// The window in a process of its own on a screen of one size and scale, on
// Qt's offscreen platform or on a private X server with a window manager,
// where the frame's title bar counts too.
struct ScreenCase {
  const char* what;
  int width, height;
  const char* scale;
  const char* expect;  // as-designed, fits or scrolls
  // At 2x, Qt 6.4 under openbox now and then takes the framed window for
  // 0x0 and never corrects it, whatever the window does.
  bool framed;
};

// Sizes are in physical pixels and shrink by the scale: 1366x768 at 1.25 is about 1093x614, too
// short for 681, so it scrolls, while 1600x1440 at 2 leaves 800x720, enough even with a frame.
const ScreenCase kScreens[] = {
    {"1x on 1024x768", 1024, 768, "1", "as-designed", true},
    {"1.25x on 1366x768", 1366, 768, "1.25", "scrolls", true},
    {"2x on 1600x1440", 1600, 1440, "2", "fits", false},
    {"1x on 640x480", 640, 480, "1", "scrolls", true},
};

// The status is the exit code only after a normal exit and -1 after a crash, so callers ask for
// finished and status 0 together.
struct ProbeRun {
  bool finished = false;
  int status = -1;
  std::string output;
};

// Blocks until the program ends or its time is up. Failure comes back in the result instead of as
// an assertion, so that the caller can name the screen and print the output.
ProbeRun RunProbe(const QString& program, const QStringList& arguments, const ScreenCase& screen,
                  bool framed) {
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Values inherited from the user's session could change the platform, style or scale. The
  // platform comes from the arguments instead, and the scale from QT_SCALE_FACTOR below.
  for (const char* name :
       {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS",
        "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_STYLE_OVERRIDE"}) {
    environment.remove(name);
  }
  environment.insert("QT_SCALE_FACTOR", screen.scale);
  environment.insert("MARLOWAY_PROBE_EXPECT", screen.expect);
  environment.insert("MARLOWAY_PROBE_FRAMED", framed ? "1" : "0");
  if (framed) {
    // Qt's X platform leaves a D-Bus buffer of libdbus's own at exit; the
    // offscreen runs check the same window for leaks.
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
  }
  probe.setProcessEnvironment(environment);
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(program, arguments);
  ProbeRun run;
  run.finished = probe.waitForStarted(10000) && probe.waitForFinished(120000);
  if (!run.finished) probe.kill();
  // Collects a killed process, so that its output and exit status can be read. After an ordinary
  // end it returns at once.
  probe.waitForFinished(10000);
  run.output = probe.readAll().toStdString();
  run.status = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
  return run;
}

TEST(WindowFitTest, EveryControlCanBeReachedOnEachScreen) {
  ScratchFolder folder("marloway-fit");
  for (const ScreenCase& screen : kScreens) {
    // Qt's offscreen platform takes its screens from a file.
    const std::string config =
        (folder / (std::string("screen-") + std::to_string(screen.width) + ".json")).string();
    QFile file(QString::fromStdString(config));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The screen itself has dpr 1 and 96 dpi, which leaves QT_SCALE_FACTOR as the only source of
    // scaling.
    file.write(QString(R"({"screens": [{"name": "probe", "x": 0, "y": 0, "width": %1, "height": %2,
                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(screen.width)
                   .arg(screen.height)
                   .toUtf8());
    // Closing writes out the buffered text before the probe opens the file.
    file.close();
    const ProbeRun run = RunProbe(
        MARLOWAY_FIT_PROBE, {"-platform", QString::fromStdString("offscreen:configfile=" + config)},
        screen, false);
    EXPECT_TRUE(run.finished && run.status == 0) << screen.what << " on the offscreen platform:\n"
                                                 << run.output;
  }
}

TEST(WindowFitTest, EveryControlCanBeReachedInAFrameOnEachScreen) {
  const QString framedDisplay = MARLOWAY_SOURCE_DIR "/tests/probes/framed_display.sh";
  for (const ScreenCase& screen : kScreens) {
    if (!screen.framed) continue;
    const ProbeRun run =
        RunProbe("bash",
                 {framedDisplay, QString("%1x%2").arg(screen.width).arg(screen.height),
                  MARLOWAY_FIT_PROBE, "-platform", "xcb"},
                 screen, true);
    EXPECT_TRUE(run.finished && run.status == 0) << screen.what << " in a frame on X:\n"
                                                 << run.output;
    // Said without the test runner's own marker, which would mark this
    // whole test as skipped.
    for (std::size_t at = run.output.find("Qt did not learn the frame"); at != std::string::npos;
         at = run.output.find("Qt did not learn the frame", at + 1)) {
      // Prints from the match to the end of its line. Without a newline find gives npos, and
      // substr then stops at the end of the output.
      std::fprintf(stderr, "%s in a frame on X, a check left out: %s\n", screen.what,
                   run.output.substr(at, run.output.find('\n', at) - at).c_str());
    }
  }
}

}  // namespace
}  // namespace marloway::testing
