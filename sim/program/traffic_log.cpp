/*
 * Writes one timed line for each piece of traffic. Host pieces arrive already parsed, and Host
 * chooses between full hex, a shortened password frame and a bare count. Module bytes arrive raw
 * and pass through the FrameSplitter first. Open comes before both; without an open file they do
 * nothing.
 */
#include "traffic_log.h"

#include "private_file.h"

namespace morvex::sim {
namespace {

constexpr size_t kOpcodeAt = 9;
constexpr uint8_t kCommandIdentifier = 0x01;
constexpr uint8_t kSetPassword = 0x12;
constexpr uint8_t kVerifyPassword = 0x13;

// Padded to the six letters of "module", so the columns of both sides line up.
constexpr char kHost[] = "host  ";

// The opcode is the first payload byte, so an empty payload has to be ruled out before it is read.
bool CarriesPassword(const Frame& frame) {
  return frame.identifier == kCommandIdentifier && !frame.payload.empty() &&
         (frame.payload[0] == kSetPassword || frame.payload[0] == kVerifyPassword);
}

}  // namespace

TrafficLog::~TrafficLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TrafficLog::Open(const std::string& path, int64_t startMs) {
  file_ = CreatePrivateLog(path);
  startMs_ = startMs;
  return file_ != nullptr;
}

void TrafficLog::Host(const StreamPiece& piece, int64_t nowMs) {
  if (file_ == nullptr) return;
  switch (piece.kind) {
    case PieceKind::kFrame:
      // Tested before the password check, since in a damaged frame the opcode itself may be wrong
      // and hide a password command.
      if (!piece.frame->checksumOk) {
        WriteHidden("frame with a bad checksum", piece.length, nowMs);
      } else if (CarriesPassword(*piece.frame)) {
        // The header and the opcode; the password and the checksum over it stay out.
        std::fprintf(file_, "%8lld %s frame", static_cast<long long>(nowMs - startMs_), kHost);
        // The bound is inclusive: indexes 0 to 9 are the nine header bytes and the opcode.
        for (size_t i = 0; i <= kOpcodeAt; ++i)
          std::fprintf(file_, " %02X", piece.bytes[i]);
        std::fputs(" [password hidden]\n", file_);
        std::fflush(file_);
      } else {
        Write(kHost, Bytes(piece.bytes, piece.bytes + piece.length), false, nowMs);
      }
      return;
    case PieceKind::kSkipped:
      WriteHidden("stray", piece.length, nowMs);
      return;
    case PieceKind::kDropped:
      WriteHidden("cut", piece.length, nowMs);
      return;
  }
}

void TrafficLog::Module(const Bytes& bytes, int64_t nowMs) {
  if (file_ == nullptr || bytes.empty()) return;
  // An unfinished frame stays in module_ until later bytes complete it, and its line then carries
  // the time of that later call.
  module_.Take(bytes.data(), bytes.size(),
               [&](const Bytes& frame, bool stray) { Write("module", frame, stray, nowMs); });
}

void TrafficLog::Write(const char* who, const Bytes& frame, bool stray, int64_t nowMs) {
  std::fprintf(file_, "%8lld %s %s", static_cast<long long>(nowMs - startMs_), who,
               stray ? "stray" : "frame");
  for (const uint8_t byte : frame)
    std::fprintf(file_, " %02X", byte);
  std::fputs("\n", file_);
  // Flushed line by line, so a killed process loses no finished line.
  std::fflush(file_);
}

void TrafficLog::WriteHidden(const char* what, size_t length, int64_t nowMs) {
  std::fprintf(file_, "%8lld %s %s [%zu bytes not shown]\n",
               static_cast<long long>(nowMs - startMs_), kHost, what, length);
  std::fflush(file_);
}

}  // namespace morvex::sim
