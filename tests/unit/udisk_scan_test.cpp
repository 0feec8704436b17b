// Finding, counting and opening mass-storage modules on the fake platform: which drives and
// interfaces are opened and probed, the two phases with their own counters, and that every
// candidate not kept is closed.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "link/udisk_link.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr uint8_t kProbe = 0x87;

// No handle is opened up front. Each test first lays out its drives and interfaces, then counts or
// opens, and checks what the scan touched and whether all it opened was closed again.
class UDiskScan : public ::testing::Test {
 protected:
  // Opens the module at index and tells which unit it was, or -1 if the open failed. The unit is
  // looked up before the close, because the record behind the handle is gone afterwards.
  int OpenedUnit(int index) {
    MorvexHandle handle = nullptr;
    if (KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, index) != 0) return -1;
    const int unit = disks.UnitOf(RecordOf(handle)->device);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    return unit;
  }
  int Count() {
    // No real count is negative, so a call that leaves its output unwritten shows up as -7.
    int count = -7;
    EXPECT_EQ(KelGetUDiskNum(&count), 0);
    return count;
  }

  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule moduleA{1};
  sim::VirtualModule moduleB{2};
};

// Counting identifies a module by one two-byte read with opcode 0x87, and closes the drive again
// afterwards.
TEST_F(UDiskScan, ProbeAsksForTheTwoIdentificationBytes) {
  const int unit = disks.AddModule(&moduleA);
  disks.SetLetter('E', os::kDriveRemovable, unit);
  EXPECT_EQ(Count(), 1);
  ASSERT_EQ(disks.requests.size(), 1u);
  const auto& probe = disks.requests[0];
  EXPECT_EQ(probe.opcode, kProbe);
  EXPECT_EQ(probe.direction, os::ScsiDirection::kIn);
  EXPECT_EQ(probe.length, 2u);
  EXPECT_EQ(probe.timeoutValue, 2000u);
  EXPECT_EQ(disks.openHandles(), 0u);
}

TEST_F(UDiskScan, OnlyRemovableAndCdRomLettersAreOpened) {
  struct Case {
    uint32_t type;
    bool opened;
  };
  const Case cases[] = {{os::kDriveUnknown, false},  {os::kDriveNoRootDir, false},
                        {os::kDriveRemovable, true}, {os::kDriveFixed, false},
                        {os::kDriveRemote, false},   {os::kDriveCdRom, true},
                        {os::kDriveRamDisk, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh platform for each case, so lettersOpened holds this case's drive alone.
    test::ScopedFakePlatform local;
    test::FakeUDisks localDisks{&local};
    sim::VirtualModule module{3};
    localDisks.SetLetter('F', c.type, localDisks.AddModule(&module));
    int count = -7;
    KelGetUDiskNum(&count);
    EXPECT_EQ(count, c.opened ? 1 : 0);
    // Both arms spell out the vector type because a conditional expression cannot choose between
    // bare braced lists.
    EXPECT_EQ(localDisks.lettersOpened, c.opened ? std::vector<char>{'F'} : std::vector<char>{});
  }
}

TEST_F(UDiskScan, LettersRunFromCToZ) {
  Count();
  // All 24 letters from C to Z are asked for their type even though no drive is set up; A and B
  // are left out.
  ASSERT_EQ(disks.typesAsked.size(), 24u);
  EXPECT_EQ(disks.typesAsked.front(), 'C');
  EXPECT_EQ(disks.typesAsked.back(), 'Z');
}

TEST_F(UDiskScan, ADiskWithAnotherProbeAnswerIsNoModuleAndIsClosed) {
  // The second byte alone is enough to refuse a disk: 0x34 here, where the scripted answer in the
  // next test has 0x33.
  disks.SetLetter('D', os::kDriveRemovable, disks.AddOtherDisk(0x55, 0x34));
  disks.AddDiskInterface(disks.AddOtherDisk(0x00, 0x00));
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(OpenedUnit(0), -1);
  // The count probes both disks, and the failed open probes both again, which makes four.
  EXPECT_EQ(disks.RequestsOf(kProbe).size(), 4u);
  EXPECT_EQ(disks.openHandles(), 0u);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
}

TEST_F(UDiskScan, AFailedProbeRequestIsNoModule) {
  const int unit = disks.AddModule(&moduleA);
  disks.SetLetter('E', os::kDriveRemovable, unit);
  // The data and a count of 2 do arrive, but the request is reported as failed, and that decides.
  disks.Script(unit, {false, 2, {0x55, 0x33}});
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(disks.openHandles(), 0u);
}

// One disk reachable both ways is counted once in each phase, so the count can be higher than the
// number of indexes that open.
TEST_F(UDiskScan, AModuleWithLetterAndInterfaceCountsTwiceAndOpensByLetter) {
  const int unit = disks.AddModule(&moduleA);
  disks.SetLetter('G', os::kDriveRemovable, unit);
  disks.AddDiskInterface(unit);
  EXPECT_EQ(Count(), 2);

  // The count has already gone through the interfaces. Clearing its paths leaves only what the
  // open does.
  platform.interfaces.openedPaths.clear();
  EXPECT_EQ(OpenedUnit(0), unit);
  // Found by letter: the interface phase never ran.
  EXPECT_TRUE(platform.interfaces.openedPaths.empty());
  // Index 1 is past the one letter find, and the interface phase counts from 0 again.
  EXPECT_EQ(OpenedUnit(1), -1);
  EXPECT_EQ(disks.openHandles(), 0u);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
}

TEST_F(UDiskScan, InterfaceOnlyModulesOpenInEnumerationOrder) {
  const int first = disks.AddModule(&moduleA);
  // An ordinary disk comes first in the list, yet index 0 still means the first module: the index
  // counts modules found, not interfaces passed.
  disks.AddDiskInterface(disks.AddOtherDisk());
  const int second = disks.AddModule(&moduleB);
  disks.AddDiskInterface(first);
  disks.AddDiskInterface(second);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(OpenedUnit(0), first);
  EXPECT_EQ(OpenedUnit(1), second);
  EXPECT_EQ(OpenedUnit(2), -1);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
  EXPECT_EQ(disks.openHandles(), 0u);
}

// The interface is added first, so the letter module wins by the order of the phases and not by
// the order of set-up.
TEST_F(UDiskScan, LetterFindsComeBeforeInterfaceFinds) {
  const int byInterface = disks.AddModule(&moduleB);
  disks.AddDiskInterface(byInterface);
  const int byLetter = disks.AddModule(&moduleA);
  disks.SetLetter('Y', os::kDriveCdRom, byLetter);
  EXPECT_EQ(OpenedUnit(0), byLetter);
  // Each phase counts from 0, and neither has a second module.
  EXPECT_EQ(OpenedUnit(1), -1);
}

TEST_F(UDiskScan, NegativeIndexProbesNothing) {
  disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&moduleA));
  // A recognisable start value shows that the refused open leaves the caller's handle as it was.
  MorvexHandle handle = MORVEX_NO_HANDLE;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, -1), -1);
  EXPECT_EQ(handle, MORVEX_NO_HANDLE);
  EXPECT_TRUE(disks.requests.empty());
  EXPECT_TRUE(disks.typesAsked.empty());
}

