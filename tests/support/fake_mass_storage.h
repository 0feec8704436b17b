// Mass-storage units on the fake platform: drive letters of any type and disk interfaces,
// each leading to a unit that is either a virtual module (answering the vendor commands as
// the module does) or another disk with a probe answer of its own. Every request is recorded;
// a unit can be scripted to answer its next requests otherwise.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "virtual_module.h"

namespace morvex::test {

class FakeUDisks final : public os::MassStorage {
 public:
  // Installs itself as the platform's mass storage and serves disk-interface paths.
  explicit FakeUDisks(ScopedFakePlatform* platform);

  // A unit backed by `module` (not owned).
  int AddModule(sim::VirtualModule* module);
  // A disk that is no module: the probe gets `probeAnswer`, every other command fails.
  int AddOtherDisk(uint8_t first = 0x55, uint8_t second = 0x34);
  // Drive `letter` has `type`; `unit` (or -1, nothing) opens behind it.
  void SetLetter(char letter, uint32_t type, int unit);
  // A present disk interface leading to `unit`; its path is returned.
  std::string AddDiskInterface(int unit);

  // The next request to `unit` answers this instead of the unit.
  struct Scripted {
    bool ok = true;
    uint32_t transferred = 0;
    sim::Bytes data;  // copied into a data-in buffer (up to its length)
  };
  void Script(int unit, Scripted answer) { units_.at(unit).script.push_back(std::move(answer)); }

  struct Request {
    int unit;
    uint8_t opcode;
    os::ScsiDirection direction;
    const uint8_t* buffer;
    uint32_t length;
    uint32_t timeoutValue;
  };
  std::vector<Request> requests;
  std::vector<char> lettersOpened;  // letters OpenDrive was asked for, in order
  std::vector<char> typesAsked;     // letters DriveTypeOf was asked for, in order

  // The unit behind an open handle, or -1.
  int UnitOf(os::OsHandle handle) const;
  // Handles opened by the fake and not closed yet.
  size_t openHandles() const { return open_.size(); }
  // Requests with this opcode.
  std::vector<Request> RequestsOf(uint8_t opcode) const;

  uint32_t DriveTypeOf(char letter) override;
  os::OsHandle OpenDrive(char letter) override;
  bool PassThrough(os::OsHandle device, const uint8_t* cdb, os::ScsiDirection direction,
                   uint8_t* buffer, uint32_t length, uint32_t timeoutValue,
                   uint32_t* transferred) override;

 private:
  struct Unit {
    sim::VirtualModule* module = nullptr;
    uint8_t probeAnswer[2] = {0, 0};
    std::deque<Scripted> script;
  };
  struct Letter {
    uint32_t type = os::kDriveNoRootDir;
    int unit = -1;
  };
  os::OsHandle OpenUnit(int unit);

  ScopedFakePlatform* platform_;
  std::vector<Unit> units_;
  std::map<char, Letter> letters_;
  std::map<std::string, int> paths_;
  std::map<os::OsHandle, int> open_;
};

}  // namespace morvex::test
