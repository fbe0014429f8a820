#include "app/command_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace marloway {
namespace {

// A variable set to an empty string counts as unset.
bool IsSet(const EnvironmentReader& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr && *value != '\0';
}

// Qt's options that take the next argument as their value (Qt accepts each
// with one dash or two). Their values are skipped, so that "-title --help"
// names a window title and asks for no help.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "platform",  "platformpluginpath", "platformtheme",   "plugin",      "display",      "name",
    "title",     "geometry",           "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
    "stylesheet"};

std::string_view QtOptionName(std::string_view argument) {
  if (argument.starts_with("--")) return argument.substr(2);
  if (argument.starts_with("-")) return argument.substr(1);
  // An argument without a dash gives an empty name, which matches none of the options.
  return {};
}

bool TakesValue(std::string_view name) {
  for (std::string_view option : kQtOptionsWithValue) {
    if (name == option) return true;
  }
  return false;
}

std::string Usage(const ProgramIdentity& program) {
  const std::string command = program.command;
  return "Usage: " + command + " [-h | --help | --version] [Qt options, such as -platform NAME]\n" +
         program.purpose + "\n\n" +
         "  -h, --help  print this text and exit\n"
         "  --version   print the version and exit\n\n"
         "See " +
         command + "(1).\n";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ValueOf(const EnvironmentReader& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr ? value : "";
}

// Where a display that one platform would open could not be reached: what
// was tried, and the variable that names it.
struct Unreached {
  std::string what;
  std::string variable;
};

// The platforms Qt tries, in its order: the one chosen, or a list of them
// separated by ";"; else the Wayland one where WAYLAND_DISPLAY is set or the
// session is a Wayland one, then the X one. A socket handed over alone
// leaves Qt on X.
std::vector<std::string> PlatformsTried(const std::string& chosen,
                                        const EnvironmentReader& environment) {
  std::vector<std::string> platforms;
  if (!chosen.empty()) {
    std::string_view rest = chosen;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      // A platform's own arguments follow its name after a colon.
      std::string_view name = rest.substr(0, end);
      name = name.substr(0, name.find(':'));
      if (!name.empty()) platforms.emplace_back(name);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return platforms;
  }
  const bool wayland = IsSet(environment, "WAYLAND_DISPLAY") ||
                       ValueOf(environment, "XDG_SESSION_TYPE") == "wayland";
  if (wayland) platforms.emplace_back("wayland");
  platforms.emplace_back("xcb");
  return platforms;
}

// Whether one platform's display answers; where not, what was tried.
std::optional<Unreached> Reach(const std::string& platform, const std::string& xDisplay,
                               const EnvironmentReader& environment, const DisplayProbe& probe) {
  if (platform == "xcb") {
    if (xDisplay.empty()) return Unreached{"an X display (DISPLAY is not set)", "DISPLAY"};
    if (probe.xAnswers(xDisplay)) return std::nullopt;
    return Unreached{"the X display " + Quoted(xDisplay), "DISPLAY"};
  }
  if (platform.rfind("wayland", 0) != 0) return std::nullopt;  // needs no display of ours
  // As libwayland looks: a socket handed over first, then the named one.
  const std::string handed = ValueOf(environment, "WAYLAND_SOCKET");
  if (!handed.empty()) {
    int descriptor = -1;
    const auto [end, error] =
        std::from_chars(handed.data(), handed.data() + handed.size(), descriptor);
    if (error == std::errc() && end == handed.data() + handed.size() && descriptor >= 0 &&
        probe.descriptorOpen(descriptor)) {
      return std::nullopt;
    }
    return Unreached{"the Wayland socket WAYLAND_SOCKET=" + handed + " (not an open descriptor)",
                     "WAYLAND_SOCKET"};
  }
  std::string name = ValueOf(environment, "WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = ValueOf(environment, "XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      return Unreached{"the Wayland compositor " + Quoted(name) + " (XDG_RUNTIME_DIR is not set)",
                       "WAYLAND_DISPLAY"};
    }
    path = runtime + "/" + name;
  }
  if (probe.waylandAnswers(path)) return std::nullopt;
  return Unreached{"the Wayland compositor at " + Quoted(path), "WAYLAND_DISPLAY"};
}

}  // namespace

