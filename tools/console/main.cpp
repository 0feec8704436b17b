// morvex-console: serves the console page and its JSON API until stopped.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "console.h"
#include "console_options.h"
#include "http_helpers.h"
#include "trace_capture.h"

using namespace morvex::console;

namespace {

constexpr size_t kLargestRequest = 17 * 1024 * 1024;  // a firmware image and some room

// A token in the query wins over the header. The query form lets a browser open the printed
// address, where no header can be added. Missing fields come back as empty strings, so hasOrigin
// is what tells an absent Origin from an empty one.
RequestCredentials CredentialsOf(const httplib::Request& request) {
  RequestCredentials credentials;
  credentials.token = request.has_param("token") ? request.get_param_value("token")
                                                 : request.get_header_value("X-Console-Token");
  credentials.host = request.get_header_value("Host");
  credentials.hasOrigin = request.has_header("Origin");
  credentials.origin = request.get_header_value("Origin");
  return credentials;
}

// Must see the console by reference: the accepted hosts are filled in after the port is bound,
// later than this call.
void Guard(httplib::Server& server, Console& console) {
  server.set_pre_routing_handler([&console](const httplib::Request& request,
                                            httplib::Response& response) {
    const std::string refusal = RefusalOf(console.access, CredentialsOf(request));
    // Unhandled lets the server go on to the route; Handled below ends the request with the 403.
    if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::fprintf(console.log, "morvex-console: refused %s %s from %s: %s\n", request.method.c_str(),
                 request.path.c_str(), request.remote_addr.c_str(), refusal.c_str());
    SendError(response, kHttpForbidden, "refused: " + refusal);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string what = "unknown failure";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& caught) {
          what = caught.what();
        } catch (...) {
        }
        SendError(response, kHttpBadRequest, "the request could not be handled: " + what);
      });
  // Nothing of the page may be framed or sniffed into something else by another site.
  server.set_default_headers({{"X-Frame-Options", "DENY"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob: data:; "
                               "frame-ancestors 'none'"}});
}

// Stops the server on SIGINT, SIGTERM or SIGHUP, which every other thread blocks.
std::thread StopOnSignal(httplib::Server& server, const sigset_t& signals) {
  // The set is copied into the thread, while the server is used by reference. sigwait needs the
  // signals blocked, which main does before it starts any thread. Calling stop() from an ordinary
  // thread also avoids the limits on what a signal handler may call.
  return std::thread([&server, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  });
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleOptions options;
  const std::string problem = ParseConsoleOptions(argc, argv, &options);
  // Tested before help and version, so a bad argument next to --help still ends with status 2.
  if (!problem.empty()) {
    std::fprintf(stderr, "morvex-console: %s\n%s", problem.c_str(), kConsoleUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kConsoleUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("morvex-console %s\n", MORVEX_VERSION);
    return 0;
  }

  // Declared before the capture and the server, which point into it, and so destroyed after both.
  Console console;
  console.access.token = NewToken();
  // An empty token means that none could be made, and the console does not start without one.
  if (console.access.token.empty()) {
    std::fprintf(stderr, "morvex-console: no random source for the token\n");
    return 1;
  }
  // Before any thread: the texts are read by switching the locale variables.
  console.texts = ReadStatusTexts();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Threads inherit the mask of the thread that creates them, so this has to come before the first
  // one is started. A thread with the signals unblocked could take a Ctrl-C itself, and the
  // default action would end the process without the shutdown steps below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the browser has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  TraceCapture capture(&console.traffic);
  if (capture.Start()) {
    // Later messages go through console.log, so they reach the real standard error while the
    // capture runs. Without a capture it keeps its default, stderr.
    console.log = capture.RealStderr();
    KelEnableTestMsg(1, 1);
  } else {
    std::fprintf(stderr, "morvex-console: cannot capture the trace; the traffic stays empty\n");
  }

  httplib::Server server;
  server.set_payload_max_length(kLargestRequest);
  Guard(server, console);
  AddPageRoutes(server, console);
  AddDeviceRoutes(server, console);
  AddImageRoutes(server, console);
  AddLibraryRoutes(server, console);
  AddFingerRoutes(server, console);
  AddModuleRoutes(server, console);
  AddFirmwareRoutes(server, console);
  AddTrafficRoutes(server, console);

  int port = options.port;
  // For port 0 the system picks a free port and the result replaces 0; a failure gives a negative
  // number. That is why the message below prints options.port, the port asked for.
  const bool bound = port == 0 ? (port = server.bind_to_any_port(options.listen)) > 0
                               : server.bind_to_port(options.listen, port);
  if (!bound) {
    std::fprintf(console.log, "morvex-console: cannot listen on %s port %d\n",
                 options.listen.c_str(), options.port);
    return 1;
  }
  // Needs the port actually bound, and must be set before listening starts, since each request is
  // checked against it.
  console.access.hosts = HostsFor(options.listen, port);
  std::printf("morvex-console: open http://%s/?token=%s\n", console.access.hosts[0].c_str(),
              console.access.token.c_str());
  // Standard output is buffered when it goes to a pipe or a file, and the address would otherwise
  // stay unseen while the server runs.
  std::fflush(stdout);

  std::thread stopper = StopOnSignal(server, signals);
  // Blocks until the server stops.
  server.listen_after_bind();
  // Detached rather than joined: if listening ended without a signal, the thread still sits in
  // sigwait and a join would never return.
  stopper.detach();

  // The module is closed with the session, after the last job has ended.
  console.jobs.Stop();
  // The switches go off before the capture ends, and from here on messages use stderr again.
  KelEnableTestMsg(0, 0);
  capture.Stop();
  std::fprintf(stderr, "morvex-console: stopped\n");
  return 0;
}
