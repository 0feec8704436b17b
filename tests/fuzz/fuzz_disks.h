// Mass-storage units described by a fuzz input, for the targets that reach past the probe:
// drive letters of any type and disk interfaces, each unit either a module, a disk that is
// no module (its probe fails, or answers with other bytes, or with fewer than it was asked
// for) or a module whose probe answer is right. Every vendor read of any unit takes its
// answer from one shared stream of [count, bytes...] entries; writes go nowhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "fake_platform.h"
#include "os/device_interfaces.h"

namespace morvex::test {

class FuzzDisks final : public os::MassStorage {
 public:
  static constexpr size_t kMostUnits = 6;
  static constexpr size_t kBytesPerUnit = 3;

  // Reads the units from the start of the input (byte 0: their number, then three bytes
  // each: where and what, and the two probe answer bytes); `*used` gets the bytes taken.
  FuzzDisks(ScopedFakePlatform* platform, const uint8_t* data, size_t size, size_t* used)
      : platform_(platform) {
    size_t at = 0;
    const size_t units = size > 0 ? data[at++] % (kMostUnits + 1) : 0;
    for (size_t u = 0; u < units && at + kBytesPerUnit <= size; ++u, at += kBytesPerUnit)
      AddUnit(static_cast<int>(u), data[at], data[at + 1], data[at + 2]);
    *used = at;
    platform->handles.OnClose([this](os::OsHandle handle) { open_.erase(handle); });
    platform->UseMassStorage(this);
  }

  // The stream the vendor reads answer from.
  void Answers(const uint8_t* data, size_t size) {
    answers_ = data;
    answersLeft_ = size;
  }
  size_t openUnits() const { return open_.size(); }
  int modules() const { return letterModules_ + interfaceModules_; }
  // Each phase of an open counts its modules from 0 on its own.
  bool Opens(int index) const { return index < letterModules_ || index < interfaceModules_; }

  uint32_t DriveTypeOf(char letter) override {
    const auto found = letterType_.find(letter);
    return found == letterType_.end() ? os::kDriveNoRootDir : found->second;
  }
  os::OsHandle OpenDrive(char letter) override {
    return letterType_.count(letter) != 0 ? Open(letterUnit_.at(letter)) : os::kInvalidHandle;
  }
  bool PassThrough(os::OsHandle device, const uint8_t* cdb, os::ScsiDirection direction,
                   uint8_t* buffer, uint32_t length, uint32_t, uint32_t* transferred) override {
    const auto unit = unitOf_.find(device);
    if (unit == unitOf_.end() || open_.count(device) == 0) return false;
    *transferred = length;
    if (cdb[0] == kProbe) return Probe(units_[unit->second], buffer, length, transferred);
    if (direction != os::ScsiDirection::kIn) return true;
    // [count, bytes...]: count 0xFF fails the request, anything else is delivered.
    if (answersLeft_ == 0) return false;
    const uint8_t count = *answers_++;
    --answersLeft_;
    if (count == 0xFF) return false;
    const size_t delivered = std::min<size_t>({count, answersLeft_, length});
    if (delivered > 0) std::memcpy(buffer, answers_, delivered);
    answers_ += delivered;
    answersLeft_ -= delivered;
    *transferred = static_cast<uint32_t>(delivered);
    return true;
  }

 private:
  static constexpr uint8_t kProbe = 0x87;
  struct Unit {
    int probe;  // 0 module, 1 fails, 2 other bytes, 3 short answer
    uint8_t answer[2];
  };

  void AddUnit(int number, uint8_t what, uint8_t first, uint8_t second) {
    Unit unit{what & 3, {first, second}};
    if (unit.probe == 0) {
      unit.answer[0] = 0x55;
      unit.answer[1] = 0x33;
    }
    units_[number] = unit;
    const bool module =
        unit.probe != 1 && unit.probe != 3 && unit.answer[0] == 0x55 && unit.answer[1] == 0x33;
    static const uint32_t kTypes[] = {os::kDriveRemovable, os::kDriveCdRom, os::kDriveFixed,
                                      os::kDriveRemote};
    if ((what & 4) == 0) {
      const char letter = static_cast<char>('D' + number);
      const uint32_t type = kTypes[(what >> 3) & 3];
      letterType_[letter] = type;
      letterUnit_[letter] = number;
      // Only removable and CD-ROM letters are candidates.
      if (module && (type == os::kDriveRemovable || type == os::kDriveCdRom)) ++letterModules_;
    } else {
      if (module) ++interfaceModules_;
      const std::string path = "/fuzz/disk" + std::to_string(number);
      platform_->interfaces.Add(os::kDiskInterfaceClass, {path});
      platform_->interfaces.AddOpener([this, path, number](const std::string& asked) {
        return asked == path ? Open(number) : os::kInvalidHandle;
      });
    }
  }
  os::OsHandle Open(int unit) {
    const os::OsHandle handle = platform_->handles.Allocate();
    unitOf_[handle] = unit;
    open_.insert(handle);
    return handle;
  }
  static bool Probe(const Unit& unit, uint8_t* buffer, uint32_t length, uint32_t* transferred) {
    if (unit.probe == 1) return false;
    const uint32_t given = unit.probe == 3 ? 1 : 2;
    std::memcpy(buffer, unit.answer, std::min<uint32_t>(given, length));
    *transferred = std::min<uint32_t>(given, length);
    return true;
  }

  ScopedFakePlatform* platform_;
  std::map<int, Unit> units_;
  std::map<char, uint32_t> letterType_;
  std::map<char, int> letterUnit_;
  std::map<os::OsHandle, int> unitOf_;
  std::set<os::OsHandle> open_;
  int letterModules_ = 0;
  int interfaceModules_ = 0;
  const uint8_t* answers_ = nullptr;
  size_t answersLeft_ = 0;
};

}  // namespace morvex::test
