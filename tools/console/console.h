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

namespace httplib {
class Server;
}

namespace morvex::console {

// The last image taken, one byte per pixel, row 0 first.
struct CapturedImage {
  std::mutex mutex;
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
  int number = 0;  // 1, 2, ... per image; 0 before the first
};

struct Console {
  AccessRules access;
  StatusTexts texts;
  ModuleSession module;
  JobRunner jobs;
  TrafficLog traffic;
  CapturedImage image;
  std::FILE* log = stderr;  // the real standard error
};

void AddPageRoutes(httplib::Server& server, Console& console);
void AddDeviceRoutes(httplib::Server& server, Console& console);
void AddImageRoutes(httplib::Server& server, Console& console);
void AddLibraryRoutes(httplib::Server& server, Console& console);
void AddFingerRoutes(httplib::Server& server, Console& console);
void AddModuleRoutes(httplib::Server& server, Console& console);
void AddFirmwareRoutes(httplib::Server& server, Console& console);
void AddTrafficRoutes(httplib::Server& server, Console& console);

}  // namespace morvex::console
