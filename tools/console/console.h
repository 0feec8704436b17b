// What the console's routes share, and the routes of each concern (api_*.cpp).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "access_guard.h"
#include "job_runner.h"
#include "module_session.h"
#include "status_texts.h"
#include "traffic_log.h"

#include <nlohmann/json.hpp>

namespace morvex::console {

class HttpServer;

// The last image taken, one byte per pixel, row 0 first.
struct CapturedImage {
  std::mutex mutex;
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
  int number = 0;  // 1, 2, ... per image; 0 before the first
};

// The library's trace switches (process-wide) as the page set them.
struct TraceSwitch {
  std::mutex mutex;
  bool on = false;
};

struct Console {
  AccessRules access;
  TraceSwitch trace;
  StatusTexts texts;
  ModuleSession module;
  JobRunner jobs;
  TrafficLog traffic;
  CapturedImage image;
  std::FILE* log = stderr;  // the real standard error
};

// Opens the module as asked: 0 and *link filled, or the status and a failure JSON.
int OpenModule(const Console& console, const ConnectRequest& request, ModuleLink* link,
               nlohmann::json* failure);
// Moves the module's image buffer into console.image: 0 or the upload's status.
int UploadImage(Console& console, const ModuleLink& link);

void AddPageRoutes(HttpServer& server, Console& console);
void AddDeviceRoutes(HttpServer& server, Console& console);
void AddImageRoutes(HttpServer& server, Console& console);
void AddLibraryRoutes(HttpServer& server, Console& console);
void AddFingerRoutes(HttpServer& server, Console& console);
void AddModuleRoutes(HttpServer& server, Console& console);
void AddFirmwareRoutes(HttpServer& server, Console& console);
void AddTrafficRoutes(HttpServer& server, Console& console);

}  // namespace morvex::console
