#include "traffic_log.h"

#include <chrono>
#include <cstdlib>

namespace morvex::console {
namespace {

constexpr char kSendLabel[] = "iSendData,";
constexpr char kReceiveLabel[] = "iGetData,";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The first line of a traced packet; false for any other line.
bool ParseHeader(const std::string& line, TracedPacket* packet) {
  const bool sent = StartsWith(line, kSendLabel);
  if (!sent && !StartsWith(line, kReceiveLabel)) return false;
  if (line.empty() || line.back() != '\r') return false;
  const size_t equals = line.rfind('=');
  if (equals == std::string::npos) return false;
  // Leaves out the '=' and the final carriage return: in "iSendData,X=12" plus that return, the
  // '=' is at index 11 of 15 characters, so 15 - 11 - 2 = 2 digits are taken.
  const std::string digits = line.substr(equals + 1, line.size() - equals - 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  packet->sent = sent;
  packet->label = line.substr(0, line.find(','));
  packet->length = std::atoi(digits.c_str());
  return true;
}

}  // namespace

void TraceParser::Feed(const char* data, size_t size, std::vector<TracedPacket>* packets,
                       std::string* other) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      partial_.push_back(data[i]);
      continue;
    }
    TakeLine(partial_, packets, other);
    partial_.clear();
  }
}

void TraceParser::TakeLine(const std::string& line, std::vector<TracedPacket>* packets,
                           std::string* other) {
  if (haveHeader_) {
    // Whatever line follows a header is taken as its hex, even an empty one, as for length 0.
    haveHeader_ = false;
    header_.hex = line;
    while (!header_.hex.empty() && header_.hex.back() == ' ')
      header_.hex.pop_back();
    packets->push_back(header_);
    return;
  }
  TracedPacket header;
  if (ParseHeader(line, &header)) {
    header_ = header;
    haveHeader_ = true;
    return;
  }
  other->append(line);
  other->push_back('\n');
}

void TrafficLog::Add(std::vector<TracedPacket> packets) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::lock_guard<std::mutex> lock(mutex_);
  for (TracedPacket& packet : packets) {
    packet.number = ++last_;
    packet.time = now;
    packets_.push_back(std::move(packet));
    if (packets_.size() > kKeptPackets) packets_.pop_front();
  }
}

std::vector<TracedPacket> TrafficLog::After(uint64_t after, size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TracedPacket> found;
  for (const TracedPacket& packet : packets_) {
    if (packet.number <= after) continue;
    if (found.size() == limit) break;
    found.push_back(packet);
  }
  return found;
}

uint64_t TrafficLog::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace morvex::console
