#pragma once

#include <functional>
#include <string>

namespace marloway {

// How desktops know one of the two programs: by its command (the executable,
// its manual page and its desktop entry share the name; Wayland takes the
// entry's name as the window's app id) and by the class of its windows
// (WM_CLASS on X11, which docks match against StartupWMClass).
struct ProgramIdentity {
  const char* command;
  const char* windowClass;
  const char* purpose;  // the line that --help prints under the usage
};

inline constexpr ProgramIdentity kMarlowayProgram{
    "marloway", "Marloway",
    "Keyword research for lens and hub writers; every setting is in the window."};
inline constexpr ProgramIdentity kDemoProgram{
    "marloway-demo", "MarlowayDemo",
    "Marloway's window on an offline replica of the sites it checks, served on 127.0.0.1 only."};

// Reads one environment variable; nullptr when unset.
using EnvironmentReader = std::function<const char*(const char* name)>;

// The process's own environment, for the programs.
const char* ReadProcessEnvironment(const char* name);

// Whether a display answers, asked without keeping or taking anything that
// Qt's platform plugin opens afterwards.
struct DisplayProbe {
  // An X display by name, as xcb_connect takes it.
  std::function<bool(const std::string& display)> xAnswers;
  // A Wayland compositor's socket by its path.
  std::function<bool(const std::string& path)> waylandAnswers;
  // A socket handed over as WAYLAND_SOCKET: only whether it is open.
  std::function<bool(int descriptor)> descriptorOpen;
};

// The real ones: an X connection made and closed, a plain connect to the
// compositor's socket, fcntl(F_GETFD) on the descriptor handed over.
DisplayProbe SystemDisplayProbe();

// An X server with no other client resets when its last client leaves, and
// refuses connections meanwhile: the probe's X connection is closed here,
// once Qt has made its own. Idempotent.
void CloseDisplayProbe();

// What start-up does before a Qt application exists. Qt aborts when it finds
// no display, so --help and --version, which need none, are answered first,
// and a missing display, or one named that does not answer on each platform
// Qt would try, is said in one line instead of Qt's abort.
struct StartDecision {
  bool openWindow = true;
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// argv as main receives it. Every argument other than --help and --version,
// Qt's own options among them, is left to Qt as before.
StartDecision DecideStart(const ProgramIdentity& program, int argc, const char* const* argv,
                          const EnvironmentReader& environment,
                          const DisplayProbe& probe = SystemDisplayProbe());

// Writes the decision's texts to standard output and standard error; returns
// the exit status for a decision that does not open the window.
int FinishWithoutWindow(const StartDecision& decision);

}  // namespace marloway
