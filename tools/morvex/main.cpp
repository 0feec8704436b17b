// morvex: drives a module from the command line through the library's public API.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "link_open.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace {

using namespace morvex::cli;

constexpr int kBaudUnit = 9600;

int ReportOpenFailure(const Options& options, int status) {
  const std::string device = SerialDeviceOf(options.port);
  std::string why = WhyNotOpenable(device);
  if (why.empty()) why = "the line could not be set up";
  std::fprintf(stderr, "morvex: cannot open COM%d (%s): %s (status %d)\n", options.port,
               device.c_str(), why.c_str(), status);
  return kExitNoModule;
}

// Opens the port, verifies the password when one is given, runs the command, closes.
int RunOnModule(const Subcommand& command, const Values& values, Options* options) {
  if (!options->device.empty() && !UseSerialDevice(options->port, options->device)) {
    ForgetPassword(options);
    return kExitUsage;
  }
  KelEnableTestMsg(options->traceSend, options->traceReceive);
  SetLinkContext(options->baudMultiplier * kBaudUnit, options->address);
  Session session;
  session.address = options->address;
  session.options = options;
  bool passwordProved = false;
  const int status = OpenModule(*options, &session.handle, &passwordProved);
  if (status != 0) {
    ForgetPassword(options);
    if (options->linkType == DEVICE_COM) return ReportOpenFailure(*options, status);
    char what[48];
    DescribeOpen(*options, what, sizeof what);
    ReportFailure(what, status);
    if (options->linkType == DEVICE_UDISK || options->linkType == kAutoLink) HintDiskAccess();
    return kExitNoModule;
  }
  int exitCode = kExitOk;
  if (options->hasPassword && !passwordProved) {
    MarkExchange();
    const int verified = KelVfyPwd(session.handle, session.address, options->password);
    ForgetPassword(options);
    if (verified != 0) exitCode = ReportFailure("password", verified);
  }
  ForgetPassword(options);
  if (exitCode == kExitOk) {
    MarkExchange();
    exitCode = command.run(session, values);
  }
  KelCloseDeviceEx(session.handle);
  return exitCode;
}

int RunCommandLine(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    ForgetPassword(&options);
    PrintUsage();
    return kExitUsage;
  }
  const int words = static_cast<int>(options.words.size());
  if (options.version) {
    ForgetPassword(&options);
    std::printf("morvex %s\n", MORVEX_VERSION);
    return kExitOk;
  }
  if (words == 0) {
    ForgetPassword(&options);
    if (options.help) {
      PrintHelp();
      return kExitOk;
    }
    PrintUsage();
    return kExitUsage;
  }
  int index = 0;
  const Subcommand* command = FindSubcommand(words, options.words.data(), &index);
  if (command == nullptr) {
    ForgetPassword(&options);
    ReportUnknownCommand(words, options.words.data());
    return kExitUsage;
  }
  if (options.help) {
    ForgetPassword(&options);
    PrintCommandHelp(*command);
    return kExitOk;
  }
  Values values;
  if (!ReadValues(*command, words - index, options.words.data() + index, &values) ||
      (command->check != nullptr && !command->check(options, values))) {
    ForgetPassword(&options);
    return kExitUsage;
  }
  if (!command->opensModule) {
    ForgetPassword(&options);
    Session session;
    session.options = &options;
    return command->run(session, values);
  }
  return RunOnModule(*command, values, &options);
}

// Results that did not reach stdout (a full disk, a closed pipe) fail the run.
int CheckOutput(int exitCode) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return exitCode;
  const int error = errno;
  std::fprintf(stderr, "morvex: cannot write the results: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  return kExitOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareTerminal();
  return CheckOutput(RunCommandLine(argc, argv));
}
