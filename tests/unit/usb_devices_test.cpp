// Counting, opening and closing modules behind the USB driver, on the fake platform's
// interface lists and the virtual driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "link/device_handle.h"
#include "link/usb_link.h"
#include "virtual_module.h"

namespace morvex {
namespace {

using Member = struct test::FakeDeviceInterfaces::Member;
// A recognisable non-null value that is compared but not used as a handle. Finding it again after
// a failed open proves that the caller's variable was not written.
const MorvexHandle kUntouched = reinterpret_cast<MorvexHandle>(0x5A5A);

// No module is attached at the start, so a test that attaches none sees an absent driver. The
// order of the Attach calls decides the index under which KelOpenDeviceEx finds a module: first is
// 0 and second is 1 where both are attached in that order.
class UsbDevices : public ::testing::Test {
 protected:
  void AddMembers(const std::vector<os::MemberResult>& results) {
    // The number in the path keeps the entries distinct, and each entry takes the result at its
    // own position.
    for (size_t i = 0; i < results.size(); ++i)
      platform.interfaces.Add(os::kUsbDriverInterfaceClass,
                              Member{"\\\\?\\listed#" + std::to_string(i), results[i]});
  }

  test::ScopedFakePlatform platform;
  // Takes the platform's address, so the platform must be declared, and therefore constructed,
  // before it.
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule first{1};
  sim::VirtualModule second{2};
};

TEST_F(UsbDevices, CountsFoundMembersUpToIndex126) {
  using R = os::MemberResult;
  struct Case {
    const char* what;
    std::vector<R> members;
    bool listFails;
    int count;
  };
  // Three more than the limit: indices 0 to 126 make 127 members, and the entries at 127 to 129
  // stay uncounted.
  const std::vector<R> many(130, R::kFound);
  const Case cases[] = {
      {"driver absent", {}, false, 0},
      {"list cannot be had", {R::kFound}, true, 0},
      {"a failed member is skipped", {R::kFound, R::kFailed, R::kFound}, false, 2},
      {"more than 127", many, false, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own platform, or the entries of earlier cases would add to its count.
    test::ScopedFakePlatform fresh;
    test::VirtualUsbDriver none{&fresh};
    for (size_t i = 0; i < c.members.size(); ++i)
      fresh.interfaces.Add(os::kUsbDriverInterfaceClass, Member{"p", c.members[i]});
    fresh.interfaces.failOpenList = c.listFails;
    EXPECT_EQ(UsbCountDevices(), c.count);
    // No count can be -7, so the check below also proves that a zero was really written.
    int count = -7;
    EXPECT_EQ(KelGetUSBDevNum(&count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(fresh.interfaces.listsOpen, 0);
    if (!c.members.empty() && !c.listFails) {
      // With 130 entries the enumeration has to stop by itself, and the last index it may ask for
      // is 126.
      EXPECT_LE(fresh.interfaces.membersAsked.back(), 126u);
    }
  }
}

TEST_F(UsbDevices, CountStopsAtTheEndOfTheList) {
  AddMembers({os::MemberResult::kFound});
  EXPECT_EQ(UsbCountDevices(), 1);
  // The count does not know the length beforehand: it asks for index 1 as well and stops on being
  // told that the list has ended.
  EXPECT_EQ(platform.interfaces.membersAsked, (std::vector<uint32_t>{0, 1}));
}

TEST_F(UsbDevices, CountOfTheOtherClassIsNotTheDrivers) {
  platform.interfaces.Add(os::kDiskInterfaceClass, Member{"disk"});
  EXPECT_EQ(UsbCountDevices(), 0);
}

TEST_F(UsbDevices, NoSuchModuleLeavesTheVariableAndOpensNothing) {
  driver.Attach(&first);
  driver.Attach(&second);
  // Indices 0 and 1 exist. The three cases are the first one past the end, a negative one and one
  // far outside.
  for (const int index : {2, -1, 1000}) {
    SCOPED_TRACE(index);
    MorvexHandle handle = kUntouched;
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, index), -1);
    EXPECT_EQ(handle, kUntouched);
  }
  EXPECT_TRUE(platform.interfaces.openedPaths.empty());
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
}

TEST_F(UsbDevices, DriverAbsentEveryOpenFails) {
  MorvexHandle handle = kUntouched;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), -1);
  EXPECT_EQ(handle, kUntouched);
}

TEST_F(UsbDevices, OpensTheInterfaceThenWriteAndReadPipesAndClosesThemInReverse) {
  driver.Attach(&first);
  // The second module is opened, by index 1, so an open that took the first entry regardless would
  // show in the paths.
  const std::string path = driver.Attach(&second);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 3, 1), 0);
  // PIPE01 becomes the write pipe and PIPE00 the read pipe. Swapping the names would send commands
  // to the wrong direction.
  EXPECT_EQ(platform.interfaces.openedPaths,
            (std::vector<std::string>{path, path + "\\PIPE01", path + "\\PIPE00"}));
  // A copy, because the handle values are still needed for the comparison after the close.
  const DeviceHandle record = *RecordOf(handle);
  EXPECT_EQ(record.linkType, DEVICE_USB);
  EXPECT_EQ(record.packetSize, 256);
  EXPECT_EQ(platform.interfaces.listsOpen, 0);
  EXPECT_EQ(driver.OpenHandles(), 3);

  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  EXPECT_EQ(platform.handles.closed,
            (std::vector<os::OsHandle>{record.writePipe, record.readPipe, record.device}));
  EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST_F(UsbDevices, AMemberThatCannotBeReadFailsTheOpen) {
  struct Case {
    const char* what;
    Member member;
  };
  // The bad entry stands at index 1 between two ordinary ones, so an open that skipped it and took
  // a neighbour would be noticed.
  const Case cases[] = {
      {"enumeration fails", Member{"x", os::MemberResult::kFailed}},
      {"path unreadable", Member{"x", os::MemberResult::kFound, false}},
      {"path does not open", Member{"nobody serves this"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedFakePlatform fresh;
    test::VirtualUsbDriver none{&fresh};
    fresh.interfaces.Add(os::kUsbDriverInterfaceClass, Member{"\\\\?\\a"});
    fresh.interfaces.Add(os::kUsbDriverInterfaceClass, c.member);
    fresh.interfaces.Add(os::kUsbDriverInterfaceClass, Member{"\\\\?\\c"});
    MorvexHandle handle = kUntouched;
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 1), -1);
    EXPECT_EQ(handle, kUntouched);
    EXPECT_EQ(fresh.interfaces.listsOpen, 0);
    // Nothing was opened, so there must be nothing to close, while the interface list is still
    // released.
    EXPECT_TRUE(fresh.handles.closed.empty());
  }
}

