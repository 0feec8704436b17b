// The language KelErr2Str asks for on POSIX: LC_ALL, LC_MESSAGES, LANG, first non-empty wins;
// zh_CN gives 0x0804, zh_TW 0x0404, anything else 0x0409. Only 0x0804 reads Chinese.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "MorvexAPIEx.h"
#include "os/posix/posix_backends.h"

namespace morvex {
namespace {

constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

class LocaleVariables : public ::testing::Test {
 protected:
  LocaleVariables() : previous_(os::Current()) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      saved_[i] = {old != nullptr, old != nullptr ? old : ""};
    }
    os::Current().language = &os::posix::EnvironmentLanguage();
  }
  ~LocaleVariables() override {
    for (int i = 0; i < 3; ++i)
      Set(kNames[i], saved_[i].first ? saved_[i].second.c_str() : nullptr);
    os::Current() = previous_;
  }

  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }

  os::Platform previous_;
  std::pair<bool, std::string> saved_[3];
};

TEST_F(LocaleVariables, FirstNonEmptyVariableDecides) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint16_t language;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", nullptr, nullptr, 0x0804},
      {nullptr, "zh_CN.GBK", "en_US.UTF-8", 0x0804},
      {"", "", "zh_CN", 0x0804},
      {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", 0x0409},
      {nullptr, nullptr, "zh_TW.UTF-8", 0x0404},
      {nullptr, nullptr, "zh_HK.UTF-8", 0x0409},
      {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
                 << (c.lang ? c.lang : "-"));
    Set("LC_ALL", c.lcAll);
    Set("LC_MESSAGES", c.lcMessages);
    Set("LANG", c.lang);
    EXPECT_EQ(os::Current().language->SystemDefaultLangId(), c.language);
  }
}

TEST_F(LocaleVariables, ChineseLocaleGivesGbkText) {
  Set("LC_ALL", "zh_CN.UTF-8");
  EXPECT_STREQ(KelErr2Str(0), "\xD6\xB4\xD0\xD0\xB3\xC9\xB9\xA6");  // 执行成功
  Set("LC_ALL", "zh_TW.UTF-8");
  EXPECT_STREQ(KelErr2Str(0), "Execute success");
}

}  // namespace
}  // namespace morvex
