#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "tables/unique_fd.h"

namespace marloway::testing {

// The reader of a FIFO that a save writes to: it takes `piece` bytes every
// `interval`, or nothing at all with a zero piece (a stalled reader), until
// it is closed. The pipe holds one page, so that a save of a few pages
// already waits for it.
class TrickleReader {
 public:
  TrickleReader(const std::string& fifo, std::size_t piece, std::chrono::milliseconds interval)
      : piece_(piece), interval_(interval) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    fd_.Reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) return;
    ::fcntl(fd_.Get(), F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] { Read(); });
  }
  ~TrickleReader() { Close(); }
  TrickleReader(const TrickleReader&) = delete;
  TrickleReader& operator=(const TrickleReader&) = delete;

  bool IsOpen() const { return fd_.IsValid(); }

  // Ends the reading: a writer still waiting then fails with a broken pipe.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    fd_.Reset();
  }

  std::size_t BytesRead() {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  void Read() {
    std::string buffer(piece_ == 0 ? 1 : piece_, '\0');
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, interval_, [this] { return closing_; })) {
      if (piece_ == 0) continue;
      const ssize_t n = ::read(fd_.Get(), buffer.data(), piece_);
      if (n > 0) read_ += static_cast<std::size_t>(n);
    }
  }

  std::size_t piece_;
  std::chrono::milliseconds interval_;
  UniqueFd fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  std::size_t read_ = 0;
  std::thread thread_;
};

}  // namespace marloway::testing
