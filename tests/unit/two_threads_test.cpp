// Process-wide state that calls on two handles touch from two threads at once. Natively these
// check the results; built with ThreadSanitizer (the unit-thread tier) a data race fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

constexpr int kRounds = 2000;
constexpr unsigned kAddress = 0xFFFFFFFF;

// Runs `a` and `b` on two threads started together.
template <typename A, typename B>
void RunTogether(A a, B b) {
  std::atomic<int> ready{0};
  auto start = [&ready] {
    ++ready;
    while (ready.load() < 2) {
    }
  };
  std::thread first([&] {
    start();
    a();
  });
  std::thread second([&] {
    start();
    b();
  });
  first.join();
  second.join();
}

// The trace backend of a real process is shared by every thread; this one only counts.
class CountingTrace final : public os::TraceOutput {
 public:
  void Show(const char*, size_t) override { ++shown; }
  std::atomic<int> shown{0};
};

class TwoThreads : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  test::ScopedFakePlatform platform;
};

TEST_F(TwoThreads, EachThreadKeepsItsOwnStatusText) {
  const std::string okText = KelErr2Str(0);
  const std::string noAnswerText = KelErr2Str(-2);
  ASSERT_NE(okText, noAnswerText);
  std::atomic<int> wrong{0};
  auto asker = [&wrong](int code, const std::string& expected) {
    return [&wrong, code, &expected] {
      const char* text = KelErr2Str(code);
      for (int i = 0; i < kRounds; ++i) {
        // The address stays valid, and unchanged, until this thread's next call.
        if (expected != text) ++wrong;
        text = KelErr2Str(code);
      }
    };
  };
  RunTogether(asker(0, okText), asker(-2, noAnswerText));
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TwoThreads, TraceSwitchesChangeWhileAnotherThreadTraces) {
  CountingTrace trace;
  os::Current().trace = &trace;
  RunTogether(
      [] {
        for (int i = 0; i < kRounds; ++i)
          KelEnableTestMsg(i & 1, i & 1);
        KelEnableTestMsg(1, 1);
      },
      [] {
        // No handle: the frame is built and traced, then the send fails.
        for (int i = 0; i < kRounds; ++i)
          EXPECT_EQ(KelGetEcho(nullptr, kAddress), -1);
      });
  EXPECT_EQ(KelGetEcho(nullptr, kAddress), -1);
  EXPECT_GT(trace.shown.load(), 0);
  os::Current().trace = &platform.trace;
}

TEST_F(TwoThreads, RawImagesOnTwoHandlesBothSetTheImageSize) {
  Settings().imageByteSize = 1000;
  auto capture = [] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(KelGetRawImage(nullptr, kAddress), -1);
  };
  RunTogether(capture, capture);
  EXPECT_EQ(Settings().imageByteSize.load(), 0x12000);
}

}  // namespace
}  // namespace morvex
