// morvexd: serves net.reactivated.Fprint on the system bus for the modules named in its
// configuration, so the desktop's fingerprint clients and PAM module use them unmodified.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "authorization.h"
#include "device_object.h"
#include "manager_object.h"
#include "offline_commands.h"
#include "records.h"
#include "service_config.h"

namespace {

constexpr const char* kBusName = "net.reactivated.Fprint";
constexpr const char* kObjectManagerPath = "/net/reactivated/Fprint";
constexpr int kBadCommandLine = 2;
// Given to each device in turn, so the waits for several silent modules add up.
constexpr int kShutdownLimitMs = 1000;

const char kUsage[] =
    "Usage: morvexd [--config FILE]\n"
    "       morvexd [--config FILE] [--module N] --set-password\n"
    "       morvexd [--config FILE] --list | --forget USER\n"
    "\n"
    "Serves the fingerprint D-Bus interface (net.reactivated.Fprint) on the system bus for\n"
    "the modules of its configuration, until SIGTERM or SIGINT. Runs as root.\n"
    "\n"
    "Options:\n"
    "  --config FILE    the configuration (default /etc/morvexd.conf; root's, mode 0600)\n"
    "  --set-password   give module N a new password, read from the first line of stdin as\n"
    "                   hex (0: none), after verifying the configured one; then put it into\n"
    "                   the configuration as password = ...\n"
    "  --module N       the module (section) for --set-password, from 0 (default 0)\n"
    "  --list           each module's prints: user, finger and slot, the deletes still to be\n"
    "                   made, and the templates no record names (those with the service\n"
    "                   stopped: it holds the modules)\n"
    "  --forget USER    drop USER's prints (whether or not the account still exists) from the\n"
    "                   records and delete their templates from the modules; with the\n"
    "                   service stopped\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n";

struct Options {
  std::string configPath = morvexd::kDefaultConfigPath;
  bool setPassword = false;
  bool list = false;
  std::string forget;
  int module = 0;
};

// 0 run, 1 done (help, version), 2 bad command line.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (option == "-V" || option == "--version") {
      std::printf("morvexd %s\n", MORVEX_VERSION);
      return 1;
    }
    if (option == "--set-password") {
      options->setPassword = true;
    } else if (option == "--list") {
      options->list = true;
    } else if ((option == "--config" || option == "--module" || option == "--forget") &&
               i + 1 < argc) {
      const std::string value = argv[++i];
      if (option == "--config") {
        options->configPath = value;
      } else if (option == "--forget") {
        if (!morvexd::IsStorableUserName(value)) return kBadCommandLine;
        options->forget = value;
      } else {
        char* end = nullptr;
        options->module = static_cast<int>(std::strtol(value.c_str(), &end, 10));
        if (*end != '\0' || options->module < 0) return kBadCommandLine;
      }
    } else {
      return kBadCommandLine;
    }
  }
  return 0;
}

// The library opens serial ports by COM number; a module configured by device path gets a
// number of its own whose device the library is told through the environment.
bool AssignSerialPorts(morvexd::ServiceConfig* config) {
  std::set<int> taken;
  // Explicitly configured numbers are collected first, so that an assigned one cannot collide with
  // a module that comes later in the configuration.
  for (const auto& module : config->modules)
    if (module.linkType == DEVICE_COM && module.serialPath.empty()) taken.insert(module.port);
  // Numbers are handed out from 16 downwards. If COM 16 is configured explicitly, two modules with
  // device paths get 15 and 14; reaching 0 means that none is left.
  int next = 16;
  for (auto& module : config->modules) {
    if (module.linkType != DEVICE_COM || module.serialPath.empty()) continue;
    while (next > 0 && taken.count(next) != 0)
      --next;
    if (next == 0) return false;
    module.port = next;
    taken.insert(next);
    // Must be set before the link is opened, which is why main assigns ports ahead of both the
    // password change and the service. The last argument replaces a value inherited from the
    // environment.
    setenv(("MORVEX_COM" + std::to_string(next)).c_str(), module.serialPath.c_str(), 1);
  }
  return true;
}

// Talks to the module directly, without bus or worker thread. Returns 2 for a wrong module number
// or unusable input and 1 when the module cannot be reached or refuses.
int SetPassword(const morvexd::ServiceConfig& config, int moduleNumber) {
  if (moduleNumber >= static_cast<int>(config.modules.size())) {
    std::fprintf(stderr, "morvexd: there is no module %d in the configuration\n", moduleNumber);
    return kBadCommandLine;
  }
  std::string line;
  // Only a target for the parser: its password is used, while the link settings come from the
  // configured module.
  morvexd::ModuleConfig fresh;
  if (!std::getline(std::cin, line) || !morvexd::ParsePassword(line, &fresh)) {
    std::fprintf(stderr, "morvexd: the first line of stdin must be the new password in hex\n");
    return kBadCommandLine;
  }
  morvexd::ModuleSession session;
  session.config = config.modules[static_cast<size_t>(moduleNumber)];
  std::string error;
  // Connecting also checks the configured password, if there is one, so a wrong one ends here
  // before anything is changed.
  if (!morvexd::ConnectModule(&session, &error)) {
    std::fprintf(stderr, "morvexd: %s\n", error.c_str());
    return 1;
  }
  const int status = morvexd::ChangeModulePassword(&session, fresh.password);
  morvexd::DisconnectModule(&session);
  if (status != 0) {
    std::fprintf(stderr, "morvexd: the module did not take the new password: %d (%s)\n", status,
                 KelErr2Str(status));
    return 1;
  }
  std::printf(
      "The module has its new password; put it into the configuration as password = "
      "... before the service starts again.\n");
  return 0;
}

