/*
 * Sends requests and takes replies apart by hand, so that a test can compare status lines, headers
 * and body bytes as they arrived. Replies are cut from one buffer that a private read step refills
 * under a deadline, and bytes past the end of a framed reply stay there for the next read. A
 * client connects when it is built, then sends, then reads. Fetch does all of this for one address
 * and reports failures through gtest expectations.
 */
#pragma once

// A minimal blocking HTTP client over a POSIX socket to 127.0.0.1, for
// looking at exactly what the loopback servers put on the wire.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway::testing {

struct ParsedReply {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the first match, ignoring letter case. An absent header and one with an empty value
  // both give an empty string.
  std::string Header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.first.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(h.first[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
        }
      }
      if (same) return h.second;
    }
    return {};
  }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ =
        fd_ && ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool Connected() const { return connected_; }

  // A send may take only part of the bytes, so the loop drops what was taken and sends the rest.
  // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
  // would end the test program.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return true;
  }

  // Each line in extra_headers must end with its own CRLF, since only the blank line that ends the
  // head is added after them.
  bool Get(std::string_view target, std::string_view extra_headers = {}) {
    return Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                std::string(extra_headers) + "\r\n");
  }

  // One reply framed by Content-Length, chunks or the close of the
  // connection; nothing if the connection ends or the time runs out first.
  std::optional<ParsedReply> ReadReply(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // One deadline covers head and body, so a slowly trickling reply cannot extend the wait with
    // each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return std::nullopt;
    }
    ParsedReply reply;
    // Keeps the CRLF of the last header line, so that the loop below finds an end for each line.
    std::string head = buffer_.substr(0, headEnd + 2);
    buffer_.erase(0, headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    reply.status_line = head.substr(0, lineEnd);
    std::size_t space = reply.status_line.find(' ');
    if (space != std::string::npos) reply.status = std::atoi(reply.status_line.c_str() + space + 1);
    for (std::size_t at = lineEnd + 2; at < head.size();) {
      std::size_t end = head.find("\r\n", at);
      std::string line = head.substr(at, end - at);
      std::size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
      at = end + 2;
    }
    // These replies are taken to have no body. A head without a readable status leaves 0 and
    // returns here too.
    if (reply.status == 204 || reply.status == 304 || reply.status < 200) return reply;

    const std::string length = reply.Header("Content-Length");
    if (!length.empty()) {
      const std::size_t n = std::stoul(length);
      while (buffer_.size() < n) {
        if (!Fill(deadline)) return std::nullopt;
      }
      reply.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
    } else if (reply.Header("Transfer-Encoding") == "chunked") {
      while (true) {
        std::size_t size_end;
        while ((size_end = buffer_.find("\r\n")) == std::string::npos) {
          if (!Fill(deadline)) return std::nullopt;
        }
        const std::size_t n = std::stoul(buffer_.substr(0, size_end), nullptr, 16);
        // A chunk is complete with its size line, data and closing CRLF: for a size line of "5",
        // size_end is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed. The last chunk, of size 0, takes
        // 5.
        while (buffer_.size() < size_end + 2 + n + 2) {
          if (!Fill(deadline)) return std::nullopt;
        }
        reply.body += buffer_.substr(size_end + 2, n);
        buffer_.erase(0, size_end + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      while (Fill(deadline)) {
      }
      // Fill returns false both at the end of the connection and at the deadline; closed_ tells
      // which, and a body cut short by the deadline is not returned.
      if (!closed_) return std::nullopt;
      reply.body = std::move(buffer_);
      buffer_.clear();
    }
    return reply;
  }

  // Everything until the server closes; nothing if it does not in time.
  std::optional<std::string> ReadUntilClose(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) {
    }
    if (!closed_) return std::nullopt;
    std::string all = std::move(buffer_);
    buffer_.clear();
    return all;
  }

 private:
  // Reads once more; false when the connection closed or the deadline passed.
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    int ready = ::poll(&p, 1, int(left.count()));
    if (ready <= 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, std::size_t(n));
    return true;
  }

  UniqueFd fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

// Splits "http://127.0.0.1:PORT/rest" into the port and "/rest".
inline std::pair<std::uint16_t, std::string> PortAndTarget(std::string_view address) {
  address.remove_prefix(std::string_view("http://127.0.0.1:").size());
  std::size_t slash = address.find('/');
  std::uint16_t port = std::uint16_t(std::stoi(std::string(address.substr(0, slash))));
  return {port, std::string(address.substr(slash))};
}

// One GET on a connection of its own, the reply read whole.
inline ParsedReply Fetch(const std::string& address) {
  auto [port, target] = PortAndTarget(address);
  RawClient client(port);
  EXPECT_TRUE(client.Get(target)) << address;
  auto reply = client.ReadReply();
  EXPECT_TRUE(reply) << address;
  // A failed read is already reported; the caller then gets status 0 and empty strings.
  return reply.value_or(ParsedReply{});
}

}  // namespace marloway::testing
