// Whole runs of the window with the real pauses, against a loopback nginx:
// 10000 names on both sites, search ranks not checked, link popularity off,
// for 1, 3 and 301 availability workers, in the shape users run: the lens
// site and the hub site under two host names that the system's resolver
// finds in the hosts file, so that a worker reconnects at each change of
// site, on a real X display (Xvfb). Beside it: the same runs with both sites
// at one numeric host (one kept connection per worker), through an HTTP proxy
// that keeps its client connections, and on the offscreen platform; and, in
// the same run, ab's 20000 requests to one page name at the same
// concurrency, each on a new connection, with the ratios.
//
// The names are mapped in a private mount namespace: a generated hosts file
// is bind-mounted over /etc/hosts for this process and its children only.
// Where that cannot be done (not root, no namespaces) the bench says so and
// runs the numeric shape alone.
//
// Each window run is a child process of its own, so that its CPU, its peak
// memory and its platform are its own.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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
constexpr int kAbRequests = kChecks;
constexpr double kWorkerGapMs = 100.0;
constexpr double kMemoryTargetMb = 100.0;
constexpr double kStallTargetMs = 16.0;
constexpr const char* kLensHost = "lens.marloway.test";
constexpr const char* kHubHost = "hub.marloway.test";

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double CpuSeconds(const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }
double Switches(const rusage& u) { return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw); }
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The lens site under "/" and the hub site under "/hub/" on one nginx,
// whatever the host. A name ending in an even digit is free on both sites,
// any other is taken.
class SitePagesPeer : public testing::PeerProcess {
 public:
  SitePagesPeer() : PeerProcess("/usr/sbin/nginx", "nginx") { Launch(); }

 protected:
  std::vector<std::string> Prepare(int port) override {
    const std::string& d = Dir();
    const std::string filler(300, '.');
    std::ostringstream conf;
    conf << Preamble(d) << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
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

 public:
  static std::string Preamble(const std::string& d) {
    std::ostringstream conf;
    conf << "daemon off;\nuser root;\nworker_processes 4;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n  access_log off;\n  default_type text/html;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n";
    return conf.str();
  }
};

// nginx as a forward proxy to the sites' nginx: it takes the absolute-address
// requests an HTTP proxy gets and keeps its client connections, which
// tinyproxy does not.
class ForwardProxyPeer : public testing::PeerProcess {
 public:
  explicit ForwardProxyPeer(int sitePort) : PeerProcess("/usr/sbin/nginx", "nginx"), sitePort_(sitePort) {
    Launch();
  }

