#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marloway::bench {

// Times the application thread's event loop by its own iterations: from the
// return of one wait for events to the start of the next is what one
// iteration kept the thread busy, whatever it ran. It is GLib's poll
// function for the main context that Qt's GLib dispatcher iterates, so it
// adds two clock readings per iteration and no event, timer or wake-up.
namespace event_loop_clock {

// An iteration, on the steady clock in nanoseconds.
struct Iteration {
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
  double Ms() const { return static_cast<double>(endNs - startNs) / 1e6; }
};

// Iterations at least this long are kept one by one; of the others only the
// longest.
inline constexpr std::int64_t kKeptNs = 1'000'000;

// On the application thread, after QApplication is made. Gives why it could
// not (another dispatcher, no GLib).
std::optional<std::string> Install();

// Read on the application thread (or after its loop has ended).
const std::vector<Iteration>& Kept();
std::int64_t LongestUnkeptNs();
// The iterations so far, that is the thread's wake-ups; from any thread.
std::int64_t Count();

// The end of the iteration now running is written to `*endNs` when it ends.
void NoteEndOfThisIteration(std::int64_t* endNs);

std::int64_t NowNs();

}  // namespace event_loop_clock
}  // namespace marloway::bench
