/*
 * Reports the system's default language identifier as Windows gives it, through one stateless
 * object shared by all callers.
 */
#include <windows.h>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class System final : public Language {
 public:
  uint16_t SystemDefaultLangId() override { return GetSystemDefaultLangID(); }
};

}  // namespace

Language& SystemLanguage() {
  static System language;
  return language;
}

}  // namespace morvex::os::win32
