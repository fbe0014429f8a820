/*
 * Checks what a program decides before its window opens: show help or the version, refuse with one
 * line on standard error, or go on to Qt. Two tables drive DecideStart with a made-up environment
 * and a made-up display probe, so those rows need no display. Further tests put the system probe
 * to work on real sockets, a pipe and a private X server, and compare the desktop entries with the
 * program identities. The last tests spawn the built programs with a chosen environment and read
 * their exit status and output through pipes.
 */
#include "app/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pipe_ends.h"
#include "support/scratch_folder.h"

namespace marloway::testing {
namespace {

using Environment = std::map<std::string, std::string>;

// The reader keeps a reference to the map and hands out pointers into its strings, so the map must
// outlive the reader and stay unchanged while it is in use. The tables meet this because their
// rows are static.
EnvironmentReader ReaderOf(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    // A variable that is missing reads as null, one that is set but empty as "". The rows with
    // {"DISPLAY", ""} and with no DISPLAY at all therefore reach DecideStart differently, and both
    // must end in kNoDisplay.
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

// Picks the group of expectations in DecidesBeforeTheWindow. kNoDisplay is for a start where
// nothing names a display or platform; kUnreached is for one where a platform is chosen but its
// display cannot be had.
enum class Outcome { kWindow, kHelp, kVersion, kNoDisplay, kUnreached };

// Every display answers: the table below is about the choice, not the probe.
DisplayProbe EveryDisplayAnswers() {
  // The order is X display, Wayland socket path, descriptor. As each one says yes, a kUnreached
  // row can only come from a display that is not named, such as the xcb platform without DISPLAY.
  return {[](const std::string&) { return true; }, [](const std::string&) { return true; },
          [](int) { return true; }};
}

// One start of the program. The reader built from a row knows the row's own variables and no
// others, so a display on the machine running the tests does not show through it.
struct StartCase {
  const char* what;
  std::vector<const char*> arguments;  // after the program's name
  Environment environment;
  Outcome outcome;
};

// Several rows fix how arguments are paired. In {"-title", "--help"} the second word is the
// title's value, so the window opens; in {"-style", "--version"} it is the style's value, and with
// no display named the outcome is kNoDisplay, not kVersion. A new option that takes a value needs
// a row of this kind.
const StartCase kStartCases[] = {
    {"an X display", {}, {{"DISPLAY", ":0"}}, Outcome::kWindow},
    {"a Wayland display",
     {},
     {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
     Outcome::kWindow},
    {"a Wayland socket handed over to the Wayland platform",
     {},
     {{"WAYLAND_SOCKET", "5"}, {"QT_QPA_PLATFORM", "wayland"}},
     Outcome::kWindow},
    // Qt tries Wayland only where WAYLAND_DISPLAY or the session says so.
    {"a Wayland socket alone leaves Qt on X", {}, {{"WAYLAND_SOCKET", "5"}}, Outcome::kUnreached},
    {"a platform from the environment", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, Outcome::kWindow},
    {"a platform that needs a display it is not given",
     {},
     {{"QT_QPA_PLATFORM", "xcb"}},
     Outcome::kUnreached},
    {"a platform option", {"-platform", "offscreen"}, {}, Outcome::kWindow},
    {"a platform option with two dashes", {"--platform", "offscreen"}, {}, Outcome::kWindow},
    {"an X display option", {"-display", ":1"}, {}, Outcome::kWindow},
    {"no display and no platform", {}, {}, Outcome::kNoDisplay},
    {"empty display variables",
     {},
     {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
     Outcome::kNoDisplay},
    {"an empty platform option", {"-platform", ""}, {}, Outcome::kNoDisplay},
    {"a platform option without its value", {"-platform"}, {}, Outcome::kNoDisplay},
    {"other arguments are left to Qt",
     {"keywords.txt", "-reverse"},
     {{"DISPLAY", ":0"}},
     Outcome::kWindow},
    {"help", {"--help"}, {}, Outcome::kHelp},
    {"help in short", {"-h"}, {}, Outcome::kHelp},
    {"help in short with a display", {"-h"}, {{"DISPLAY", ":0"}}, Outcome::kHelp},
    {"help in short after a Qt option", {"-platform", "offscreen", "-h"}, {}, Outcome::kHelp},
    {"help with a display", {"--help"}, {{"DISPLAY", ":0"}}, Outcome::kHelp},
    {"help after a Qt option", {"-platform", "offscreen", "--help"}, {}, Outcome::kHelp},
    {"help after another argument", {"keywords.txt", "--help"}, {}, Outcome::kHelp},
    {"version", {"--version"}, {}, Outcome::kVersion},
    {"the first of the two wins", {"--version", "--help"}, {}, Outcome::kVersion},
    {"a Qt option's value is not ours",
     {"-title", "--help"},
     {{"DISPLAY", ":0"}},
     Outcome::kWindow},
    {"a style's value is not ours", {"-style", "--version"}, {}, Outcome::kNoDisplay},
    {"one dash is not our option", {"-help"}, {{"DISPLAY", ":0"}}, Outcome::kWindow},
    {"nor a longer word", {"--helpful"}, {{"DISPLAY", ":0"}}, Outcome::kWindow},
    {"nor two letters", {"-hh"}, {{"DISPLAY", ":0"}}, Outcome::kWindow},
};

// Runs each row once for each program, since the command's name is part of the usage, version and
// error texts.
TEST(CommandLineTest, DecidesBeforeTheWindow) {
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string command = program.command;
    for (const StartCase& c : kStartCases) {
      // The program's name goes first, as in a real argv, but no null pointer ends the list:
      // DecideStart has to go by the count it is given. For {"-platform"} that count is 2, and
      // there is no third entry to look at.
      std::vector<const char*> argv = {program.command};
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
      const StartDecision decision =
          DecideStart(program, static_cast<int>(argv.size()), argv.data(), ReaderOf(c.environment),
                      EveryDisplayAnswers());
      SCOPED_TRACE(command + ": " + c.what);
      switch (c.outcome) {
        case Outcome::kWindow:
          EXPECT_TRUE(decision.openWindow);
          EXPECT_EQ(decision.standardOutput, "");
          EXPECT_EQ(decision.standardError, "");
          break;
        case Outcome::kHelp:
          EXPECT_FALSE(decision.openWindow);
          EXPECT_EQ(decision.exitStatus, 0);
          // Searching backwards from position 0 can only match at the very start, so a result of 0
          // means that the text begins with this prefix; anything else gives npos.
          EXPECT_EQ(
              decision.standardOutput.rfind("Usage: " + command + " [-h | --help | --version]", 0),
              0u)
              << decision.standardOutput;
          EXPECT_NE(decision.standardOutput.find(program.purpose), std::string::npos);
          EXPECT_NE(decision.standardOutput.find("See " + command + "(1)."), std::string::npos);
          EXPECT_EQ(decision.standardError, "");
          break;
        case Outcome::kVersion:
          EXPECT_FALSE(decision.openWindow);
          EXPECT_EQ(decision.exitStatus, 0);
          // The whole output is compared, so a word more or a missing line end fails.
          // MARLOWAY_VERSION is a string literal that joins its neighbours when compiled.
          EXPECT_EQ(decision.standardOutput, command + " " MARLOWAY_VERSION "\n");
          EXPECT_EQ(decision.standardError, "");
          break;
        case Outcome::kNoDisplay:
          EXPECT_FALSE(decision.openWindow);
          // Any failure status will do here; the run of the built programs further down pins it to
          // 1.
          EXPECT_NE(decision.exitStatus, 0);
          EXPECT_EQ(decision.standardOutput, "");
          EXPECT_EQ(decision.standardError.rfind(command + ": no display", 0), 0u)
              << decision.standardError;
          // One line.
          EXPECT_EQ(decision.standardError.find('\n'), decision.standardError.size() - 1);
          break;
        case Outcome::kUnreached:
          EXPECT_FALSE(decision.openWindow);
          EXPECT_EQ(decision.exitStatus, 1);
          EXPECT_EQ(decision.standardError.rfind(command + ": cannot reach ", 0), 0u)
              << decision.standardError;
          break;
      }
    }
  }
}

// A display that is named but does not answer: one line naming what Qt
// would have tried, each platform in its order, and what to set.
struct UnreachedCase {
  // A row sets what the three probes answer and which pieces of text the error line must hold. The
  // pieces are looked for one by one, so their order in the line is not checked unless a single
  // piece spans it, as "nor the X display" does.
  const char* what;
  std::vector<const char*> arguments;
  Environment environment;
  // In the order in which the rows give them. A row often sets an answer to true for a display
  // that should not matter, so that a probe of the wrong one would open the window and fail the
  // row.
  bool xAnswers, waylandAnswers, descriptorOpen;
  // Nothing for a window; else what the line says.
  std::vector<const char*> says;
  // Empty unless a row gives it. It catches a line that names the wrong display: with -display :7
  // and DISPLAY=:8 the line must say ":7" and must not say ":8".
  std::vector<const char*> saysNot = {};
};

// The rows also show how a Wayland path is made. XDG_RUNTIME_DIR=/run/user/5 and
// WAYLAND_DISPLAY=wayland-9 give /run/user/5/wayland-9, while /tmp/w/sock stands by itself; with
// neither variable the name is wayland-0. A list such as wayland;xcb is tried from the left: there
// Wayland says no, X says yes, and the empty list of texts asks for a window.
const UnreachedCase kUnreachedCases[] = {
    {"an X display without a server",
     {},
     {{"DISPLAY", ":99"}},
     false,
     true,
     true,
     {"cannot reach the X display \":99\": ", "set DISPLAY to"}},
    {"an X display option", {"-display", ":7"}, {}, false, true, true, {"\":7\""}},
    {"the option over the variable",
     {"-display", ":7"},
     {{"DISPLAY", ":8"}},
     false,
     true,
     true,
     {"\":7\""},
     {"\":8\""}},
    {"a Wayland display without a compositor",
     {},
     {{"QT_QPA_PLATFORM", "wayland"},
      {"WAYLAND_DISPLAY", "wayland-9"},
      {"XDG_RUNTIME_DIR", "/run/user/5"}},
     true,
     false,
     true,
     {"the Wayland compositor at \"/run/user/5/wayland-9\"", "set WAYLAND_DISPLAY to"},
     {"X display"}},
    {"a Wayland display by its path",
     {"-platform", "wayland"},
     {{"WAYLAND_DISPLAY", "/tmp/w/sock"}},
     true,
     false,
     true,
     {"\"/tmp/w/sock\""}},
    {"the default Wayland display with no runtime folder",
     {},
     {{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}},
     true,
     true,
     true,
     {"\"wayland-0\" (XDG_RUNTIME_DIR is not set)"}},
    {"a Wayland socket that is not open",
     {},
     {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_SOCKET", "5"}},
     true,
     true,
     false,
     {"the Wayland socket WAYLAND_SOCKET=5 (not an open descriptor)", "set WAYLAND_SOCKET to"}},
    {"a Wayland socket that is no number",
     {},
     {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_SOCKET", "5x"}},
     true,
     true,
     true,
     {"WAYLAND_SOCKET=5x"}},
    {"a Wayland session tries Wayland, then X",
     {},
     {{"XDG_SESSION_TYPE", "wayland"},
      {"WAYLAND_DISPLAY", "w-1"},
      {"XDG_RUNTIME_DIR", "/r"},
      {"DISPLAY", ":3"}},
     false,
     false,
     true,
     {"the Wayland compositor at \"/r/w-1\" nor the X display \":3\"",
      "set WAYLAND_DISPLAY or DISPLAY to"}},
    {"nor the X display the session does not name",
     {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "/r/w-1"}},
     true,
     false,
     true,
     {"\"/r/w-1\" nor an X display (DISPLAY is not set)"}},
    {"a Wayland display tried first, also under GNOME",
     {},
     {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "/r/w-1"}, {"DISPLAY", ":3"}},
     false,
     false,
     true,
     {"\"/r/w-1\" nor the X display \":3\""}},
    {"a Wayland socket alone",
     {},
     {{"WAYLAND_SOCKET", "5"}},
     true,
     true,
     true,
     {"an X display (DISPLAY is not set)", "-platform wayland (package qt6-wayland)"}},
    {"a platform list goes on to the next",
     {},
     {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "/r/w"}, {"DISPLAY", ":3"}},
     true,
     false,
     true,
     {}},
    {"a platform list where none answers",
     {},
     {{"QT_QPA_PLATFORM", "wayland;xcb:nograb"}, {"WAYLAND_DISPLAY", "/r/w"}, {"DISPLAY", ":3"}},
     false,
     false,
     true,
     {"\"/r/w\" nor the X display \":3\""}},
    {"a Wayland session whose compositor answers",
     {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "/r/w"}},
     false,
     true,
     true,
     {}},
    {"a platform without a display of ours",
     {"-platform", "offscreen"},
     {{"DISPLAY", ":3"}},
     false,
     false,
     false,
     {}},
    {"a platform Qt may know of", {}, {{"QT_QPA_PLATFORM", "vnc"}}, false, false, false, {}},
};

TEST(CommandLineTest, ADisplayThatDoesNotAnswerIsSaidInOneLine) {
  for (const UnreachedCase& c : kUnreachedCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> xAsked, waylandAsked;
    std::vector<int> descriptorsAsked;
    // The lambdas capture the row by reference, which holds because the probe lives no longer than
    // one pass of the loop.
    const DisplayProbe probe{[&](const std::string& display) {
                               xAsked.push_back(display);
                               return c.xAnswers;
                             },
                             [&](const std::string& path) {
                               waylandAsked.push_back(path);
                               return c.waylandAnswers;
                             },
                             [&](int descriptor) {
                               descriptorsAsked.push_back(descriptor);
                               return c.descriptorOpen;
                             }};
    std::vector<const char*> argv = {"marloway"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const StartDecision decision = DecideStart(kMarlowayProgram, static_cast<int>(argv.size()),
                                               argv.data(), ReaderOf(c.environment), probe);
    // An empty list means that some platform answered or that the choice is left to Qt. The checks
    // of the error line below do not apply then.
    if (c.says.empty()) {
      EXPECT_TRUE(decision.openWindow) << decision.standardError;
      continue;
    }
    EXPECT_FALSE(decision.openWindow);
    EXPECT_EQ(decision.exitStatus, 1);
    EXPECT_EQ(decision.standardOutput, "");
    const std::string& line = decision.standardError;
    EXPECT_EQ(line.rfind("marloway: cannot reach ", 0), 0u) << line;
    // The first line end is also the last character, so there is exactly one line. An empty text
    // would pass this as well, because npos equals size() - 1 when the size is 0; the prefix check
    // above is what rules that out.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    for (const char* part : c.says) EXPECT_NE(line.find(part), std::string::npos) << line;
    for (const char* part : c.saysNot) EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
}

// The real probe, on sockets and descriptors of the test's own.
TEST(CommandLineTest, TheSystemProbeConnectsAndLooksWithoutTaking) {
  // Each kind of answer is asked for in both states, before and after the thing it looks for is
  // there or gone, so a probe that gives a fixed answer fails.
  const DisplayProbe probe = SystemDisplayProbe();
  ScratchFolder folder;
  const std::string path = (folder / "wayland-test").string();
  EXPECT_FALSE(probe.waylandAnswers(path)) << "no socket yet";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte more than the path's length takes its closing null along. The path and that null must
  // fit into sun_path, which is a short fixed array.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The test never accepts a connection. A connect to a listening Unix stream socket succeeds as
  // soon as it is queued, so the probe gets its yes without a second thread here.
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_TRUE(probe.waylandAnswers(path));
  ::close(listener);
  // Closing the listener leaves the socket's file in the folder. A probe that only looked for the
  // file would still say yes; one that connects is refused.
  EXPECT_FALSE(probe.waylandAnswers(path)) << "a socket nobody listens on";

  std::optional<testing::PipeEnds> pipe = testing::OpenPipe(O_CLOEXEC);
  ASSERT_TRUE(pipe);
  // The bare number is kept because Reset closes the descriptor and the test asks about the same
  // number afterwards. Nothing may open a descriptor between the Reset and that last question, or
  // the number could be in use again.
  const int open = pipe->read.Get();
  EXPECT_TRUE(probe.descriptorOpen(open));
  // Looked at, not taken: still open and still close-on-exec.
  EXPECT_EQ(::fcntl(open, F_GETFD), FD_CLOEXEC);
  pipe->read.Reset();
  EXPECT_FALSE(probe.descriptorOpen(open));

  // A display number that no server holds: no socket for it.
  int unused = 5790;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  EXPECT_FALSE(probe.xAnswers(":" + std::to_string(unused)));
}

// A private X server with no client yet, as a bare Xvfb is when the program
// starts on it; stopped when this goes.
class BareXServer {
 public:
  // Starts the server and waits for its display number. On each way out that fails, display_ stays
  // empty, which the test reads as a reason to skip.
  BareXServer() {
    std::optional<testing::PipeEnds> ready = testing::OpenPipe(O_CLOEXEC);
    if (!ready) return;
    const std::string fd = std::to_string(ready->write.Get());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's own messages go to /dev/null, so they do not mix with the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The number's pipe end stays open in the server: not close-on-exec there.
    const int kept = ::fcntl(ready->write.Get(), F_DUPFD, 10);
    const std::string keptFd = std::to_string(kept);
    // With -displayfd the server picks a free display itself and writes its number to that
    // descriptor, so the test need not guess one. The descriptor comes from F_DUPFD, whose copies
    // are not close-on-exec, unlike the pipe's own ends.
    std::vector<std::string> storage = {"Xvfb", "-displayfd", keptFd, "-nolisten", "tcp"};
    std::vector<char*> argv;
    // These pointers lead into the strings of storage, so nothing may be added to storage from
    // here until the spawn is done.
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(kept);
    // With the copy closed too, the server holds the only write end. If it dies before it writes,
    // the read below meets the end of the pipe at once and does not wait out the poll.
    ready->write.Reset();
    if (spawned != 0) {
      // After a failed spawn the pid is unspecified. Setting it back to -1 keeps the destructor
      // from signalling a process that is not ours.
      pid_ = -1;
      return;
    }
    // The server writes its display number once it takes clients.
    pollfd wait{ready->read.Get(), POLLIN, 0};
    std::string number;
    // Reads one byte at a time up to the line end: '9', '9', '\n' gives "99" and the display
    // ":99". The thirty seconds apply to each byte, not to the whole number.
    while (::poll(&wait, 1, 30000) == 1) {
      char c = 0;
      if (::read(ready->read.Get(), &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    if (!number.empty()) display_ = ":" + number;
  }
  ~BareXServer() {
    // This guard matters beyond saving a call: kill with -1 would signal every process the user
    // may signal, and with 0 the test's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A server whose only client leaves resets, refusing connections meanwhile:
// the probe must not be the last client to leave before Qt connects.
TEST(CommandLineTest, TheXProbeLeavesABareServerTakingQtsConnection) {
  // Each round takes a new server, because only one that has had no client yet is in the state
  // under test.
  for (int start = 0; start < 12; ++start) {
    SCOPED_TRACE(start);
    BareXServer server;
    // Ends the whole test as skipped, not just this round.
    if (server.Display().empty()) GTEST_SKIP() << "no Xvfb to start";
    ASSERT_TRUE(SystemDisplayProbe().xAnswers(server.Display()));
    // As Qt connects next.
    xcb_connection_t* qt = xcb_connect(server.Display().c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the failure shows only here.
    // A plain EXPECT lets the two closing calls below run in either case.
    EXPECT_EQ(xcb_connection_has_error(qt), 0);
    // This must come after the xcb_connect above. Closing the probe first would leave the server
    // without a client for a moment, and it would reset just as the next connection comes in.
    CloseDisplayProbe();
    xcb_disconnect(qt);
  }
}

// Docks tie a window to its menu entry by StartupWMClass, Wayland by the
// entry's name: each program's entry must say what the program sets.
TEST(CommandLineTest, DesktopEntriesNameEachProgramsWindowClass) {
  // Compares the characters, not the pointers: with one class for both programs, a dock could not
  // tell their windows apart.
  EXPECT_STRNE(kMarlowayProgram.windowClass, kDemoProgram.windowClass);
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string path =
        std::string(MARLOWAY_SOURCE_DIR "/data/") + program.command + ".desktop";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(file, line);) {
      const auto equals = line.find('=');
      // Splits at the first equals sign, so "Exec=a=b" would give the key Exec and the value a=b.
      // Group headers and other lines without the sign are passed over, and a key that comes twice
      // keeps its last value.
      if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A key that the file lacks reads as an empty string here, so a missing entry fails the
    // comparison like a wrong one.
    EXPECT_EQ(keys["StartupWMClass"], program.windowClass) << path;
    EXPECT_EQ(keys["TryExec"], program.command) << path;
    EXPECT_EQ(keys["Exec"], program.command) << path;
  }
}

// The status stays at -1 when the pipes or the spawn fail, when the child is killed at the
// deadline, and when a signal ends it. A test that expects 0 or 1 therefore fails in all these
// cases.
struct ChildResult {
  int status = -1;  // the exit status, or -1 when the child did not exit by itself
  std::string standardOutput;
  std::string standardError;
};

// Runs a built program with exactly this environment and collects what it
// writes; a child still running after ten seconds is killed and reported.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       Environment environment) {
  // A sanitizer build's children keep the options the suite runs under.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // The environment is taken by value, so these additions do not reach the caller's map.
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  std::vector<std::string> storage = {path};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken in a second loop, once storage has its final size; growing it while
  // collecting them could move the strings. The same goes for pairs and envp below.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : environment) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  ChildResult result;
  // Close-on-exec keeps the original pipe ends out of the child. It gets only the copies made as
  // descriptors 1 and 2, which stay open because dup2 does not pass the flag on.
  std::optional<testing::PipeEnds> out = testing::OpenPipe(O_CLOEXEC);
  std::optional<testing::PipeEnds> err = testing::OpenPipe(O_CLOEXEC);
  if (!out || !err) {
    ADD_FAILURE() << "no pipe for " << path;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write.Get(), 2);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of its write ends before it reads. As long as one is open, the pipe
  // never reports its end and the loop below would run until the deadline.
  out->write.Reset();
  err->write.Reset();
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return result;
  }

  // A fixed point in time, not a wait per read: a child that keeps writing cannot put it off. If
  // four seconds have gone, the next poll waits for six at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd fds[2] = {{out->read.Get(), POLLIN, 0}, {err->read.Get(), POLLIN, 0}};
  UniqueFd* readEnds[2] = {&out->read, &err->read};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  // Both pipes are served in one loop. Reading one to its end first could leave the child blocked
  // on the other once that is full, and neither side would go on.
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) == 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a pipe whose writer has gone may report just a hang-up,
      // and the read then returns 0. An entry that is already finished has -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        // The end of the pipe and a read error are treated alike: this stream is done. The loop
        // stops once both are.
        readEnds[i]->Reset();
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // A stream that is still open means that time ran out. The kill has to come before the waitpid
  // below, which would otherwise wait for the stuck child.
  if (open > 0) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << path << " was still running after ten seconds";
  }
  ::waitpid(pid, &status, 0);
  // Only a normal exit sets the status: exit(1) gives 1, while a child that aborts leaves -1. That
  // is how a Qt abort shows up in the tests below.
  if (open == 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// The built programs themselves: Qt aborts without a display, so these fail
// when a program makes its QApplication before it answers.
TEST(CommandLineTest, ProgramsAnswerWithoutADisplay) {
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string command = program.command;
    const std::string path = std::string(MARLOWAY_PROGRAM_DIR "/") + command;
    SCOPED_TRACE(command);

    for (const char* option : {"--help", "-h"}) {
      // The empty environment names no display and no platform, so an answer here shows that help
      // does not depend on either.
      const ChildResult help = RunProgram(path, {option}, {});
      EXPECT_EQ(help.status, 0) << option;
      EXPECT_EQ(help.standardOutput.rfind("Usage: " + command + " ", 0), 0u) << help.standardOutput;
      EXPECT_EQ(help.standardError, "") << option;
    }

    const ChildResult version = RunProgram(path, {"-platform", "offscreen", "--version"}, {});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standardOutput, command + " " MARLOWAY_VERSION "\n");
    EXPECT_EQ(version.standardError, "");

    const ChildResult bare = RunProgram(path, {}, {{"HOME", "/nonexistent"}});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.standardOutput, "");
    EXPECT_EQ(bare.standardError.rfind(command + ": no display", 0), 0u) << bare.standardError;
    EXPECT_EQ(bare.standardError.find('\n'), bare.standardError.size() - 1) << bare.standardError;
  }
}

// Each form of a display that does not answer, in the built programs: Qt
// would abort (134) with advice to reinstall; ours is one line and exit 1.
TEST(CommandLineTest, ProgramsSayWhichDisplayDoesNotAnswer) {
  // The folder stays empty, so the Wayland paths built from it below lead to no socket.
  ScratchFolder runtime;
  int unused = 5790;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string dead = ":" + std::to_string(unused);
  const std::string folder = runtime.Path().string();
  const struct {
    const char* what;
    Environment environment;
    // The piece of the error line that must name the display at fault, built from the same folder
    // and number as the environment beside it.
    std::string names;
  } cases[] = {
      {"an X display without a server", {{"DISPLAY", dead}}, "\"" + dead + "\""},
      {"a Wayland display without a compositor",
       {{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"XDG_RUNTIME_DIR", folder}},
       "\"" + folder + "/wayland-9\""},
      {"a Wayland socket that is not open",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_SOCKET", "97"}},
       "WAYLAND_SOCKET=97"},
      {"X named by the platform only", {{"QT_QPA_PLATFORM", "xcb"}}, "(DISPLAY is not set)"},
      {"a Wayland session with neither",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", folder + "/w"}, {"DISPLAY", dead}},
       "\"" + folder + "/w\" nor the X display \"" + dead + "\""},
  };
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string command = program.command;
    for (const auto& c : cases) {
      SCOPED_TRACE(command + ": " + c.what);
      // A copy, because the row is used again for the second program and must not be changed.
      Environment environment = c.environment;
      environment["HOME"] = folder;
      const ChildResult result =
          RunProgram(std::string(MARLOWAY_PROGRAM_DIR "/") + command, {}, environment);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.standardOutput, "");
      const std::string& line = result.standardError;
      EXPECT_EQ(line.rfind(command + ": cannot reach ", 0), 0u) << line;
      EXPECT_NE(line.find(c.names), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
  }
}

}  // namespace
}  // namespace marloway::testing
