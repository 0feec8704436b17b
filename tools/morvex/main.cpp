// morvex: drives a module from the command line through the library's public API.
#include <cstdio>
#include <cstring>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace {

using namespace morvex::cli;

// The virtual module's default; the code only matters for data phases.
constexpr int kPacketSizeCode = 2;

bool AsksForHelp(int argc, char** argv) {
  return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// Opens the port, verifies the password when one is given, runs the command, closes.
int RunOnModule(const Subcommand& command, const Values& values, Options* options) {
  KelEnableTestMsg(options->traceSend, options->traceReceive);
  Session session;
  session.address = options->address;
  const int status =
      KelOpenDeviceEx(&session.handle, options->linkType, options->port, options->baudMultiplier,
                      kPacketSizeCode, options->deviceIndex);
  if (status != 0) {
    ForgetPassword(options);
    char what[48];
    if (options->linkType == DEVICE_USB) {
      std::snprintf(what, sizeof what, "cannot open USB module %d", options->deviceIndex);
    } else {
      std::snprintf(what, sizeof what, "cannot open COM%d", options->port);
    }
    ReportFailure(what, status);
    return kExitNoModule;
  }
  int exitCode = kExitOk;
  if (options->hasPassword) {
    const int verified = KelVfyPwd(session.handle, session.address, options->password);
    ForgetPassword(options);
    if (verified != 0) exitCode = ReportFailure("password", verified);
  }
  if (exitCode == kExitOk) exitCode = command.run(session, values);
  KelCloseDeviceEx(session.handle);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareTerminal();
  if (AsksForHelp(argc, argv)) {
    PrintHelp();
    return kExitOk;
  }
  Options options;
  if (!ParseOptions(argc, argv, &options) || options.commandIndex >= argc) {
    PrintUsage();
    return kExitUsage;
  }
  int index = options.commandIndex;
  const Subcommand* command = FindSubcommand(argc, argv, &index);
  if (command == nullptr) {
    std::fprintf(stderr, "morvex: unknown command %s\n", argv[options.commandIndex]);
    PrintUsage();
    return kExitUsage;
  }
  Values values;
  if (!ReadValues(*command, argc - index, argv + index, &values)) return kExitUsage;
  if (!command->opensModule) return command->run(Session{}, values);
  return RunOnModule(*command, values, &options);
}
