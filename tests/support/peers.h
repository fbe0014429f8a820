#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace marloway::testing {

// A real server run as our child in the foreground, its configuration, pid
// and log files in a temporary folder of its own, on an ephemeral loopback
// port. Stopped and cleaned up in the destructor. Throws with a clear text
// when the program is missing or does not come up.
class PeerProcess {
 public:
  virtual ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  std::string ReadFile(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& text) const;

 protected:
  PeerProcess(std::string program, std::string name);
  // Writes the configuration for `port` and gives the command line.
  virtual std::vector<std::string> Prepare(int port) = 0;
  // Picks a port, starts the program, waits for it to listen; retries when
  // the port was taken in between.
  void Launch();

 private:
  void Stop();

  std::string program_;
  std::string name_;
  ScratchFolder folder_;
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// nginx serving Dir()/www, with a few redirect and cookie locations; its
// access log lists, per request, the fields that reached it.
class NginxPeer : public PeerProcess {
 public:
  explicit NginxPeer(int workers = 1);
  std::string Url(const std::string& path) const;
  // Access log lines, waiting until there are at least `count`.
  std::vector<std::string> AccessLog(std::size_t count, std::chrono::milliseconds timeout) const;

 protected:
  std::vector<std::string> Prepare(int port) override;

 private:
  int workers_;
};

class DantePeer : public PeerProcess {
 public:
  DantePeer();

 protected:
  std::vector<std::string> Prepare(int port) override;
};

class TinyproxyPeer : public PeerProcess {
 public:
  TinyproxyPeer();

 protected:
  std::vector<std::string> Prepare(int port) override;
};

}  // namespace marloway::testing
