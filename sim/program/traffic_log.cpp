#include "traffic_log.h"

#include <cerrno>
#include <cstring>

namespace morvex::sim {
namespace {

constexpr size_t kOpcodeAt = 9;
constexpr uint8_t kCommandIdentifier = 0x01;
constexpr uint8_t kSetPassword = 0x12;
constexpr uint8_t kVerifyPassword = 0x13;

bool CarriesPassword(const Bytes& frame) {
  return frame.size() > kOpcodeAt && frame[6] == kCommandIdentifier &&
         (frame[kOpcodeAt] == kSetPassword || frame[kOpcodeAt] == kVerifyPassword);
}

}  // namespace

TrafficLog::~TrafficLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TrafficLog::Open(const std::string& path, int64_t startMs) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    std::fprintf(stderr, "morvex-sim: cannot write the log %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  startMs_ = startMs;
  return true;
}

void TrafficLog::Host(const uint8_t* data, size_t length, int64_t nowMs) {
  if (file_ == nullptr) return;
  host_.Take(data, length,
             [&](const Bytes& frame, bool stray) { Write("host  ", frame, stray, nowMs); });
}

void TrafficLog::Module(const Bytes& bytes, int64_t nowMs) {
  if (file_ == nullptr || bytes.empty()) return;
  module_.Take(bytes.data(), bytes.size(),
               [&](const Bytes& frame, bool stray) { Write("module", frame, stray, nowMs); });
}

void TrafficLog::Write(const char* who, const Bytes& frame, bool stray, int64_t nowMs) {
  std::fprintf(file_, "%8lld %s %s", static_cast<long long>(nowMs - startMs_), who,
               stray ? "stray" : "frame");
  // The password and the checksum over it stay out of the log.
  const bool hidden = !stray && CarriesPassword(frame);
  const size_t shown = hidden ? kOpcodeAt + 1 : frame.size();
  for (size_t i = 0; i < shown; ++i)
    std::fprintf(file_, " %02X", frame[i]);
  std::fputs(hidden ? " [password hidden]\n" : "\n", file_);
  std::fflush(file_);
}

}  // namespace morvex::sim
