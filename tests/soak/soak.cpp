// Many command cycles through the public API over a real pseudo-terminal to a morvex-sim
// process that faults every N-th command in rotation. The cycles include template and image
// downloads and uploads (each checked against what went down), and the handle is closed and
// opened again every M cycles. Every cycle's status must be the one its fault (or no fault)
// gives, no cycle may take longer than its time limit plus 200 ms, after every close the
// process must hold no more descriptors than before the first open, and its resident memory
// must not grow from the first reopen to the end by more than a few megabytes.
//
//   morvex_soak [--cycles N] [--fault-every N] [--reopen-every M]
//
// Prints one summary line per figure; exits 1 when any check failed.
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "sim_process.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kPort = 1;
constexpr int kMultiplier57600 = 6;
constexpr int kRefusalCode = 0x1B;
constexpr long kGraceMs = 200;
constexpr long kOrdinaryMs = 8000;
constexpr long kPasswordMs = 1000;
constexpr long kFingerMs = 160000;

// What a rotated fault gives the command it hits, in the simulator's order of rotation:
// no answer, bad checksum, wrong identifier, garbage before the frame, a stop in mid-frame,
// a refusal.
const int kFaultStatus[] = {-2, -2, -3, 0, -2, kRefusalCode};
constexpr int kFaultKinds = sizeof kFaultStatus / sizeof kFaultStatus[0];

struct Cycle {
  const char* name;
  long limitMs;
  std::function<int(MorvexHandle)> run;
};

const unsigned char kPassword[4] = {0, 0, 0, 0};
const unsigned char kPage[32] = {1, 2, 3};
const unsigned char kEchoFrame[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x01, 0x00, 0x03, 0x53, 0x00, 0x57};

// The faulted cycles all verify the password: its 1000 ms limit keeps a lost answer short.
const Cycle kFaulted = {"VfyPwd", kPasswordMs,
                        [](MorvexHandle h) { return KelVfyPwd(h, kAddress, kPassword); }};

constexpr int kTemplateBytes = 512;
constexpr int kImageBytes = 256 * 288;
// A status no call returns: what went down did not come back up.
constexpr int kMismatch = -100;
constexpr long kMemoryGrowthKb = 4096;

std::vector<unsigned char> Pattern(size_t size, int seed) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 13 + static_cast<size_t>(seed));
  return bytes;
}

// Each transfer cycle is one command, so the simulator's fault count stays aligned; the
// upload cycles check what the download cycle before them left in the module.
std::vector<unsigned char>& Sent(bool image) {
  static std::vector<unsigned char> templ = Pattern(kTemplateBytes, 1);
  // Two pixels per byte cross the serial line, high nibble first: pixels of 16 grey levels.
  static std::vector<unsigned char> picture = [] {
    std::vector<unsigned char> pixels = Pattern(kImageBytes, 5);
    for (unsigned char& pixel : pixels)
      pixel &= 0xF0;
    return pixels;
  }();
  return image ? picture : templ;
}

int DownTemplate(MorvexHandle h) {
  return KelDownChar(h, kAddress, 1, Sent(false).data(), kTemplateBytes);
}

int UpTemplate(MorvexHandle h) {
  std::vector<unsigned char> got(2048);
  int length = 0;
  const int status = KelUpChar(h, kAddress, 1, got.data(), &length);
  if (status != 0) return status;
  got.resize(static_cast<size_t>(length));
  return got == Sent(false) ? 0 : kMismatch;
}

int DownImage(MorvexHandle h) {
  return KelDownImage(h, kAddress, Sent(true).data(), kImageBytes);
}

// The module keeps rows as they came down, last row first: the upload gives them back so.
int UpImage(MorvexHandle h) {
  std::vector<unsigned char> got(kImageBytes);
  int length = 0;
  const int status = KelUpImage(h, kAddress, got.data(), &length);
  if (status != 0) return status;
  if (length != kImageBytes) return kMismatch;
  const std::vector<unsigned char>& sent = Sent(true);
  constexpr int kWidth = 256;
  constexpr int kHeight = 288;
  for (int row = 0; row < kHeight; ++row) {
    const auto up = got.begin() + row * kWidth;
    const auto down = sent.begin() + (kHeight - 1 - row) * kWidth;
    if (!std::equal(up, up + kWidth, down)) return kMismatch;
  }
  return 0;
}

// An image download paces its packets (about 2.3 s for a whole image), so the image pair runs
// once every kImageRounds reopen periods, and as the first two cycles.
const Cycle kImageCycles[] = {{"DownImage", kOrdinaryMs, DownImage},
                              {"UpImage", kOrdinaryMs, UpImage}};
constexpr long kImageRounds = 10;

