// --trace: the library writes every packet to stderr, its label in code page 936. A terminal
// whose character set shows neither that nor UTF-8 (the C locale) gets the label converted;
// a file or a pipe gets the library's bytes as they are.
#include <gtest/gtest.h>

#include <string>

#include "cli_tool.h"

namespace {

using morvex::test::RunProgram;
using morvex::test::StartSim;
using morvex::test::ToolRun;
using morvex::test::ToolSetup;

// "长度" (length), the trace's label word, in code page 936.
const std::string kGbkLength = "\xB3\xA4\xB6\xC8";

bool AllAscii(const std::string& text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

TEST(MorvexTrace, ATerminalInTheCLocaleGetsTheLabelConverted) {
  const auto sim = StartSim({});
  ToolSetup setup;
  setup.com1 = sim->path();
  setup.stderrTerminal = true;
  const ToolRun run = RunProgram(MORVEX_BINARY, {"--trace", "both", "echo"}, setup);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "module 0xFFFFFFFF answers\n");
  EXPECT_NE(run.err.find("iSendData,\?\?=12\nEF 01 FF FF FF FF 01 00 03 53 00 57 \n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("iGetData,\?\?=12\n"), std::string::npos) << run.err;
  EXPECT_TRUE(AllAscii(run.err)) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

TEST(MorvexTrace, APipeGetsTheLibrarysBytes) {
  const auto sim = StartSim({});
  ToolSetup setup;
  setup.com1 = sim->path();
  const ToolRun run = RunProgram(MORVEX_BINARY, {"--trace", "send", "echo"}, setup);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("iSendData," + kGbkLength + "=12\r\n"), std::string::npos) << run.err;
}

}  // namespace
