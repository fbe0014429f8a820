#pragma once

#include <string_view>

namespace marloway {

// The outside services the workers talk to.
enum class WebService { kLens, kHub, kSearch, kExplorer };

constexpr std::string_view WebServiceName(WebService service) {
  switch (service) {
    case WebService::kLens: return "lens";
    case WebService::kHub: return "hub";
    case WebService::kSearch: return "search";
    case WebService::kExplorer: return "explorer";
  }
  return "?";
}

}  // namespace marloway