TEST_F(UsbDevices, APathWithoutRoomForItsPipeNamesIsRefusedBeforeAnythingOpens) {
  // 248 characters, the backslash, PIPE01 and the terminator fill the 256-byte name exactly.
  const std::string fits(248, 'p');
  // One character more: 249 + 1 + 6 + 1 = 257, which exceeds the 256-byte name.
  const std::string tooLong(249, 'q');
  driver.Attach(&first, fits);
  driver.Attach(&second, tooLong);
  MorvexHandle handle = kUntouched;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 1), -1);
  EXPECT_EQ(handle, kUntouched);
  // The length is checked before the device itself is opened, so a refusal leaves no handle
  // behind.
  EXPECT_TRUE(platform.interfaces.openedPaths.empty());
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  // The read pipe is opened last, so its name ends the list. This is the longest path that still
  // works.
  EXPECT_EQ(platform.interfaces.openedPaths.back(), fits + "\\PIPE00");
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

TEST_F(UsbDevices, APipeThatDoesNotOpenFailsEachTransferOnItWithOne) {
  driver.Attach(&first);
  driver.writePipeOpens = false;
  MorvexHandle handle = nullptr;
  // The open succeeds without the write pipe. The record keeps the invalid handle, and the first
  // write reports it.
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  EXPECT_EQ(RecordOf(handle)->writePipe, os::kInvalidHandle);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(UsbBlockWrite(handle, data, 4), kUsbPipeNotOpen);
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), -1);  // the command cannot be written
  uint8_t buffer[4];
  EXPECT_EQ(UsbBlockRead(handle, buffer, 4, 2000), kUsbDone);  // the read pipe is there
  // Only the read reached a pipe.
  ASSERT_EQ(driver.pipeCalls.size(), 1u);
  EXPECT_EQ(driver.pipeCalls[0].pipe, test::VirtualUsbDriver::Pipe::kRead);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  EXPECT_EQ(platform.handles.closed.size(), 2u);  // the read pipe and the device
}

TEST_F(UsbDevices, TwoHandlesReachTheirOwnModules) {
  driver.Attach(&first);
  driver.Attach(&second);
  // Only the finger differs between the two modules, so the status of KelGetImage tells which
  // module answered.
  first.SetFinger(0);
  second.SetFinger(3);
  MorvexHandle a = nullptr;
  MorvexHandle b = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&a, DEVICE_USB, 0, 0, 2, 0), 0);
  ASSERT_EQ(KelOpenDeviceEx(&b, DEVICE_USB, 0, 0, 2, 1), 0);
  EXPECT_EQ(KelGetImage(a, 0xFFFFFFFF), 2);  // no finger on the first module
  EXPECT_EQ(KelGetImage(b, 0xFFFFFFFF), 0);
  EXPECT_EQ(KelCloseDeviceEx(a), 0);
  // Closing the first handle must leave the second one's pipes working.
  EXPECT_EQ(KelGetImage(b, 0xFFFFFFFF), 0);
  EXPECT_EQ(KelCloseDeviceEx(b), 0);
}

TEST_F(UsbDevices, GetUsbDevNumWithoutAVariableStillReturnsZero) {
  driver.Attach(&first);
  EXPECT_EQ(KelGetUSBDevNum(nullptr), 0);
}

}  // namespace
}  // namespace morvex
