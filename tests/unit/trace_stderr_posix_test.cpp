// The POSIX trace output: standard error, in UTF-8 when the locale says the terminal is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "os/posix/posix_backends.h"
#include "protocol/trace.h"
#include "scripted_peer.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

// These tests redirect fd 2 to a temporary file, send text through the real POSIX trace backend
// and compare the captured bytes exactly. The first tests hand text straight to the backend under
// chosen locale variables; the fixture at the end reaches it through a whole command cycle on a
// fake serial port. File descriptor 2, the environment and the library settings belong to the
// whole process, so scoped helpers and the fixture destructor restore or reset them after each
// use.
#define LENGTH_GBK "\xB3\xA4\xB6\xC8"
// The same two characters take four bytes in GBK and six in UTF-8, so a missing or needless
// conversion changes the captured bytes.
#define LENGTH_UTF8 "\xE9\x95\xBF\xE5\xBA\xA6"

// Sends fd 2 to a temporary file until Take().
class StderrCapture {
 public:
  // The flush comes before the switch so that text still buffered in stderr goes to the old target
  // and not into the capture.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { Take(); }

  // A null file_ marks the capture as finished, so the destructor can call this again after an
  // explicit call without restoring or closing anything twice.
  std::string Take() {
    if (file_ == nullptr) return taken_;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    // The duplicated descriptor shares its file offset with file_, so after the writes the
    // position is at the end and a read without rewinding would find nothing.
    std::rewind(file_);
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
      taken_.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return taken_;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string taken_;
};

// Sets the three locale variables for one test and puts the old values back after.
class ScopedLocaleVariables {
 public:
  // A null argument removes the variable, while "" sets it to an empty value; the tests need both
  // states.
  ScopedLocaleVariables(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* values[] = {lcAll, lcCtype, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      // The flag keeps "unset" apart from "set but empty" for the destructor, and the string copy
      // is needed because a later setenv may invalidate the pointer from getenv.
      saved_[i] = {old != nullptr, old != nullptr ? old : ""};
      Set(kNames[i], values[i]);
    }
  }
  ~ScopedLocaleVariables() {
    for (int i = 0; i < 3; ++i)
      Set(kNames[i], saved_[i].first ? saved_[i].second.c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::pair<bool, std::string> saved_[3];
};

// Take() must run after Show(), since it ends the redirection and returns what arrived up to then.
std::string ShownOnStderr(const std::string& text) {
  StderrCapture capture;
  os::posix::StderrTrace().Show(text.data(), text.size());
  return capture.Take();
}

TEST(StderrTrace, ConvertsToUtf8OnlyForAUtf8Locale) {
  const std::string gbk = "iSendData," LENGTH_GBK "=12\r\nEF 01 ";
  const std::string utf8 = "iSendData," LENGTH_UTF8 "=12\r\nEF 01 ";
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  // The first variable that is set and not empty decides, in the order LC_ALL, LC_CTYPE, LANG. So
  // "C" in LC_ALL beats two UTF-8 values below it, while two empty strings let LANG decide. Both
  // "utf8" and "utf-8@euro" count as UTF-8.
  const Case cases[] = {
      {"en_US.UTF-8", nullptr, nullptr, true},
      {nullptr, "C.utf8", "zh_CN.GBK", true},
      {"", "", "zh_CN.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf-8@euro", true},
      {"C", "en_US.UTF-8", "en_US.UTF-8", false},
      {nullptr, nullptr, "zh_CN.GBK", false},
      {nullptr, nullptr, "en_US", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
                 << (c.lang ? c.lang : "-"));
    // The variables change on each pass within one process, so the backend has to follow their
    // current values and not a choice kept from the first call.
    ScopedLocaleVariables locale(c.lcAll, c.lcCtype, c.lang);
    // Each packet ends its own line on the terminal.
    EXPECT_EQ(ShownOnStderr(gbk), (c.utf8 ? utf8 : gbk) + "\n");
  }
}

TEST(StderrTrace, ByteThatIsNotGbkBecomesAReplacementCharacter) {
  ScopedLocaleVariables locale("C.UTF-8", nullptr, nullptr);
  // The literal is split because "\xFFb" would be read as one longer hex escape. The b must
  // survive behind the replacement character.
  EXPECT_EQ(ShownOnStderr("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b\n");
  // 0xB3 opens a two-byte GBK character, but the text ends there, so the lone lead byte becomes
  // one replacement character.
  EXPECT_EQ(ShownOnStderr("end\xB3"), "end\xEF\xBF\xBD\n");
}

// One KelGetImage cycle over the serial link (fake port, scripted module), traced through
// the real stderr backend.
class StderrTraceCycle : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the real backend replaces the trace entry
  // after the fake platform object exists.
  StderrTraceCycle() {
    os::Current().trace = &os::posix::StderrTrace();
    platform_.serial.Attach(1, &module_);
  }
  ~StderrTraceCycle() override { ResetSettings(); }

  // The expected exchange is scripted before the command runs, and the capture covers KelGetImage
  // alone, leaving out anything written while opening or closing.
  std::string Cycle() {
    module_.Expect(test::Frame(0xFFFFFFFF, 0x01, {0x01}), test::AckFrame(0xFFFFFFFF, 0x00));
    MorvexHandle handle = nullptr;
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
    StderrCapture capture;
    EXPECT_EQ(KelGetImage(handle, 0xFFFFFFFF), 0);
    std::string written = capture.Take();
    KelCloseDeviceEx(handle);
    return written;
  }

  test::ScopedFakePlatform platform_;
  test::ScriptedPeer module_;
  ScopedLocaleVariables locale_{"en_US.UTF-8", nullptr, nullptr};
};

TEST_F(StderrTraceCycle, SwitchesChooseWhatReachesStderr) {
  const std::string sent = "iSendData," LENGTH_UTF8 "=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 \n";
  const std::string received =
      "iGetData," LENGTH_UTF8 "=12\r\nEF 01 FF FF FF FF 07 00 03 00 00 0A \n";
  struct Case {
    int sendSwitch;
    int receiveSwitch;
    std::string written;
  };
  // Any nonzero switch turns its direction on, as the 5 shows. With both off not even a newline
  // may appear.
  const Case cases[] = {
      {1, 1, sent + received},
      {1, 0, sent},
      {0, 5, received},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sendSwitch << "," << c.receiveSwitch);
    KelEnableTestMsg(c.sendSwitch, c.receiveSwitch);
    EXPECT_EQ(Cycle(), c.written);
  }
}

}  // namespace
}  // namespace morvex