 protected:
  std::vector<std::string> Prepare(int port) override {
    const std::string& d = Dir();
    std::ostringstream conf;
    conf << SitePagesPeer::Preamble(d) << "  upstream sites {\n    server 127.0.0.1:" << sitePort_
         << ";\n    keepalive 512;\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
         << "    location / {\n      proxy_pass http://sites;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $http_host;\n"
         << "    }\n  }\n}\n";
    WriteFile("nginx.conf", conf.str());
    return {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
  }

 private:
  int sitePort_;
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

// ---------------------------------------------------------------------------
// The window run, in a child process.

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

struct WindowRunSetting {
  std::string lensBase, hubBase, lensMark, hubMark, proxyText;
  int workers = 1;
  std::string resultsFile;
};

// What a window run measured, as "key value" lines between the processes.
using Figures = std::map<std::string, double>;

Figures WholeRun(const WindowRunSetting& run) {
  SiteAddresses addresses;
  addresses.LensPageBase = run.lensBase;
  addresses.HubPageBase = run.hubBase;
  // The link-popularity worker tells the sites apart by these marks.
  addresses.LensDomainMark = run.lensMark;
  addresses.HubDomainMark = run.hubMark;
  auto form = std::make_unique<TForm1>(addresses, ReportingSeams(run.resultsFile));
  form->Button3Click();
  form->Memo1->setPlainText(KeywordText());
  form->CheckBox1->setChecked(true);
  form->CheckBox2->setChecked(true);
  form->CheckBox6->setChecked(false);
  form->RadioButton3->setChecked(true);
  form->Edit2->setText(QString::number(run.workers));
  form->Edit5->setText(QString::fromStdString(run.proxyText));
  form->ComboBox1->setCurrentIndex(2);
  form->show();
  QApplication::processEvents();

  Figures figures;
  ResultCells cells(form->Tables(), kNames, run.workers);
  QEventLoop loop;
  QTimer tick;
  // The bench's own tick: fine enough for the stall and the end of the page
  // checks, coarse enough that its wake-ups do not weigh on the run.
  constexpr int kTickMs = 5;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  bool availabilityDone = false;
  bool wholeDone = false;
  rusage before{}, atAvailability{}, atWhole{};
  Clock::time_point start, lastTick;
  double worstStall = 0, worstStallAt = 0;
  bool burstPosted = false;
  Clock::time_point burstAt;
  double burstStall = 0;
  double windowCpuBefore = 0;

  double tickCpu = 0;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    const double tickStart = ThreadCpuSeconds();
    const auto now = Clock::now();
    if (Ms(now - lastTick) - kTickMs > worstStall) {
      worstStall = Ms(now - lastTick) - kTickMs;
      worstStallAt = Ms(lastTick - start);
    }
    if (burstPosted) burstStall = std::max(burstStall, Ms(now - lastTick) - kTickMs);
    lastTick = now;
    if (!availabilityDone && cells.AllWritten()) {
      availabilityDone = true;
      figures["page-checks-ms"] = Ms(now - start);
      ::getrusage(RUSAGE_SELF, &atAvailability);
      figures["window-cpu-page-checks-s"] = ThreadCpuSeconds() - windowCpuBefore;
      figures["bench-tick-cpu-page-checks-s"] = tickCpu;
    }
    tickCpu += ThreadCpuSeconds() - tickStart;
    if ((availabilityDone && wholeDone && burstPosted && now - burstAt > 500ms) || now - start > 240s) {
      loop.quit();
    }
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
          figures["whole-run-ms"] = Ms(Clock::now() - start);
          ::getrusage(RUSAGE_SELF, &atWhole);
          // Fifty steps past the target at once, as names listed twice
          // bring them: each batch of them takes one snapshot of both
          // tables on this thread and hands it to the writer.
          std::shared_ptr<RunContext> live = form->CurrentRun();
          std::thread([live] {
            for (int i = 0; i < 50; ++i) live->StepProgress(1);
          }).join();
          burstPosted = true;
          burstAt = Clock::now();
        },
        Qt::QueuedConnection);
  });
  QTimer::singleShot(0, &loop, [&] {
    ::getrusage(RUSAGE_SELF, &before);
    windowCpuBefore = ThreadCpuSeconds();
    start = Clock::now();
    form->Button1Click();
    figures["start-click-handler-ms"] = Ms(Clock::now() - start);
    lastTick = start;
    tick.start();
  });
  loop.exec();
  tick.stop();

  figures["completed"] = availabilityDone && wholeDone ? 1 : 0;
  figures["cpu-page-checks-s"] = CpuSeconds(atAvailability) - CpuSeconds(before);
  figures["cpu-whole-run-s"] = CpuSeconds(atWhole) - CpuSeconds(before);
  figures["switches-page-checks"] = Switches(atAvailability) - Switches(before);
  figures["worst-stall-ms"] = worstStall;
  figures["worst-stall-at-ms"] = worstStallAt;
  figures["burst-worst-stall-ms"] = burstStall;
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  figures["peak-memory-mb"] = static_cast<double>(self.ru_maxrss) / 1e3;
  form->Button4Click();
  {
    // A proxy or a name that led elsewhere would still complete the run.
    std::lock_guard lock(form->Tables().TableLock());
    int available = 0;
    for (int site : {kLensSite, kHubSite}) {
      for (int row = 1; row <= kNames; ++row) available += form->Tables().StoreOf(site).At(kResultColumn, row) == "Available";
    }
    figures["available-results"] = available;
  }
  form->Threads().JoinAll();
  form.reset();
  return figures;
}

