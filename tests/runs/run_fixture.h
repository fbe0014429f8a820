#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "app/main_window.h"
#include "support/fake_web.h"
#include "support/fast_seams.h"
#include "support/recording_seams.h"
#include "support/scratch_folder.h"
#include "support/window_presses.h"

namespace marloway::testing {

// Keyword lines stem0, stem1, ..., one per line.
inline QString Lines(const std::string& stem, int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QString::fromStdString(stem + std::to_string(i)) + "\n";
  return text;
}

// The names of this process's threads now, as top -H shows them.
inline std::multiset<std::string> ThreadNamesOfThisProcess() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web = std::make_unique<FakeWeb>();
    MakeForm(FastSeams());
  }
  void TearDown() override {
    form.reset();
    web.reset();
  }

  // A window on the fake web, or on other addresses where a test brings its
  // own servers.
  void MakeForm(WorkerSeams workers, std::optional<SiteAddresses> addresses = std::nullopt) {
    FormSeams seams = RecordingSeams(&seen, {.saveTo = QString::fromStdString(file_.string())});
    seams.workers = std::move(workers);
    form.reset();
    form = std::make_unique<TForm1>(addresses ? *addresses : web->Addresses(), std::move(seams));
    PressBrowse(*form);
  }

  void Start(const QString& keywords) {
    form->Memo1->setPlainText(keywords);
    PressStart(*form);
    ASSERT_TRUE(seen.messages.empty()) << seen.messages.front().toStdString();
    ASSERT_TRUE(seen.errors.empty()) << seen.errors.front().toStdString();
  }

  // Waits, handling window events, until the run reaches its target.
  bool WaitForCompletion(int timeoutMs = 30000) {
    return QTest::qWaitFor(
        [this] {
          return form->ProgressTarget() > 0 && form->ProgressPosition() >= form->ProgressTarget();
        },
        timeoutMs);
  }

  // The current run's threads: the splitter, the search-rank and the
  // link-popularity workers and every availability worker started so far.
  std::vector<ThreadHandle> RunThreads() const {
    std::vector<ThreadHandle> threads = {form->MainThread, form->GoogleThread, form->YahooThread};
    for (int slot = 0; slot < TForm1::kMaxThreads; ++slot)
      threads.push_back(form->WorkThread(slot));
    return threads;
  }

  // Waits, handling window events, until every thread of the run that has
  // not ended is held by the pause: no request is under way any more.
  bool WaitUntilEveryThreadIsParked(int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [this] {
          int live = 0;
          for (const ThreadHandle& t : RunThreads()) live += t.HasEnded() ? 0 : 1;
          return form->CurrentRun()->Run().ParkedCount() == live;
        },
        timeoutMs);
  }

  // Whatever threads posted to the window before this call has been taken
  // when it returns: the timers their posts asked for are started, and a
  // later timer of the test's own, longer than the window's batching
  // interval, comes after them.
  void TakeWhatWasPosted() {
    QCoreApplication::sendPostedEvents();
    bool later = false;
    QTimer::singleShot(100, Qt::PreciseTimer, [&later] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&later] { return later; }, 10000));
  }

  // The saves at the target are written by the writer thread.
  std::string ReadResults() {
    form->FlushSaves();
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string Cell(SiteKind site, int column, int row) const {
    return form->Tables().GetResultCell(site, column, row);
  }
  std::string GridCell(SiteKind site, int column, int row) const {
    return form->GridModelOf(site)->Cell(column, row).toStdString();
  }

  std::string LensPage(const std::string& name) const {
    return web->Addresses().LensPageBase + name;
  }
  std::string HubPage(const std::string& name) const { return web->Addresses().HubPageBase + name; }

  ScratchFolder folder_{"marloway-run"};
  std::filesystem::path file_ = folder_ / "results.csv";
  SeenByUser seen;
  std::unique_ptr<FakeWeb> web;
  std::unique_ptr<TForm1> form;
};

}  // namespace marloway::testing
