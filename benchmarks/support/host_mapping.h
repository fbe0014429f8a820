#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marloway::bench {

// Maps `names` to 127.0.0.1 for this process and its children while it
// lives: a private mount namespace, / made private so nothing leaks out,
// and a hosts file of our own (in `folder`, which must outlive this)
// bind-mounted over /etc/hosts. The real file is never written. Must be made
// before any thread starts.
class LoopbackNames {
 public:
  LoopbackNames(const std::filesystem::path& folder, const std::vector<std::string>& names);
  ~LoopbackNames();
  LoopbackNames(const LoopbackNames&) = delete;
  LoopbackNames& operator=(const LoopbackNames&) = delete;

  // Why the names could not be mapped, if they were not.
  const std::optional<std::string>& Failure() const { return failure_; }

 private:
  std::optional<std::string> Map(const std::filesystem::path& folder,
                                 const std::vector<std::string>& names);

  bool mounted_ = false;
  std::optional<std::string> failure_;
};

}  // namespace marloway::bench
