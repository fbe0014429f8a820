/*
 * Ties the life of a mkdtemp folder to that of an object.
 */
#include "scratch_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace marloway::testing {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Takes removal errors, as a throw from a destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace marloway::testing