std::vector<Cycle> PlainCycles() {
  return {
      {"DownChar", kOrdinaryMs, DownTemplate},
      {"UpChar", kOrdinaryMs, UpTemplate},
      kFaulted,
      {"TemplateNum", kOrdinaryMs,
       [](MorvexHandle h) {
         int count = 0;
         return KelTemplateNum(h, kAddress, &count);
       }},
      {"ReadParTable", kOrdinaryMs,
       [](MorvexHandle h) {
         unsigned char table[16];
         return KelReadParTable(h, kAddress, table);
       }},
      {"GetRandomData", kOrdinaryMs,
       [](MorvexHandle h) {
         unsigned char data[346];
         return KelGetRandomData(h, kAddress, data);
       }},
      {"WriteInfo", kOrdinaryMs,
       [](MorvexHandle h) { return KelWriteInfo(h, kAddress, 1, kPage); }},
      {"ReadInfo", kOrdinaryMs,
       [](MorvexHandle h) {
         unsigned char page[32];
         return KelReadInfo(h, kAddress, 1, page);
       }},
      {"GetEcho", kFingerMs, [](MorvexHandle h) { return KelGetEcho(h, kAddress); }},
      {"Kel_SB", kOrdinaryMs,
       [](MorvexHandle h) {
         unsigned char data[346];
         int length = 0;
         return Kel_SB(h, 0, kEchoFrame, sizeof kEchoFrame, data, &length, 1);
       }},
  };
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr)
    ++count;
  closedir(dir);
  return count - 3;  // ".", ".." and the directory's own descriptor
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool ParseArguments(int argc, char** argv, long* cycles, long* every, long* reopenEvery) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value < 1) return false;
    if (std::strcmp(argv[i], "--cycles") == 0) {
      *cycles = value;
    } else if (std::strcmp(argv[i], "--fault-every") == 0) {
      *every = value;
    } else if (std::strcmp(argv[i], "--reopen-every") == 0) {
      *reopenEvery = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  long cycles = 100000;
  long every = 50;
  long reopenEvery = 500;
  if (!ParseArguments(argc, argv, &cycles, &every, &reopenEvery)) {
    std::fprintf(stderr, "usage: morvex_soak [--cycles N] [--fault-every N] [--reopen-every M]\n");
    return 2;
  }
  morvex::test::SimProcess sim(
      {"--fault-every", std::to_string(every), "--refuse", std::to_string(kRefusalCode)});
  if (sim.path().empty()) {
    std::fprintf(stderr, "soak: morvex-sim did not start\n");
    return 1;
  }
  setenv("MORVEX_COM1", sim.path().c_str(), 1);

  const int descriptorsBefore = OpenDescriptors();
  const long residentBefore = ResidentKb();
  MorvexHandle handle = nullptr;
  if (KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0) != 0) {
    std::fprintf(stderr, "soak: COM1 did not open\n");
    return 1;
  }

  const std::vector<Cycle> plain = PlainCycles();
  std::map<int, long> statuses;
  long reopens = 0;
  long reopenFailures = 0;
  long descriptorsLeft = 0;  // closes after which more descriptors were open than at the start
  long residentFirstReopen = -1;
  long residentMost = 0;
  long wrong = 0;
  long slow = 0;
  long slowestMs = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (long i = 1; i <= cycles; ++i) {
    if (i % reopenEvery == 0) {
      KelCloseDeviceEx(handle);
      handle = nullptr;
      ++reopens;
      if (OpenDescriptors() > descriptorsBefore && ++descriptorsLeft <= 10)
        std::printf("reopen %ld: %d descriptors open\n", reopens, OpenDescriptors());
      const long resident = ResidentKb();
      if (residentFirstReopen < 0) residentFirstReopen = resident;
      if (resident > residentMost) residentMost = resident;
      if (KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0) != 0) {
        ++reopenFailures;
        std::fprintf(stderr, "soak: COM1 did not open again at cycle %ld\n", i);
        break;
      }
    }
    // The simulator counts commands from 1 and faults command N, 2N, ...
    const bool faulted = i % every == 0;
    const long imageStep = (i - 1) % (reopenEvery * kImageRounds);
    const Cycle& cycle = faulted         ? kFaulted
                         : imageStep < 2 ? kImageCycles[imageStep]
                                         : plain[static_cast<size_t>(i - 1) % plain.size()];
    const int expected = faulted ? kFaultStatus[(i / every - 1) % kFaultKinds] : 0;
    const auto start = std::chrono::steady_clock::now();
    const int status = cycle.run(handle);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    ++statuses[status];
    if (ms > slowestMs) slowestMs = ms;
    if (status != expected) {
      if (++wrong <= 10)
        std::printf("cycle %ld %s: status %d, expected %d\n", i, cycle.name, status, expected);
    }
    if (ms > cycle.limitMs + kGraceMs) {
      if (++slow <= 10) std::printf("cycle %ld %s: %ld ms\n", i, cycle.name, ms);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  KelCloseDeviceEx(handle);
  const int descriptorsAfter = OpenDescriptors();
  const long residentAfter = ResidentKb();

  std::printf("soak: %ld cycles in %.1f s, a fault every %ld commands\n", cycles, seconds, every);
  std::printf("soak: statuses");
  for (const auto& entry : statuses)
    std::printf(" %d:%ld", entry.first, entry.second);
  std::printf("\nsoak: wrong statuses %ld; slower than limit + %ld ms %ld (slowest %ld ms)\n",
              wrong, kGraceMs, slow, slowestMs);
  std::printf("soak: open descriptors %d -> %d; resident memory %ld kB -> %ld kB\n",
              descriptorsBefore, descriptorsAfter, residentBefore, residentAfter);
  const bool memoryFlat =
      residentFirstReopen < 0 || residentAfter - residentFirstReopen <= kMemoryGrowthKb;
  std::printf(
      "soak: %ld reopens (%ld failed, %ld left descriptors open); resident memory at "
      "the first reopen %ld kB, most %ld kB\n",
      reopens, reopenFailures, descriptorsLeft, residentFirstReopen, residentMost);
  const bool ok = wrong == 0 && slow == 0 && descriptorsAfter <= descriptorsBefore &&
                  reopenFailures == 0 && descriptorsLeft == 0 && memoryFlat;
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
