#pragma once

#include <filesystem>
#include <string>

namespace marloway::testing {

// A new folder of its own under the temporary folder, removed with all it
// holds when this goes: files of tests that run side by side never meet.
// Throws when none can be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "marloway");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace marloway::testing
