#pragma once

#include <string>
#include <string_view>

namespace marloway {

// Encodes a text as the value of a query parameter. Unlike common
// percent-encoding, digits are escaped, only "*-.@_" and the letters pass,
// a space becomes "+" and escapes use upper-case hex. Stops at a zero byte.
std::string EncodeQuery(std::string_view text);

}  // namespace marloway
