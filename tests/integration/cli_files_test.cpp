// Files named on morvex's command line: each problem is found before the module is asked, and
// reported with the path, the system's reason and its own exit code; a template file goes
// into the library only when it is one template long and the slot is free (or --force).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::ReadFile;
using morvex::test::RunProgram;
using morvex::test::StartSim;
using morvex::test::TempDir;
using morvex::test::ToolRun;
using morvex::test::ToolSetup;
using morvex::test::WriteFile;

// Exit code when a file named on the command line cannot be read or written.
constexpr int kExitFile = 9;
// Exit code when the tool declines to store something that --force would let through.
constexpr int kExitKept = 7;
// The size that "template get" writes and that "template put" expects unless it is forced.
constexpr size_t kTemplateBytes = 512;

// A command line that must fail on its file. The expected err is a std::string, since most rows
// build it from the path of a temporary folder.
struct FileCase {
  const char* name;
  std::vector<std::string> arguments;  // "DIR" stands for the test's folder
  std::string err;
};

// COM1 leads nowhere: a check made after opening the module would fail with exit 4 instead.
TEST(MorvexFiles, EachFileErrorNamesThePathAndTheReasonBeforeAnyModuleTraffic) {
  TempDir dir;
  const std::string folder = dir.File("");
  // Only the path is made up here; the file is never written, which is what the "missing" rows
  // need.
  const std::string missing = dir.File("missing.tpl");
  // The firmware rows carry --yes, because without it the command stops with exit 7 for want of
  // confirmation and the file error would not be seen.
  const FileCase cases[] = {
      {"get into a missing folder",
       {"template", "get", "3", "/nonexistent/dir/x.tpl"},
       "morvex: template get: cannot write /nonexistent/dir/x.tpl: No such file or directory\n"},
      {"get into a folder",
       {"template", "get", "3", folder},
       "morvex: template get: cannot write " + folder + ": Is a directory\n"},
      {"put a missing file",
       {"template", "put", missing, "8"},
       "morvex: template put: cannot read " + missing + ": No such file or directory\n"},
      {"put a folder",
       {"template", "put", folder, "8"},
       "morvex: template put: cannot read " + folder + ": Is a directory\n"},
      {"image into a missing folder",
       {"image", "/nonexistent/f.bmp"},
       "morvex: image: cannot write /nonexistent/f.bmp: No such file or directory\n"},
      {"raw image into a folder",
       {"image", folder},
       "morvex: image: cannot write " + folder + ": Is a directory\n"},
      {"firmware from a missing file",
       {"--yes", "firmware", "code", missing},
       "morvex: firmware code: cannot read " + missing + ": No such file or directory\n"},
      {"firmware from a folder",
       {"--yes", "firmware", "data", folder, "--target", "0"},
       "morvex: firmware data: cannot read " + folder + ": Is a directory\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Morvex("/nonexistent/com1", c.arguments);
    EXPECT_EQ(run.exitCode, kExitFile) << run.err;
    // Comparing all of stderr shows that the file error is the only complaint, with nothing about
    // COM1 beside it.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// A file the user may not read is not "missing". Root reads everything, so the tool then runs
// as nobody.
TEST(MorvexFiles, AnUnreadableFileSaysPermissionDenied) {
  TempDir dir;
  const std::string file = dir.File("secret.tpl");
  // The file has the length of a real template, so its size cannot be the reason for the refusal.
  WriteFile(file, std::string(kTemplateBytes, 'x'));
  // Mode 0 takes reading away from the owner as well, which is enough when the test does not run
  // as root.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  ToolSetup setup;
  setup.com1 = "/nonexistent/com1";
  std::vector<std::string> arguments = {"template", "put", file, "8"};
  const char* binary = MORVEX_BINARY;
  if (geteuid() == 0) {
    // The words go in front of the tool's own arguments: setpriv reads its options, then takes the
    // morvex binary as the program to run and passes on the rest. Group rights are dropped too, as
    // they could still open the file.
    arguments.insert(arguments.begin(),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", MORVEX_BINARY});
    binary = "/usr/bin/setpriv";
    ASSERT_EQ(access(binary, X_OK), 0) << "setpriv (util-linux) is needed to test as root";
    const std::vector<std::string> version = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              MORVEX_BINARY, "--version"};
    // A trial run with --version, which needs no file. If nobody cannot even start the binary, the
    // real run would fail for that reason and say nothing about the template, so the test is
    // skipped.
    if (RunProgram(binary, version, setup).exitCode != 0)
      GTEST_SKIP() << "skipped: user nobody cannot run " << MORVEX_BINARY << " from its folder";
  }
  const ToolRun run = RunProgram(binary, arguments, setup);
  EXPECT_EQ(run.exitCode, kExitFile) << run.err;
  EXPECT_EQ(run.err, "morvex: template put: cannot read " + file + ": Permission denied\n");
}

// What to put in the file, how to store it and what must come of it.
struct PutCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> arguments;  // after "template put FILE"
  int exitCode;
  std::string err;  // found in stderr
};

// The rows share one simulator and one file path, and each leaves its mark on the library for the
// next.
TEST(MorvexFiles, TemplatePutRefusesOccupiedSlotsAndWrongSizesUnlessForced) {
  TempDir dir;
  const std::string file = dir.File("t.tpl");
  const auto sim = StartSim({"--finger", "1"});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
  ASSERT_EQ(Morvex(sim->path(), {"template", "get", "3", file}).exitCode, 0);
  // A template the simulator itself produced, so the rows that use it have content of the right
  // size.
  const std::string stored = ReadFile(file);
  ASSERT_EQ(stored.size(), kTemplateBytes);
  // Order matters: the wrong sizes aimed at slot 8 come before "free slot" fills it. Later they
  // would meet an occupied slot, which gives the same exit code with a different message.
  const PutCase cases[] = {
      {"occupied slot",
       stored,
       {"3"},
       kExitKept,
       "morvex: template put: slot 3 already holds a template; add --force to replace it\n"},
      {"10 bytes",
       std::string(10, '\x5A'),
       {"8"},
       kExitKept,
       "morvex: template put: " + file +
           " holds 10 bytes, but a template is 512 bytes; add --force to store it anyway"},
      {"600 bytes", std::string(600, '\x5A'), {"8"}, kExitKept, " holds 600 bytes, but"},
      {"empty", "", {"8"}, kExitKept, " holds 0 bytes, but"},
      {"free slot", stored, {"8"}, 0, ""},
      {"occupied, forced", stored, {"3", "--force"}, 0, ""},
      {"10 bytes, forced", std::string(10, '\x5A'), {"9", "-f"}, 0, ""},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row rewrites the same file, so the expected messages can be built from one path.
    WriteFile(file, c.bytes);
    std::vector<std::string> arguments = {"template", "put", file};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Morvex(sim->path(), arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // An empty err is found in any text, so the rows that succeed are judged by their exit code.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // The refused ones stored nothing: 3 (enrolled, then replaced by itself), 8 and 9.
  const ToolRun list = Morvex(sim->path(), {"list"});
  EXPECT_EQ(list.out, "3, 8-9\n");
  ASSERT_EQ(Morvex(sim->path(), {"template", "get", "9", file}).exitCode, 0);
  // A short file that was forced in comes back at full length: its 10 bytes followed by 502 zero
  // bytes.
  EXPECT_EQ(ReadFile(file), std::string(10, '\x5A') + std::string(kTemplateBytes - 10, '\0'));
}

// A template goes from slot 3 to stdout, from there through stdin into slot 7, and out again for
// comparison.
TEST(MorvexFiles, DashIsStdinOrStdout) {
  const auto sim = StartSim({"--finger", "1"});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
  const ToolRun got = Morvex(sim->path(), {"template", "get", "3", "-"});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  // Exactly one template and no more: the note about what was written has to go to stderr, or it
  // would end up inside the data.
  EXPECT_EQ(got.out.size(), kTemplateBytes);
  EXPECT_NE(got.err.find("template 3 (512 bytes) written to standard output\n"), std::string::npos)
      << got.err;
  ToolSetup setup;
  setup.com1 = sim->path();
  // The bytes just read become the tool's standard input. The same setup serves the password case
  // below.
  setup.stdinText = got.out;
  const ToolRun put = RunProgram(MORVEX_BINARY, {"template", "put", "-", "7"}, setup);
  EXPECT_EQ(put.exitCode, 0) << put.err;
  // With "put" stdout carries no data, so the confirmation may be printed there.
  EXPECT_EQ(put.out, "template from standard input stored in slot 7\n");
  EXPECT_EQ(Morvex(sim->path(), {"template", "get", "7", "-"}).out, got.out);
  // The password and the file cannot both come from stdin.
  const ToolRun both =
      RunProgram(MORVEX_BINARY, {"--password", "-", "template", "put", "-", "7"}, setup);
  // Refused as a usage error, the same code 2 that wrong arguments get.
  EXPECT_EQ(both.exitCode, 2) << both.err;
  const ToolRun image = Morvex(sim->path(), {"image", "-"});
  EXPECT_EQ(image.exitCode, 0) << image.err;
  // The exact size shows that no message is mixed into the image on stdout.
  EXPECT_EQ(image.out.size(), 73728u);
}

}  // namespace
