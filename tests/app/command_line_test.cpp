/*
 * Checks how the programs answer help, version and a missing display before a window opens. The
 * same rules are tested at two levels: DecideStart is called in this process with a table of
 * arguments and made-up environments, and the built programs are run through RunProgram, which
 * captures their output and exit status. Between the two, the desktop entries are compared with
 * the identity each program declares.
 */
#include "app/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pipe_ends.h"

namespace marloway::testing {
namespace {

using Environment = std::map<std::string, std::string>;

// The reader keeps a reference to the map and hands out pointers into its strings, so the map must
// outlive it unchanged. An unset name gives null while a name set to nothing gives an empty
// string; the table has cases for both.
EnvironmentReader ReaderOf(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

enum class Outcome { kWindow, kHelp, kVersion, kNoDisplay };

struct StartCase {
  const char* what;
  std::vector<const char*> arguments;  // after the program's name
  Environment environment;
  Outcome outcome;
};

// Two rules decide most of the odd cases. A Qt option takes the next argument as its value, so in
// "-title --help" the second word is a title and the window opens, while in "-platform offscreen
// -h" the value is passed over and -h is found. Help and version are answered whether or not there
// is a display; only after them does a missing display count.
const StartCase kStartCases[] = {
    {"an X display", {}, {{"DISPLAY", ":0"}}, Outcome::kWindow},
    {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, Outcome::kWindow},
    {"a Wayland socket handed over", {}, {{"WAYLAND_SOCKET", "5"}}, Outcome::kWindow},
    {"a platform from the environment", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, Outcome::kWindow},
    {"a platform that needs a display is still Qt's to refuse",
     {},
     {{"QT_QPA_PLATFORM", "xcb"}},
     Outcome::kWindow},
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

TEST(CommandLineTest, DecidesBeforeTheWindow) {
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string command = program.command;
    for (const StartCase& c : kStartCases) {
      // The list has no null pointer at its end, unlike the argv of main, so the count passed
      // along is the only limit.
      std::vector<const char*> argv = {program.command};
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
      const StartDecision decision =
          DecideStart(program, static_cast<int>(argv.size()), argv.data(), ReaderOf(c.environment));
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
          // Searching backwards from position 0 can match only at the very start, which makes this
          // a test for a prefix.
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
          EXPECT_EQ(decision.standardOutput, command + " " MARLOWAY_VERSION "\n");
          EXPECT_EQ(decision.standardError, "");
          break;
        case Outcome::kNoDisplay:
          EXPECT_FALSE(decision.openWindow);
          // Any failing status will do here; the run of the built programs below expects exactly
          // 1.
          EXPECT_NE(decision.exitStatus, 0);
          EXPECT_EQ(decision.standardOutput, "");
          EXPECT_EQ(decision.standardError.rfind(command + ": no display", 0), 0u)
              << decision.standardError;
          // One line.
          EXPECT_EQ(decision.standardError.find('\n'), decision.standardError.size() - 1);
          break;
      }
    }
  }
}

// Docks tie a window to its menu entry by StartupWMClass, Wayland by the
// entry's name: each program's entry must say what the program sets.
TEST(CommandLineTest, DesktopEntriesNameEachProgramsWindowClass) {
  EXPECT_STRNE(kMarlowayProgram.windowClass, kDemoProgram.windowClass);
  for (const ProgramIdentity& program : {kMarlowayProgram, kDemoProgram}) {
    const std::string path =
        std::string(MARLOWAY_SOURCE_DIR "/data/") + program.command + ".desktop";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(file, line);) {
      // Splits at the first equals sign, so a value may contain more of them. Group headers and
      // blank lines have none and are skipped; a key that occurs twice keeps its last value.
      const auto equals = line.find('=');
      if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A key missing from the file reads as an empty string here, and so fails the comparison
    // instead of being passed over.
    EXPECT_EQ(keys["StartupWMClass"], program.windowClass) << path;
    EXPECT_EQ(keys["TryExec"], program.command) << path;
    EXPECT_EQ(keys["Exec"], program.command) << path;
  }
}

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
    // These replace entries of the same name that the caller passed.
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  // The strings live in storage and pairs, while argv and envp only point into them. Each list is
  // filled completely before pointers are taken, because growing it later could move the strings.
  std::vector<std::string> storage = {path};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : environment) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  ChildResult result;
  // Close-on-exec keeps the pipes' original descriptors out of the started program. The copies
  // made by dup2 below do not carry the flag, so they stay open as its standard output and error.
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
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output and each run would last until the deadline.
  out->write.Reset();
  err->write.Reset();
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return result;
  }

  // One deadline covers the whole run: the time left is worked out anew before each poll, so a
  // child that keeps writing cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd fds[2] = {{out->read.Get(), POLLIN, 0}, {err->read.Get(), POLLIN, 0}};
  UniqueFd* readEnds[2] = {&out->read, &err->read};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  // Both pipes are read in turn as data comes. Reading one to its end first could block a child
  // that has filled the other.
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) == 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report a hang-up without readable data, so any event leads to a read,
      // which then returns 0. Setting the descriptor to -1 afterwards makes poll ignore that
      // entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        readEnds[i]->Reset();
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // A stream still open here means that the loop ended on time, not at the end of the output.
  if (open > 0) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << path << " was still running after ten seconds";
  }
  ::waitpid(pid, &status, 0);
  // A child ended by a signal keeps -1. That is how an abort in Qt shows up: it is no normal exit,
  // so the tests below that expect 0 or 1 fail.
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
      // The environment is empty apart from any sanitizer options, so neither a display nor a
      // platform is named.
      const ChildResult help = RunProgram(path, {option}, {});
      EXPECT_EQ(help.status, 0) << option;
      EXPECT_EQ(help.standardOutput.rfind("Usage: " + command + " ", 0), 0u) << help.standardOutput;
      EXPECT_EQ(help.standardError, "") << option;
    }

    const ChildResult version = RunProgram(path, {"-platform", "offscreen", "--version"}, {});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standardOutput, command + " " MARLOWAY_VERSION "\n");
    EXPECT_EQ(version.standardError, "");

    // With no arguments and only HOME set, nothing names a display, so the program must refuse by
    // itself with status 1.
    const ChildResult bare = RunProgram(path, {}, {{"HOME", "/nonexistent"}});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.standardOutput, "");
    EXPECT_EQ(bare.standardError.rfind(command + ": no display", 0), 0u) << bare.standardError;
    // The first line break has to be the last character, so the message is exactly one line. An
    // empty text would pass this as well, since both sides wrap to the same value, but the prefix
    // check above rules it out.
    EXPECT_EQ(bare.standardError.find('\n'), bare.standardError.size() - 1) << bare.standardError;
  }
}

}  // namespace
}  // namespace marloway::testing
