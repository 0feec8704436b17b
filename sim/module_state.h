// Everything the virtual module keeps. Its flash (library, notepad, password, address,
// registers) survives a power cycle; the rest is RAM. Tests read and set it directly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "fingerprint_image.h"
#include "frame_codec.h"
#include "matcher.h"
#include "sim_random.h"
#include "virtual_module.h"

namespace morvex::sim {

constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;
constexpr int kLibraryCapacity = 1000;
constexpr int kFeatureBuffers = 3;  // buffer IDs 1..3
constexpr int kNotepadPages = 16;
constexpr size_t kNotepadPageBytes = 32;
constexpr size_t kMarkBytes = 32;
constexpr size_t kRandomBytes = 32;
constexpr uint16_t kSystemId = 0x4D56;
constexpr int kDefaultBaudMultiplier = 6;  // 57600 bit/s
constexpr int kDefaultSecurityLevel = 3;
constexpr int kDefaultPacketSizeCode = 2;  // 128-byte data packets

// What the host is sending in a data phase that the module accepted.
enum class Incoming { kNothing, kTemplate, kImage, kCode, kElfData, kElfDataX };

struct DownloadState {
  Incoming kind = Incoming::kNothing;
  int buffer = 0;  // kTemplate: the feature buffer it goes to
  Bytes bytes;
  bool damaged = false;  // a data packet arrived with a bad checksum
  // Firmware downloads: what the command announced, and data since the last acknowledge.
  uint8_t option = 0;
  uint32_t target = 0;
  uint32_t announced = 0;
  size_t sinceAck = 0;
};

// The last firmware download that arrived whole.
struct FirmwareImage {
  uint8_t opcode = 0;  // 0x1A code, 0x28 or 0x37 data; 0 none yet
  uint8_t option = 0;  // the code's mode or the data's option
  uint32_t target = 0;
  Bytes data;
  int arrivals = 0;  // downloads taken whole since power-up of the simulation
};

struct VirtualModule::State {
  uint64_t seed = 0;
  SimRandom random;  // random data

  // Flash.
  uint32_t address = kBroadcastAddress;
  uint32_t password = 0;  // 0: no password, every command is let through
  int baudMultiplier = kDefaultBaudMultiplier;
  int securityLevel = kDefaultSecurityLevel;
  int packetSizeCode = kDefaultPacketSizeCode;
  // kLibraryCapacity slots unless resized (ResizeLibrary).
  std::vector<Template> library = std::vector<Template>(kLibraryCapacity);
  std::vector<bool> slotUsed = std::vector<bool>(kLibraryCapacity);
  std::array<std::array<uint8_t, kNotepadPageBytes>, kNotepadPages> notepad{};
  FirmwareImage firmware;

  // RAM.
  bool verified = false;  // a VfyPwd succeeded since power-up
  int finger = 0;         // what lies on the sensor; 0 nothing
  int captures = 0;       // every capture gets a placement of its own
  Bytes image = Bytes(kImageBytes, kSensorBackground);
  bool imageValid = false;  // a finger image was captured or downloaded
  bool matched = false;     // the last match or search found the finger
  std::array<Template, kFeatureBuffers> buffers{};
  bool lightOn = false;
  bool standby = false;
  bool programming = false;  // EnterISP was accepted
  bool portEnabled = true;
  uint8_t userValues[2] = {0, 0};  // the two values of the last DoUserDefine

  // Links.
  FrameParser serialParser;
  DownloadState download;
  std::deque<Bytes> blockFrames;  // answers waiting for the host's block reads, one per read
  Bytes blockData;                // raw data of a USB data phase
  size_t blockDataRead = 0;
  FaultPlan fault;

  // What happened, for tests.
  int commandsRun = 0;
  int checksumErrors = 0;
  int foreignFrames = 0;  // frames for another address, ignored
};

}  // namespace morvex::sim
