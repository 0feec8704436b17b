// Ctrl-C while the module is busy: a first one lets the module's call end, so nothing is left
// on the line; a second quits at once and warns; the next morvex then waits for the quiet
// line before its first command, which works.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::ReadFile;
using morvex::test::StartSim;
using morvex::test::TempDir;
using morvex::test::ToolRun;
using morvex::test::WriteFile;

constexpr int kExitInterrupted = 130;

struct Interrupted {
  int exitCode = -1;
  std::string err;
};

// Runs morvex, presses Ctrl-C `presses` times (100 ms apart) after `afterMs`, and waits.
Interrupted RunAndInterrupt(const std::string& line, const std::vector<std::string>& arguments,
                            int afterMs, int presses, const std::string& errFile) {
  std::fflush(stdout);  // nothing of the test's output is written twice
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(errFile.c_str(), "w", stderr);
    freopen("/dev/null", "w", stdout);
    setenv("MORVEX_COM1", line.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    std::vector<char*> argv{const_cast<char*>(MORVEX_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MORVEX_BINARY, argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  for (int press = 0; press < presses; ++press) {
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Interrupted run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = ReadFile(errFile);
  return run;
}

// At 57600 bit/s the paced image takes about 7 s to cross the line.
TEST(MorvexInterrupt, AQuitImageUploadLeavesABusyLineThatTheNextRunWaitsOut) {
  TempDir dir;
  const auto sim = StartSim({"--finger", "1", "--pace"});
  const Interrupted quit =
      RunAndInterrupt(sim->path(), {"image", dir.File("x.raw")}, 2000, 2, dir.File("err"));
  EXPECT_EQ(quit.exitCode, kExitInterrupted) << quit.err;
  EXPECT_NE(quit.err.find("morvex: interrupted: letting the image upload end first (up to "),
            std::string::npos)
      << quit.err;
  EXPECT_NE(quit.err.find("morvex: quit during the image upload: the module may go on sending "
                          "for up to "),
            std::string::npos)
      << quit.err;
  const ToolRun next = Morvex(sim->path(), {"count"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.out, "templates: 0\n");
  EXPECT_NE(next.err.find("is still carrying the module's bytes"), std::string::npos) << next.err;
  EXPECT_NE(next.err.find("morvex: the line was quiet after "), std::string::npos) << next.err;
}

TEST(MorvexInterrupt, OneCtrlCLetsTheCallEndAndLeavesTheLineQuiet) {
  TempDir dir;
  const auto sim = StartSim({"--finger", "1", "--pace"});
  const Interrupted upload =
      RunAndInterrupt(sim->path(), {"image", dir.File("x.raw")}, 2000, 1, dir.File("err"));
  EXPECT_EQ(upload.exitCode, kExitInterrupted) << upload.err;
  EXPECT_NE(upload.err.find("letting the image upload end first"), std::string::npos) << upload.err;
  EXPECT_NE(upload.err.find("morvex: interrupted; the module's last call has ended"),
            std::string::npos)
      << upload.err;
  ToolRun next = Morvex(sim->path(), {"count"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.err, "");
  // The module's own wait for a finger: its "no finger" arrives before the run stops.
  const auto empty = StartSim({});
  const Interrupted enrol =
      RunAndInterrupt(empty->path(), {"auto-enrol"}, 1000, 1, dir.File("err2"));
  EXPECT_EQ(enrol.exitCode, kExitInterrupted) << enrol.err;
  next = Morvex(empty->path(), {"echo"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_LT(next.elapsedMs, 3000);
}

// The module's own procedure goes on after a quit: with no finger it answers "no finger" only
// when its wait is over, long after the line fell quiet. The next run must not take that
// answer for its own.
TEST(MorvexInterrupt, AQuitAutoEnrolLeavesANoteThatTheNextRunWaitsOut) {
  TempDir dir;
  TempDir runtime;  // the user's runtime folder, where the note is left
  setenv("XDG_RUNTIME_DIR", runtime.File("").c_str(), 1);
  WriteFile(dir.File("finger"), "1\n");
  const auto sim = StartSim({"--finger-file", dir.File("finger"), "--module-wait", "3000"});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
  WriteFile(dir.File("finger"), "0\n");
  const Interrupted quit = RunAndInterrupt(sim->path(), {"auto-enrol"}, 500, 2, dir.File("err"));
  EXPECT_EQ(quit.exitCode, kExitInterrupted) << quit.err;
  EXPECT_NE(quit.err.find("the next morvex on this line waits that out"), std::string::npos)
      << quit.err;
  const ToolRun count = Morvex(sim->path(), {"count"});
  EXPECT_EQ(count.exitCode, 0) << count.err;
  EXPECT_EQ(count.out, "templates: 1\n");
  EXPECT_NE(count.err.find("may still be answering a call that an earlier run quit"),
            std::string::npos)
      << count.err;
  // The note was taken: the run after that does not wait.
  const ToolRun again = Morvex(sim->path(), {"count"});
  EXPECT_EQ(again.out, "templates: 1\n");
  EXPECT_EQ(again.err, "");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
