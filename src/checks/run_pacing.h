#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace marloway {

// How a run is paced, in one place: what the workers wait, what each name
// adds to the progress target, and how long a request may take. The
// workers wait these, Start's plan counts with them and the run-state line
// estimates from them.

// The splitter starts the availability workers this far apart.
inline constexpr std::chrono::milliseconds kAvailabilityStartSpacing{100};

// The search-rank worker's pause after each keyword: kSearchPauseShortest
// plus a random whole number of milliseconds below kSearchPauseSpreadMs
// (2000 to 5999 ms), or kSearchSkippedPause with "Do not check".
inline constexpr std::chrono::milliseconds kSearchPauseShortest{2000};
inline constexpr int kSearchPauseSpreadMs = 4000;
inline constexpr std::chrono::milliseconds kSearchSkippedPause{2};

// The link-popularity worker asks again once kLinkPauseShortestSeconds plus
// a random whole number below kLinkPauseSpreadSeconds (2 to 5) clock seconds
// have passed since its last request, looking every kLinkLook.
inline constexpr int kLinkPauseShortestSeconds = 2;
inline constexpr int kLinkPauseSpreadSeconds = 4;
inline constexpr std::chrono::milliseconds kLinkLook{700};

// What the run-state line expects per keyword or link before any has been
// seen: the middle of each pause, and for the link worker half a look more.
inline constexpr std::int64_t kSearchPacingMs =
    kSearchPauseShortest.count() + kSearchPauseSpreadMs / 2;
inline constexpr std::int64_t kSearchSkippedPacingMs = kSearchSkippedPause.count();
inline constexpr std::int64_t kLinkPacingMs = kLinkPauseShortestSeconds * 1000 +
                                              (kLinkPauseSpreadSeconds - 1) * 1000 / 2 +
                                              kLinkLook.count() / 2;

// Progress steps per name and chosen site: its page check, its link
// popularity (taken with the page check when the name is free) and its
// search rank.
inline constexpr int kProgressStepsPerName = 3;

// A request's waits, in milliseconds: the connect, each read, the body of a
// failed reply and the body of a redirect; and how many requests one fetch
// makes at most, redirects included.
inline constexpr int kConnectTimeoutMs = 3000;
inline constexpr int kReadTimeoutMs = 3000;
inline constexpr int kFailedBodyTimeoutMs = 2000;
inline constexpr int kRedirectBodyTimeoutMs = 4000;
inline constexpr int kRedirectLimit = 3;

// One fetch as a whole, every request, redirect, body and proxy handshake of
// it: it ends with "Read Timeout" once fewer than kFetchWindowBytes came in
// its last kFetchWindowMs, or when it has lasted kFetchTotalMs. A page at a
// modem's pace passes; a peer that sends a byte just inside every wait does
// not hold its worker, and with it the run, for good.
inline constexpr int kFetchWindowMs = 30000;
inline constexpr std::size_t kFetchWindowBytes = 1024;
inline constexpr int kFetchTotalMs = 120000;

}  // namespace marloway