struct Service {
  morvexd::ServiceConfig config;
  std::vector<std::unique_ptr<morvexd::DeviceObject>> devices;
  std::unique_ptr<morvexd::ManagerObject> manager;
  GDBusObjectManagerServer* objects = nullptr;
  GMainLoop* loop = nullptr;
  int status = 0;
};

void OnBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* service = static_cast<Service*>(data);
  std::vector<std::string> paths;
  std::string error;
  service->objects = g_dbus_object_manager_server_new(kObjectManagerPath);
  for (size_t i = 0; i < service->config.modules.size(); ++i) {
    const std::string records = morvexd::RecordsPath(service->config.stateDir, static_cast<int>(i));
    auto device = std::make_unique<morvexd::DeviceObject>(static_cast<int>(i),
                                                          service->config.modules[i], records);
    if (!device->Start(service->objects, &error)) {
      g_critical("%s", error.c_str());
      service->status = 1;
      g_main_loop_quit(service->loop);
      return;
    }
    paths.push_back(device->Path());
    service->devices.push_back(std::move(device));
  }
  service->manager = std::make_unique<morvexd::ManagerObject>(paths);
  service->manager->Export(service->objects);
  g_dbus_object_manager_server_set_connection(service->objects, connection);
}

// A null connection means that the bus was not reached. Either way the process ends with status 1,
// since it cannot serve clients without the name.
void OnNameLost(GDBusConnection* connection, const gchar* name, gpointer data) {
  auto* service = static_cast<Service*>(data);
  g_critical(connection == nullptr ? "cannot reach the system bus"
                                   : "cannot own %s (is another fingerprint service running?)",
             name);
  service->status = 1;
  g_main_loop_quit(service->loop);
}

// Runs from the main loop rather than in signal context. Keeping the source leaves the handler
// installed, so a second signal during shutdown does not kill the process.
gboolean OnStopSignal(gpointer data) {
  g_main_loop_quit(static_cast<Service*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Log lines carry the program's name, not "(process:PID)".
  g_set_prgname("morvexd");
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed == 1) return 0;
  if (parsed != 0) {
    std::fputs(kUsage, stderr);
    return kBadCommandLine;
  }
  Service service;
  std::string error;
  if (!morvexd::LoadServiceConfig(options.configPath, &service.config, &error)) {
    std::fprintf(stderr, "morvexd: %s\n", error.c_str());
    return 1;
  }
  if (!AssignSerialPorts(&service.config)) {
    std::fprintf(stderr, "morvexd: more serial modules than COM numbers\n");
    return 1;
  }
  if (options.setPassword) return SetPassword(service.config, options.module);
  if (!morvexd::PrepareStateDir(service.config.stateDir, &error)) {
    std::fprintf(stderr, "morvexd: %s\n", error.c_str());
    return 1;
  }
  if (options.list) return morvexd::ListModules(service.config);
  if (!options.forget.empty()) return morvexd::ForgetUser(service.config, options.forget);
  bool busy = false;
  if (!morvexd::LockStateDir(service.config.stateDir, &busy, &error) ||
      !morvexd::StartAuthorization(&error)) {
    std::fprintf(stderr, "morvexd: %s\n", error.c_str());
    return 1;
  }
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, OnStopSignal, &service);
  g_unix_signal_add(SIGINT, OnStopSignal, &service);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     OnBusAcquired, nullptr, OnNameLost, &service, nullptr);
  g_main_loop_run(service.loop);
  // Records are written as they change, so nothing is lost by not waiting for a module that
  // has stopped answering: its call may last as long as the library's time limit.
  bool stuck = false;
  for (auto& device : service.devices)
    stuck = !device->Shutdown(kShutdownLimitMs) || stuck;
  if (stuck) {
    g_warning("a module does not answer; exiting without waiting for it");
    std::fflush(nullptr);
    _exit(service.status);
  }
  g_bus_unown_name(owner);
  service.manager.reset();
  service.devices.clear();
  if (service.objects != nullptr) g_object_unref(service.objects);
  g_main_loop_unref(service.loop);
  return service.status;
}
