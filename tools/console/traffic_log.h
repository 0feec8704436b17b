// The packets the library traced, as the trace shows them: a label ("iSendData" or
// "iGetData"), the length, and the bytes as hex, with what the library hid ("**") kept hidden.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace morvex::console {

struct TracedPacket {
  uint64_t number = 0;  // 1, 2, ... in the order traced
  bool sent = false;
  std::string label;
  int length = 0;
  std::string hex;   // "EF 01 FF ..." as traced
  int64_t time = 0;  // milliseconds since 1970, when logged
};

// Turns the trace text that the library writes into packets, line by line: a first line
// "<label>,<length caption>=<length>\r", then the hex line. Lines that are not trace text
// are handed back for the real standard error.
class TraceParser {
 public:
  // Takes the next bytes of the stream; finished packets go to *packets, other text to
  // *other.
  void Feed(const char* data, size_t size, std::vector<TracedPacket>* packets, std::string* other);

 private:
  void TakeLine(const std::string& line, std::vector<TracedPacket>* packets, std::string* other);

  std::string partial_;
  bool haveHeader_ = false;
  TracedPacket header_;
};

// The last kKeptPackets packets, numbered.
class TrafficLog {
 public:
  static constexpr size_t kKeptPackets = 2000;

  void Add(std::vector<TracedPacket> packets);
  // Packets numbered above `after`, at most `limit`, the oldest first.
  std::vector<TracedPacket> After(uint64_t after, size_t limit) const;
  uint64_t Last() const;

 private:
  mutable std::mutex mutex_;
  std::deque<TracedPacket> packets_;
  uint64_t last_ = 0;
};

}  // namespace morvex::console
