// The command line: global options, then a command and its arguments.
#pragma once

#include "MorvexAPIEx.h"

namespace morvex::cli {

constexpr unsigned int kAnyModule = 0xFFFFFFFF;
constexpr int kPasswordBytes = 4;

struct Options {
  int linkType = DEVICE_COM;
  int deviceIndex = 0;  // which module of a USB link
  int port = 1;
  int baudMultiplier = 6;  // x 9600: 57600 bit/s
  unsigned int address = kAnyModule;
  bool hasPassword = false;
  unsigned char password[kPasswordBytes] = {};
  bool traceSend = false;
  bool traceReceive = false;
  int commandIndex = 0;  // argv index of the command; argc when none was given
};

// Reads the global options; false (after a message on stderr) for a bad one.
bool ParseOptions(int argc, char** argv, Options* options);

// Overwrites the password bytes once they are no longer needed.
void ForgetPassword(Options* options);

// A decimal number in [low, high], the whole text.
bool ParseDecimal(const char* text, long low, long high, long* value);

}  // namespace morvex::cli
