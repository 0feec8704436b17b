#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

constexpr uint16_t kChinesePrc = 0x0804;
constexpr uint16_t kChineseTaiwan = 0x0404;
constexpr uint16_t kEnglishUs = 0x0409;

// The locale variables in the order the C library consults them; the first non-empty wins.
class EnvironmentLocale final : public Language {
 public:
  uint16_t SystemDefaultLangId() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      if (std::strncmp(value, "zh_CN", 5) == 0) return kChinesePrc;
      if (std::strncmp(value, "zh_TW", 5) == 0) return kChineseTaiwan;
      return kEnglishUs;
    }
    return kEnglishUs;
  }
};

}  // namespace

Language& EnvironmentLanguage() {
  static EnvironmentLocale language;
  return language;
}

}  // namespace morvex::os::posix
