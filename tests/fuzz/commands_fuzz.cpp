// Every module command against whatever the module answers: the decoders of acknowledge
// fields, search answers, the random-data count taken from the length field, the three
// acknowledges of the automatic enrolment and the packet-size follow-up of a register write,
// with the trace on and off. Each caller buffer is exactly as large as the header documents,
// on the heap, so AddressSanitizer sees a write past it; every status must be a documented
// one, returned fields in range, and the call must end within its time limits.
//
// Input: byte 0 picks the command, byte 1 the way (bit 0 send trace, bit 1 receive trace,
// bit 2 answers handed to the exchange as reply bodies on a USB-driver handle instead of a
// serial byte stream, bit 3 the serial line hangs up once its bytes run out, so that input
// runs without waiting out the time limits); the rest is the module's side. As reply bodies it is a
// sequence of [length high, length low, bytes...] entries, one per answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "scripted_link.h"
#include "settings/library_settings.h"
#include "stream_peer.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr uint32_t kOrdinaryMs = 8000;
constexpr uint32_t kFingerMs = 160000;
constexpr uint32_t kPasswordMs = 1000;
constexpr uint32_t kLastReadMs = 100;  // one byte's read time-out past the limit
constexpr size_t kMaxRandomBytes = 346;
constexpr int kUntouched = -7;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Caller buffers of exactly the documented sizes.
struct Outputs {
  std::vector<unsigned char> table16 = std::vector<unsigned char>(16);
  std::vector<unsigned char> page32 = std::vector<unsigned char>(32);
  std::vector<unsigned char> record3 = std::vector<unsigned char>(3);
  std::vector<unsigned char> random = std::vector<unsigned char>(kMaxRandomBytes);
  std::unique_ptr<int> first = std::make_unique<int>(kUntouched);
  std::unique_ptr<int> second = std::make_unique<int>(kUntouched);
};

struct Command {
  std::function<int(MorvexHandle, Outputs&)> call;
  uint32_t limitMs;  // each answer's time limit
  int answers;       // the most acknowledges it reads
};

const unsigned char kFour[4] = {1, 2, 3, 4};
const unsigned char kPage[32] = {};

const std::vector<Command>& Commands() {
  using O = Outputs;
  static const std::vector<Command> commands = {
      {[](MorvexHandle h, O&) { return KelGetImage(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelGetImage_Enroll(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelGetImageFree(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelGetRawImage(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelGenChar(h, kAddress, 1); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelGenBinImage(h, kAddress, 2); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelMatch(h, kAddress, o.first.get()); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelMatch(h, kAddress, nullptr); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) {
         return KelSearch(h, kAddress, 1, 0, 1000, o.first.get(), o.second.get());
       },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) {
         return KelSearchResBack(h, kAddress, 2, 0, 1000, o.first.get(), nullptr);
       },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) {
         return KelHighSpeedSearch(h, kAddress, 3, 0, 1000, o.first.get(), o.second.get());
       },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelRegModule(h, kAddress); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelStoreChar(h, kAddress, 1, 7); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelLoadChar(h, kAddress, 2, 7); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelDelChar(h, kAddress, 0, 10); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelEmpty(h, kAddress); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelTemplateNum(h, kAddress, o.first.get()); }, kOrdinaryMs,
       1},
      {[](MorvexHandle h, O& o) { return KelReadIndexTable(h, kAddress, 0, o.page32.data()); },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelEnroll(h, kAddress, o.first.get()); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelIdentify(h, kAddress, o.first.get()); }, kOrdinaryMs,
       1},
      {[](MorvexHandle h, O& o) { return KelReadParTable(h, kAddress, o.table16.data()); },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelWriteReg(h, kAddress, 6, 3); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelSetBaud(h, kAddress, 12); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelSetSecurLevel(h, kAddress, 3); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelSetPacketSize(h, kAddress, 1); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelSetPwd(h, kAddress, kFour); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelVfyPwd(h, kAddress, kFour); }, kPasswordMs, 1},
      {[](MorvexHandle h, O&) { return KelSetChipAddr(h, kAddress, kFour); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelGetRandomData(h, kAddress, o.random.data()); },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelGetMark(h, kAddress, o.page32.data()); }, kOrdinaryMs,
       1},
      {[](MorvexHandle h, O&) { return KelWriteInfo(h, kAddress, 1, kPage); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O& o) { return KelReadInfo(h, kAddress, 1, o.page32.data()); },
       kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelPortControl(h, kAddress, 1); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelDoUserDefine(h, kAddress, 1, 2); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelClearUlmFLAG(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelOpenLED(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelCloseLED(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O&) { return KelEnterStandBy(h, kAddress); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelEnterISP(h, kAddress); }, kOrdinaryMs, 1},
      {[](MorvexHandle h, O&) { return KelGetEcho(h, kAddress); }, kFingerMs, 1},
      {[](MorvexHandle h, O& o) { return KelSelfTest(h, kAddress, o.record3.data()); }, kOrdinaryMs,
       1},
      {[](MorvexHandle h, O&) { return KelAutoLogin(h, kAddress, 1, 2, 7, 1); }, kFingerMs, 3},
      {[](MorvexHandle h, O&) { return KelAutoLoginStabLight(h, kAddress, 1, 2, 7, 1); }, kFingerMs,
       3},
      {[](MorvexHandle h, O& o) {
         return KelAutoSearch(h, kAddress, 1, 0, 1000, o.first.get(), o.second.get());
       },
       kOrdinaryMs, 1},
  };
  return commands;
}

