/*
 * Runs three port-name formatters through one table of ports and expected names, then probes the
 * buffer size that the longest Windows name needs. A formatter returns 1 when it wrote a name and
 * 0 when it refused.
 */
#include "os/serial_names.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::os {
namespace {

using Formatter = int (*)(int, char*, size_t);

struct NameCase {
  Formatter format;
  int port;
  const char* name;  // null: refused
};

// ttyS numbers start at 0, so port 12 gives /dev/ttyS11, while COM names keep the port number and
// take the device prefix from 10 on.
TEST(SerialNames, EachPortHasItsDeviceName) {
  const NameCase cases[] = {
      {FormatWin32ComName, 1, "COM1"},           {FormatWin32ComName, 9, "COM9"},
      {FormatWin32ComName, 10, "\\\\.\\COM10"},  // the device namespace: \\.\COM10
      {FormatWin32ComName, 16, "\\\\.\\COM16"},  {FormatWin32ComName, 0, nullptr},
      {FormatComVariableName, 1, "MORVEX_COM1"}, {FormatComVariableName, 16, "MORVEX_COM16"},
      {FormatDefaultComPath, 1, "/dev/ttyS0"},   {FormatDefaultComPath, 12, "/dev/ttyS11"},
      {FormatDefaultComPath, 0, nullptr},
  };
  for (const NameCase& c : cases) {
    char name[32] = "untouched";
    const int ok = c.format(c.port, name, sizeof name);
    if (c.name == nullptr) {
      EXPECT_EQ(ok, 0) << c.port;
    } else {
      EXPECT_EQ(ok, 1) << c.name;
      EXPECT_EQ(std::string(name), c.name);
    }
  }
}

// The prefix takes 4 characters and COM16 takes 5, so the 9 characters and their terminator just
// fill 10 bytes.
TEST(SerialNames, TheLongestComNameFitsTenBytesAndNoLess) {
  char name[10];
  ASSERT_EQ(FormatWin32ComName(16, name, sizeof name), 1);
  EXPECT_EQ(std::string(name).size(), 9u);
  EXPECT_EQ(FormatWin32ComName(16, name, 9), 0);
  EXPECT_EQ(FormatWin32ComName(16, nullptr, 0), 0);
}

}  // namespace
}  // namespace morvex::os
