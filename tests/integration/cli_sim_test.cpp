// morvex-sim for people writing tests: signals, the finger file, the kept state, the log, the
// library size, the finger's delay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::Occurrences;
using morvex::test::ReadFile;
using morvex::test::SimProcess;
using morvex::test::StartSim;
using morvex::test::TempDir;
using morvex::test::ToolRun;
using morvex::test::WriteFile;

// lstat looks at the link itself. With stat, a link left behind after its terminal had gone would
// count as removed.
bool Exists(const std::string& path) {
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat found {};
  return lstat(path.c_str(), &found) == 0;
}

// The tool is run through the link and not through the simulator's own path, which shows that the
// link leads to the port before its removal is tested.
TEST(MorvexSim, HangupStopsItAndRemovesTheLink) {
  TempDir dir;
  const std::string link = dir.File("com1");
  SimProcess sim({"--link", link});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(Exists(link));
  EXPECT_EQ(Morvex(link, {"count"}).exitCode, 0);
  EXPECT_EQ(sim.StopWith(SIGHUP), 0);
  EXPECT_FALSE(Exists(link));
}

TEST(MorvexSim, AFingerFileWithoutANumberIsReported) {
  TempDir dir;
  const std::string finger = dir.File("finger");
  const std::string errors = dir.File("errors");
  WriteFile(finger, "thumb\n");
  {
    const auto sim = StartSim({"--finger-file", finger}, errors);
    // The short timeout keeps the wait for a finger brief. Exit code 6 means that none came, as
    // opposed to 1 for a finger without a match.
    EXPECT_EQ(Morvex(sim->path(), {"--timeout", "1", "search"}).exitCode, 6);
    WriteFile(finger, "1\n");
    EXPECT_EQ(Morvex(sim->path(), {"search"}).exitCode, 1);  // a finger, and no template
  }
  const std::string text = ReadFile(errors);
  // Exactly one report is expected, although the bad content stays in place for the whole of the
  // first search.
  EXPECT_EQ(Occurrences(text, "morvex-sim: " + finger + " holds no finger number"), 1) << text;
}

TEST(MorvexSim, StateKeepsLibraryNotepadPasswordAndAddressBetweenRuns) {
  TempDir dir;
  const std::string state = dir.File("state");
  {
    const auto sim = StartSim(
        {"--finger", "1", "--state", state, "--password", "1234", "--address", "0x0A0B0C0D"});
    // Leading zeros may be left out: A0B0C0D is the address given to the simulator as 0x0A0B0C0D.
    const std::vector<std::string> login = {"--password", "1234", "--address", "A0B0C0D"};
    std::vector<std::string> enrol = login;
    enrol.insert(enrol.end(), {"enrol", "3"});
    ASSERT_EQ(Morvex(sim->path(), enrol).exitCode, 0);
    std::vector<std::string> write = login;
    write.insert(write.end(), {"notepad", "write", "2", "kept"});
    ASSERT_EQ(Morvex(sim->path(), write).exitCode, 0);
  }
  struct stat file {};
  ASSERT_EQ(stat(state.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);  // it holds the password

  // Only the state file is passed this time, so the password and address that the tool meets can
  // have come from nowhere else.
  const auto sim = StartSim({"--state", state});
  ToolRun run = Morvex(sim->path(), {"--address", "A0B0C0D", "count"});
  // The count without a password has to fail, which proves that the password was kept and not
  // reset.
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("Password error"), std::string::npos) << run.err;
  run = Morvex(sim->path(), {"--address", "A0B0C0D", "--password", "1234", "list"});
  EXPECT_EQ(run.out, "3\n");
  run = Morvex(sim->path(), {"--address", "A0B0C0D", "--password", "1234", "notepad", "read", "2"});
  EXPECT_NE(run.out.find("text: kept\n"), std::string::npos) << run.out;
}

TEST(MorvexSim, AStateFileItDidNotWriteIsLeftAlone) {
  TempDir dir;
  const std::string state = dir.File("state");
  const std::string errors = dir.File("errors");
  WriteFile(state, "my notes\n");
  // Built directly because StartSim records a test failure when the path is empty, which is the
  // outcome wanted here.
  SimProcess sim({"--state", state}, errors);
  EXPECT_TRUE(sim.path().empty());
  EXPECT_NE(ReadFile(errors).find("is no state file of morvex-sim"), std::string::npos);
  EXPECT_EQ(ReadFile(state), "my notes\n");
}

