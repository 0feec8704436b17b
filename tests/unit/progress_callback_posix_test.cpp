// The POSIX progress target: the caller's MorvexProgress gets every position, in order, on the
// calling thread.
#include <gtest/gtest.h>

#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "os/platform.h"
#include "scripted_link.h"

namespace morvex {
namespace {

// The context is the vector whose address the fixture puts into its MorvexProgress.
void Record(void* context, int position) {
  static_cast<std::vector<int>*>(context)->push_back(position);
}

class CallbackProgress : public ::testing::Test {
 protected:
  // The fake platform is a member and so already in place; only its progress target is replaced
  // with the native one.
  void SetUp() override { os::Current().progress = os::NativePlatform().progress; }

  test::ScopedFakePlatform platform;
  std::vector<int> positions;
  MorvexProgress progress = {Record, &positions};
};

TEST_F(CallbackProgress, ADownloadCallsTheCallbackWithItsContext) {
  test::ScriptedLink link(DEVICE_COM, 256);
  link.QueueAck(0);
  link.QueueAck(0);
  // Positions are rounded down: 256 of 1000 bytes is 25.6, giving 25, and the last 232 bytes bring
  // it to 100.
  const std::vector<unsigned char> data(1000, 0x5A);  // 256-byte packets: 25, 51, 76, end
  EXPECT_EQ(KelDownElfData(link.handle(), 0xFFFFFFFF, 0, data.data(), 1000, 0, &progress), 0);
  EXPECT_EQ(positions, (std::vector<int>{25, 51, 76, 100}));
}

// A null function is skipped without failing the call; the second run shows the same object works
// once the function is back.
TEST_F(CallbackProgress, AnObjectWithoutAFunctionIsLeftAlone) {
  progress.setPosition = nullptr;
  EXPECT_EQ(KelTestPro(&progress, 0), 0);
  EXPECT_TRUE(positions.empty());
  progress.setPosition = Record;
  EXPECT_EQ(KelTestPro(&progress, 0), 0);
  EXPECT_EQ(positions.size(), 22u);
}

}  // namespace
}  // namespace morvex