int WindowRunMain(int argc, char** argv) {
  if (argc != 9) return 2;
  WindowRunSetting run{argv[2], argv[3], argv[4], argv[5], argv[6], std::atoi(argv[7]), argv[8]};
  QApplication app(argc, argv);
  const Figures figures = WholeRun(run);
  for (const auto& [key, value] : figures) std::printf("%s %.6f\n", key.c_str(), value);
  return 0;
}

// ---------------------------------------------------------------------------
// The parent: peers, name mapping, display, and the figures side by side.

struct ChildRun {
  double wallMs = 0;
  double cpuSeconds = 0;
  int status = -1;
  std::string output;
};

// Runs a program to its end; its output collected (stderr passed through
// when `showErrors`), its wall time and CPU.
ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  bool showErrors = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& set) {
      return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
    });
    if (!replaced) envText.push_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  ChildRun result;
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (!showErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    result.wallMs = Ms(Clock::now() - start);
    result.cpuSeconds = CpuSeconds(usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return result;
}

double WrkRate(const std::string& url, int threads, int connections) {
  const ChildRun wrk = RunChild({"/usr/bin/wrk", "-t" + std::to_string(threads),
                                 "-c" + std::to_string(connections), "-d3s", url});
  double rate = 0;
  std::istringstream lines(wrk.output);
  for (std::string line; std::getline(lines, line);) std::sscanf(line.c_str(), "Requests/sec: %lf", &rate);
  return rate;
}

struct AbFigures {
  bool ok = false;
  double wallMs = 0;
  double cpuPerRequestUs = 0;
};

// ab's requests each open a new connection (no -k), as the workers' do at
// each change of site.
AbFigures RunAb(const std::string& url, int concurrency) {
  const ChildRun ab = RunChild({"/usr/bin/ab", "-q", "-n", std::to_string(kAbRequests), "-c",
                                std::to_string(concurrency), url});
  AbFigures f;
  int complete = 0, failed = -1;
  std::istringstream lines(ab.output);
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), "Complete requests: %d", &complete);
    std::sscanf(line.c_str(), "Failed requests: %d", &failed);
  }
  f.ok = ab.status == 0 && complete == kAbRequests && failed == 0;
  f.wallMs = ab.wallMs;
  f.cpuPerRequestUs = ab.cpuSeconds * 1e6 / kAbRequests;
  return f;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the hosts file is read before any name server: only then does a
// name that the file holds never leave the machine.
bool HostsFileComesFirst() {
  std::ifstream in("/etc/nsswitch.conf");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("hosts:", 0) != 0) continue;
    std::istringstream words(line.substr(6));
    std::string first;
    words >> first;
    return first == "files";
  }
  return true;  // glibc's default order without the file starts with files
}

// Maps the two site names to 127.0.0.1 for this process and its children:
// a private mount namespace, / made private so nothing leaks out, and a
// hosts file of our own bind-mounted over /etc/hosts. The real file is never
// written. Must run before any thread starts. Gives the reason it could not.
std::optional<std::string> MapSiteNames(const std::filesystem::path& folder) {
  if (!HostsFileComesFirst()) return "the hosts file is not read first (/etc/nsswitch.conf)";
  const std::string hosts = (folder / "hosts").string();
  const std::string text = ReadWhole("/etc/hosts") + "\n127.0.0.1 " + kLensHost + " " + kHubHost + "\n";
  std::ofstream(hosts, std::ios::binary) << text;
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("bind-mounting a hosts file: ") + std::strerror(errno);
  }
  if (ReadWhole("/etc/hosts") != text) return "the mounted hosts file does not read back";
  for (const char* name : {kLensHost, kHubHost}) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return std::string(name) + " does not resolve";
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool loopback = in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(found);
    if (!loopback) return std::string(name) + " does not resolve to 127.0.0.1";
  }
  return std::nullopt;
}