// The log is read after the simulator's scope has ended. It must hold two exchanges, the password
// and the count, each with one host and one module frame.
TEST(MorvexSim, LogHasEveryFrameButNoPassword) {
  TempDir dir;
  const std::string log = dir.File("log");
  {
    const auto sim = StartSim({"--password", "1234", "--log", log});
    EXPECT_EQ(Morvex(sim->path(), {"--password", "1234", "count"}).exitCode, 0);
  }
  const std::string text = ReadFile(log);
  // The length 00 07 covers the 13, four password bytes and two checksum bytes. The last six are
  // all hidden, since the checksum would give away the sum of the password's bytes.
  EXPECT_NE(text.find(" host   frame EF 01 FF FF FF FF 01 00 07 13 [password hidden]\n"),
            std::string::npos)
      << text;
  // The password 1234 would be sent as 00 00 12 34.
  EXPECT_EQ(text.find("12 34"), std::string::npos) << text;
  // The template count and its answer.
  EXPECT_NE(text.find(" host   frame EF 01 FF FF FF FF 01 00 03 1D 00 21\n"), std::string::npos)
      << text;
  // The checksum adds up the bytes after the address: 07 + 00 + 05 + 00 + 00 + 00 = 0C. In the
  // request above it is 01 + 00 + 03 + 1D = 21.
  EXPECT_NE(text.find(" module frame EF 01 FF FF FF FF 07 00 05 00 00 00 00 0C\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Occurrences(text, " host   frame"), 2) << text;
  EXPECT_EQ(Occurrences(text, " module frame"), 2) << text;
}

TEST(MorvexSim, LibrarySizeIsWhatTheModuleReports) {
  const auto sim = StartSim({"--library-size", "300"});
  ToolRun run = Morvex(sim->path(), {"info"});
  EXPECT_NE(run.out.find("    library size     300\n"), std::string::npos) << run.out;
  run = Morvex(sim->path(), {"list", "--json"});
  EXPECT_EQ(run.out, "{\"size\":300,\"used\":[]}\n");
}

TEST(MorvexSim, AFingerArrivesAfterItsDelay) {
  const auto sim = StartSim({"--finger", "1", "--finger-delay", "300"});
  const ToolRun run = Morvex(sim->path(), {"enrol"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Two placements at 300 ms each make 600. It is a lower bound only, as the time covers the whole
  // run of the tool.
  EXPECT_GE(run.elapsedMs, 600);  // placed once, lifted and placed again
}

// Waits up to `seconds` for `done`, looking every 20 ms.
template <typename Done>
bool Within(int seconds, Done done) {
  const timespec pause{0, 20 * 1000000L};
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    nanosleep(&pause, nullptr);
  }
  return done();
}

// The parent is a process of its own that starts morvex-sim and then ends without stopping it,
// as a test harness killed with SIGKILL does.
TEST(MorvexSim, FollowingItsParentItStopsWhenTheParentEnds) {
  TempDir dir;
  const std::string link = dir.File("com1");
  int pidPipe[2];
  ASSERT_EQ(pipe(pidPipe), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t sim = fork();
    if (sim == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execl(MORVEX_SIM_BINARY, "morvex-sim", "--follow-parent", "--link", link.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const bool written = write(pidPipe[1], &sim, sizeof sim) == sizeof sim;
    _exit(written && Within(10, [&] { return Exists(link); }) ? 0 : 1);
  }
  close(pidPipe[1]);
  pid_t sim = 0;
  const bool told = read(pidPipe[0], &sim, sizeof sim) == sizeof sim;
  close(pidPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(told);
  const bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // It stops as on SIGTERM, removing its link.
  const bool stopped = started && Within(10, [&] { return !Exists(link); });
  if (!stopped) kill(sim, SIGKILL);  // never left behind, even when failing
  EXPECT_TRUE(started) << "morvex-sim did not start";
  EXPECT_TRUE(stopped) << "morvex-sim outlived its parent";
}

}  // namespace

namespace {

// The first option also labels the case in the trace, so the list must not be empty.
struct SimLineCase {
  std::vector<std::string> options;
  std::string err;  // the whole of stderr
};

// One line saying what is wrong, with the value and its range, and where the options are.
TEST(MorvexSim, ABadCommandLineIsOneLineWithTheCauseAndAHint) {
  const std::string hint = "Try 'morvex-sim --help' for the options.\n";
  const SimLineCase cases[] = {
      {{"--bogus"}, "morvex-sim: unknown option --bogus\n" + hint},
      {{"--library-size", "0"},
       "morvex-sim: bad value for --library-size: 0 (a number from 1 to 65535)\n" + hint},
      {{"--module-wait", "8000"},
       "morvex-sim: bad value for --module-wait: 8000 (milliseconds, 0 to 7000)\n" + hint},
      // The password's value is not repeated.
      {{"--password", "zz"}, "morvex-sim: bad value for --password (1 to 8 hex digits)\n" + hint},
      {{"--finger"}, "morvex-sim: --finger needs a value: a number, 0 or more\n" + hint},
  };
  for (const SimLineCase& c : cases) {
    SCOPED_TRACE(c.options[0]);
    // RunProgram waits until the program ends, so a bad line that was accepted would leave the
    // simulator running and the test hanging.
    const ToolRun run = morvex::test::RunProgram(MORVEX_SIM_BINARY, c.options, {});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(MorvexSim, HelpDescriptionsStandInOneColumn) {
  const ToolRun run = morvex::test::RunProgram(MORVEX_SIM_BINARY, {"--help"}, {});
  EXPECT_EQ(run.exitCode, 0);
  size_t options = 0;
  // An option line starts with two spaces and a dash. The position found is that of the newline
  // before it, hence the + 1 wherever the line itself is meant.
  for (size_t at = run.out.find("\n  -"); at != std::string::npos;
       at = run.out.find("\n  -", at + 1)) {
    const std::string line = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
    SCOPED_TRACE(line);
    ++options;
    // The search from offset 2 skips the indent and finds the gap of two or more spaces after the
    // option; the next character that is no space starts the description. For "  --log FILE" the
    // gap would begin at 12 and the text at 21.
    EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 2)), 21u);
  }
  // Without this a changed layout that matched no line would pass unnoticed.
  EXPECT_GT(options, 20u);
}

// The usage line names every option the list explains (bar --help and --version).
TEST(MorvexSim, TheUsageLineNamesEveryOption) {
  const ToolRun run = morvex::test::RunProgram(MORVEX_SIM_BINARY, {"--help"}, {});
  const std::string usage = run.out.substr(0, run.out.find("\n\n"));
  for (size_t at = run.out.find("\n  --"); at != std::string::npos;
       at = run.out.find("\n  --", at + 1)) {
    const std::string option =
        run.out.substr(at + 3, run.out.find_first_of(" \n", at + 3) - at - 3);
    if (option == "--help" || option == "--version") continue;
    const bool named = usage.find("[" + option + " ") != std::string::npos ||
                       usage.find("[" + option + "]") != std::string::npos;
    EXPECT_TRUE(named) << option;
  }
}

// A smaller library than the kept state's templates need is refused, not cut.
TEST(MorvexSim, ALibrarySizeThatWouldDropKeptTemplatesIsRefused) {
  TempDir dir;
  const std::string state = dir.File("state");
  {
    const auto sim = StartSim({"--finger", "1", "--state", state});
    // Slots count from 0, so a template in slot 7 needs a library of at least 8.
    ASSERT_EQ(Morvex(sim->path(), {"enrol", "7"}).exitCode, 0);
  }
  const ToolRun refused =
      morvex::test::RunProgram(MORVEX_SIM_BINARY, {"--state", state, "--library-size", "5"}, {});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "morvex-sim: --library-size 5 would drop 1 template of " + state +
                             " (the highest in slot 7); give at least 8 slots\n");
  // Eight is the smallest size that fits, and slot 7 in the list shows that the refused start left
  // the state file intact.
  const auto sim = StartSim({"--state", state, "--library-size", "8"});
  EXPECT_EQ(Morvex(sim->path(), {"list"}).out, "7\n");
}

TEST(MorvexSim, ADeletedFingerFileLiftsTheFinger) {
  TempDir dir;
  const std::string finger = dir.File("finger");
  const std::string errors = dir.File("errors");
  WriteFile(finger, "1\n");
  {
    const auto sim = StartSim({"--finger-file", finger}, errors);
    EXPECT_EQ(Morvex(sim->path(), {"search"}).exitCode, 1);  // a finger, and no template
    std::remove(finger.c_str());
    // With the file gone the search runs into its timeout, exit code 6, where it had just ended
    // with 1.
    EXPECT_EQ(Morvex(sim->path(), {"--timeout", "1", "search"}).exitCode, 6);
  }
  EXPECT_NE(ReadFile(errors).find("morvex-sim: cannot read " + finger +
                                  " (No such file or directory); no finger on the sensor\n"),
            std::string::npos)
      << ReadFile(errors);
}

}  // namespace