// Plays the module's bytes back as its answer on the serial line, all due at once.

bool IsDocumented(int status) {
  return (status >= -3 && status <= 255);
}

void CheckOutputs(int status, const Outputs& outputs) {
  Require(IsDocumented(status));
  for (const int* field : {outputs.first.get(), outputs.second.get()})
    Require(*field == kUntouched || (*field >= 0 && *field <= 0xFFFF));
  // Fields are written only when an answer arrived.
  if (status == -1 || status == -2) {
    Require(*outputs.first == kUntouched && *outputs.second == kUntouched);
  }
}

void RunOverSerial(const Command& command, const uint8_t* data, size_t size, bool hangUp) {
  morvex::test::ScopedFakePlatform platform;
  morvex::test::StreamPeer module(data, size, hangUp ? &platform.serial : nullptr);
  platform.serial.Attach(1, &module);
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0) == 0);
  Outputs outputs;
  const uint32_t start = platform.clock.now();
  const int status = command.call(handle, outputs);
  CheckOutputs(status, outputs);
  // Each answer: a wait for the header, another for the rest, and one last read.
  const uint32_t most =
      static_cast<uint32_t>(command.answers) * (2 * command.limitMs + 2 * kLastReadMs);
  Require(platform.clock.now() - start <= most);
  const int packetSize = morvex::HandlePacketSize(handle);
  Require(packetSize == 128 || packetSize == 256 || packetSize == 64);
  platform.serial.FailAll(false);
  Require(KelCloseDeviceEx(handle) == 0);
  Require(platform.serial.OpenPorts() == 0);
}

void RunOverBodies(const Command& command, const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  morvex::test::ScriptedLink link(DEVICE_USB);
  for (size_t at = 0; at + 2 <= size;) {
    const size_t length = std::min<size_t>((data[at] << 8) | data[at + 1], size - at - 2);
    link.QueueReply(morvex::test::Bytes(data + at + 2, data + at + 2 + length));
    at += 2 + length;
  }
  Outputs outputs;
  const int status = command.call(link.handle(), outputs);
  CheckOutputs(status, outputs);
  Require(link.receives.size() <= static_cast<size_t>(command.answers));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<Command>& commands = Commands();
  const Command& command = commands[data[0] % commands.size()];
  const uint8_t way = data[1];
  morvex::ResetSettings();
  KelEnableTestMsg(way & 1, (way >> 1) & 1);
  if ((way & 4) != 0) {
    RunOverBodies(command, data + 2, size - 2);
  } else {
    RunOverSerial(command, data + 2, size - 2, (way & 8) != 0);
  }
  morvex::ResetSettings();
  return 0;
}
