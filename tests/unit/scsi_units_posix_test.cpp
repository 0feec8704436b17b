// The sysfs walk that picks the SCSI units the mass-storage link may open, on a small tree
// laid out as the kernel lays it out (class links, unit directories, block devices).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/mass_storage.h"
#include "os/posix/scsi_units.h"

namespace morvex::os::posix {
namespace {

class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvex-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    MakeDirs("/class/scsi_generic");
    MakeDirs("/bus/usb");
    MakeDirs("/bus/pci");
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  void MakeDirs(const std::string& path) {
    std::string built = root;
    size_t from = 1;
    while (from <= path.size()) {
      const size_t slash = path.find('/', from);
      built = root + path.substr(0, slash);
      mkdir(built.c_str(), 0755);
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  }
  void Write(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen((root + path).c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  void Link(const std::string& path, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (root + path).c_str()), 0) << path;
  }

  // A unit /sys/devices/<bus device>/host/unit with /dev/sg<number>, as the kernel links it.
  void AddUnit(const std::string& bus, int number, int type, const char* removable) {
    const std::string device = "/devices/" + bus + std::to_string(number);
    const std::string unit = device + "/host" + std::to_string(number) + "/unit";
    MakeDirs(unit + "/scsi_generic/sg" + std::to_string(number));
    Link(device + "/subsystem", "../../bus/" + bus);
    Write(unit + "/type", std::to_string(type) + "\n");
    if (removable != nullptr) {
      MakeDirs(unit + "/block/sd" + std::to_string(number));
      Write(unit + "/block/sd" + std::to_string(number) + "/removable", removable);
    }
    const std::string sg = unit + "/scsi_generic/sg" + std::to_string(number);
    Link(sg + "/device", "../..");
    Link("/class/scsi_generic/sg" + std::to_string(number), "../.." + sg);
  }

  std::string root;
};

TEST_F(SysfsTree, OnlyUsbUnitsInNumberOrderWithTheirPhase) {
  AddUnit("pci", 0, 0, "0\n");    // the system disk: never a candidate
  AddUnit("usb", 10, 0, "1\n");   // removable USB disk
  AddUnit("usb", 2, 5, nullptr);  // CD-ROM unit, no block removable flag needed
  AddUnit("usb", 3, 0, "0\n");    // fixed USB disk: the disk-interface phase
  AddUnit("pci", 4, 5, "1\n");    // a removable unit that is not on USB
  MakeDirs("/class/scsi_generic/sgx");

  const std::vector<ScsiUnit> units = UsbScsiUnits(root);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].devicePath, "/dev/sg2");
  EXPECT_EQ(units[0].driveType, kDriveCdRom);
  EXPECT_TRUE(units[0].removableOrCdRom);
  EXPECT_EQ(units[1].devicePath, "/dev/sg3");
  EXPECT_EQ(units[1].driveType, kDriveFixed);
  EXPECT_FALSE(units[1].removableOrCdRom);
  EXPECT_EQ(units[2].devicePath, "/dev/sg10");
  EXPECT_EQ(units[2].driveType, kDriveRemovable);
  EXPECT_TRUE(units[2].removableOrCdRom);
}

TEST_F(SysfsTree, NoScsiGenericClassFindsNothing) {
  EXPECT_TRUE(UsbScsiUnits(root + "/nothing-here").empty());
  EXPECT_TRUE(UsbScsiUnits(root).empty());
}

}  // namespace
}  // namespace morvex::os::posix
