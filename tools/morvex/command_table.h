// The subcommands of morvex: one row each, with the arguments it takes. Later commands
// (image upload, bitmap and template files, firmware download) are further rows.
#pragma once

#include <vector>

#include "MorvexAPIEx.h"
#include "options.h"

namespace morvex::cli {

constexpr int kMaxArguments = 2;

// One positional argument: a decimal number in [low, high], or free text.
struct Argument {
  const char* name = nullptr;  // null: no argument in this place
  long low = 0;
  long high = 0;
  bool optional = false;
  bool isText = false;
};

// What a command gets: its arguments checked before anything is sent.
struct Values {
  int given = 0;
  long number[kMaxArguments] = {};
  const char* text[kMaxArguments] = {};
  std::vector<unsigned char> file;  // a file the command sends, read before the module is opened
};

struct Session {
  MorvexHandle handle = nullptr;
  unsigned int address = 0;
  const Options* options = nullptr;  // --json, --force, --yes, --timeout
};

using CommandRun = int (*)(const Session& session, const Values& values);

struct Subcommand {
  const char* name;  // one word, or "word word" (notepad read)
  const char* summary;
  Argument arguments[kMaxArguments];
  bool opensModule;
  CommandRun run;
  // Checks (and files read) before the module is opened: kExitOk, or the exit code after a
  // message.
  int (*check)(const Options& options, Values* values) = nullptr;
};

// The row named by argv[*index] (and argv[*index + 1] for a two-word name), or null. On
// success *index moves past the name.
const Subcommand* FindSubcommand(int argc, char** argv, int* index);

// Checks and converts the arguments after the name; false after a message on stderr.
bool ReadValues(const Subcommand& command, int count, char** arguments, Values* values);

// The full help text, to stdout.
void PrintHelp();
// The help of one command, to stdout.
void PrintCommandHelp(const Subcommand& command);
// The one-line usage, to stderr.
void PrintUsage();
// For a name that is not a command: a message on stderr (naming the second words when it is
// the first word of two-word commands).
void ReportUnknownCommand(int argc, char** argv);

// The rows' implementations.
int RunInfo(const Session& session, const Values& values);
int RunEcho(const Session& session, const Values& values);
int RunEnrol(const Session& session, const Values& values);
int RunSearch(const Session& session, const Values& values);
int RunMatch(const Session& session, const Values& values);
int RunDelete(const Session& session, const Values& values);
int RunEmpty(const Session& session, const Values& values);
int RunCount(const Session& session, const Values& values);
int RunNotepadRead(const Session& session, const Values& values);
int RunNotepadWrite(const Session& session, const Values& values);
int RunRandom(const Session& session, const Values& values);
int RunSetSecurity(const Session& session, const Values& values);
int RunSetPacketSize(const Session& session, const Values& values);
int RunAutoEnrol(const Session& session, const Values& values);
int RunAutoSearch(const Session& session, const Values& values);
int RunTemplateGet(const Session& session, const Values& values);
int RunTemplatePut(const Session& session, const Values& values);
int RunImage(const Session& session, const Values& values);
int RunVerify(const Session& session, const Values& values);
int RunList(const Session& session, const Values& values);
int RunHelp(const Session& session, const Values& values);
int RunDevices(const Session& session, const Values& values);
int RunFirmwareCode(const Session& session, const Values& values);
int RunFirmwareData(const Session& session, const Values& values);
int CheckFirmwareCode(const Options& options, Values* values);
int CheckFirmwareData(const Options& options, Values* values);
int CheckTemplatePut(const Options& options, Values* values);
int CheckTemplateFile(const Options& options, Values* values);
int CheckImageFile(const Options& options, Values* values);

}  // namespace morvex::cli
