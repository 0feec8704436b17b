// --json on every command, read by a JSON parser: one object on stdout with the documented
// keys on success, and an error object with the exit code, the status and the text on failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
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

// Python's json module is the parser: "result KEY,KEY..." or "error EXIT STATUS TEXT?".
const char kReadJson[] =
    "import json, sys\n"
    "lines = sys.stdin.read().splitlines()\n"
    "if len(lines) != 1: sys.exit('%d lines' % len(lines))\n"
    "d = json.loads(lines[0])\n"
    "if 'error' in d:\n"
    "  e = d['error']\n"
    "  print('error', e['exit'], 'null' if e['status'] is None else e['status'], bool(e['text']))\n"
    "else:\n"
    "  print('result', ','.join(sorted(d)))\n";

// Sends the text through the Python reader and returns its one-line summary, newline included.
// Text that is not a single line of valid JSON makes Python exit with an error; the result then
// starts with "unparsed: " and matches no expected value, and the test's message shows why.
std::string Parsed(const std::string& out) {
  ToolSetup setup;
  setup.stdinText = out;
  const ToolRun run = RunProgram("/usr/bin/env", {"python3", "-c", kReadJson}, setup);
  return run.exitCode == 0 ? run.out : "unparsed: " + run.err;
}

// Tells whether python3 and its json module can be run. The tests that need them skip themselves
// when this returns false.
bool HaveParser() {
  if (RunProgram("/usr/bin/env", {"python3", "-c", "import json"}, ToolSetup{}).exitCode == 0)
    return true;
  const char* ci = std::getenv("CI");
  // On CI a missing parser must not pass as a quiet skip. The failure recorded here stays with the
  // calling test, which is then reported as failed even though it goes on to skip.
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << "python3 is missing";
  return false;
}

// The expected summary is written without its newline, which Check adds. Result keys must be
// listed in sorted order, as the reader prints them.
struct JsonCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char* parsed;
};

