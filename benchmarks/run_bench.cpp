// Whole runs of the window, headless, with the real pauses, against a
// loopback nginx: 10000 names on both sites, search ranks not checked, link
// popularity off, for 1, 3 and 301 availability workers. Beside them, in the
// same run, the same 20000 page requests made by curl (one process, in
// sequence and 300 in parallel) and wrk's rates on the same server.
//
// Floors: a run of T workers cannot end its page checks before the last
// worker has started, (T - 1) x 100 ms, plus the longest share, ceil(n / T)
// names of two requests each, each taking at least r, the time of one request
// on one keep-alive connection as wrk measures it. The whole run also holds
// the search-rank worker's prescribed 2 ms after each keyword line.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "bench_figures.h"
#include "bench_window.h"
#include "checks/page_names.h"
#include "support/peers.h"
#include "support/scratch_folder.h"

extern char** environ;

namespace marloway::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kKeywordsWithSpace = 3333;
constexpr int kNames = 3 * kKeywordsWithSpace + 1;
constexpr int kChecks = 2 * kNames;
constexpr double kKeywordPauseMs = 2.0;
constexpr double kWorkerGapMs = 100.0;
constexpr double kTargetRatio = 1.25;
constexpr double kStallTargetMs = 100.0;
constexpr double kMemoryTargetMb = 100.0;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double CpuSeconds(const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The lens site under "/" and the hub site under "/hub/" on one nginx. A name
// ending in an even digit is free on both sites, any other is taken.
class SitePagesPeer : public testing::PeerProcess {
 public:
  SitePagesPeer() : PeerProcess("/usr/sbin/nginx", "nginx") { Launch(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }

 protected:
  std::vector<std::string> Prepare(int port) override {
    const std::string& d = Dir();
    const std::string filler(300, '.');
    std::ostringstream conf;
    conf << "daemon off;\nuser root;\nworker_processes 4;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n  access_log off;\n  default_type text/html;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
         << "    location /hub/ {\n"
         << "      if ($uri ~ \"[02468]$\") { return 200 '<html><body><h1>Sorry that hub does not "
            "exist.</h1><p>"
         << filler << "</p></body></html>'; }\n"
         << "      return 200 '<html><body><h1>A hub</h1><p>" << filler << "</p></body></html>';\n"
         << "    }\n"
         << "    location / {\n"
         << "      if ($uri ~ \"[02468]$\") { return 200 '<html><body><p><a href=\"/claim\">Claim "
            "this lens</a></p><p>"
         << filler << "</p></body></html>'; }\n"
         << "      return 200 '<html><body><h1>A lens</h1><p>" << filler << "</p></body></html>';\n"
         << "    }\n  }\n}\n";
    WriteFile("nginx.conf", conf.str());
    return {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
  }
};

// 3333 keyword lines with a space, each giving three names, and one without.
QString KeywordText() {
  QString text;
  for (int i = 0; i < kKeywordsWithSpace; ++i) {
    text += QString("kw%1 t%2\n").arg(i).arg(i % 10);
  }
  text += "solo1\n";
  return text;
}

std::vector<std::string> NamesOf(const QString& keywords) {
  std::vector<std::string> names;
  for (const QString& line : keywords.split('\n', Qt::SkipEmptyParts)) {
    for (std::string& name : NamesOfKeyword(line.toStdString(), NameFormats{})) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

struct ChildRun {
  double wallMs = 0;
  double cpuSeconds = 0;
  int status = -1;
};

// Runs a program to its end with its output discarded; wall time and its CPU.
ChildRun RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ChildRun result;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    result.wallMs = Ms(Clock::now() - start);
    result.cpuSeconds = CpuSeconds(usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

double WrkRate(const std::string& url, int threads, int connections) {
  const std::string command = "/usr/bin/wrk -t" + std::to_string(threads) + " -c" +
                              std::to_string(connections) + " -d3s " + url + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "Requests/sec: %lf", &rate);
  ::pclose(pipe);
  return rate;
}

// The peak resident size starts again from the current size.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double CurrentMemoryMb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double PeakMemoryMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1e3;
}

// Whether every Result cell of both tables is written. Each worker fills
// its share in order, so one cursor per share and site keeps each poll to
// the cells written since the last one.
class ResultCells {
 public:
  ResultCells(SiteTables& tables, int names, int workers) : tables_(tables) {
    int first = 0;
    for (int i = 0; i < workers; ++i) {
      const int share = names / workers + (i < names % workers ? 1 : 0);
      for (int site : {kLensSite, kHubSite}) cursors_.push_back({site, first, first + share});
      first += share;
    }
  }

  bool AllWritten() {
    // One hold, and the cells read in place: the poll is the bench's own
    // cost and must not weigh on the run it measures.
    std::lock_guard lock(tables_.TableLock());
    bool all = true;
    for (Cursor& c : cursors_) {
      const CellStore& cells = tables_.StoreOf(c.site);
      while (c.next < c.end && !cells.At(kResultColumn, c.next + 1).empty()) ++c.next;
      all = all && c.next == c.end;
    }
    return all;
  }

 private:
  struct Cursor {
    int site, next, end;
  };
  SiteTables& tables_;
  std::vector<Cursor> cursors_;
};

struct RunFigures {
  bool completed = false;
  double startHandlerMs = 0;
  double availabilityMs = 0;
  double wholeMs = 0;
  double cpuSeconds = 0;
  double worstStallMs = 0;
  double worstStallAtMs = 0;
  double peakMb = 0;
  double increaseMb = 0;
  double rowSearchUs = 0;
};

// The availability worker's row search for one name, on the run's full
// table, as it is made under TableLock for every check.
double RowSearchUs(SiteTables& tables, const std::vector<std::string>& names) {
  constexpr int kSearches = 2000;
  int found = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kSearches; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i) * 5 % names.size()];
    tables.ForEachRowNamed(kLensSite, name, kNames + 1, [&](int) { ++found; });
  }
  const double us = Ms(Clock::now() - start) * 1000 / kSearches;
  return found == kSearches ? us : -us;
}

RunFigures WholeRun(const SiteAddresses& addresses, const QString& keywords,
                    const std::vector<std::string>& names, int workers,
                    const std::filesystem::path& resultsFile) {
  FormSeams seams = ReportingSeams(resultsFile);
  auto form = std::make_unique<TForm1>(addresses, std::move(seams));
  form->Button3Click();
  form->Memo1->setPlainText(keywords);
  form->CheckBox1->setChecked(true);
  form->CheckBox2->setChecked(true);
  form->CheckBox6->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText(QString::number(workers));
  form->show();
  QApplication::processEvents();

  RunFigures figures;
  ResultCells cells(form->Tables(), kNames, workers);
  QEventLoop loop;
  QTimer tick;
  constexpr int kTickMs = 2;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  bool availabilityDone = false;
  bool wholeDone = false;
  rusage before{}, after{};
  Clock::time_point start, lastTick;
  double baseMb = 0;

  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    const auto now = Clock::now();
    if (Ms(now - lastTick) - kTickMs > figures.worstStallMs) {
      figures.worstStallMs = Ms(now - lastTick) - kTickMs;
      figures.worstStallAtMs = Ms(lastTick - start);
    }
    lastTick = now;
    if (!availabilityDone && cells.AllWritten()) {
      availabilityDone = true;
      figures.availabilityMs = Ms(now - start);
    }
    if ((availabilityDone && wholeDone) || now - start > 240s) loop.quit();
  });
  // The step that reaches the target writes the file before the window
  // takes its next event, so the end is taken as the next queued call.
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, &loop, [&](int) {
    if (wholeDone || form->ProgressTarget() <= 0 || form->ProgressPosition() < form->ProgressTarget()) return;
    QMetaObject::invokeMethod(
        &loop,
        [&] {
          if (wholeDone) return;
          wholeDone = true;
          figures.wholeMs = Ms(Clock::now() - start);
          ::getrusage(RUSAGE_SELF, &after);
          figures.peakMb = PeakMemoryMb();
          figures.increaseMb = figures.peakMb - baseMb;
        },
        Qt::QueuedConnection);
  });
  QTimer::singleShot(0, &loop, [&] {
    ResetPeakMemory();
    baseMb = CurrentMemoryMb();
    ::getrusage(RUSAGE_SELF, &before);
    start = Clock::now();
    form->Button1Click();
    figures.startHandlerMs = Ms(Clock::now() - start);
    lastTick = start;
    tick.start();
  });
  loop.exec();
  tick.stop();

  figures.completed = availabilityDone && wholeDone;
  figures.cpuSeconds = CpuSeconds(after) - CpuSeconds(before);
  form->Button4Click();
  form->Threads().JoinAll();
  figures.rowSearchUs = RowSearchUs(form->Tables(), names);
  form.reset();
  return figures;
}

