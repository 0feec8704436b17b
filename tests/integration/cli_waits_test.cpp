// Nothing waits silently: a module that does not answer is reported within seconds, before
// any finger wait, and --timeout bounds every wait for a finger, even a capture the module
// never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::SimProcess;
using morvex::test::StartSim;
using morvex::test::ToolRun;

// The library waits up to 160 s for a finger or an echo; these must end long before.
constexpr long long kWellBeforeTheLibrarysLimitMs = 60000;

struct WaitCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<std::string> arguments;
  int exitCode;
  const char* err;
};

const WaitCase kWaits[] = {
    {"EnrolOnSilentModule",
     {"--fault", "no-answer"},
     {"enrol", "3"},
     5,
     "morvex: checking that the module answers: status -2: no answer within "},
    {"EchoOnSilentModule",
     {"--fault", "no-answer"},
     {"echo"},
     5,
     "at 57600 bit/s from address 0xFFFFFFFF\n"},
    {"AutoEnrolOnSilentModule",
     {"--fault", "no-answer"},
     {"auto-enrol"},
     5,
     "morvex: checking that the module answers: status -2: no answer within "},
    {"EchoToAnotherAddress",
     {"--finger", "1"},
     {"--address", "1", "echo"},
     5,
     "from address 0x00000001\n"},
    {"NoFingerWithinTimeout",
     {},
     {"--timeout", "1", "search"},
     6,
     "morvex: no finger on the sensor within 1 s\n"},
    // The capture itself is never answered: the library would wait 160 s.
    {"CaptureNeverAnswered",
     {"--finger", "1", "--fault", "no-answer", "--fault-skip", "1"},
     {"--timeout=1", "match"},
     6,
     "morvex: no answer from the module within 11 s\n"},
};

TEST(MorvexWaits, EveryWaitEndsWithinSecondsWithItsReason) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::future<ToolRun>> runs;
  for (const WaitCase& c : kWaits) {
    sims.push_back(StartSim(c.simOptions));
    runs.push_back(std::async(std::launch::async, Morvex, sims.back()->path(), c.arguments, "C"));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const WaitCase& c = kWaits[i];
    const ToolRun run = runs[i].get();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_LT(run.elapsedMs, kWellBeforeTheLibrarysLimitMs);
    EXPECT_EQ(run.out, "");
  }
}

// Before the answer check, a silent module kept a person pressing for nothing.
TEST(MorvexWaits, NoPromptBeforeTheModuleHasAnswered) {
  const auto sim = StartSim({"--fault", "no-answer"});
  const ToolRun run = Morvex(sim->path(), {"search"});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.err.find("Place a finger"), std::string::npos) << run.err;
}

// The module's own procedures wait for the finger instead of answering "no finger" at once.
TEST(MorvexWaits, AutomaticCommandsWaitForALateFinger) {
  const auto sim = StartSim({"--finger", "1", "--finger-delay", "500"});
  ToolRun run = Morvex(sim->path(), {"auto-enrol"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "enrolled in slot 0\n");
  EXPECT_NE(run.err.find("Place a finger on the sensor, twice"), std::string::npos) << run.err;
  run = Morvex(sim->path(), {"auto-search", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"match\":true,\"slot\":0,\"score\":", 0), 0u) << run.out;
}

// A script that puts the finger on the sensor while the module waits for it.
TEST(MorvexWaits, AutomaticEnrolmentTakesAFingerPlacedWhileItWaits) {
  morvex::test::TempDir dir;
  const std::string finger = dir.File("finger");
  morvex::test::WriteFile(finger, "0\n");
  const auto sim = StartSim({"--finger-file", finger});
  auto run = std::async(std::launch::async, Morvex, sim->path(),
                        std::vector<std::string>{"auto-enrol", "7"}, "C");
  // The module waits up to 5 s; the finger comes well within that.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  morvex::test::WriteFile(finger, "1\n");
  const ToolRun done = run.get();
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(done.out, "enrolled in slot 7\n");
}

// The module's own procedures answer "no finger" inside the library's 8000 ms, so no late
// answer is left on the line for the next command; --timeout asks the module again.
TEST(MorvexWaits, AProcedureWithoutAFingerEndsInTimeAndSpoilsNothing) {
  const auto sim = StartSim({});
  for (const char* procedure : {"auto-search", "auto-enrol"}) {
    SCOPED_TRACE(procedure);
    const ToolRun run = Morvex(sim->path(), {"--timeout", "1", procedure});
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_NE(run.err.find("(waiting up to 8 s)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("morvex: no finger on the sensor within 5 s\n"), std::string::npos)
        << run.err;
    EXPECT_LT(run.elapsedMs, 8000);
    const ToolRun next = Morvex(sim->path(), {"count"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "templates: 0\n");
  }
}

TEST(MorvexWaits, TimeoutAsksTheModuleAgainUntilItIsOver) {
  const auto sim = StartSim({"--module-wait", "400"});
  const ToolRun run = Morvex(sim->path(), {"--timeout", "3", "auto-search"});
  EXPECT_EQ(run.exitCode, 6) << run.err;
  EXPECT_NE(run.err.find("morvex: no finger on the sensor within 3 s\n"), std::string::npos)
      << run.err;
  EXPECT_GE(run.elapsedMs, 2500);
  EXPECT_LT(run.elapsedMs, 6000);
  EXPECT_EQ(Morvex(sim->path(), {"echo"}).exitCode, 0);
}

// On a terminal the wait counts its seconds down on one line.
TEST(MorvexWaits, OnATerminalTheFingerWaitCountsDown) {
  const auto sim = StartSim({});
  int terminal = -1, side = -1;
  ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(side, STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
    setenv("LC_ALL", "C", 1);
    execl(MORVEX_BINARY, MORVEX_BINARY, "--timeout", "2", "search", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(side);
  std::string screen;
  char chunk[256];
  for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;)
    screen.append(chunk, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 6);
  for (const char* left :
       {"\rPlace a finger on the sensor. (2 s left)", "\rPlace a finger on the sensor. (1 s left)",
        "morvex: no finger on the sensor within 2 s"}) {
    EXPECT_NE(screen.find(left), std::string::npos) << left << " in " << screen;
  }
  EXPECT_EQ(screen.find("waiting up to"), std::string::npos) << screen;
}

}  // namespace
