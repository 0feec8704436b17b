// The usual command-line conventions: help per command, --version, options anywhere and as
// --name=value, --device, results alone on stdout, failed writes failing the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::RunProgram;
using morvex::test::StartSim;
using morvex::test::TempDir;
using morvex::test::ToolRun;
using morvex::test::ToolSetup;
using morvex::test::WriteFile;

// One command line with the exit code and text it must give. The text is matched by fragment, so a
// row pins the words that matter and survives changes around them.
struct LineCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char* out;  // found in stdout ("" : stdout must be empty)
  // An empty string is found at position 0 of any text, so such a row accepts whatever stderr
  // holds.
  const char* err;  // found in stderr
};

// One simulator serves all rows in order, so the rows expecting "templates: 0" rely on no earlier
// row storing a template. The enrol rows here only show help or fail on their arguments.
TEST(MorvexConventions, CommandLinesAsPeopleWriteThem) {
  const auto sim = StartSim({});
  // The same arguments may appear twice, as "enrol 3 4" does, because a row can look for only one
  // fragment of stderr: first the complaint, then the usage line.
  const LineCase cases[] = {
      {{"notepad"}, 2, "", "morvex: notepad needs one of: read, write\n"},
      {{"notepad", "erase"}, 2, "", "morvex: unknown command notepad erase (notepad takes read, "},
      {{"frobnicate"}, 2, "", "morvex: unknown command frobnicate\n"},
      {{"help", "enrol"}, 0, "Usage: morvex [options] enrol [SLOT]\n", ""},
      {{"enrol", "--help"}, 0, "Usage: morvex [options] enrol [SLOT]\n", ""},
      {{"help", "notepad", "read"}, 0, "Usage: morvex [options] notepad read PAGE\n", ""},
      {{"help", "notepad"}, 0, "Usage: morvex [options] notepad write PAGE TEXT\n", ""},
      {{"help", "frobnicate"}, 2, "", "morvex: help: no command frobnicate\n"},
      {{"info", "--json"},
       0,
       "{\"parameterTable\":\"00004D5603E80003FFFFFFFF00020006\",\"statusRegister\":0,"
       "\"systemId\":19798,\"librarySize\":1000,\"securityLevel\":3,\"address\":"
       "\"FFFFFFFF\",\"packetSizeCode\":2,\"baudMultiplier\":6,\"templates\":0,\"used\":[]}\n",
       ""},
      {{"help"}, 0, "  8  the results could not be written to stdout\n", ""},
      {{"--port=1", "count"}, 0, "templates: 0\n", ""},
      {{"count", "--port", "1"}, 0, "templates: 0\n", ""},
      {{"count", "--json"}, 0, "{\"templates\":0}\n", ""},
      {{"--", "count"}, 0, "templates: 0\n", ""},
      {{"count", "--port"}, 2, "", "morvex: --port needs a value: a port number from 1 to 16\n"},
      {{"--port=17", "count"},
       2,
       "",
       "morvex: bad value for --port: '17' (a port number from 1 to 16)\n"
       "Run 'morvex --help' for the options.\n"},
      {{"--timeout", "0", "count"}, 2, "", "(seconds from 1 to 3600)\n"},
      {{"--bogus", "count"}, 2, "", "morvex: unknown option --bogus\n"},
      {{"enrol", "3", "4"}, 2, "", "morvex: enrol takes at most 1 argument (got '4' too)\n"},
      {{"enrol", "3", "4"}, 2, "", "Usage: morvex [options] enrol [SLOT]\n"},
      {{"list", "extra"}, 2, "", "morvex: list takes no arguments (got 'extra')\n"},
      {{"verify"}, 2, "", "morvex: verify: SLOT is missing\n"},
      // A negative number is an argument, refused with its range.
      {{"delete", "-1"},
       2,
       "",
       "morvex: delete: SLOT must be a number from 0 to 65535 (got '-1')\n"},
      // Checked before the module is asked.
      {{"notepad", "read", "16"}, 2, "", "PAGE must be a number from 0 to 15 (got '16')\n"},
      {{"set-security", "9"}, 2, "", "LEVEL must be a number from 1 to 5 (got '9')\n"},
      {{"--json=yes", "count"}, 0, "{\"templates\":0}\n", ""},
      {{"--json=no", "count"}, 0, "templates: 0\n", ""},
      {{"--json=maybe", "count"}, 2, "", "morvex: bad value for --json: 'maybe' (yes or no)\n"},
      {{"-fy", "empty"}, 0, "library emptied\n", ""},
      {{"-fx", "count"}, 2, "", "morvex: unknown option -x in -fx\n"},
  };
  for (const LineCase& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments)
      line += argument + " ";
    // The trace puts the command line into each failure message. The checks below are EXPECTs, so
    // one bad row does not hide those after it.
    SCOPED_TRACE(line);
    const ToolRun run = Morvex(sim->path(), c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Searching for an empty string would succeed on any output, so silence on stdout has to be
    // compared for equality.
    if (*c.out == '\0') {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Neither program is given a serial line here. Both must print a name and a three-part number, and
// the numbers must agree.
TEST(MorvexConventions, BothProgramsTellTheirVersion) {
  // regex_match has to cover the whole output, so the newline is part of the pattern: "morvex
  // 1.2.3" on one line passes, a second line after it fails.
  const std::regex version("[a-z-]+ [0-9]+\\.[0-9]+\\.[0-9]+\n");
  for (const char* option : {"-V", "--version"}) {
    const ToolRun tool = RunProgram(MORVEX_BINARY, {option}, ToolSetup{});
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_TRUE(std::regex_match(tool.out, version)) << tool.out;
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(tool.out.rfind("morvex ", 0), 0u) << tool.out;
    const ToolRun sim = RunProgram(MORVEX_SIM_BINARY, {option}, ToolSetup{});
    EXPECT_EQ(sim.exitCode, 0);
    EXPECT_EQ(sim.out.rfind("morvex-sim ", 0), 0u) << sim.out;
    // Comparing from the first space on leaves out the names, which differ, and keeps the number
    // and the newline.
    EXPECT_EQ(sim.out.substr(sim.out.find(' ')), tool.out.substr(tool.out.find(' ')));
  }
}

// On Linux /dev/full opens normally and fails each write with "no space left". The help text needs
// no module, which leaves the writing of the results as the step that fails.
TEST(MorvexConventions, ResultsThatCannotBeWrittenFailTheRun) {
  ToolSetup setup;
  setup.stdoutFile = "/dev/full";
  const ToolRun run = RunProgram(MORVEX_BINARY, {"help"}, setup);
  // The same 8 that the help text lists for results that could not be written to stdout.
  EXPECT_EQ(run.exitCode, 8);
  EXPECT_NE(run.err.find("morvex: cannot write the results: "), std::string::npos) << run.err;
}

TEST(MorvexConventions, DeviceNamesTheSerialLineDirectly) {
  const auto sim = StartSim({});
  ToolSetup setup;  // no MORVEX_COM1
  ToolRun run = RunProgram(MORVEX_BINARY, {"--device", sim->path(), "count"}, setup);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "templates: 0\n");
  // It also wins over the mapping of the port.
  run = Morvex("/nonexistent", {"count", "--device=" + sim->path()});
  // COM1 leads to a path that does not exist, so success shows that the --device path was the one
  // opened.
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// A path to use as COM1 and the reason expected for it. The reason is only the middle of the
// message; the test builds the rest around it.
struct OpenCase {
  const char* name;
  std::string device;
  const char* reason;
};

// Every row must end with exit 4 and status -1, so only the reason tells the causes apart. The
// whole of stderr is compared, which also rules out extra lines.
TEST(MorvexConventions, AnOpenFailureNamesThePathAndTheReason) {
  TempDir dir;
  const std::string regular = dir.File("regular");
  WriteFile(regular, "not a port\n");
  const auto sim = StartSim({});
  // Held by another program, as a terminal program or a second morvex would hold it.
  const int held = open(sim->path().c_str(), O_RDWR | O_NOCTTY);
  // Without the open descriptor and its lock the "busy" row would test nothing, so a failure here
  // ends the test.
  ASSERT_GE(held, 0);
  // The lock belongs to this open file description and lasts until it is closed, so it has to be
  // taken before the loop and kept through it. LOCK_NB makes a conflict fail at once instead of
  // hanging the test.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const OpenCase cases[] = {
      {"missing", dir.File("missing"), "no such file"},
      {"regular file", regular, "not a serial device"},
      {"/dev/null", "/dev/null", "not a serial device"},
      {"directory", dir.File(""), "a directory, not a serial device"},
      {"busy", sim->path(), "busy: another program has it open"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Morvex(c.device, {"info"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err,
              "morvex: cannot open COM1 (" + c.device + "): " + c.reason + " (status -1)\n");
  }
  close(held);
}

// The completion offers every command of the help, and their second words.
TEST(MorvexConventions, BashCompletesEveryCommand) {
  const ToolRun help = RunProgram(MORVEX_BINARY, {"help"}, ToolSetup{});
  std::set<std::string> commands;
  std::set<std::string> seconds;
  for (size_t at = help.out.find("\nCommands:\n"); at != std::string::npos;) {
    at = help.out.find('\n', at + 1);
    if (at == std::string::npos || help.out.compare(at + 1, 2, "  ") != 0) break;
    if (help.out[at + 3] == ' ') continue;  // a summary
    std::istringstream words(help.out.substr(at + 3, help.out.find('\n', at + 1) - at - 3));
    std::string first, second;
    words >> first >> second;
    commands.insert(first);
    if (!second.empty() && std::islower(static_cast<unsigned char>(second[0])) != 0)
      seconds.insert(first + " " + second);
  }
  ASSERT_GT(commands.size(), 15u) << help.out;
  const auto complete = [](const std::string& words) {
    const std::string script = std::string("source ") + MORVEX_COMPLETION + "; COMP_WORDS=(" +
                               words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _morvex; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    return RunProgram("/bin/bash", {"-c", script}, ToolSetup{}).out;
  };
  std::set<std::string> offered;
  std::istringstream lines(complete("morvex ''"));
  for (std::string line; std::getline(lines, line);)
    offered.insert(line);
  EXPECT_EQ(offered, commands);
  for (const std::string& pair : seconds) {
    const std::string first = pair.substr(0, pair.find(' '));
    const std::string second = pair.substr(pair.find(' ') + 1);
    EXPECT_NE(complete("morvex " + first + " ''").find(second + "\n"), std::string::npos) << pair;
  }
  EXPECT_EQ(complete("morvex --link u"), "usb\nudisk\n");
  EXPECT_EQ(complete("morvex --device rfc"), "rfc2217://\n");
}

}  // namespace