// A virtual X display of our own; its number comes back on a pipe once it
// accepts clients.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ready[2];
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      failure_ = "/usr/bin/Xvfb is missing (package xvfb)";
      return;
    }
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The write end must reach Xvfb: a copy of it without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 9);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "9", "-nolisten", "tcp",
                                     "-screen", "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    const auto deadline = Clock::now() + 20s;
    while (pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (::poll(&p, 1, static_cast<int>(std::max<double>(1, Ms(deadline - Clock::now())))) <= 0) continue;
      char c[16];
      const ssize_t n = ::read(ready[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      failure_ = "Xvfb did not come up";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Display() const { return display_; }
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

struct Shape {
  std::string name;  // prefix of its figures
  WindowRunSetting setting;
  std::vector<std::string> env;
  bool hasTargets = false;
};

// `wrap`: a profiler's command line that the window run goes under.
std::optional<Figures> RunWindow(const Shape& shape, int workers, const std::vector<std::string>& wrap) {
  WindowRunSetting s = shape.setting;
  std::vector<std::string> args = wrap;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  args.insert(args.end(), {self, "--window-run", s.lensBase, s.hubBase, s.lensMark, s.hubMark, s.proxyText,
                           std::to_string(workers), s.resultsFile});
  const ChildRun child = RunChild(args, shape.env, true);
  if (child.status != 0) {
    std::printf("%s-%d-workers-run: failed (status %d)\n", shape.name.c_str(), workers, child.status);
    return std::nullopt;
  }
  Figures f;
  std::istringstream lines(child.output);
  std::string key;
  double value;
  while (lines >> key >> value) f[key] = value;
  return f;
}

void PrintRun(const Shape& shape, int workers, const Figures& f, const AbFigures& a, double requestMs,
              long expectedFree) {
  const std::string t = shape.name + "-" + std::to_string(workers) + "-workers";
  const double checksMs = f.at("page-checks-ms");
  const double cpuUs = f.at("cpu-page-checks-s") * 1e6 / kChecks;
  const bool completed = f.at("completed") > 0;
  if (!completed) std::printf("%s-completed: 0 (gave up after 240 s)\n", t.c_str());
  if (f.at("available-results") != 2.0 * expectedFree) {
    std::printf("%s-available-results: %.0f  (WRONG: %ld expected)\n", t.c_str(), f.at("available-results"),
                2 * expectedFree);
  }
  std::printf("%s-start-click-handler: %.1f ms\n", t.c_str(), f.at("start-click-handler-ms"));
  std::printf("%s-page-checks: %.0f ms\n", t.c_str(), checksMs);
  // A worker's share of two requests per name cannot end before the last
  // worker has started, nor faster than one kept connection serves them.
  const double floorMs = (workers - 1) * kWorkerGapMs + std::ceil(static_cast<double>(kNames) / workers) * 2 * requestMs;
  std::printf("%s-page-checks-floor: %.0f ms  (start spacing, then the longest share at wrk's request time)\n",
              t.c_str(), floorMs);
  std::printf("%s-whole-run: %.0f ms\n", t.c_str(), f.at("whole-run-ms"));
  std::printf("%s-cpu-per-check: %.1f us\n", t.c_str(), cpuUs);
  std::printf("%s-cpu-per-check-whole-run: %.1f us\n", t.c_str(), f.at("cpu-whole-run-s") * 1e6 / kChecks);
  std::printf("%s-window-thread-cpu-per-check: %.1f us\n", t.c_str(), f.at("window-cpu-page-checks-s") * 1e6 / kChecks);
  std::printf("%s-context-switches-per-check: %.2f\n", t.c_str(), f.at("switches-page-checks") / kChecks);
  std::printf("%s-bench-poll-cpu-per-check: %.1f us  (the bench's own tick, included above)\n", t.c_str(),
              f.at("bench-tick-cpu-page-checks-s") * 1e6 / kChecks);
  const double spacingMs = (workers - 1) * kWorkerGapMs;
  if (a.ok) {
    std::printf("%s-page-checks-vs-ab: %.2f x  (ab %.0f ms)\n", t.c_str(), checksMs / a.wallMs, a.wallMs);
    std::printf("%s-page-checks-less-start-spacing-vs-ab: %.2f x\n", t.c_str(),
                (checksMs - spacingMs) / a.wallMs);
    std::printf("%s-cpu-per-check-vs-ab: %.2f x  (ab %.1f us per request)\n", t.c_str(), cpuUs / a.cpuPerRequestUs,
                a.cpuPerRequestUs);
    if (shape.hasTargets && workers == 1) {
      std::printf("%s-page-checks-target: %.0f ms  (1.2 x ab: %s)\n", t.c_str(), 1.2 * a.wallMs,
                  Verdict(completed && checksMs <= 1.2 * a.wallMs));
    } else if (shape.hasTargets && workers == 3) {
      const double target = 1.2 * a.wallMs + spacingMs;
      std::printf("%s-page-checks-target: %.0f ms  (1.2 x ab + start spacing: %s)\n", t.c_str(), target,
                  Verdict(completed && checksMs <= target));
      std::printf("%s-cpu-per-check-target: %.1f us  (1.2 x ab: %s)\n", t.c_str(), 1.2 * a.cpuPerRequestUs,
                  Verdict(cpuUs <= 1.2 * a.cpuPerRequestUs));
    } else if (shape.hasTargets && workers == 301) {
      std::printf("%s-cpu-per-check-target: %.1f us  (1.5 x ab: %s)\n", t.c_str(), 1.5 * a.cpuPerRequestUs,
                  Verdict(cpuUs <= 1.5 * a.cpuPerRequestUs));
    }
  }
  if (shape.hasTargets && workers == 301) {
    std::printf("%s-page-checks-vs-start-spacing: %.3f x  (target <= 1.02: %s)\n", t.c_str(),
                checksMs / spacingMs, Verdict(completed && checksMs <= 1.02 * spacingMs));
  }
  std::printf("%s-gui-worst-stall: %.1f ms  (%.0f ms after Start; goal <= %.0f: %s)\n", t.c_str(),
              f.at("worst-stall-ms"), f.at("worst-stall-at-ms"), kStallTargetMs,
              Verdict(f.at("worst-stall-ms") <= kStallTargetMs));
  std::printf("%s-gui-worst-stall-in-50-steps-past-the-target: %.1f ms  (goal <= %.0f: %s)\n", t.c_str(),
              f.at("burst-worst-stall-ms"), kStallTargetMs, Verdict(f.at("burst-worst-stall-ms") <= kStallTargetMs));
  std::printf("%s-peak-memory: %.1f MB  (target < %.0f: %s)\n", t.c_str(), f.at("peak-memory-mb"),
              kMemoryTargetMb, Verdict(f.at("peak-memory-mb") < kMemoryTargetMb));
  std::fflush(stdout);
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--window-run") == 0) return WindowRunMain(argc, argv);

  const testing::ScratchFolder folder("marloway-run-bench");
  // Before any thread or child starts: the namespace is the whole process's.
  const std::optional<std::string> unmapped = MapSiteNames(folder.Path());
  // The hosts file goes with the folder; its mount must go first.
  const std::unique_ptr<const char, void (*)(const char*)> hostsMount(
      unmapped ? nullptr : "/etc/hosts", [](const char* target) { ::umount2(target, MNT_DETACH); });
  if (unmapped) std::printf("named-sites: not run (%s); the numeric shape runs alone\n", unmapped->c_str());
  // The peers' children start with a copy of what is not yet written.
  std::fflush(stdout);

  SitePagesPeer nginx;
  const std::string port = std::to_string(nginx.Port());
  std::optional<ForwardProxyPeer> proxy;
  try {
    proxy.emplace(nginx.Port());
  } catch (const std::exception& e) {
    std::printf("http-proxy: not run (%s)\n", e.what());
  }
  std::fflush(stdout);
  VirtualDisplay display;
  std::vector<std::string> realDisplay = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Display()};
  if (display.Display().empty()) {
    std::printf("xcb: not run (%s); the window runs offscreen only\n", display.Failure().c_str());
    realDisplay = {"QT_QPA_PLATFORM=offscreen"};
  }
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  realDisplay.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()};

  const QString keywords = KeywordText();
  const std::vector<std::string> names = NamesOf(keywords);
  if (static_cast<int>(names.size()) != kNames) {
    std::fprintf(stderr, "expected %d names, got %zu\n", kNames, names.size());
    return 1;
  }
  const long freeNames = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return (n.back() - '0') % 2 == 0;
  });
  std::printf("names: %d\n", kNames);
  std::printf("names-free: %ld\n", freeNames);
  std::printf("page-checks: %d\n", kChecks);

  const std::string results = (folder / "results.csv").string();
  const std::string numericHost = "127.0.0.1:" + port;
  std::vector<Shape> shapes;
  if (!unmapped) {
    const std::string lens = std::string(kLensHost) + ":" + port;
    const std::string hub = std::string(kHubHost) + ":" + port;
    const WindowRunSetting named{"http://" + lens + "/", "http://" + hub + "/hub/", lens, hub, "", 0, results};
    shapes.push_back({"named-sites", named, realDisplay, true});
    if (!display.Display().empty()) shapes.push_back({"named-sites-offscreen", named, offscreen, false});
    if (proxy) {
      WindowRunSetting proxied = named;
      proxied.proxyText = "127.0.0.1:" + std::to_string(proxy->Port());
      shapes.push_back({"http-proxy", proxied, realDisplay, false});
    }
  }
  const WindowRunSetting numeric{"http://" + numericHost + "/", "http://" + numericHost + "/hub/", numericHost,
                                 numericHost + "/hub/", "", 0, results};
  shapes.push_back({"one-numeric-host", numeric, realDisplay, unmapped.has_value()});

  // The peers on the first shape's lens page of one taken name.
  const std::string probe = shapes.front().setting.lensBase + names[1];
  const double wrkOne = WrkRate(probe, 1, 1);
  const double requestMs = wrkOne > 0 ? 1000.0 / wrkOne : 0;
  std::printf("wrk-1-connection: %.0f requests/s\n", wrkOne);
  std::printf("wrk-request-time: %.1f us\n", requestMs * 1000);

  {
    std::ofstream config(folder / "urls.txt");
    for (const std::string& name : names) {
      config << "url = \"" << shapes.front().setting.lensBase << name << "\"\noutput = \"/dev/null\"\n";
      config << "url = \"" << shapes.front().setting.hubBase << name << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const ChildRun curl = RunChild({"/usr/bin/curl", "-s", "--parallel", "--parallel-max", "300", "-K",
                                  (folder / "urls.txt").string()});
  if (curl.status != 0) std::printf("curl-parallel-300: failed (status %d)\n", curl.status);
  std::printf("curl-parallel-300-connections-kept-wall: %.0f ms\n", curl.wallMs);
  std::printf("curl-parallel-300-connections-kept-cpu-per-request: %.1f us\n", curl.cpuSeconds * 1e6 / kChecks);

  // For profiling one run: worker counts, --shape=NAME, and --wrap='strace
  // -f -c -o FILE' to put the window run under a profiler (a full path).
  std::vector<int> counts;
  std::string onlyShape;
  std::vector<std::string> wrap;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--shape=", 0) == 0) {
      onlyShape = a.substr(8);
    } else if (a.rfind("--wrap=", 0) == 0) {
      std::istringstream words(a.substr(7));
      for (std::string w; words >> w;) wrap.push_back(w);
    } else {
      counts.push_back(std::atoi(a.c_str()));
    }
  }
  if (counts.empty()) counts = {1, 3, 301};
  std::fflush(stdout);

  for (const Shape& shape : shapes) {
    if (!onlyShape.empty() && shape.name != onlyShape) continue;
    for (const int workers : counts) {
      // ab just before each window run: the machine may be shared, and the
      // ratio should compare the two under the same load.
      const AbFigures a = RunAb(probe, workers);
      if (a.ok) {
        std::printf("%s-%d-workers-ab-c%d-new-connection-each: %.0f ms\n", shape.name.c_str(), workers, workers,
                    a.wallMs);
        std::printf("%s-%d-workers-ab-c%d-cpu-per-request: %.1f us\n", shape.name.c_str(), workers, workers,
                    a.cpuPerRequestUs);
      } else {
        std::printf("%s-%d-workers-ab-c%d: failed\n", shape.name.c_str(), workers, workers);
      }
      if (const auto f = RunWindow(shape, workers, wrap)) PrintRun(shape, workers, *f, a, requestMs, freeNames);
    }
  }

  return 0;
}

}  // namespace
}  // namespace marloway::bench

int main(int argc, char** argv) { return marloway::bench::Main(argc, argv); }
