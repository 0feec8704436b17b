#include "command_table.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "exit_codes.h"
#include "options.h"

namespace morvex::cli {
namespace {

constexpr long kHighestSlot = 0xFFFF;  // template IDs go out as 16 bits
constexpr long kHighestByte = 0xFF;    // one-byte parameters
constexpr long kHighestPacketSizeCode = 3;
constexpr long kNotepadPageBytes = 32;

constexpr Argument kSlot = {"SLOT", 0, kHighestSlot};
constexpr Argument kOptionalCount = {"COUNT", 1, kHighestSlot, true};
constexpr Argument kOptionalFirst = {"FIRST", 0, kHighestSlot, true};
constexpr Argument kOptionalSearchCount = {"COUNT", 0, kHighestSlot, true};
constexpr Argument kPage = {"PAGE", 0, kHighestByte};
constexpr Argument kPageText = {"TEXT", 0, kNotepadPageBytes, false, true};

const Subcommand kSubcommands[] = {
    {"info", "parameter table, template count and used slots", {}, true, RunInfo},
    {"echo", "check that the module answers", {}, true, RunEcho},
    {"enrol", "capture a finger twice and store its template in SLOT", {kSlot}, true, RunEnrol},
    {"search",
     "capture a finger and search the library (COUNT slots from FIRST; all by default)",
     {kOptionalFirst, kOptionalSearchCount},
     true,
     RunSearch},
    {"match", "capture twice and compare the two prints", {}, true, RunMatch},
    {"delete",
     "delete COUNT templates (1 by default) from SLOT",
     {kSlot, kOptionalCount},
     true,
     RunDelete},
    {"empty", "delete every template", {}, true, RunEmpty},
    {"count", "number of stored templates", {}, true, RunCount},
    {"notepad read", "show notepad page PAGE (32 bytes)", {kPage}, true, RunNotepadRead},
    {"notepad write",
     "write TEXT (at most 32 bytes, zero-padded) to notepad page PAGE",
     {kPage, kPageText},
     true,
     RunNotepadWrite},
    {"random", "random bytes from the module", {}, true, RunRandom},
    {"set-security",
     "set the security level (register 5)",
     {{"LEVEL", 0, kHighestByte}},
     true,
     RunSetSecurity},
    {"set-packet-size",
     "set the data packet size to 32 << CODE (register 6)",
     {{"CODE", 0, kHighestPacketSizeCode}},
     true,
     RunSetPacketSize},
    {"auto-enrol",
     "let the module capture twice and store the template in SLOT",
     {kSlot},
     true,
     RunAutoEnrol},
    {"auto-search",
     "let the module capture and search (COUNT slots from FIRST)",
     {kOptionalFirst, kOptionalSearchCount},
     true,
     RunAutoSearch},
    {"devices", "modules on each USB link and the serial ports present", {}, false, RunDevices},
    {"help", "this text", {}, false, RunHelp},
};

const char kUsage[] =
    "usage: morvex [--port N] [--baud MULT] [--link com|usb] [--index N] [--address HEX]\n"
    "              [--password HEX|-] [--trace send|receive|both] <command> [args]\n";

const char kOptionsHelp[] =
    "options:\n"
    "  --port N         serial port COM1..COM16 (default 1; on Linux $MORVEX_COM<N>,\n"
    "                   else /dev/ttyS<N-1>)\n"
    "  --baud MULT      speed in multiples of 9600 bit/s, 1..12 (default 6: 57600)\n"
    "  --link LINK      com: the serial port (default); usb: a module behind the USB driver\n"
    "  --index N        which module of a USB link, 0..126 (default 0; see 'morvex devices')\n"
    "  --address HEX    module address (default FFFFFFFF: any module)\n"
    "  --password HEX   verify this password after opening; - reads it from the first line\n"
    "                   of stdin (keeps it out of the process list)\n"
    "  --trace WHICH    show sent and/or received packets on stderr\n";

const char kExitHelp[] =
    "exit codes:\n"
    "  0  done\n"
    "  1  search or match found nothing\n"
    "  2  bad command line, nothing sent\n"
    "  3  the module refused (its confirmation code and text are printed)\n"
    "  4  the port or the USB module could not be opened\n"
    "  5  no acceptable answer from the module, or sending failed\n";

// Length of the first word of a name.
size_t FirstWordLength(const char* name) {
  return std::strcspn(name, " ");
}

bool NameMatches(const char* name, int argc, char** argv, int index, int* words) {
  const size_t first = FirstWordLength(name);
  if (std::strlen(argv[index]) != first || std::strncmp(name, argv[index], first) != 0)
    return false;
  if (name[first] == '\0') {
    *words = 1;
    return true;
  }
  *words = 2;
  return index + 1 < argc && std::strcmp(name + first + 1, argv[index + 1]) == 0;
}

void PrintSynopsis(FILE* out, const Subcommand& command) {
  std::fprintf(out, "%s", command.name);
  for (const Argument& argument : command.arguments) {
    if (argument.name == nullptr) break;
    std::fprintf(out, argument.optional ? " [%s]" : " %s", argument.name);
  }
}

int ArgumentCount(const Subcommand& command, bool requiredOnly) {
  int count = 0;
  for (const Argument& argument : command.arguments) {
    if (argument.name == nullptr || (requiredOnly && argument.optional)) break;
    ++count;
  }
  return count;
}

void PrintArgumentUsage(const Subcommand& command) {
  std::fprintf(stderr, "usage: morvex ");
  PrintSynopsis(stderr, command);
  std::fprintf(stderr, "\n");
}

}  // namespace

const Subcommand* FindSubcommand(int argc, char** argv, int* index) {
  if (*index >= argc) return nullptr;
  for (const Subcommand& command : kSubcommands) {
    int words = 0;
    if (NameMatches(command.name, argc, argv, *index, &words)) {
      *index += words;
      return &command;
    }
  }
  return nullptr;
}

bool ReadValues(const Subcommand& command, int count, char** arguments, Values* values) {
  if (count < ArgumentCount(command, true) || count > ArgumentCount(command, false)) {
    PrintArgumentUsage(command);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const Argument& argument = command.arguments[i];
    values->text[i] = arguments[i];
    if (argument.isText) {
      if (static_cast<long>(std::strlen(arguments[i])) > argument.high) {
        std::fprintf(stderr, "morvex: %s: %s is longer than %ld bytes\n", command.name,
                     argument.name, argument.high);
        return false;
      }
    } else if (!ParseDecimal(arguments[i], argument.low, argument.high, &values->number[i])) {
      std::fprintf(stderr, "morvex: %s: %s must be a number from %ld to %ld\n", command.name,
                   argument.name, argument.low, argument.high);
      return false;
    }
  }
  values->given = count;
  return true;
}

void PrintUsage() {
  std::fputs(kUsage, stderr);
  std::fputs("Run 'morvex help' for the commands.\n", stderr);
}

void PrintHelp() {
  std::fputs(kUsage, stdout);
  std::fputs(kOptionsHelp, stdout);
  std::fputs("commands:\n", stdout);
  for (const Subcommand& command : kSubcommands) {
    std::fputs("  ", stdout);
    PrintSynopsis(stdout, command);
    std::printf("\n      %s\n", command.summary);
  }
  std::fputs(kExitHelp, stdout);
  std::printf("Captures wait up to %d s for a finger on the sensor.\n", kFingerWaitSeconds);
}

int RunHelp(const Session&, const Values&) {
  PrintHelp();
  return kExitOk;
}

}  // namespace morvex::cli
