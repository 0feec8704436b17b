#include "command_table.h"
#include "output.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "exit_codes.h"
#include "options.h"

namespace morvex::cli {
namespace {

constexpr long kHighestSlot = 0xFFFF;  // template IDs go out as 16 bits
// The packet size is 32 << CODE, so codes 0 to 3 mean 32, 64, 128 and 256 bytes.
constexpr long kHighestPacketSizeCode = 3;
constexpr long kNotepadPageBytes = 32;

// The values are the name, the lowest and highest number, then whether it may be left out and
// whether it is text. For text the upper limit is a length in bytes.
constexpr Argument kSlot = {"SLOT", 0, kHighestSlot};
constexpr Argument kOptionalSlot = {"SLOT", 0, kHighestSlot, true};
constexpr Argument kOptionalCount = {"COUNT", 1, kHighestSlot, true};
constexpr Argument kOptionalFirst = {"FIRST", 0, kHighestSlot, true};
constexpr Argument kOptionalSearchCount = {"COUNT", 0, kHighestSlot, true};
// The command summaries spell out limits such as 0..15 as plain text, so a changed constant needs
// its summary changed too.
constexpr long kHighestNotepadPage = 15;
constexpr long kLowestSecurityLevel = 1;
constexpr long kHighestSecurityLevel = 5;
constexpr Argument kPage = {"PAGE", 0, kHighestNotepadPage};
constexpr Argument kPageText = {"TEXT", 0, kNotepadPageBytes, false, true};
constexpr long kLongestName = 64;
constexpr Argument kHelpTopic = {"COMMAND", 0, kLongestName, true, true};
constexpr Argument kHelpSecondWord = {"WORD", 0, kLongestName, true, true};
constexpr long kLongestPath = 4096;
constexpr Argument kFile = {"FILE", 1, kLongestPath, false, true};

const Subcommand kSubcommands[] = {
    {"info", "parameter table, template count and used slots", {}, true, RunInfo},
    {"echo", "check that the module answers", {}, true, RunEcho},
    {"enrol",
     "capture a finger, wait for it to be lifted, capture it again and store the template in\n"
     "      SLOT (the first free slot by default); an occupied slot needs --force, and a finger\n"
     "      that matches a stored template is named",
     {kOptionalSlot},
     true,
     RunEnrol},
    {"verify",
     "capture a finger and compare it with the template in SLOT only",
     {kSlot},
     true,
     RunVerify},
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
    {"empty", "delete every template (needs --yes)", {}, true, RunEmpty},
    {"count", "number of stored templates", {}, true, RunCount},
    {"list", "the slots that hold a template", {}, true, RunList},
    {"notepad read", "show notepad page PAGE, 0..15 (32 bytes)", {kPage}, true, RunNotepadRead},
    {"notepad write",
     "write TEXT (at most 32 bytes, zero-padded) to notepad page PAGE, 0..15",
     {kPage, kPageText},
     true,
     RunNotepadWrite},
    {"random", "random bytes from the module", {}, true, RunRandom},
    {"set-security",
     "set the security level, 1 (lowest) to 5 (register 5)",
     {{"LEVEL", kLowestSecurityLevel, kHighestSecurityLevel}},
     true,
     RunSetSecurity},
    {"set-packet-size",
     "set the data packet size to 32 << CODE (register 6)",
     {{"CODE", 0, kHighestPacketSizeCode}},
     true,
     RunSetPacketSize},
    {"auto-enrol",
     "let the module capture twice and store the template in SLOT (the first free slot by\n"
     "      default); an occupied slot needs --force",
     {kOptionalSlot},
     true,
     RunAutoEnrol},
    {"auto-search",
     "let the module capture and search (COUNT slots from FIRST)",
     {kOptionalFirst, kOptionalSearchCount},
     true,
     RunAutoSearch},
    {"template get",
     "write the template in SLOT to FILE (raw bytes; - for stdout)",
     {kSlot, kFile},
     true,
     RunTemplateGet,
     CheckTemplateFile},
    {"template put",
     "store the template in FILE (- for stdin) in SLOT; an occupied slot, or a file that is\n"
     "      not one template long, needs --force",
     {kFile, kSlot},
     true,
     RunTemplatePut,
     CheckTemplatePut},
    {"image",
     "capture an image and write it to FILE: a grey bitmap for a .bmp name, else raw pixels\n"
     "      (- for stdout)",
     {kFile},
     true,
     RunImage,
     CheckImageFile},
    {"devices",
     "modules on each USB link and the serial ports present, each with its device and its "
     "state (free, reachable, or why it cannot be opened)",
     {},
     false,
     RunDevices},
    {"firmware code",
     "burn the code image FILE (- for stdin; at most 65792 bytes, sent zero-padded) with\n"
     "      --mode N (default 1); needs --yes",
     {kFile},
     true,
     RunFirmwareCode,
     CheckFirmwareCode},
    {"firmware data",
     "download FILE (- for stdin) to the module at --target HEX with --option N (default\n"
     "      0); --acked has the module confirm every 4096 bytes; needs --yes",
     {kFile},
     true,
     RunFirmwareData,
     CheckFirmwareData},
    {"help", "this text, or the help of COMMAND", {kHelpTopic, kHelpSecondWord}, false, RunHelp},
};

// The JSON help carries this line without "Usage: " in front and without the line end; kUsage
// repeats its words, so the two change together.
const char kUsageLine[] = "morvex [options] <command> [args]";
const char kUsage[] = "Usage: morvex [options] <command> [args]\n";

const char kAbout[] =
    "\n"
    "Drives a fingerprint module on a serial line or a USB link. Results go to stdout,\n"
    "prompts and errors to stderr. Options may stand anywhere, as --name value or\n"
    "--name=value; \"--\" ends them.\n"
    "\n";

const char kOptionsHelp[] =
    "Options:\n"
    "  --port N         serial port COM1..COM16 (default 1; on Linux $MORVEX_COM<N>,\n"
    "                   else /dev/ttyS<N-1>)\n"
    "  --device PATH    the port's device: a serial device (on Windows COM<N>), or a\n"
    "                   serial server's network port, tcp://HOST:PORT (raw, at the\n"
    "                   server's speed) or rfc2217://HOST:PORT (the speed set from here)\n"
    "  --baud MULT      speed in multiples of 9600 bit/s, 1..12 (default 6: 57600)\n"
    "  --link LINK      com: the serial port (default); usb: a module behind the USB driver;\n"
    "                   udisk: a USB mass-storage module; auto: the first module found on\n"
    "                   USB, mass storage, then COM1 at each speed (with --password, the\n"
    "                   first that accepts it)\n"
    "  --index N        which module of a USB link, 0..126 (default 0; see 'morvex devices')\n"
    "  --address HEX    module address (default FFFFFFFF: any module)\n"
    "  --password HEX   verify this password after opening; - reads it from the first line\n"
    "                   of stdin (keeps it out of the process list)\n"
    "  --timeout S      longest wait for a finger, in seconds, 1..3600 (default 20); the\n"
    "                   module's own procedures (auto-enrol, auto-search) take up to 8 s\n"
    "                   each and are asked again while time is left\n"
    "  -f, --force      enrol, auto-enrol, template put: replace the template in an occupied\n"
    "                   slot; template put: store a file that is not one template long\n"
    "  -y, --yes        empty: really delete every template; firmware: reprogram the module\n"
    "  --mode N         firmware code: the mode sent with the code (0..255, default 1)\n"
    "  --target HEX     firmware data: the address in the module the data goes to\n"
    "  --option N       firmware data: the option sent with the data (0..255, default 0)\n"
    "  --acked          firmware data: the module confirms every 4096 bytes\n"
    "  --json           results as one JSON object on stdout, for scripts; a failure as\n"
    "                   {\"error\":{\"exit\":E,\"status\":S,\"text\":T}} (S null when no\n"
    "                   library call failed)\n"
    "  --trace WHICH    show sent and/or received packets on stderr (send, receive, both)\n"
    "  -h, --help       this text; with a command, that command's help\n"
    "  -V, --version    the version of morvex\n"
    "Flags also take =yes or =no (--json=yes); short flags bundle (-fy). Where a FILE is\n"
    "read or written, - is stdin or stdout.\n"
    "\n";

const char kExitHelp[] =
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  search, match or verify found no match\n"
    "  2  bad command line, or a slot outside the library; nothing was changed\n"
    "  3  the module refused (its confirmation code and text are printed)\n"
    "  4  the port or the USB module could not be opened (the path and the reason are\n"
    "     printed for a port, how many modules it has for a USB link)\n"
    "  5  no acceptable answer from the module, or sending failed\n"
    "  6  no finger placed (or lifted) within --timeout\n"
    "  7  not done, to keep what is stored: the slot is occupied (--force), a template\n"
    "     file of the wrong size (--force), empty or firmware without --yes, the library\n"
    "     is full, or the slot to verify is empty\n"
    "  8  the results could not be written to stdout\n"
    "  9  a file named on the command line could not be read or written (its path and\n"
    "     the system's reason are printed); found before the module is asked\n"
    "  130 interrupted (Ctrl-C)\n"
    "\n";

const char kWaitsHelp[] =
    "Before a command that waits for a finger, morvex checks that the module answers\n"
    "(within about 8 s), so a missing module is reported quickly. A first Ctrl-C lets the\n"
    "module's current call end (the module goes on with it anyway) and then stops; a second\n"
    "quits at once. On a serial line still busy with such a call, morvex first waits until\n"
    "the line is quiet, and until the module has had the time a quit run noted for it.\n"
    "\n"
    "Serial servers: --device (or MORVEX_COM<N>) tcp://HOST:PORT or rfc2217://HOST:PORT\n"
    "reaches a module behind a serial-to-network converter, on Linux and Windows alike.\n";

// Length of the first word of a name.
size_t FirstWordLength(const char* name) {
  return std::strcspn(name, " ");
}

// Sets *words to how many arguments the name takes up, which counts only when the result is true.
// For "notepad write" on the command line, the row "notepad read" passes the first word, sets 2
// and still fails on the second, and the search goes on to the next row.
bool NameMatches(const char* name, int argc, char** argv, int index, int* words) {
  const size_t first = FirstWordLength(name);
  // The lengths are compared as well, or an argument longer than the first word, such as "listing"
  // for "list", would pass strncmp.
  if (std::strlen(argv[index]) != first || std::strncmp(name, argv[index], first) != 0)
    return false;
  if (name[first] == '\0') {
    *words = 1;
    return true;
  }
  *words = 2;
  // The bound comes first, so a lone "notepad" at the end does not read past the arguments.
  return index + 1 < argc && std::strcmp(name + first + 1, argv[index + 1]) == 0;
}

void PrintSynopsis(FILE* out, const Subcommand& command) {
  std::fprintf(out, "%s", command.name);
  for (const Argument& argument : command.arguments) {
    if (argument.name == nullptr) break;
    std::fprintf(out, argument.optional ? " [%s]" : " %s", argument.name);
  }
}

// For delete, with SLOT and an optional COUNT, this gives 1 when requiredOnly is set and 2
// otherwise; for help it gives 0 and 2.
int ArgumentCount(const Subcommand& command, bool requiredOnly) {
  int count = 0;
  for (const Argument& argument : command.arguments) {
    if (argument.name == nullptr || (requiredOnly && argument.optional)) break;
    ++count;
  }
  return count;
}

void PrintArgumentUsage(const Subcommand& command) {
  std::fprintf(stderr, "Usage: morvex [options] ");
  PrintSynopsis(stderr, command);
  std::fprintf(stderr, "\nRun 'morvex help %s' for more.\n", command.name);
}

// The row called `name`, or null.
const Subcommand* CommandNamed(const char* name) {
  for (const Subcommand& command : kSubcommands)
    if (std::strcmp(command.name, name) == 0) return &command;
  return nullptr;
}

}  // namespace

// *index moves by one or two words on a match and stays put otherwise, so after a match it points
// at the command's first argument, if there is one.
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

// *values is complete only when this returns true: given is set last, and a failure part way
// leaves the earlier entries filled.
bool ReadValues(const Subcommand& command, int count, char** arguments, Values* values) {
  const int fewest = ArgumentCount(command, true);
  const int most = ArgumentCount(command, false);
  if (count < fewest) {
    // Required arguments come first, so the entry at count is the first one missing: "template
    // put" with a file alone names SLOT.
    ReportError("%s: %s is missing\n", command.name, command.arguments[count].name);
    PrintArgumentUsage(command);
    return false;
  }
  if (count > most) {
    if (most == 0) {
      ReportError("%s takes no arguments (got '%s')\n", command.name, arguments[0]);
    } else {
      ReportError("%s takes at most %d argument%s (got '%s' too)\n", command.name, most,
                  most == 1 ? "" : "s", arguments[most]);
    }
    PrintArgumentUsage(command);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const Argument& argument = command.arguments[i];
    values->text[i] = arguments[i];
    if (argument.isText) {
      // Bytes are counted, not letters: a page TEXT of 32 bytes passes and 33 is refused, and a
      // UTF-8 letter outside ASCII takes more than one.
      if (static_cast<long>(std::strlen(arguments[i])) > argument.high) {
        ReportError("%s: %s is longer than %ld bytes\n", command.name, argument.name,
                    argument.high);
        return false;
      }
    } else if (!ParseDecimal(arguments[i], argument.low, argument.high, &values->number[i])) {
      ReportError("%s: %s must be a number from %ld to %ld (got '%s')\n", command.name,
                  argument.name, argument.low, argument.high, arguments[i]);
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

// Expects at least one argument, since argv[0] is read at once. seconds gathers the second words
// of two-word commands that begin with that word, and decides the message: "notepad erase" is told
// that notepad takes read, write; "notepad" alone that it needs one of them; a word that begins no
// such command is just unknown.
void ReportUnknownCommand(int argc, char** argv) {
  const char* word = argv[0];
  std::string seconds;
  for (const Subcommand& command : kSubcommands) {
    const size_t first = FirstWordLength(command.name);
    if (command.name[first] != '\0' && std::strlen(word) == first &&
        std::strncmp(command.name, word, first) == 0) {
      seconds += seconds.empty() ? "" : ", ";
      seconds += command.name + first + 1;
    }
  }
  if (seconds.empty()) {
    ReportError("unknown command %s\n", word);
  } else if (argc > 1) {
    ReportError("unknown command %s %s (%s takes %s)\n", word, argv[1], word, seconds.c_str());
  } else {
    ReportError("%s needs one of: %s\n", word, seconds.c_str());
  }
  PrintUsage();
}

// The summary on one line, as JSON carries it.
std::string OneLine(const char* text) {
  // A line end and the spaces after it become one space, so a summary broken before SLOT reads "in
  // SLOT".
  std::string line;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') {
      while (c[1] == ' ')
        ++c;
      line += ' ';
    } else {
      line += *c;
    }
  }
  return line;
}

// Gives the same words as PrintSynopsis, such as "delete SLOT [COUNT]", as a string that
// JsonString can take; a change to one belongs in both.
std::string SynopsisOf(const Subcommand& command) {
  std::string synopsis = command.name;
  for (const Argument& argument : command.arguments) {
    if (argument.name == nullptr) break;
    synopsis += argument.optional ? std::string(" [") + argument.name + "]"
                                  : std::string(" ") + argument.name;
  }
  return synopsis;
}

// Whether `row` is a two-word command whose first word is `word`.
bool FirstWordIs(const Subcommand& row, const std::string& word) {
  // A one-word command gives false even when the word is its whole name; "list" is found by
  // CommandNamed instead.
  const size_t first = FirstWordLength(row.name);
  return row.name[first] != '\0' && word.size() == first &&
         word.compare(0, first, row.name, first) == 0;
}

// The rows as JSON: all, only `only`, or the two-word commands of `firstWord`.
void PrintHelpJson(const Subcommand* only, const char* firstWord = nullptr) {
  std::printf("{\"usage\":%s,\"commands\":[", JsonString(kUsageLine).c_str());
  // Empty until a row has been printed, so skipped rows leave no stray comma.
  const char* separator = "";
  for (const Subcommand& command : kSubcommands) {
    // Compares addresses, so a non-null pointer must point into kSubcommands; a copy of a row
    // would match nothing and give an empty list.
    if (only != nullptr && only != &command) continue;
    if (firstWord != nullptr && !FirstWordIs(command, firstWord)) continue;
    std::printf("%s{\"command\":%s,\"synopsis\":%s,\"summary\":%s}", separator,
                JsonString(command.name).c_str(), JsonString(SynopsisOf(command)).c_str(),
                JsonString(OneLine(command.summary)).c_str());
    separator = ",";
  }
  std::printf("]}\n");
}

void PrintCommandHelp(const Subcommand& command) {
  if (JsonWanted()) {
    PrintHelpJson(&command);
    return;
  }
  std::fputs("Usage: morvex [options] ", stdout);
  PrintSynopsis(stdout, command);
  std::printf("\n      %s\n", command.summary);
  std::fputs("Run 'morvex help' for the options and exit codes.\n", stdout);
}

void PrintHelp() {
  if (JsonWanted()) {
    PrintHelpJson(nullptr);
    return;
  }
  std::fputs(kUsage, stdout);
  std::fputs(kAbout, stdout);
  std::fputs(kOptionsHelp, stdout);
  std::fputs("Commands:\n", stdout);
  for (const Subcommand& command : kSubcommands) {
    std::fputs("  ", stdout);
    PrintSynopsis(stdout, command);
    std::printf("\n      %s\n", command.summary);
  }
  std::fputs(kExitHelp, stdout);
  std::fputs(kWaitsHelp, stdout);
}

// Tries the words as a full command name, then as the first word of two-word commands. "help
// delete" ends at the first step; "help notepad" prints both notepad commands; a name that fits
// neither ends in kExitUsage.
int RunHelp(const Session&, const Values& values) {
  if (values.given == 0) {
    PrintHelp();
    return kExitOk;
  }
  std::string name = values.text[0];
  // Two arguments are joined with a space to match the names in the table, so "help notepad read"
  // looks for "notepad read".
  if (values.given > 1) name += std::string(" ") + values.text[1];
  const Subcommand* command = CommandNamed(name.c_str());
  if (command != nullptr) {
    PrintCommandHelp(*command);
    return kExitOk;
  }
  // The first word of two-word commands: the help of each of them.
  bool any = false;
  for (const Subcommand& row : kSubcommands) {
    if (!FirstWordIs(row, name)) continue;
    if (!JsonWanted()) PrintCommandHelp(row);
    any = true;
  }
  // Printed once after the loop, so the matching rows share one JSON object; PrintCommandHelp
  // would print a separate object for each row.
  if (any && JsonWanted()) PrintHelpJson(nullptr, name.c_str());
  if (any) return kExitOk;
  ReportError("help: no command %s\n", name.c_str());
  PrintUsage();
  return kExitUsage;
}

}  // namespace morvex::cli
