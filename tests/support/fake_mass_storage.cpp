/*
 * Simulates mass storage by mapping drive letters, interface paths and open handles to an index
 * into units_. Units are added first, and the returned index is then given to SetLetter or
 * AddDiskInterface; both ways of opening end in OpenUnit, which ties a new handle to the index.
 * PassThrough turns the handle back into the unit and takes the answer from its script, its module
 * or its probe bytes, in that order.
 */
#include "fake_mass_storage.h"

#include <algorithm>
#include <cstring>

#include "fault_injection.h"
#include "scsi_unit.h"

namespace morvex::test {

FakeUDisks::FakeUDisks(ScopedFakePlatform* platform) : platform_(platform) {
  platform->UseMassStorage(this);
  platform->interfaces.AddOpener([this](const std::string& path) {
    auto found = paths_.find(path);
    return found == paths_.end() ? os::kInvalidHandle : OpenUnit(found->second);
  });
  // Closes of other fakes' handles arrive here too; their values are distinct, so erasing them
  // changes nothing.
  platform->handles.OnClose([this](os::OsHandle handle) { open_.erase(handle); });
}

int FakeUDisks::AddModule(sim::VirtualModule* module) {
  Unit unit;
  unit.module = module;
  units_.push_back(unit);
  return static_cast<int>(units_.size()) - 1;
}

int FakeUDisks::AddOtherDisk(uint8_t first, uint8_t second) {
  Unit unit;
  unit.probeAnswer[0] = first;
  unit.probeAnswer[1] = second;
  units_.push_back(unit);
  return static_cast<int>(units_.size()) - 1;
}

void FakeUDisks::SetLetter(char letter, uint32_t type, int unit) {
  letters_[letter] = Letter{type, unit};
}

std::string FakeUDisks::AddDiskInterface(int unit) {
  // Paths are never removed, so the map size gives a fresh number: 0 for the first, 1 for the
  // next.
  const std::string path = "\\\\?\\fake-disk#" + std::to_string(paths_.size());
  paths_[path] = unit;
  platform_->interfaces.Add(os::kDiskInterfaceClass, {path});
  return path;
}

int FakeUDisks::UnitOf(os::OsHandle handle) const {
  auto found = open_.find(handle);
  return found == open_.end() ? -1 : found->second;
}

std::vector<FakeUDisks::Request> FakeUDisks::RequestsOf(uint8_t opcode) const {
  std::vector<Request> matching;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(matching),
               [opcode](const Request& request) { return request.opcode == opcode; });
  return matching;
}

os::OsHandle FakeUDisks::OpenUnit(int unit) {
  // A letter may have a type and still no unit (-1); opening it then fails without using up a
  // handle value.
  if (unit < 0) return os::kInvalidHandle;
  const os::OsHandle handle = platform_->handles.Allocate();
  open_[handle] = unit;
  return handle;
}

uint32_t FakeUDisks::DriveTypeOf(char letter) {
  typesAsked.push_back(letter);
  if (InjectedFailure("storage.DriveTypeOf")) return os::kDriveUnknown;
  auto found = letters_.find(letter);
  return found == letters_.end() ? os::kDriveNoRootDir : found->second.type;
}

os::OsHandle FakeUDisks::OpenDrive(char letter) {
  lettersOpened.push_back(letter);
  if (InjectedFailure("storage.OpenDrive")) return os::kInvalidHandle;
  auto found = letters_.find(letter);
  return found == letters_.end() ? os::kInvalidHandle : OpenUnit(found->second.unit);
}

bool FakeUDisks::PassThrough(os::OsHandle device, const uint8_t* cdb, os::ScsiDirection direction,
                             uint8_t* buffer, uint32_t length, uint32_t timeoutValue,
                             uint32_t* transferred) {
  *transferred = 0;
  const int unitIndex = UnitOf(device);
  // Recorded before the checks, so failed requests show up too, with unit -1 for an unknown
  // handle. Only the buffer's address is kept, not its contents.
  requests.push_back(Request{unitIndex, cdb[0], direction, buffer, length, timeoutValue});
  if (unitIndex < 0 || InjectedFailure("storage.PassThrough")) return false;
  Unit& unit = units_[unitIndex];
  const bool dataIn = direction == os::ScsiDirection::kIn;
  // A scripted answer serves one request and outranks the module. Requests rejected above leave
  // the script untouched.
  if (!unit.script.empty()) {
    Scripted answer = std::move(unit.script.front());
    unit.script.pop_front();
    if (dataIn && !answer.data.empty()) {
      // The copy is capped by both sizes: 8 scripted bytes with a length of 4 copy 4. The
      // transferred count comes from the script unchanged, so it can differ from what was copied.
      std::memcpy(buffer, answer.data.data(), std::min<size_t>(answer.data.size(), length));
    }
    *transferred = answer.transferred;
    return answer.ok;
  }
  if (unit.module != nullptr) {
    const sim::ScsiAnswer answer = sim::AnswerScsi(*unit.module, cdb, dataIn, buffer, length);
    *transferred = answer.transferred;
    return answer.ok;
  }
  constexpr uint8_t kProbe = 0x87;
  if (cdb[0] != kProbe || !dataIn) return false;
  // With a length of 1 only the first probe byte is copied and 1 is reported; from 2 up it is
  // both.
  std::memcpy(buffer, unit.probeAnswer, std::min<size_t>(sizeof unit.probeAnswer, length));
  *transferred = std::min<uint32_t>(sizeof unit.probeAnswer, length);
  return true;
}

}  // namespace morvex::test
