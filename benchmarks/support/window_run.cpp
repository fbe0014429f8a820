#include "window_run.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "../bench_figures.h"
#include "../bench_window.h"
#include "app/application_names.h"
#include "app/band_lines.h"
#include "app/main_window.h"
#include "checks/page_names.h"
#include "child_figures.h"
#include "child_process.h"
#include "event_loop_clock.h"
#include "first_paint.h"
#include "tables/unique_fd.h"

namespace marloway::bench {

using namespace std::chrono_literals;

QString KeywordText(int keywordsWithSpace) {
  QString text;
  for (int i = 0; i < keywordsWithSpace; ++i) text += QString("kw%1 t%2\n").arg(i).arg(i % 10);
  text += "solo1\n";
  return text;
}

std::vector<std::string> NamesOf(const QString& keywords) {
  std::vector<std::string> names;
  for (const QString& line : keywords.split('\n', Qt::SkipEmptyParts)) {
    for (std::string& name : NamesOfKeyword(line.toStdString(), NameFormats{}))
      names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> WindowRunSetting::Arguments() const {
  return {lensBase,    hubBase,
          lensMark,    hubMark,
          proxyText,   std::to_string(workers),
          resultsFile, std::to_string(keywordsWithSpace)};
}

bool WindowRunSetting::Read(const std::vector<std::string>& a) {
  if (a.size() != 8) return false;
  *this = {a[0], a[1], a[2], a[3], a[4], std::atoi(a[5].c_str()), a[6], std::atoi(a[7].c_str())};
  return workers > 0 && keywordsWithSpace > 0;
}

namespace {

using event_loop_clock::NowNs;

// The process at one moment, as the run's figures need it.
struct Moment {
  std::int64_t ns = 0;
  rusage process{};
  double windowCpu = 0;
  double monitorCpu = 0;  // the bench's own thread, taken off the process's figures
  double monitorSwitches = 0;
  std::int64_t iterations = 0;  // the window thread's wake-ups so far
};

// Paints of the controls that show progress, counted from Start to the save
// at the target: a paint event costs the window a paint pass whatever
// caused it. Only these controls' own events pass through the filter.
class PaintCounter : public QObject {
 public:
  struct Counts {
    int labels = 0;  // Label14 and Label15
    int bar = 0;
    int runState = 0;
    int grids = 0;
  };

  explicit PaintCounter(TForm1& form) {
    for (QObject* o : {static_cast<QObject*>(form.Label14), static_cast<QObject*>(form.Label15)})
      Watch(o, &Counts::labels);
    Watch(form.ProgressBar1, &Counts::bar);
    Watch(form.Band().RunStateLine(), &Counts::runState);
    Watch(form.StringGrid1->viewport(), &Counts::grids);
    Watch(form.StringGrid2->viewport(), &Counts::grids);
  }
  void Begin() { counting_ = true; }
  // On the window's thread: the counts so far, and no more counting.
  void End() {
    if (!counting_) return;
    counting_ = false;
    final_ = counts_;
  }
  const Counts& Final() const { return final_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (counting_ && event->type() == QEvent::Paint) {
      for (const auto& [object, field] : watched_) {
        if (object == watched) ++(counts_.*field);
      }
    }
    return false;
  }

 private:
  void Watch(QObject* object, int Counts::*field) {
    watched_.emplace_back(object, field);
    object->installEventFilter(this);
  }
  std::vector<std::pair<QObject*, int Counts::*>> watched_;
  bool counting_ = false;
  Counts counts_, final_;
};

// Watches the run from a thread of its own, so that nothing of the bench
// runs on the window's thread while it measures: the end of the page checks
// from the workers' tally, the final save from the kernel's notice that the
// results file was written. A save counts as the final one when the window,
// asked once the file is there, has its progress at the target.
class RunMonitor {
 public:
  RunMonitor(TForm1& form, const std::filesystem::path& resultsFile, PaintCounter& paints,
             double spacingMs, int checks)
      : form_(form),
        checks_(checks),
        paints_(paints),
        spacingMs_(spacingMs),
        windowThread_(::pthread_self()),
        fileName_(resultsFile.filename().string()) {
    notices_.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (notices_) {
      // A new file is linked to its name only once it is whole: that is a
      // creation, with no close or move under the name.
      ::inotify_add_watch(notices_.Get(), resultsFile.parent_path().c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    thread_ = std::thread([this] { Watch(); });
  }
  ~RunMonitor() {
    Begin(nullptr);
    if (thread_.joinable()) thread_.join();
  }
  RunMonitor(const RunMonitor&) = delete;
  RunMonitor& operator=(const RunMonitor&) = delete;

  // On the window's thread, once Start's handler has returned; without a
  // run the monitor ends the loop at once.
  void Begin(std::shared_ptr<RunContext> run) {
    {
      std::lock_guard lock(mutex_);
      if (begun_) return;
      begun_ = true;
      run_ = std::move(run);
    }
    begin_.notify_one();
  }

  // Once the loop has ended.
  void Join() { thread_.join(); }

  double OwnCpuSeconds() { return ThreadCpuSeconds(thread_.native_handle()); }

  std::optional<Moment> pageChecksEnd, wholeRunEnd;
  // The last worker's start, Start's spacing after the press.
  std::optional<Moment> spacingEnd;
  std::int64_t burstNs = 0;
  std::int64_t iterationsAtEnd = 0;  // written on the window's thread

 private:
  Moment Now() const {
    Moment m;
    m.ns = NowNs();
    ::getrusage(RUSAGE_SELF, &m.process);
    m.windowCpu = ThreadCpuSeconds(windowThread_);
    m.monitorCpu = ThreadCpuSeconds(::pthread_self());
    rusage own{};
    ::getrusage(RUSAGE_THREAD, &own);
    m.monitorSwitches = static_cast<double>(own.ru_nvcsw + own.ru_nivcsw);
    m.iterations = event_loop_clock::Count();
    return m;
  }

  // Whether a notice names the results file.
  bool ResultsWritten() {
    alignas(inotify_event) char buffer[4096];
    bool written = false;
    ssize_t n;
    while ((n = ::read(notices_.Get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && fileName_ == e->name) written = true;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return written;
  }

  bool AtTarget() {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> reached = answer->get_future();
    QMetaObject::invokeMethod(
        &form_,
        [this, answer] {
          iterationsAtEnd = event_loop_clock::Count();
          const bool atTarget =
              form_.ProgressTarget() > 0 && form_.ProgressPosition() >= form_.ProgressTarget();
          if (atTarget) paints_.End();
          answer->set_value(atTarget);
        },
        Qt::QueuedConnection);
    return reached.wait_for(60s) == std::future_status::ready && reached.get();
  }

  void Watch() {
    std::shared_ptr<RunContext> run;
    {
      // A window that never takes the press ends the loop all the same.
      std::unique_lock lock(mutex_);
      begin_.wait_for(lock, 60s, [this] { return begun_; });
      run = run_;
    }
    const auto start = Clock::now();
    const auto deadline = start + 240s;
    pollfd notice{notices_.Get(), POLLIN, 0};
    while (run && notices_ && Clock::now() < deadline) {
      // The end of the page checks to within 0.2 % of their time: finer
      // would cost the run a wake-up of this thread too often. After it,
      // only the save is waited for.
      const int lookMs = std::clamp(static_cast<int>(Ms(Clock::now() - start) / 500), 2, 20);
      ::poll(&notice, 1, pageChecksEnd ? 50 : lookMs);
      if (!spacingEnd && Ms(Clock::now() - start) >= spacingMs_) spacingEnd = Now();
      if (!pageChecksEnd && run->Tally().pagesChecked.load(std::memory_order_relaxed) >= checks_) {
        pageChecksEnd = Now();
      }
      if ((notice.revents & POLLIN) && ResultsWritten()) {
        const Moment saved = Now();
        if (AtTarget()) {
          if (!pageChecksEnd) pageChecksEnd = saved;
          wholeRunEnd = saved;
          break;
        }
      }
    }
    if (wholeRunEnd) {
      // Fifty steps past the target at once, as names listed twice bring
      // them: each batch of them takes one snapshot of both tables on the
      // window's thread and hands it to the writer.
      burstNs = NowNs();
      for (int i = 0; i < 50; ++i) run->StepProgress(1);
      std::this_thread::sleep_for(500ms);
    }
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }

  TForm1& form_;
  int checks_;
  PaintCounter& paints_;
  double spacingMs_;
  pthread_t windowThread_;
  std::string fileName_;
  UniqueFd notices_;
  std::mutex mutex_;
  std::condition_variable begin_;
  bool begun_ = false;
  std::shared_ptr<RunContext> run_;
  std::thread thread_;
};

// A press and a release of the left button at the middle of `button`,
// posted, so that the event loop hands them to it as it would the
// display's.
void PostClick(QWidget* button) {
  const QPointF local = button->rect().center();
  const QPointF scene = button->mapTo(button->window(), button->rect().center());
  const QPointF global = button->mapToGlobal(button->rect().center());
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonPress, local, scene, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonRelease, local, scene, global, Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier));
}

double Seconds(const Moment& to, const Moment& from) {
  return CpuSeconds(to.process) - CpuSeconds(from.process) - (to.monitorCpu - from.monitorCpu);
}

double Switches(const rusage& u) { return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw); }

// The figures of the event loop's iterations between `fromNs` and `toNs`,
// apart from the one running at `exceptNs`, under `prefix`.
void IterationFigures(Figures& f, const std::string& prefix, std::int64_t fromNs, std::int64_t toNs,
                      std::int64_t exceptNs, std::int64_t originNs) {
  double worst = 0, worstAt = 0;
  int over16 = 0;
  bool any = false;
  for (const event_loop_clock::Iteration& i : event_loop_clock::Kept()) {
    if (i.endNs < fromNs || i.startNs > toNs) continue;
    if (i.startNs <= exceptNs && exceptNs <= i.endNs) continue;
    any = true;
    over16 += i.Ms() > 16.0;
    if (i.Ms() > worst) {
      worst = i.Ms();
      worstAt = static_cast<double>(i.startNs - originNs) / 1e6;
    }
  }
  // None kept: every one was shorter than the threshold, and the longest
  // of those is an upper bound.
  if (!any) worst = static_cast<double>(event_loop_clock::LongestUnkeptNs()) / 1e6;
  f[prefix + "worst-iteration-ms"] = worst;
  f[prefix + "worst-iteration-at-ms"] = any ? worstAt : -1;
  f[prefix + "iterations-over-16-ms"] = over16;
}

Figures WholeRun(const WindowRunSetting& run, bool iterationsTimed) {
  std::filesystem::remove(run.resultsFile);
  SiteAddresses addresses;
  addresses.LensPageBase = run.lensBase;
  addresses.HubPageBase = run.hubBase;
  // The link-popularity worker tells the sites apart by these marks.
  addresses.LensDomainMark = run.lensMark;
  addresses.HubDomainMark = run.hubMark;
  auto form = std::make_unique<TForm1>(addresses, ReportingSeams(run.resultsFile));
  form->Button3Click();
  form->Memo1->setPlainText(KeywordText(run.keywordsWithSpace));
  form->CheckBox1->setChecked(true);
  form->CheckBox2->setChecked(true);
  form->CheckBox6->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText(QString::number(run.workers));
  form->Edit5->setText(QString::fromStdString(run.proxyText));
  form->ComboBox1->setCurrentIndex(2);

  Figures figures;
  PaintCounter paints(*form);
  // The splitter starts a worker every 100 ms.
  RunMonitor monitor(*form, run.resultsFile, paints, (run.workers - 1) * 100.0, run.Checks());
  Moment start;
  std::int64_t handlerEndNs = 0;
  std::int64_t iterationsAtStart = 0;
  // Ours come after the window's own connection to clicked: released is
  // emitted just before Start's handler runs, clicked just after.
  QObject::connect(form->Button1, &QPushButton::released, form.get(), [&] {
    if (start.ns != 0) return;
    start.ns = NowNs();
    ::getrusage(RUSAGE_SELF, &start.process);
    start.windowCpu = ThreadCpuSeconds(::pthread_self());
    start.monitorCpu = monitor.OwnCpuSeconds();
    iterationsAtStart = event_loop_clock::Count();
    start.iterations = iterationsAtStart;
    paints.Begin();
  });
  QObject::connect(form->Button1, &QPushButton::clicked, form.get(), [&] {
    if (handlerEndNs != 0) return;
    handlerEndNs = NowNs();
    monitor.Begin(form->CurrentRun());
  });
  // Start once the window is on the display and has settled, as a user
  // would; nothing is measured yet.
  FirstPaintWatch painted(
      form.get(), [&] { QTimer::singleShot(300, form.get(), [&] { PostClick(form->Button1); }); });
  form->show();
  QApplication::exec();
  monitor.Join();

  const bool completed = monitor.pageChecksEnd && monitor.wholeRunEnd;
  figures["completed"] = completed ? 1 : 0;
  figures["iterations-timed"] = iterationsTimed ? 1 : 0;
  if (start.ns == 0 || handlerEndNs == 0) return figures;
  figures["start-handler-ms"] = static_cast<double>(handlerEndNs - start.ns) / 1e6;
  for (const event_loop_clock::Iteration& i : event_loop_clock::Kept()) {
    if (i.startNs <= start.ns && start.ns <= i.endNs) figures["start-iteration-ms"] = i.Ms();
  }
  if (completed) {
    const Moment& checks = *monitor.pageChecksEnd;
    const Moment& whole = *monitor.wholeRunEnd;
    figures["page-checks-ms"] = static_cast<double>(checks.ns - start.ns) / 1e6;
    figures["whole-run-ms"] = static_cast<double>(whole.ns - start.ns) / 1e6;
    figures["cpu-page-checks-s"] = Seconds(checks, start);
    figures["cpu-whole-run-s"] = Seconds(whole, start);
    figures["window-cpu-page-checks-s"] = checks.windowCpu - start.windowCpu;
    figures["window-cpu-whole-run-s"] = whole.windowCpu - start.windowCpu;
    figures["monitor-cpu-whole-run-s"] = whole.monitorCpu - start.monitorCpu;
    figures["switches-whole-run"] =
        Switches(whole.process) - Switches(start.process) - whole.monitorSwitches;
    figures["iterations-whole-run"] =
        static_cast<double>(monitor.iterationsAtEnd - iterationsAtStart);
    // Wake-ups of the window's thread per second, by phase: while the
    // splitter spaces the workers' starts, and after the page checks while
    // the search-rank worker's steps still come.
    auto wakes = [&](const char* key, const Moment& from, const Moment& to) {
      const double seconds = static_cast<double>(to.ns - from.ns) / 1e9;
      if (seconds >= 0.5)
        figures[key] = static_cast<double>(to.iterations - from.iterations) / seconds;
    };
    if (monitor.spacingEnd && monitor.spacingEnd->ns < checks.ns)
      wakes("wakes-per-s-start-spacing", start, *monitor.spacingEnd);
    wakes("wakes-per-s-page-checks", start, checks);
    wakes("wakes-per-s-search-rank-tail", checks, whole);
    const PaintCounter::Counts& counted = paints.Final();
    figures["label-paints"] = counted.labels;
    figures["bar-paints"] = counted.bar;
    figures["run-state-paints"] = counted.runState;
    figures["grid-paints"] = counted.grids;
    if (iterationsTimed) {
      IterationFigures(figures, "", start.ns, whole.ns, start.ns, start.ns);
      IterationFigures(figures, "past-target-", monitor.burstNs, NowNs(), -1, monitor.burstNs);
    }
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  figures["peak-rss-mb"] = static_cast<double>(self.ru_maxrss) / 1e3;

  form->FlushSaves();
  const QString done =
      QString("Done. Results saved to %1.").arg(QString::fromStdString(form->OutputFileName));
  // A hint may follow what the line says of the save.
  figures["run-state-done"] = form->Band().RunStateLine()->text().startsWith(done) ? 1 : 0;
  form->Button4Click();
  {
    // A proxy or a name that led elsewhere would still complete the run.
    std::lock_guard lock(form->Tables().TableLock());
    int available = 0;
    for (SiteKind site : kSites) {
      for (int row = 1; row <= run.Names(); ++row) {
        available += form->Tables().StoreOf(site).At(kResultColumn, row) == "Available";
      }
    }
    figures["available-results"] = available;
  }
  form->Threads().JoinAll();
  return figures;
}

}  // namespace

int WindowRunMain(const WindowRunSetting& run, int argc, char** argv) {
  QApplication application(argc, argv);
  NameApplication(kMarlowayProgram);
  const std::optional<std::string> untimed = event_loop_clock::Install();
  if (untimed) std::fprintf(stderr, "event-loop iterations not timed: %s\n", untimed->c_str());
  PrintFigures(WholeRun(run, !untimed));
  return 0;
}

}  // namespace marloway::bench
