// The host's frames in a morvex-sim --log file ("   1234 host   frame EF 01 ..."), for tests
// that measure the line from the module's side: header-only, for native and Windows tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace morvex::test {

// One frame of the log: when the module had it (ms since its start) and its identifier.
struct LoggedFrame {
  long ms;
  int identifier;
};

inline std::vector<LoggedFrame> HostFramesIn(const std::string& path) {
  constexpr size_t kIdentifierAt = 6;
  std::vector<LoggedFrame> frames;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    long ms = 0;
    std::string who, what;
    if (!(words >> ms >> who >> what) || who != "host" || what != "frame") continue;
    std::vector<int> bytes;
    std::string hex;
    while (bytes.size() <= kIdentifierAt && words >> hex)
      bytes.push_back(std::stoi(hex, nullptr, 16));
    if (bytes.size() > kIdentifierAt) frames.push_back({ms, bytes[kIdentifierAt]});
  }
  return frames;
}

// Milliseconds between the last end-of-data frame and the host's next frame; -1 when there is
// no such pair.
inline long PauseAfterLastEndOfData(const std::vector<LoggedFrame>& frames) {
  constexpr int kEndData = 0x08;
  size_t last = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].identifier == kEndData) last = i;
  }
  if (last + 1 >= frames.size()) return -1;
  return frames[last + 1].ms - frames[last].ms;
}

}  // namespace morvex::test
