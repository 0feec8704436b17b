// The command line: options anywhere (--name value, --name=value, "--" ends them; flags also
// as --flag=yes/no and bundled short flags such as -fy), then a command and its arguments. A
// word such as -1 is an argument, not an option.
#pragma once

#include <string>
#include <vector>

#include "MorvexAPIEx.h"

namespace morvex::cli {

constexpr unsigned int kAnyModule = 0xFFFFFFFF;
constexpr int kPasswordBytes = 4;
constexpr int kDefaultFingerWaitSeconds = 20;

struct Options {
  int linkType = DEVICE_COM;
  int deviceIndex = 0;  // which module of a USB link
  int port = 1;
  std::string device;      // a serial device named directly; empty: the port's own
  int baudMultiplier = 6;  // x 9600: 57600 bit/s
  unsigned int address = kAnyModule;
  bool hasPassword = false;
  bool passwordFromStdin = false;
  unsigned char password[kPasswordBytes] = {};
  bool traceSend = false;
  bool traceReceive = false;
  int timeoutSeconds = kDefaultFingerWaitSeconds;  // longest wait for a finger
  bool json = false;
  bool yes = false;
  bool force = false;
  bool help = false;
  bool version = false;
  // firmware code / firmware data
  int firmwareMode = 1;  // what an online update sends
  unsigned int target = 0;
  bool hasTarget = false;
  int firmwareOption = 0;
  bool acked = false;
  std::vector<char*> words;  // the command and its arguments, options removed
  std::string error;         // why ParseOptions refused, as printed
};

// --link auto: KelAutoOpen finds the module (and proves the password, when one is given).
constexpr int kAutoLink = -1;

// Reads every option; false (after a message on stderr, kept in options->error) for a bad one.
bool ParseOptions(int argc, char** argv, Options* options);

// Overwrites the password bytes once they are no longer needed.
void ForgetPassword(Options* options);

// A decimal number in [low, high], the whole text.
bool ParseDecimal(const char* text, long low, long high, long* value);

// Up to eight hex digits, "0x" optional: the syntax of addresses and passwords.
bool ParseHex32(const char* text, unsigned int* value);

// Whether the command line asks for --json (before "--"), so that even a refused command line
// can answer in JSON.
bool WantsJson(int argc, char** argv);

}  // namespace morvex::cli
