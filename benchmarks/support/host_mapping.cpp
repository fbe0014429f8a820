/*
 * Gives this process its own /etc/hosts in which the given names lead to 127.0.0.1. Map runs from
 * the constructor: it checks the lookup order, writes an extended copy of the file, binds it over
 * the real one in a new mount namespace, then reads it back and resolves each name. The first step
 * that fails ends it with a reason, which Failure() hands out.
 */
#include "host_mapping.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace marloway::bench {
namespace {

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
    // Six characters are "hosts:" itself. "hosts: files dns" gives "files" and passes; "hosts: dns
    // files" does not.
    std::istringstream words(line.substr(6));
    std::string first;
    words >> first;
    return first == "files";
  }
  return true;  // glibc's default order without the file starts with files
}

// Takes the reason from errno, so it belongs directly after the call that failed.
std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// mounted_ is declared before failure_, so its initial false is in place before Map runs and
// cannot overwrite the true that Map sets.
LoopbackNames::LoopbackNames(const std::filesystem::path& folder,
                             const std::vector<std::string>& names)
    : failure_(Map(folder, names)) {}

LoopbackNames::~LoopbackNames() {
  if (mounted_) ::umount2("/etc/hosts", MNT_DETACH);
}

std::optional<std::string> LoopbackNames::Map(const std::filesystem::path& folder,
                                              const std::vector<std::string>& names) {
  if (!HostsFileComesFirst()) return "the hosts file is not read first (/etc/nsswitch.conf)";
  const std::string hosts = (folder / "hosts").string();
  std::string text = ReadWhole("/etc/hosts") + "\n127.0.0.1";
  for (const std::string& name : names) text += " " + name;
  text += "\n";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the file is mounted.
  std::ofstream(hosts, std::ios::binary) << text;
  if (::unshare(CLONE_NEWNS) != 0) return Failed("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Failed("making / private");
  if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return Failed("bind-mounting a hosts file");
  }
  // Set before the checks below, so that the destructor unmounts even when one of them fails.
  mounted_ = true;
  if (ReadWhole("/etc/hosts") != text) return "the mounted hosts file does not read back";
  for (const std::string& name : names) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
      return name + " does not resolve";
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool loopback = in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(found);
    if (!loopback) return name + " does not resolve to 127.0.0.1";
  }
  return std::nullopt;
}

}  // namespace marloway::bench