int Main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  SitePagesPeer nginx;
  SiteAddresses addresses;
  addresses.LensPageBase = nginx.Url("/");
  addresses.HubPageBase = nginx.Url("/hub/");
  // The link-popularity worker tells the sites apart by these marks.
  addresses.LensDomainMark = "127.0.0.1:" + std::to_string(nginx.Port());
  addresses.HubDomainMark = addresses.LensDomainMark + "/hub/";

  const QString keywords = KeywordText();
  const std::vector<std::string> names = NamesOf(keywords);
  if (static_cast<int>(names.size()) != kNames) {
    std::fprintf(stderr, "expected %d names, got %zu\n", kNames, names.size());
    return 1;
  }
  const auto freeNames = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return (n.back() - '0') % 2 == 0;
  });

  const testing::ScratchFolder folder("marloway-run-bench");
  {
    std::ofstream config(folder / "urls.txt");
    for (const std::string& name : names) {
      config << "url = \"" << addresses.LensPageBase << name << "\"\noutput = \"/dev/null\"\n";
      config << "url = \"" << addresses.HubPageBase << name << "\"\noutput = \"/dev/null\"\n";
    }
  }

  std::printf("names: %d\n", kNames);
  std::printf("names-free: %ld\n", static_cast<long>(freeNames));
  std::printf("page-checks: %d\n", kChecks);

  const std::string probe = addresses.LensPageBase + names[1];
  const double wrkOne = WrkRate(probe, 1, 1);
  const double r = wrkOne > 0 ? 1000.0 / wrkOne : 0;  // ms
  std::printf("wrk-1-connection: %.0f requests/s\n", wrkOne);
  std::printf("request-time-r: %.1f us\n", r * 1000);
  std::printf("wrk-300-connections: %.0f requests/s\n", WrkRate(probe, 4, 300));
  std::fflush(stdout);

  const std::string urls = (folder / "urls.txt").string();
  const ChildRun sequential = RunChild({"/usr/bin/curl", "-s", "-K", urls});
  const ChildRun parallel =
      RunChild({"/usr/bin/curl", "-s", "--parallel", "--parallel-max", "300", "-K", urls});
  if (sequential.status != 0 || parallel.status != 0) {
    std::fprintf(stderr, "curl ended with %d (sequential) and %d (parallel)\n", sequential.status,
                 parallel.status);
  }
  const double curlSeqCpuUs = sequential.cpuSeconds * 1e6 / kChecks;
  const double curlParCpuUs = parallel.cpuSeconds * 1e6 / kChecks;
  std::printf("curl-sequential-wall: %.0f ms\n", sequential.wallMs);
  std::printf("curl-sequential-cpu-per-request: %.1f us\n", curlSeqCpuUs);
  std::printf("curl-parallel-300-wall: %.0f ms\n", parallel.wallMs);
  std::printf("curl-parallel-300-cpu-per-request: %.1f us\n", curlParCpuUs);
  std::fflush(stdout);

  // Worker counts may be named on the command line, for profiling one run.
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 3, 301};
  for (const int workers : counts) {
    const RunFigures f = WholeRun(addresses, keywords, names, workers, folder / "results.csv");
    const std::string t = std::to_string(workers) + "-workers";
    const double availabilityFloor =
        (workers - 1) * kWorkerGapMs + std::ceil(static_cast<double>(kNames) / workers) * 2 * r;
    const double wholeFloor = std::max(availabilityFloor, (kKeywordsWithSpace + 1) * kKeywordPauseMs);
    const double availabilityRatio = f.availabilityMs / availabilityFloor;
    const double wholeRatio = f.wholeMs / wholeFloor;
    const double cpuPerCheckUs = f.cpuSeconds * 1e6 / kChecks;
    if (!f.completed) std::printf("run-%s-completed: 0 (gave up after 240 s)\n", t.c_str());
    std::printf("start-click-handler-%s: %.1f ms\n", t.c_str(), f.startHandlerMs);
    std::printf("availability-time-%s: %.0f ms\n", t.c_str(), f.availabilityMs);
    std::printf("availability-floor-%s: %.0f ms\n", t.c_str(), availabilityFloor);
    const double searchFloor = (workers - 1) * kWorkerGapMs +
                               std::ceil(static_cast<double>(kNames) / workers) * 2 * (r + f.rowSearchUs / 1000);
    std::printf("availability-floor-with-row-search-%s: %.0f ms  (ratio %.2f x)\n", t.c_str(), searchFloor,
                f.availabilityMs / searchFloor);
    std::printf("availability-ratio-%s: %.2f x  (target <= %.2f: %s)\n", t.c_str(), availabilityRatio,
                kTargetRatio, Verdict(f.completed && availabilityRatio <= kTargetRatio));
    std::printf("whole-run-time-%s: %.0f ms\n", t.c_str(), f.wholeMs);
    std::printf("whole-run-floor-%s: %.0f ms\n", t.c_str(), wholeFloor);
    std::printf("whole-run-ratio-%s: %.2f x  (target <= %.2f: %s)\n", t.c_str(), wholeRatio, kTargetRatio,
                Verdict(f.completed && wholeRatio <= kTargetRatio));
    std::printf("cpu-per-check-%s: %.1f us  (target <= curl: %s against sequential, %s against parallel)\n",
                t.c_str(), cpuPerCheckUs, Verdict(cpuPerCheckUs <= curlSeqCpuUs),
                Verdict(cpuPerCheckUs <= curlParCpuUs));
    std::printf("cpu-per-check-vs-curl-sequential-%s: %.2f x\n", t.c_str(), cpuPerCheckUs / curlSeqCpuUs);
    std::printf("cpu-per-check-vs-curl-parallel-%s: %.2f x\n", t.c_str(), cpuPerCheckUs / curlParCpuUs);
    if (workers == 1) {
      std::printf("curl-sequential-vs-availability-1-workers: %.2f x  (target > 1: %s)\n",
                  sequential.wallMs / f.availabilityMs, Verdict(f.availabilityMs < sequential.wallMs));
    }
    std::printf("gui-worst-stall-%s: %.1f ms  (target <= %.0f: %s)\n", t.c_str(), f.worstStallMs,
                kStallTargetMs, Verdict(f.worstStallMs <= kStallTargetMs));
    std::printf("gui-worst-stall-began-%s: %.0f ms after Start\n", t.c_str(), f.worstStallAtMs);
    std::printf("peak-memory-%s: %.1f MB  (target < %.0f: %s)\n", t.c_str(), f.peakMb, kMemoryTargetMb,
                Verdict(f.peakMb < kMemoryTargetMb));
    std::printf("memory-increase-%s: %.1f MB\n", t.c_str(), f.increaseMb);
    std::printf("row-search-per-check-%s: %.1f us\n", t.c_str(), f.rowSearchUs);
    std::fflush(stdout);
  }

  return 0;
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) { return marloway::bench::Main(argc, argv); }
