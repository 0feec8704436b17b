// The morvex tool as a person runs it: a morvex-sim process on a pty as COM1, the morvex
// binary run with arguments, its exit code and output checked.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using morvex::test::SimProcess;

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs morvex with `arguments` and COM1 at `line`, in the locale `locale`.
ToolRun Morvex(const std::string& line, const std::vector<std::string>& arguments,
               const char* locale = "C") {
  ToolRun run;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    setenv("MORVEX_COM1", line.c_str(), 1);
    setenv("LC_ALL", locale, 1);
    std::vector<char*> argv{const_cast<char*>(MORVEX_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MORVEX_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    if (poll(streams, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[512];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  return run;
}

std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& options) {
  auto sim = std::make_unique<SimProcess>(options);
  EXPECT_FALSE(sim->path().empty()) << "morvex-sim did not start";
  return sim;
}

TEST(MorvexTool, EnrolsSearchesAndShowsTheLibrary) {
  const auto sim = StartSim({"--finger", "1"});
  const std::string line = sim->path();

  ToolRun run = Morvex(line, {"info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("00 00 4D 56 03 E8 00 03 FF FF FF FF 00 02 00 06"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("library size     1000\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("templates: 0\nused slots: none\n"), std::string::npos) << run.out;

  run = Morvex(line, {"enrol", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("enrolled in slot 3\n"), std::string::npos) << run.out;

  run = Morvex(line, {"search"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("found slot 3, score "), std::string::npos) << run.out;

  // A range without slot 3 finds nothing: exit code 1, not a failure text.
  run = Morvex(line, {"search", "4", "100"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("no match\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");

  run = Morvex(line, {"info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("templates: 1\nused slots: 3\n"), std::string::npos) << run.out;
}

TEST(MorvexTool, AnotherFingerFromTheFingerFileFindsNothing) {
  char directory[] = "/tmp/morvex-finger-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string fingerFile = std::string(directory) + "/finger";
  const auto putFinger = [&fingerFile](const char* finger) {
    std::FILE* file = std::fopen(fingerFile.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(finger, file);
    std::fclose(file);
  };
  putFinger("1\n");
  {
    const auto sim = StartSim({"--finger-file", fingerFile});
    EXPECT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
    putFinger("2\n");
    ToolRun run = Morvex(sim->path(), {"search"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    putFinger("1\n");
    run = Morvex(sim->path(), {"search"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("found slot 3, score "), std::string::npos) << run.out;
  }
  std::remove(fingerFile.c_str());
  rmdir(directory);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> simOptions;  // empty: COM1 leads nowhere
  std::vector<std::string> arguments;
  const char* locale;
  int exitCode;
  const char* err;
};

class MorvexFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MorvexFailure, PrintsStatusAndText) {
  const FailureCase& c = GetParam();
  std::unique_ptr<SimProcess> sim;
  std::string line = "/nonexistent/morvex-com1";
  if (!c.simOptions.empty()) {
    sim = StartSim(c.simOptions);
    line = sim->path();
  }
  const ToolRun run = Morvex(line, c.arguments, c.locale);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  // The password given on the command line is never repeated.
  EXPECT_EQ(run.out.find("4321"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("4321"), std::string::npos) << run.err;
}

const FailureCase kFailures[] = {
    {"WrongPassword",
     {"--password", "0x1234"},
     {"--password", "4321", "count"},
     "C",
     3,
     "morvex: password: status 19: Password error\n"},
    {"NoPasswordGiven",
     {"--password", "0x1234"},
     {"count"},
     "C",
     3,
     "morvex: template count: status 19: Password error\n"},
    // The Chinese text arrives as GBK bytes; the terminal gets UTF-8.
    {"WrongPasswordInChinese",
     {"--password", "0x1234"},
     {"--password", "4321", "count"},
     "zh_CN.UTF-8",
     3,
     "morvex: password: status 19: \xE5\x8F\xA3\xE4\xBB\xA4\xE4\xB8\x8D\xE6\xAD\xA3\xE7\xA1\xAE\n"},
    {"NoModule", {}, {"info"}, "C", 4, "morvex: cannot open COM1: status -1: Send package error\n"},
    // Linux has no USB driver: no module behind it, whatever the index.
    {"NoUsbModule",
     {},
     {"--link", "usb", "--index", "2", "info"},
     "C",
     4,
     "morvex: cannot open USB module 2: status -1"},
    {"BadLink", {}, {"--link", "scsi", "info"}, "C", 2, "bad value for --link: scsi"},
    {"BadSlot", {}, {"enrol", "65536"}, "C", 2, "SLOT must be a number from 0 to 65535"},
    {"BadPassword", {}, {"--password", "xyz", "count"}, "C", 2, "--password needs"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MorvexFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MorvexTool, RightPasswordOpensTheModule) {
  const auto sim = StartSim({"--password", "0x1234"});
  const ToolRun run = Morvex(sim->path(), {"--password", "1234", "count"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "templates: 0\n");
}

TEST(MorvexTool, DevicesListsTheUsbCountAndThePortsThatExist) {
  const auto sim = StartSim({});
  const ToolRun run = Morvex(sim->path(), {"devices"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("USB driver modules: 0\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nserial ports: COM1"), std::string::npos) << run.out;
  // A port whose device is not there is not listed.
  const ToolRun gone = Morvex("/nonexistent/morvex-com1", {"devices"});
  EXPECT_EQ(gone.exitCode, 0);
  EXPECT_EQ(gone.out.find("COM1"), std::string::npos) << gone.out;
}

}  // namespace