namespace {

xcb_connection_t*& HeldXConnection() {
  static xcb_connection_t* held = nullptr;
  return held;
}

}  // namespace

void CloseDisplayProbe() {
  if (HeldXConnection() == nullptr) return;
  xcb_disconnect(HeldXConnection());
  HeldXConnection() = nullptr;
}

DisplayProbe SystemDisplayProbe() {
  DisplayProbe probe;
  probe.xAnswers = [](const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    if (!answers) {
      // Also frees the error object that a failed connect returns.
      xcb_disconnect(connection);
      return false;
    }
    CloseDisplayProbe();
    HeldXConnection() = connection;
    return true;
  };
  probe.waylandAnswers = [](const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    const bool answers =
        ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return answers;
  };
  // The descriptor is libwayland's to take over: it is only looked at.
  probe.descriptorOpen = [](int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; };
  return probe;
}

const char* ReadProcessEnvironment(const char* name) { return std::getenv(name); }

StartDecision DecideStart(const ProgramIdentity& program, int argc, const char* const* argv,
                          const EnvironmentReader& environment, const DisplayProbe& probe) {
  bool platformChosen = IsSet(environment, "QT_QPA_PLATFORM");
  bool displayChosen = false;
  std::string platform = ValueOf(environment, "QT_QPA_PLATFORM");
  std::string xDisplay = ValueOf(environment, "DISPLAY");
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return {false, 0, Usage(program), {}};
    if (argument == "--version") {
      return {false, 0, std::string(program.command) + " " + MARLOWAY_VERSION + "\n", {}};
    }
    const std::string_view option = QtOptionName(argument);
    if (!TakesValue(option) || i + 1 >= argc) continue;
    ++i;
    if (*argv[i] == '\0') continue;
    if (option == "platform") {
      platformChosen = true;
      platform = argv[i];
    }
    if (option == "display") {
      displayChosen = true;
      xDisplay = argv[i];
    }
  }
  if (platformChosen || displayChosen || IsSet(environment, "DISPLAY") ||
      IsSet(environment, "WAYLAND_DISPLAY") || IsSet(environment, "WAYLAND_SOCKET")) {
    // Qt goes on to the next platform where one fails: the window opens
    // where any answers, or on a platform that needs no display of ours.
    std::vector<Unreached> unreached;
    for (const std::string& tried : PlatformsTried(platform, environment)) {
      std::optional<Unreached> failed = Reach(tried, xDisplay, environment, probe);
      if (!failed) return {};
      unreached.push_back(std::move(*failed));
    }
    if (unreached.empty()) return {};
    std::string what;
    std::vector<std::string> named;
    std::string variables;
    for (const Unreached& u : unreached) {
      what += (what.empty() ? "" : " nor ") + u.what;
      if (std::find(named.begin(), named.end(), u.variable) != named.end()) continue;
      named.push_back(u.variable);
      variables += (variables.empty() ? "" : " or ") + u.variable;
    }
    // A Wayland display that Qt did not try is one -platform away.
    bool waylandTried = false;
    for (const std::string& tried : PlatformsTried(platform, environment))
      waylandTried = waylandTried || tried.rfind("wayland", 0) == 0;
    const bool waylandNamed =
        IsSet(environment, "WAYLAND_DISPLAY") || IsSet(environment, "WAYLAND_SOCKET");
    return {false,
            1,
            {},
            std::string(program.command) + ": cannot reach " + what + ": start it, or set " +
                variables + " to a display that runs, or choose another Qt platform with " +
                (waylandNamed && !waylandTried ? "-platform wayland (package qt6-wayland)"
                                               : "-platform") +
                "\n"};
  }
  return {false,
          1,
          {},
          std::string(program.command) +
              ": no display to open the window on: set DISPLAY or WAYLAND_DISPLAY, "
              "or choose a Qt platform with -platform\n"};
}

int FinishWithoutWindow(const StartDecision& decision) {
  // Both texts are written whatever the decision; an empty one prints nothing. They carry their
  // own line ends, as fputs adds none.
  std::fputs(decision.standardOutput.c_str(), stdout);
  std::fputs(decision.standardError.c_str(), stderr);
  return decision.exitStatus;
}

}  // namespace marloway
