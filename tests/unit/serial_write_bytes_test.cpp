// The seam's default run of bytes: one-byte writes until one fails or its time-out ends it.
#include <gtest/gtest.h>

#include <vector>

#include "os/platform.h"

namespace morvex::os {
namespace {

// Ports whose one-byte writes answer from a script: each entry is the call's result and
// the count it reports. Everything else is never called.
class ScriptedWrites final : public SerialPorts {
 public:
  struct Answer {
    bool ok;
    uint32_t count;
  };
  explicit ScriptedWrites(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  std::vector<uint8_t> taken;

  OsHandle Open(int) override { return kInvalidHandle; }
  bool Purge(OsHandle, uint32_t) override { return false; }
  bool ClearError(OsHandle) override { return false; }
  bool GetState(OsHandle, SerialState*) override { return false; }
  bool SetState(OsHandle, const SerialState&) override { return false; }
  bool GetTimeouts(OsHandle, SerialTimeouts*) override { return false; }
  bool SetTimeouts(OsHandle, const SerialTimeouts&) override { return false; }
  bool Read(OsHandle, uint8_t*, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool Write(OsHandle, uint8_t byte, uint32_t* count) override {
    const Answer answer = next_ < answers_.size() ? answers_[next_] : Answer{true, 1};
    ++next_;
    *count = answer.count;
    if (answer.count == 1) taken.push_back(byte);
    return answer.ok;
  }

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

TEST(SerialWriteBytes, StopsAtTheFirstByteNotTakenAndSaysWhy) {
  struct Case {
    const char* what;
    std::vector<ScriptedWrites::Answer> answers;
    bool ok;
    uint32_t count;
  };
  const Case cases[] = {
      {"all taken", {}, true, 5},
      {"time-out at the third", {{true, 1}, {true, 1}, {true, 0}}, true, 2},
      {"failure at the second", {{true, 1}, {false, 0}}, false, 1},
      // A failed call that still reports its byte written counts, and the run goes on.
      {"failed but written", {{false, 1}}, true, 5},
  };
  const uint8_t run[5] = {1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedWrites ports(c.answers);
    uint32_t count = 99;
    EXPECT_EQ(ports.WriteBytes(7, run, sizeof run, &count), c.ok);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ports.taken, std::vector<uint8_t>(run, run + c.count));
  }
}

}  // namespace
}  // namespace morvex::os
