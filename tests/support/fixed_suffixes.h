#pragma once

#include "checks/public_suffixes.h"

namespace marloway::testing {

// A small public suffix list of our own (com, net, uk, co.uk, jp with the
// kawasaki.jp wildcard and its exception, github.io in the private part),
// loaded once, so that a newer system list changes no test's result.
const PublicSuffixes& FixedSuffixes();

}  // namespace marloway::testing
