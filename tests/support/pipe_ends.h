#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "tables/unique_fd.h"

namespace marloway::testing {

// Both ends of a pipe, each closed when it goes.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe with pipe2's `flags`; nothing where pipe2 fails, with errno set.
inline std::optional<PipeEnds> OpenPipe(int flags) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return std::nullopt;
  return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace marloway::testing
