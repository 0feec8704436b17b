// Daru_OpenDevice's fixed arguments, and Daru_Cancel's flag.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

TEST(DaruOpen, AsksTheMassStorageLinkForItsFirstModuleWith128BytePackets) {
  test::ScopedFakePlatform platform;
  test::ScriptedLink link(DEVICE_UDISK);
  MorvexHandle handle = MORVEX_NO_HANDLE;
  EXPECT_EQ(Daru_OpenDevice(&handle), -1);
  EXPECT_EQ(handle, MORVEX_NO_HANDLE) << "a failed open leaves the caller's variable";
  ASSERT_EQ(link.opens.size(), 1u);
  EXPECT_EQ(link.opens[0].packetSize, 128);
  EXPECT_EQ(link.opens[0].deviceIndex, 0);
}

TEST(DaruOpen, WithoutAModuleFails) {
  test::ScopedFakePlatform platform;
  MorvexHandle handle = MORVEX_NO_HANDLE;
  EXPECT_EQ(Daru_OpenDevice(&handle), -1);
  EXPECT_EQ(handle, MORVEX_NO_HANDLE);
}

TEST(DaruCancel, SetsTheFlagWhateverItsArgument) {
  ResetSettings();
  EXPECT_EQ(Daru_Cancel(12345), 0);
  EXPECT_EQ(Settings().cancel, 1);
  ResetSettings();
}

}  // namespace
}  // namespace morvex
