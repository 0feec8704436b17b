// morvex: drives a module from the command line through the library's public API.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "link_open.h"
#include "network_port_check.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace {

using namespace morvex::cli;

constexpr int kBaudUnit = 9600;

int ReportOpenFailure(const Options& options, int status) {
  const std::string device = SerialDeviceOf(options.port);
  std::string why = IsNetworkPortName(device)
                        ? WhyNetworkPortFails(device, NetworkCheck::kFailedOpen)
                        : WhyNotOpenable(device);
  if (why.empty())
    why = IsNetworkPortName(device) ? "the serial server did not take the line's settings"
                                    : "the line could not be set up";
  ReportError("cannot open COM%d (%s): %s (status %d)\n", options.port, device.c_str(), why.c_str(),
              status);
  KeepStatus(status);
  return kExitNoModule;
}

// The cause in the words of the link: how many modules it has, or why none was taken.
void ReportUsbOpenFailure(const Options& options, int status) {
  KeepStatus(status);
  char what[48];
  DescribeOpen(options, what, sizeof what);
  // An automatic open covers several links, so no single module count could explain the failure.
  if (options.linkType == kAutoLink) {
    ReportError("%s (status %d): none answered on USB, mass storage or COM1 at any speed%s\n", what,
                status, options.hasPassword ? ", or none accepted the password" : "");
    return;
  }
  int modules = 0;
  if (options.linkType == DEVICE_USB) {
    KelGetUSBDevNum(&modules);
  } else {
    KelGetUDiskNum(&modules);
  }
  // Indexes start at 0: with one module counted, index 1 is reported as not found, while index 0
  // is there but would not open.
  if (options.deviceIndex >= modules) {
    ReportError("%s: no module found (%d counted) (status %d)\n", what, modules, status);
  } else {
    ReportError("%s: it is there but could not be opened (status %d)\n", what, status);
  }
}

// A module that still sends for a call abandoned by an earlier run would answer our first
// command with its bytes: wait until the line is quiet, and until the module has had the time
// a quit run noted for its last call.
void WaitUntilLineQuiet(const Options& options) {
  constexpr int kQuietMs = 50;
  constexpr int kLongestMs = 20000;
  const std::string device = SerialDeviceOf(options.port);
  const long long busyMs = TakeOverLine(device);
  if (busyMs > 0) {
    std::fprintf(stderr,
                 "morvex: the module on %s may still be answering a call that an earlier run "
                 "quit; waiting for it, %.1f s at most\n",
                 device.c_str(), static_cast<double>(busyMs) / 1000);
  }
  const int longestMs = static_cast<int>(std::max<long long>(kLongestMs, busyMs + kLongestMs));
  char notice[256];
  std::snprintf(notice, sizeof notice,
                "morvex: %s is still carrying the module's bytes (a call abandoned earlier?); "
                "waiting until it is quiet, at most %d s\n",
                device.c_str(), longestMs / 1000);
  const long long waited = WaitForQuietLine(device, options.baudMultiplier * kBaudUnit, kQuietMs,
                                            longestMs, static_cast<int>(busyMs), notice);
  if (waited > 0) {
    std::fprintf(stderr, "morvex: the line was quiet after %.1f s\n",
                 static_cast<double>(waited) / 1000);
  } else if (waited < 0) {
    std::fprintf(stderr, "morvex: the line is still busy after %d s; going on anyway\n",
                 longestMs / 1000);
  }
}

// Opens the port, verifies the password when one is given, runs the command, closes.
int RunOnModule(const Subcommand& command, const Values& values, Options* options) {
  if (!options->device.empty() && !UseSerialDevice(options->port, options->device)) {
    ForgetPassword(options);
    return kExitUsage;
  }
  if (options->traceSend || options->traceReceive) RelayTraceForTerminal();
  KelEnableTestMsg(options->traceSend, options->traceReceive);
  Session session;
  session.address = options->address;
  session.options = options;
  const std::string device = SerialDeviceOf(options->port);
  const bool networkPort = options->linkType == DEVICE_COM && IsNetworkPortName(device);
  // A raw TCP port runs at whatever speed its server's line has; RFC 2217 sets it.
  const bool speedSet = !networkPort || device.rfind("rfc2217://", 0) == 0;
  SetLinkContext(speedSet ? options->baudMultiplier * kBaudUnit : 0, options->address);
  SetNetworkPort(networkPort ? device : "", &session.handle);
  bool passwordProved = false;
  if (options->linkType == DEVICE_COM) WaitUntilLineQuiet(*options);
  const int status = OpenModule(*options, &session.handle, &passwordProved);
  if (status != 0) {
    ForgetPassword(options);
    if (options->linkType == DEVICE_COM) return ReportOpenFailure(*options, status);
    ReportUsbOpenFailure(*options, status);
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
  // Ctrl-C during the last call: it has ended, the run stops as asked.
  if (exitCode == kExitOk) StopIfInterrupted();
  KelCloseDeviceEx(session.handle);
  SetNetworkPort("", nullptr);
  return exitCode;
}

int RunCommandLine(int argc, char** argv) {
  Options options;
  SetJson(WantsJson(argc, argv));
  if (!ParseOptions(argc, argv, &options)) {
    ForgetPassword(&options);
    KeepError(options.error);
    std::fputs("Run 'morvex --help' for the options.\n", stderr);
    return kExitUsage;
  }
  const int words = static_cast<int>(options.words.size());
  if (options.version) {
    ForgetPassword(&options);
    std::printf(JsonWanted() ? "{\"version\":\"%s\"}\n" : "morvex %s\n", MORVEX_VERSION);
    return kExitOk;
  }
  if (words == 0) {
    ForgetPassword(&options);
    if (options.help) {
      PrintHelp();
      return kExitOk;
    }
    KeepError("no command given");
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
  if (!ReadValues(*command, words - index, options.words.data() + index, &values)) {
    ForgetPassword(&options);
    return kExitUsage;
  }
  // Files and confirmations are settled before the module is opened.
  const int checked = command->check != nullptr ? command->check(options, &values) : kExitOk;
  if (checked != kExitOk) {
    ForgetPassword(&options);
    return checked;
  }
  if (!command->opensModule) {
    ForgetPassword(&options);
    // `morvex --device X devices` lists the port as the other commands would open it.
    if (!options.device.empty() && !UseSerialDevice(options.port, options.device))
      return kExitUsage;
    Session session;
    session.options = &options;
    return command->run(session, values);
  }
  return RunOnModule(*command, values, &options);
}

// Results that did not reach stdout (a full disk, a closed pipe) fail the run.
int CheckOutput(int exitCode) {
  // Both tests are needed: fflush reports a failure in the bytes still buffered, ferror one from
  // an earlier write.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return exitCode;
  // Saved at once, since ReportError may change errno. When it is 0, the message falls back to
  // "write error".
  const int error = errno;
  ReportError("cannot write the results: %s\n", error != 0 ? std::strerror(error) : "write error");
  return kExitOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareTerminal();
  PrepareInterrupts();
  const int exitCode = RunCommandLine(argc, argv);
  // Comes before CheckOutput, so that whatever it writes to stdout is covered by the flush and the
  // error test.
  FinishJson(exitCode);
  return CheckOutput(exitCode);
}
