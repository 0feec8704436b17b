// The morvex tool as a person runs it: a morvex-sim process on a pty as COM1, the morvex
// binary run with arguments, its exit code and output checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::SimProcess;
using morvex::test::StartSim;
using morvex::test::ToolRun;

// The simulator's speed is not told to the tool, so the search over speeds has to find it. Both
// passwords are one value, since the "0x" in front is optional.
TEST(MorvexTool, AutoLinkFindsTheModuleAtItsSpeedWithThePassword) {
  const auto sim = StartSim({"--baud", "12", "--password", "0x0A0B0C0D"});
  const ToolRun found = Morvex(sim->path(), {"--link", "auto", "--password", "0A0B0C0D", "echo"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  // With the link found by search, a refused password ends as "no module found" and exit code 4.
  // With the link not searched for, the same mistake gives exit code 3, as the WrongPassword row
  // below shows.
  const ToolRun rejected = Morvex(sim->path(), {"--link", "auto", "--password", "1", "echo"});
  EXPECT_EQ(rejected.exitCode, 4);
  EXPECT_NE(rejected.err.find("morvex: no module found on any link (status -1): none answered on "
                              "USB, mass storage or COM1 at any speed, or none accepted the "
                              "password\n"),
            std::string::npos)
      << rejected.err;
}

// The address printed is the answering module's, also when any module was asked.
TEST(MorvexTool, EchoNamesTheAddressOfTheModuleThatAnswered) {
  const auto sim = StartSim({"--address", "C0FFEE"});
  // Both argument lists are written out as vectors because a range-for cannot deduce a type from
  // plain nested braces.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"echo"},
        std::vector<std::string>{"--address", "C0FFEE", "echo"}}) {
    const ToolRun run = Morvex(sim->path(), arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The address is padded to eight digits: C0FFEE is printed as 0x00C0FFEE.
    EXPECT_EQ(run.out, "module 0x00C0FFEE answers\n");
  }
}

// Two kinds of failure are kept apart: exit code 4 for a valid link with nothing behind it, 2 for
// a command line the tool refuses. The COM1 path does not exist, so a refused line must not show
// up as an open error instead.
TEST(MorvexTool, LinkOptions) {
  const ToolRun noDisk = Morvex("/nonexistent", {"--link", "udisk", "--index", "1", "echo"});
  EXPECT_EQ(noDisk.exitCode, 4);
  EXPECT_NE(noDisk.err.find("cannot open mass-storage module 1"), std::string::npos) << noDisk.err;
  // Link names are matched whole and in lower case: "usb" is accepted elsewhere in these tests,
  // "USB" is not, and an empty value is refused rather than read as the default.
  for (const char* bad : {"disk", "", "USB"}) {
    EXPECT_EQ(Morvex("/nonexistent", {"--link", bad, "echo"}).exitCode, 2) << bad;
  }
  EXPECT_EQ(Morvex("/nonexistent", {"--index", "127", "echo"}).exitCode, 2);
}

TEST(MorvexTool, DevicesCountsMassStorageModules) {
  const ToolRun run = Morvex("/nonexistent", {"devices"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\nmass-storage modules: 0\n"), std::string::npos) << run.out;
  // Each port with the device behind it.
  const auto sim = StartSim({});
  const ToolRun listed = Morvex(sim->path(), {"devices"});
  EXPECT_NE(listed.out.find(" COM1 (" + sim->path() + ": free)"), std::string::npos) << listed.out;
}

// Each command is a process of its own, so what one leaves for the next is held by the simulator.
// The steps depend on their order: the library must be empty at first, then hold slot 3 from the
// enrolment on.
TEST(MorvexTool, EnrolsSearchesAndShowsTheLibrary) {
  const auto sim = StartSim({"--finger", "1"});
  const std::string line = sim->path();

  ToolRun run = Morvex(line, {"info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The bytes 03 E8 in this dump are the library size in hex, 3 * 256 + 232 = 1000, the number
  // that the next check expects in words.
  EXPECT_NE(run.out.find("00 00 4D 56 03 E8 00 03 FF FF FF FF 00 02 00 06"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("library size     1000\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("templates: 0\nused slots: none\n"), std::string::npos) << run.out;

  run = Morvex(line, {"enrol", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("enrolled in slot 3\n"), std::string::npos) << run.out;

  run = Morvex(line, {"search"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The text stops before the score, so the test does not depend on its value.
  EXPECT_NE(run.out.find("found slot 3, score "), std::string::npos) << run.out;

  // A range without slot 3 finds nothing: exit code 1, not a failure text; the prompts went
  // to stderr, the result alone to stdout.
  run = Morvex(line, {"search", "4", "100"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "no match\n");
  EXPECT_EQ(run.err.find("morvex:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Place a finger on the sensor."), std::string::npos) << run.err;

  run = Morvex(line, {"info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The count went from 0 to 1 through the enrolment alone; the two searches left the library as
  // it was.
  EXPECT_NE(run.out.find("templates: 1\nused slots: 3\n"), std::string::npos) << run.out;
}

// The finger file is rewritten while one simulator keeps running, so the test also shows that the
// file is read anew and not just at the start. Finger 1 is enrolled, finger 2 finds nothing, and
// finger 1 again finds slot 3, which proves the template was still there.
TEST(MorvexTool, AnotherFingerFromTheFingerFileFindsNothing) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char directory[] = "/tmp/morvex-finger-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string fingerFile = std::string(directory) + "/finger";
  // A failed ASSERT inside the lambda returns from the lambda only; the test itself goes on.
  // fclose flushes the number to the file, so the next tool run meets the new finger.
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
  // The file has to go first, since rmdir removes only an empty directory.
  std::remove(fingerFile.c_str());
  rmdir(directory);
}

// One row of the failure table: how the simulator is started, how the tool is called, and what
// must come back.
struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<std::string> simOptions;  // empty: COM1 leads nowhere
  std::vector<std::string> arguments;
  // Set as LC_ALL for the tool, which selects the language of the module's error texts.
  const char* locale;
  int exitCode;
  // Looked for anywhere in stderr. A newline at the end pins the end of the message; rows whose
  // message goes on with varying text leave it out.
  const char* err;
};

class MorvexFailure : public ::testing::TestWithParam<FailureCase> {};

// Rows with simulator options get a simulator of their own, so a fault or password set for one row
// cannot reach another. The remaining rows run against a COM1 path that does not exist, which
// suits errors found before a module is needed.
TEST_P(MorvexFailure, PrintsStatusAndText) {
  const FailureCase& c = GetParam();
  // Declared outside the if so that the simulator lives until the tool has run.
  std::unique_ptr<SimProcess> sim;
  // The NoModule row expects this path in its message, so the two have to change together.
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
  // This runs for every row, so no row may have these digits in its expected text for another
  // reason.
  EXPECT_EQ(run.err.find("4321"), std::string::npos) << run.err;
}

// The exit codes follow the kind of failure: 2 for a request the tool itself refuses, 3 for an
// error status from the module, 4 for a link that cannot be opened, 5 for no usable answer. The
// word after "morvex:" names the step: a wrong password fails at "password", a missing one only at
// "template count". Slot 1000 passes the 0 to 65535 check and fails against the library's 0 to
// 999. MORVEX_BINARY serves as a firmware file that exists, and FirmwareCodeTooLong needs it to be
// longer than 65792 bytes.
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
    {"NoModule",
     {},
     {"info"},
     "C",
     4,
     "morvex: cannot open COM1 (/nonexistent/morvex-com1): no such file (status -1)\n"},
    // Host-side failures in the tool's words, not the module's text for code 1.
    // A damaged answer is passed over: the library hunts on for a good one until the limit.
    {"DamagedAnswer",
     {"--fault", "bad-checksum"},
     {"count"},
     "C",
     5,
     "morvex: template count: status -2: no answer within "},
    {"AnswerOfTheWrongKind",
     {"--fault", "wrong-identifier"},
     {"count"},
     "C",
     5,
     "morvex: template count: status -3: an answer of the wrong kind (not an acknowledge)\n"},
    // Linux has no USB driver: no module behind it, whatever the index.
    {"NoUsbModule",
     {},
     {"--link", "usb", "--index", "2", "info"},
     "C",
     4,
     "morvex: cannot open USB module 2: no module found (0 counted) (status -1)\n"},
    {"NoMassStorageModule",
     {},
     {"--link", "udisk", "info"},
     "C",
     4,
     "morvex: cannot open mass-storage module 0: no module found (0 counted) (status -1)\n"},
    {"BadLink",
     {},
     {"--link", "scsi", "info"},
     "C",
     2,
     "bad value for --link: 'scsi' (com, usb, udisk or auto)\n"},
    {"BadSlot", {}, {"enrol", "65536"}, "C", 2, "SLOT must be a number from 0 to 65535"},
    // The library holds 1000: refused before the first capture.
    {"EnrolPastTheLibrary",
     {"--finger", "1"},
     {"enrol", "1000"},
     "C",
     2,
     "morvex: enrol: slot 1000 is outside the library (slots 0 to 999)\n"},
    {"BadPassword",
     {},
     {"--password", "xyz", "count"},
     "C",
     2,
     "bad value for --password: it needs 1 to 8 hex digits, or - for stdin\n"},
    {"FirmwareDataWithoutTarget",
     {},
     {"firmware", "data", MORVEX_BINARY, "--yes"},
     "C",
     2,
     "--target HEX is required"},
    {"FirmwareCodeTooLong",
     {},
     {"firmware", "code", MORVEX_BINARY, "--yes"},
     "C",
     2,
     "longer than 65792 bytes"},
    {"FirmwareDataRefused",
     {"--refuse", "26"},
     {"firmware", "data", MORVEX_BINARY, "--target", "0", "--yes"},
     "C",
     3,
     "morvex: data download: status 26: "},
};

// The lambda names each case after its row, as in
// Cases/MorvexFailure.PrintsStatusAndText/NoModule, where a plain index would change whenever a
// row is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, MorvexFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Both programs read a password as hex, "0x" optional.
TEST(MorvexTool, RightPasswordOpensTheModule) {
  const auto sim = StartSim({"--password", "1234"});
  const ToolRun run = Morvex(sim->path(), {"--password", "1234", "count"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "templates: 0\n");
}

// The module holds the file's bytes afterwards: morvex-sim writes each firmware image that
// arrived whole to a file of the test's.
TEST(MorvexTool, FirmwareDataMovesAFileTheModuleHoldsAfterwards) {
  const morvex::test::TempDir folder;
  const std::string image = folder.File("image.bin");
  const std::string kept = folder.File("kept.bin");
  std::string data(9000, '\0');
  // The product alone would repeat every 256 bytes. The quotient shifts it: byte 0 is 0, while
  // byte 256 is 7936 + 1, which is 1 in its low eight bits. Blocks that arrive swapped, twice or
  // not at all therefore change the content.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 31 + i / 251);
  morvex::test::WriteFile(image, data);
  const auto sim = StartSim({"--firmware-file", kept});
  // The empty string stands for the run without the extra option; it is not passed on, since the
  // tool would see it as an argument.
  for (const char* acked : {"", "--acked"}) {
    // Without this the second pass could succeed on the file that the first one left.
    std::remove(kept.c_str());
    std::vector<std::string> arguments = {"firmware", "data",     image, "--target",
                                          "08001000", "--option", "2",   "--yes"};
    if (*acked != '\0') arguments.emplace_back(acked);
    const ToolRun run = Morvex(sim->path(), arguments);
    EXPECT_EQ(run.exitCode, 0) << acked << run.err;
    EXPECT_EQ(run.out, "downloaded 9000 bytes to 0x08001000: the module confirmed them\n");
    const std::string held = morvex::test::ReadFile(kept);
    // Compared as a bool so that a failure prints the length and not 9000 binary bytes.
    EXPECT_TRUE(held == data) << acked << ": the module holds " << held.size() << " bytes";
  }
}

// At a terminal and in a script alike, as empty does: nothing reaches the module.
TEST(MorvexTool, FirmwareDownloadsWaitForYesWithOrWithoutATerminal) {
  const morvex::test::TempDir folder;
  const std::string log = folder.File("traffic.log");
  const std::string image = folder.File("image.bin");
  morvex::test::WriteFile(image, std::string(100, 'x'));
  // One log covers all six runs, three commands each with and without a terminal, so a single
  // check at the end speaks for them all.
  const auto sim = StartSim({"--log", log});
  const std::vector<std::string> commands[] = {
      {"firmware", "code", image},
      {"firmware", "data", image, "--target", "0"},
      {"empty"},
  };
  for (const bool terminal : {true, false}) {
    morvex::test::ToolSetup setup;
    setup.com1 = sim->path();
    setup.stdinTerminal = terminal;
    for (const auto& arguments : commands) {
      // The length is tested first because "empty" has no second word.
      SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : "") +
                   (terminal ? " at a terminal" : " in a script"));
      const ToolRun run = morvex::test::RunProgram(MORVEX_BINARY, arguments, setup);
      // Exit code 7 is set apart from the 2 of a wrong command line: these commands are complete
      // but for the consent.
      EXPECT_EQ(run.exitCode, 7) << run.err;
      EXPECT_NE(run.err.find(" --yes"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  // The simulator is stopped before its log is read, so that nothing can be added to it
  // afterwards.
  sim->Stop();
  // Frames in the log begin with EF 01 in both directions, so its absence rules out a request as
  // well as an answer.
  EXPECT_EQ(morvex::test::ReadFile(log).find("EF 01"), std::string::npos) << "nothing was sent";
}

}  // namespace

// The template travels from slot 3 to a file and from there to slot 8. Enrolment has to come
// first, as it supplies the template that is fetched.
TEST(MorvexTool, TemplateBackupRestoreAndImageFile) {
  char directory[] = "/tmp/morvex-transfer-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string templateFile = std::string(directory) + "/slot3.tpl";
  const std::string imageFile = std::string(directory) + "/finger.raw";
  {
    const auto sim = StartSim({"--finger", "1"});
    ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
    ToolRun run = Morvex(sim->path(), {"template", "get", "3", templateFile});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("template 3 (512 bytes) written to "), std::string::npos) << run.out;
    run = Morvex(sim->path(), {"template", "put", templateFile, "8"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Slots 4 to 10 leave out the original in slot 3, so a match can only come from the restored
    // copy.
    run = Morvex(sim->path(), {"search", "4", "10"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("found slot 8, score "), std::string::npos) << run.out;

    run = Morvex(sim->path(), {"image", imageFile});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // RunProgram gives the tool a pipe for stderr, so it must notice that no terminal is there.
    EXPECT_EQ(run.err.find("image upload"), std::string::npos) << "no progress line off a terminal";
  }
  std::FILE* file = std::fopen(imageFile.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Seeking to the end makes ftell return the file's size.
  std::fseek(file, 0, SEEK_END);
  EXPECT_EQ(std::ftell(file), 73728);
  std::fclose(file);

  std::remove(templateFile.c_str());
  std::remove(imageFile.c_str());
  rmdir(directory);
}

// The name's ending selects the format, here in upper case to show that case does not matter;
// finger.raw in the test before gets the bare bytes.
TEST(MorvexTool, ImageToABmpNameWritesAGreyBitmap) {
  char directory[] = "/tmp/morvex-bitmap-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string bitmapFile = std::string(directory) + "/finger.BMP";
  {
    const auto sim = StartSim({"--finger", "1"});
    const ToolRun run = Morvex(sim->path(), {"image", bitmapFile});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("as a grey bitmap"), std::string::npos) << run.out;
    // The directory finger.BMP.d does not exist, so the file cannot be created and nothing is left
    // behind to hinder rmdir.
    const ToolRun refused = Morvex(sim->path(), {"image", bitmapFile + ".d/x.bmp"});
    EXPECT_EQ(refused.exitCode, 9);
    EXPECT_NE(refused.err.find("cannot write " + bitmapFile + ".d/x.bmp: No such file"),
              std::string::npos)
        << refused.err;
  }
  std::FILE* file = std::fopen(bitmapFile.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Thirty bytes reach just past the bits-per-pixel field, which a bitmap keeps at offsets 28 and
  // 29, low byte first.
  unsigned char header[30] = {};
  ASSERT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fseek(file, 0, SEEK_END);
  // The raw image's 73728 bytes plus 1078: headers of 14 and 40 bytes and a palette of 256 entries
  // of 4 bytes.
  EXPECT_EQ(std::ftell(file), 74806);
  std::fclose(file);
  EXPECT_EQ(header[0], 'B');
  EXPECT_EQ(header[1], 'M');
  EXPECT_EQ(header[28], 8) << "8 bits per pixel";
  std::remove(bitmapFile.c_str());
  rmdir(directory);
}
