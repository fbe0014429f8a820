// The window read from outside the process through the AT-SPI bus, as a
// screen reader reads it: a private session bus, a private X server and the
// xcb platform (the offscreen platform has no bridge to the bus).
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace marloway::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has pyatspi

// The reason the bus cannot be had here, if any.
std::optional<std::string> WhyNoBus() {
  for (const char* tool : {"dbus-run-session", "Xvfb", kPython}) {
    if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool)) {
      return std::string("no session bus can be started here: ") + tool + " is not installed";
    }
  }
  return std::nullopt;
}

struct BusRun {
  int code = -1;
  QString output;
  std::optional<std::string> skipped;
};

// Runs the bus script in a session bus of its own; `marker` is a line that
// only a run that reached the bus prints.
BusRun RunOnTheBus(const QStringList& arguments, const QString& marker) {
  BusRun run;
  // Without a runtime folder of its own, the accessibility bus of each run
  // listens at one shared default place, and two runs at once take each
  // other's bus.
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  QProcess check;
  check.setProcessEnvironment(environment);
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(
      "dbus-run-session",
      QStringList{"--", kPython, MARLOWAY_SOURCE_DIR "/tests/app/atspi_check.py"} + arguments);
  if (!check.waitForStarted(10000) || !check.waitForFinished(180000)) {
    check.kill();
    check.waitForFinished();
    run.output = "the check did not end: " + QString::fromUtf8(check.readAll());
    return run;
  }
  run.output = QString::fromUtf8(check.readAll());
  run.code = check.exitCode();
  if (run.code == 77) {
    const qsizetype at = run.output.indexOf("SKIP: ");
    run.skipped = run.output.mid(at + 6).section('\n', 0, 0).toStdString();
  } else if (run.code != 0 && !run.output.contains(marker)) {
    // Nothing of ours ran: dbus-run-session could not start a bus.
    run.skipped = "no session bus can be started here: " + run.output.trimmed().toStdString();
  }
  return run;
}

TEST(AtSpiBus, EveryControlHasANameAndARoleAndEveryLinkCellAnAction) {
  if (const auto reason = WhyNoBus()) GTEST_SKIP() << *reason;
  const BusRun run = RunOnTheBus({MARLOWAY_PROGRAM_DIR "/marloway-demo"}, "frame ");
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  EXPECT_EQ(run.code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("seen: ")) << run.output.toStdString();
}

// The events the window sends, counted where Qt sends them: in this test
// program run again on the xcb platform with the bridge to the bus on.
TEST(AtSpiBus, WindowEventsAsAScreenReaderHearsThem) {
  if (const auto reason = WhyNoBus()) GTEST_SKIP() << *reason;
  const BusRun run = RunOnTheBus(
      {"--tests", QCoreApplication::applicationFilePath(), "--gtest_filter=AccessibleEventsTest.*"},
      "[==========]");
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  EXPECT_EQ(run.code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("[  PASSED  ] 3 tests")) << run.output.toStdString();
  EXPECT_FALSE(run.output.contains("SKIPPED")) << run.output.toStdString();
}

}  // namespace
}  // namespace marloway::testing