TEST_F(UDiskScan, OpenedRecordHoldsTheDiskAndNoPipes) {
  disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&moduleA));
  MorvexHandle handle = nullptr;
  // The fifth argument is 3 here, which gives the packet size of 256 checked below.
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 3, 0), 0);
  const DeviceHandle* record = RecordOf(handle);
  EXPECT_EQ(record->linkType, DEVICE_UDISK);
  EXPECT_EQ(record->packetSize, 256);
  EXPECT_EQ(record->writePipe, os::kInvalidHandle);
  EXPECT_EQ(record->readPipe, os::kInvalidHandle);
  // Copied out before the close, since the record must not be read once its handle is closed.
  const os::OsHandle device = record->device;
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  EXPECT_EQ(platform.handles.closed.back(), device);
  EXPECT_EQ(disks.openHandles(), 0u);
}

// A member that fails is stepped over, so the module behind it still counts. A member whose path
// cannot be read ends the phase, so the second module, added behind it, is not reached and the
// count stays at 1.
TEST_F(UDiskScan, InterfaceFailuresSkipTheIndexAndAnUnreadablePathEndsThePhase) {
  const int unit = disks.AddModule(&moduleA);
  platform.interfaces.Add(os::kDiskInterfaceClass, {"broken", os::MemberResult::kFailed});
  disks.AddDiskInterface(unit);
  EXPECT_EQ(Count(), 1);

  platform.interfaces.Add(os::kDiskInterfaceClass, {"unreadable", os::MemberResult::kFound, false});
  disks.AddDiskInterface(disks.AddModule(&moduleB));
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
}

TEST_F(UDiskScan, AnEnumerationWithoutEndStopsAtTheBound) {
  // 1200 has to stay above kMaxDiskInterfaces, or the list would run out before the bound is
  // reached.
  for (int i = 0; i < 1200; ++i) {
    platform.interfaces.Add(os::kDiskInterfaceClass, {"failing", os::MemberResult::kFailed});
  }
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(platform.interfaces.membersAsked.size(), kMaxDiskInterfaces);
  // Members are asked from index 0, so the last one asked is one below the bound.
  EXPECT_EQ(platform.interfaces.membersAsked.back(), kMaxDiskInterfaces - 1);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
}

TEST_F(UDiskScan, NoInterfaceListLeavesTheLetterPhase) {
  disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&moduleA));
  disks.AddDiskInterface(disks.AddModule(&moduleB));
  // A list that cannot be opened is no error: the count still returns 0 as its status and gives
  // the module found by letter.
  platform.interfaces.failOpenList = true;
  EXPECT_EQ(Count(), 1);
}

TEST_F(UDiskScan, ADriveThatDoesNotOpenIsSkipped) {
  // Unit -1 stands for a drive that has a type but cannot be opened. Its letter is still recorded
  // as tried, and the scan goes on to F.
  disks.SetLetter('E', os::kDriveRemovable, -1);
  disks.SetLetter('F', os::kDriveRemovable, disks.AddModule(&moduleA));
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(disks.lettersOpened, (std::vector<char>{'E', 'F'}));
}

}  // namespace
}  // namespace morvex
