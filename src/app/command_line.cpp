/*
 * Decides from the arguments and the environment, before any Qt application exists, whether the
 * window can open. DecideStart only computes: it returns texts and an exit status, and
 * FinishWithoutWindow writes them out. The environment comes in through a reader function, so a
 * caller can supply another one in place of the process's own.
 */
#include "app/command_line.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

}  // namespace

const char* ReadProcessEnvironment(const char* name) { return std::getenv(name); }

StartDecision DecideStart(const ProgramIdentity& program, int argc, const char* const* argv,
                          const EnvironmentReader& environment) {
  bool platformChosen = IsSet(environment, "QT_QPA_PLATFORM");
  bool displayChosen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Answered as soon as it is met, so the first of these arguments wins and no display is
    // needed.
    if (argument == "--help" || argument == "-h") return {false, 0, Usage(program), {}};
    if (argument == "--version") {
      return {false, 0, std::string(program.command) + " " + MARLOWAY_VERSION + "\n", {}};
    }
    const std::string_view option = QtOptionName(argument);
    // An option at the very end has no value to skip and chooses nothing.
    if (!TakesValue(option) || i + 1 >= argc) continue;
    // Steps onto the value, and the loop then steps past it: with "-title --help", "--help" is
    // never compared with the options above.
    ++i;
    // An empty value chooses no platform or display, so the environment still decides.
    if (*argv[i] == '\0') continue;
    if (option == "platform") platformChosen = true;
    if (option == "display") displayChosen = true;
  }
  // A chosen platform is Qt's to open or to refuse, offscreen needing no
  // display at all.
  if (platformChosen || displayChosen || IsSet(environment, "DISPLAY") ||
      IsSet(environment, "WAYLAND_DISPLAY") || IsSet(environment, "WAYLAND_SOCKET")) {
    // The default decision: open the window, with status 0 and no texts.
    return {};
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
