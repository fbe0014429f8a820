/*
 * Runs nginx, Dante and Tinyproxy as child processes for the tests. Each derived constructor calls
 * Launch, which picks a free port, has Prepare write a configuration for it into the peer's
 * scratch folder and return the command line, then forks, executes the program and polls the port
 * until it accepts a connection. Stop ends the child and reaps it; the base destructor calls it
 * too.
 */
#include "peers.h"

#include "loopback_listener.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace marloway::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A port nothing listens on a moment from now: the listener that had it is
// gone again at once.
int FreeLoopbackPort() {
  int port = 0;
  ListenOnLoopback(port, "peer launcher");
  return port;
}

bool Accepts(int port) { return ConnectToLoopback(port).IsValid(); }

}  // namespace

PeerProcess::PeerProcess(std::string program, std::string name)
    : program_(std::move(program)),
      name_(std::move(name)),
      folder_("marloway-" + name_),
      dir_(folder_.Path().string()) {
  // Checked ahead of any launch, so that a missing program gives this message instead of five
  // failed attempts.
  if (::access(program_.c_str(), X_OK) != 0) {
    throw std::runtime_error(name_ + " is not installed (" + program_ +
                             " missing); the peer tests need it: apt-get install " + name_);
  }
}

PeerProcess::~PeerProcess() { Stop(); }

std::string PeerProcess::ReadFile(const std::string& name) const {
  // A file that does not exist reads as empty text, so a log can be polled before the peer has
  // created it.
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void PeerProcess::WriteFile(const std::string& name, const std::string& text) const {
  const auto path = std::filesystem::path(dir_) / name;
  // The name may contain a folder, as "www/page.html" does, and ofstream creates no folders
  // itself.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Calls the virtual Prepare, so it has to run from the derived constructor; during the base
// constructor the override would not be reached.
void PeerProcess::Launch() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    const std::vector<std::string> args = Prepare(port_);
    // The pointers lead into args, which stays alive until the end of the attempt; execv needs the
    // null at the end.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string log = dir_ + "/" + name_ + ".out";
    pid_ = ::fork();
    // The child leads a process group of its own, so that Stop can signal the peer's workers along
    // with it. Output is appended, which keeps the text of earlier attempts for the final error
    // message.
    if (pid_ == 0) {
      ::setpgid(0, 0);
      FILE* out = std::freopen(log.c_str(), "a", stdout);
      if (out) ::dup2(::fileno(out), STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      int status = 0;
      // waitpid returns the pid once the child has ended, and reaps it. Setting pid_ to -1 then
      // keeps Stop from signalling a number the system may have given to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // it gave up, most likely on a port taken meanwhile
      }
      if (Accepts(port_)) return;
      std::this_thread::sleep_for(10ms);
    }
    // Does nothing after an early exit; after ten seconds without an accepted connection it ends
    // the child before another port is tried.
    Stop();
  }
  throw std::runtime_error(name_ + " did not start; its output:\n" + ReadFile(name_ + ".out") +
                           ReadFile(name_ + ".log"));
}

void PeerProcess::Stop() {
  // A pid of 0 or less means no child is running, so a repeated call has no effect. It also keeps
  // kill from getting 0 or -1, which address whole sets of processes.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + 5s;
  int status = 0;
  // The result is 0 while the child still runs. After five seconds SIGKILL follows, and the
  // blocking waitpid reaps the child.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

// workers_ has to be set before Launch, because Prepare reads it.
NginxPeer::NginxPeer(int workers) : PeerProcess("/usr/sbin/nginx", "nginx"), workers_(workers) {
  WriteFile("www/page.html", "<html><body>Marloway test page</body></html>\n");
  WriteFile("www/small.html", "small\n");
  Launch();
}

std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> NginxPeer::AccessLog(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile("access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // When the time runs out the lines found so far are returned, which may be fewer than count.
    // Polling is needed because nginx logs a request when it is finished, possibly after the
    // client has read the reply.
    if (lines.size() >= count || Clock::now() > deadline) return lines;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<std::string> NginxPeer::Prepare(int port) {
  const std::string& d = Dir();
  std::ostringstream conf;
  // "daemon off" keeps nginx the direct child, so that pid_ is the process that Launch watches and
  // Stop ends. The redirects form a chain: /thrice goes to /twice, /once and then /page.html,
  // three hops in all.
  conf << "daemon off;\nuser root;\nworker_processes " << workers_ << ";\npid " << d
       << "/nginx.pid;\n"
       << "error_log " << d << "/error.log;\n"
       << "events { worker_connections 4096; }\n"
       << "http {\n"
       << "  log_format fields '$connection|$request|$http_content_type|$http_host|$http_accept|'\n"
       << "                    '$http_user_agent|$http_cookie|$http_connection';\n"
       << "  access_log " << d << "/access.log fields;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
       << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << d << "/www;\n"
       << "    location = /once { return 302 /page.html; }\n"
       << "    location = /twice { return 301 /once; }\n"
       << "    location = /thrice { return 302 /twice; }\n"
       << "    location = /cookie { add_header Set-Cookie \"sid=n1; Path=/\"; return 200 \"cookie "
          "set\"; }\n"
       << "  }\n}\n";
  WriteFile("nginx.conf", conf.str());
  return {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
}

DantePeer::DantePeer() : PeerProcess("/usr/sbin/danted", "dante-server") { Launch(); }

std::vector<std::string> DantePeer::Prepare(int port) {
  const std::string& d = Dir();
  std::ostringstream conf;
  conf << "logoutput: " << d << "/dante-server.log\n"
       << "internal: 127.0.0.1 port = " << port << "\n"
       << "external: 127.0.0.1\n"
       << "clientmethod: none\nsocksmethod: none\n"
       << "user.privileged: root\nuser.unprivileged: nobody\n"
       << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
       << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n}\n";
  WriteFile("danted.conf", conf.str());
  // Without -D Dante stays in the foreground and so remains the direct child.
  return {"/usr/sbin/danted", "-f", d + "/danted.conf", "-p", d + "/danted.pid", "-N", "1"};
}

TinyproxyPeer::TinyproxyPeer() : PeerProcess("/usr/bin/tinyproxy", "tinyproxy") { Launch(); }

std::vector<std::string> TinyproxyPeer::Prepare(int port) {
  const std::string& d = Dir();
  std::ostringstream conf;
  conf << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 64\n"
       << "LogFile \"" << d << "/tinyproxy.log\"\nPidFile \"" << d << "/tinyproxy.pid\"\n"
       << "LogLevel Info\nDisableViaHeader Yes\n";
  WriteFile("tinyproxy.conf", conf.str());
  // Here -d keeps Tinyproxy in the foreground, for the same reason.
  return {"/usr/bin/tinyproxy", "-d", "-c", d + "/tinyproxy.conf"};
}

}  // namespace marloway::testing
