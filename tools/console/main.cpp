// morvex-console: serves the console page and its JSON API until stopped.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "console.h"
#include "console_options.h"
#include "http_helpers.h"
#include "module_watch.h"
#include "trace_capture.h"

using namespace morvex::console;

namespace {

constexpr size_t kLargestFirmwareBody = 16 * 1024 * 1024;
constexpr size_t kLargestTemplateBody = 4096;

RequestCredentials CredentialsOf(const HttpRequest& request) {
  RequestCredentials credentials;
  credentials.token =
      request.HasParam("token") ? request.Param("token") : request.Header("X-Console-Token");
  credentials.host = request.Header("Host");
  credentials.hasOrigin = request.HasHeader("Origin");
  credentials.origin = request.Header("Origin");
  return credentials;
}

// The largest body each request may send; every other one is JSON or nothing.
size_t BodyLimitOf(const HttpRequest& request) {
  if (request.method != "POST") return 0;
  if (request.path == "/api/firmware") return kLargestFirmwareBody;
  if (request.path.compare(0, 15, "/api/templates/") == 0) return kLargestTemplateBody;
  return kLargestJsonBody;
}

void Guard(HttpServer& server, Console& console) {
  // Before the body is read: a refused request costs no more than its headers.
  server.SetScreen([&console](const HttpRequest& request, HttpResponse& response) {
    const std::string refusal = RefusalOf(console.access, CredentialsOf(request));
    if (refusal.empty()) return true;
    std::fprintf(console.log, "morvex-console: refused %s %s from %s: %s\n", request.method.c_str(),
                 request.path.c_str(), request.remoteAddress.c_str(), refusal.c_str());
    // The page tells a restarted console (a new token) from other refusals.
    const bool token = refusal.find("token") != std::string::npos;
    SendJson(response, {{"error", "refused: " + refusal}, {"refused", token ? "token" : "origin"}},
             kHttpForbidden);
    return false;
  });
  server.SetBodyLimit(BodyLimitOf);
  server.SetFailureHandler([](const std::string& what, HttpResponse& response) {
    SendError(response, kHttpBadRequest, "the request could not be handled: " + what);
  });
  // Nothing of the page may be framed, sniffed into something else or kept in a cache.
  server.SetDefaultHeaders({{"Cache-Control", "no-store"},
                            {"X-Frame-Options", "DENY"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Content-Security-Policy",
                             "default-src 'self'; img-src 'self' blob: data:; "
                             "frame-ancestors 'none'"}});
}

// Stops the server on SIGINT, SIGTERM or SIGHUP, which every other thread blocks.
std::thread StopOnSignal(HttpServer& server, const sigset_t& signals) {
  return std::thread([&server, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.Stop();
  });
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleOptions options;
  const std::string problem = ParseConsoleOptions(argc, argv, &options);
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

  Console console;
  console.access.token = NewToken();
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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TraceCapture capture(&console.traffic);
  if (capture.Start()) {
    console.log = capture.RealStderr();
    console.trace.on = true;
    KelEnableTestMsg(1, 1);
  } else {
    std::fprintf(stderr, "morvex-console: cannot capture the trace; the traffic stays empty\n");
  }

  HttpServer server;
  Guard(server, console);
  AddPageRoutes(server, console);
  AddDeviceRoutes(server, console);
  AddImageRoutes(server, console);
  AddLibraryRoutes(server, console);
  AddFingerRoutes(server, console);
  AddModuleRoutes(server, console);
  AddFirmwareRoutes(server, console);
  AddTrafficRoutes(server, console);

  int port = 0;
  const std::string failure = server.Listen(options.listen, options.port, &port);
  if (!failure.empty()) {
    std::fprintf(console.log, "morvex-console: cannot listen on %s port %d: %s\n",
                 options.listen.c_str(), options.port, failure.c_str());
    return 1;
  }
  const std::string warning = ListenWarning(options.listen);
  if (!warning.empty()) std::fprintf(console.log, "morvex-console: warning: %s\n", warning.c_str());
  console.access.hosts = HostsFor(options.listen, port);
  std::printf("morvex-console: open http://%s/?token=%s\n", console.access.hosts[0].c_str(),
              console.access.token.c_str());
  std::fflush(stdout);

  std::thread stopper = StopOnSignal(server, signals);
  ModuleWatch watch(&console);
  server.Run();
  stopper.join();

  // The module is closed with the session, after the last job has ended.
  watch.Stop();
  console.jobs.Stop();
  KelEnableTestMsg(0, 0);
  capture.Stop();
  std::fprintf(stderr, "morvex-console: stopped\n");
  return 0;
}