// Runs one case against the given serial line with --json in front, so that every row is tested
// with it and none has to repeat it.
void Check(const std::string& line, const JsonCase& c) {
  std::string shown;
  for (const std::string& argument : c.arguments)
    shown += argument + " ";
  SCOPED_TRACE(shown);
  std::vector<std::string> arguments = {"--json"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ToolRun run = Morvex(line, arguments);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  // The keys must match exactly, so a key added to or dropped from a command's output fails here.
  // The values of a result are not looked at.
  EXPECT_EQ(Parsed(run.out), std::string(c.parsed) + "\n") << run.out;
}

// The rows run in order against one simulator and build on each other. The first search finds
// nothing (exit 1), and the same search succeeds once slot 3 is enrolled. "template get" writes
// the file that "template put" reads, and slot 8 is deleted only after that put.
TEST(MorvexJson, EveryCommandAnswersInJson) {
  if (!HaveParser()) GTEST_SKIP() << "skipped: python3 (the JSON parser) is missing";
  TempDir dir;
  const std::string image = dir.File("finger.bmp");
  const std::string saved = dir.File("t.tpl");
  const std::string firmware = dir.File("firmware.bin");
  WriteFile(firmware, std::string(300, 'f'));
  const auto sim = StartSim({"--finger", "1"});
  // Slot 5 is filled by auto-enrol and cleared by "empty", so the later "verify 5" meets a slot
  // without a template and gives exit 7. The second firmware row lacks --yes and ends with 7 as
  // well.
  const JsonCase cases[] = {
      {{"info"},
       0,
       "result address,baudMultiplier,librarySize,packetSizeCode,parameterTable,securityLevel,"
       "statusRegister,systemId,templates,used"},
      {{"echo"}, 0, "result address,answers"},
      {{"search"}, 1, "result match"},
      {{"enrol", "3"}, 0, "result slot"},
      {{"verify", "3"}, 0, "result match,score"},
      {{"search"}, 0, "result match,score,slot"},
      {{"match"}, 0, "result match,score"},
      {{"count"}, 0, "result templates"},
      {{"list"}, 0, "result size,used"},
      {{"notepad", "write", "0", "hello"}, 0, "result page,written"},
      {{"notepad", "read", "0"}, 0, "result bytes,page"},
      {{"random"}, 0, "result bytes"},
      {{"set-security", "3"}, 0, "result securityLevel"},
      {{"set-packet-size", "2"}, 0, "result packetSize,packetSizeCode"},
      {{"auto-enrol", "5"}, 0, "result slot"},
      {{"auto-search"}, 0, "result match,score,slot"},
      {{"template", "get", "3", saved}, 0, "result bytes,file,slot"},
      {{"template", "put", saved, "8"}, 0, "result bytes,file,slot"},
      {{"image", image}, 0, "result bytes,file,format,height,width"},
      {{"delete", "8"}, 0, "result deleted"},
      {{"--yes", "firmware", "code", firmware}, 0, "result burnt,imageBytes,mode"},
      {{"--yes", "firmware", "data", firmware, "--target", "0"}, 0, "result downloaded,target"},
      {{"--yes", "empty"}, 0, "result emptied"},
      {{"devices"}, 0, "result massStorage,serial,usb"},
      {{"help"}, 0, "result commands,usage"},
      {{"help", "template"}, 0, "result commands,usage"},
      {{"--version"}, 0, "result version"},
      // Failures, each before or after reaching the module.
      {{"--bogus", "count"}, 2, "error 2 null True"},
      {{"delete", "-1"}, 2, "error 2 null True"},
      {{"notepad", "read", "16"}, 2, "error 2 null True"},
      {{"verify", "5"}, 7, "error 7 null True"},
      {{"firmware", "code", firmware}, 7, "error 7 null True"},
      {{"template", "put", dir.File("missing"), "8"}, 9, "error 9 null True"},
      {{"image", "/nonexistent/x.raw"}, 9, "error 9 null True"},
  };
  for (const JsonCase& c : cases)
    Check(sim->path(), c);
}

// Each failure gets its own simulator. The status in the error object is a number where the line
// or the module reported one, and null where the tool's own time limit ended the run.
TEST(MorvexJson, FailuresOfTheLineAndTheModuleAreErrorObjects) {
  if (!HaveParser()) GTEST_SKIP() << "skipped: python3 (the JSON parser) is missing";
  const auto wrongKind = StartSim({"--fault", "wrong-identifier"});
  // The simulator refuses with 24, and the same number must come back as the status, with exit
  // code 3.
  const auto refusing = StartSim({"--refuse", "24"});
  const auto empty = StartSim({});
  // The module never answers the capture: the finger clock ends the run.
  const auto silent = StartSim({"--finger", "1", "--fault", "no-answer", "--fault-skip", "1"});
  // Runs beside the checks below, so its wait costs little extra time. Default arguments are lost
  // when a function is passed to std::async, so the locale "C" has to be spelled out. The future
  // is declared after its simulator and so is destroyed first, waiting for the run if a check
  // throws.
  auto givenUp = std::async(std::launch::async, Morvex, silent->path(),
                            std::vector<std::string>{"--json", "--timeout=1", "match"}, "C");
  Check("/nonexistent/com1", {{"echo"}, 4, "error 4 -1 True"});
  Check(wrongKind->path(), {{"count"}, 5, "error 5 -3 True"});
  Check(refusing->path(), {{"count"}, 3, "error 3 24 True"});
  Check(empty->path(), {{"--timeout", "1", "search"}, 6, "error 6 null True"});
  // The serial simulator is there, but asking for the USB link must end like a port that cannot be
  // opened: exit 4 and status -1.
  Check(empty->path(), {{"--link", "usb", "count"}, 4, "error 4 -1 True"});
  // The library's Chinese text (code page 936) reaches JSON as UTF-8.
  const auto locked = StartSim({"--password", "1234"});
  // The third argument sets the locale. No password is given, so the module refuses the command
  // with status 19.
  const ToolRun chinese = Morvex(locked->path(), {"--json", "count"}, "zh_CN.UTF-8");
  EXPECT_EQ(chinese.exitCode, 3);
  EXPECT_EQ(Parsed(chinese.out), "error 3 19 True\n") << chinese.out;
  EXPECT_NE(chinese.out.find("\xE5\x8F\xA3\xE4\xBB\xA4\xE4\xB8\x8D\xE6\xAD\xA3\xE7\xA1\xAE"),
            std::string::npos)
      << chinese.out;
  // Waits for the background run to end. Its exit 6 with a null status shows that the time limit,
  // and not an answer from the module, stopped it.
  const ToolRun run = givenUp.get();
  EXPECT_EQ(run.exitCode, 6) << run.err;
  EXPECT_EQ(Parsed(run.out), "error 6 null True\n") << run.out;
}

}  // namespace
