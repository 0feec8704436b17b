// The serial link against the least a program can do over the same kind of line, each ratio
// measured in one run: command cycles over an unpaced pty to morvex-sim against a
// hand-written termios exchange; paced at 115200 bit/s, a command cycle and the template and
// image uploads against the wire time of the bytes that crossed both ways; and the system
// calls per byte moved of each. Prints one table at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "protocol/packet.h"
#include "sim_process.h"
#include "syscall_count.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvex::test::SimProcess;

constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kMultiplier115200 = 12;
constexpr int kPacketSizeCode128 = 2;
constexpr double kBitRate = 115200;
constexpr double kBitsPerByte = 11;  // start, 8 data, 2 stop
constexpr uint8_t kUpChar = 0x08;
constexpr uint8_t kUpImage = 0x0A;
constexpr uint8_t kEcho = 0x53;
constexpr int kHeaderLength = 9;  // up to and including the length field
constexpr size_t kEchoCycleBytes = 24;
constexpr size_t kLargestTemplate = 2048;
constexpr size_t kImageBytes = 256 * 288;  // the 12-byte command and its 12-byte acknowledge

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double WireSeconds(size_t bytes) {
  return static_cast<double>(bytes) * kBitsPerByte / kBitRate;
}

// What one run of an exchange cost.
struct Run {
  double seconds = 0;
  size_t bytes = 0;  // both ways
  unsigned long calls = 0;
  bool ok = true;
};

// A command frame as the module expects it, for the hand-written side.
std::vector<uint8_t> CommandFrame(const std::vector<uint8_t>& payload) {
  uint8_t body[morvex::kBodyBufferSize];
  morvex::BuildPacketBody(body, morvex::kPidCommand, static_cast<int>(payload.size()),
                          payload.data());
  uint8_t frame[morvex::kFrameBufferSize];
  int length = 0;
  morvex::FramePacket(kAnyModule, body, morvex::BodySize(body), frame, &length);
  return std::vector<uint8_t>(frame, frame + length);
}

// A module at the line's 115200 bit/s, paced or not.
std::vector<std::string> SimOptions(bool paced) {
  std::vector<std::string> options = {"--baud", std::to_string(kMultiplier115200)};
  if (paced) options.push_back("--pace");
  return options;
}

// ---- The library ------------------------------------------------------------------------------

// A morvex-sim process with the library's COM1 open on it at 115200 bit/s.
struct LibraryLine {
  explicit LibraryLine(bool paced) {
    sim = std::make_unique<SimProcess>(SimOptions(paced));
    if (sim->path().empty()) return;
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
    if (KelOpenDeviceEx(&handle, DEVICE_COM, 1, kMultiplier115200, kPacketSizeCode128, 0) != 0)
      handle = nullptr;
  }
  ~LibraryLine() {
    if (handle != nullptr) KelCloseDeviceEx(handle);
  }
  std::unique_ptr<SimProcess> sim;
  MorvexHandle handle = nullptr;
};

// The library's uploads, each worth `bytes` on the line (as the hand-written exchange of the
// same command counted them); 0 on failure.
size_t UploadTemplate(MorvexHandle handle, size_t bytes) {
  static unsigned char buffer[kLargestTemplate];
  int length = 0;
  return KelUpChar(handle, kAnyModule, 1, buffer, &length) == 0 ? bytes : 0;
}

size_t UploadImage(MorvexHandle handle, size_t bytes) {
  static unsigned char image[kImageBytes];
  int length = 0;
  return KelUpImage(handle, kAnyModule, image, &length) == 0 ? bytes : 0;
}

// ---- The hand-written exchange ----------------------------------------------------------------

// The tty as a minimal program sets it: raw, 115200 bit/s, 8N2, reads that block for a byte.
int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetspeed(&tio, B115200);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct HandLine {
  explicit HandLine(bool paced) {
    sim = std::make_unique<SimProcess>(SimOptions(paced));
    if (!sim->path().empty()) fd = OpenRaw(sim->path());
  }
  ~HandLine() {
    if (fd >= 0) close(fd);
  }
  std::unique_ptr<SimProcess> sim;
  int fd = -1;
};

// Writes the frame, then reads frames until `frames` have come (or, with frames 0, until
// one with the end-of-data identifier has). The bytes that crossed; 0 on failure.
size_t HandExchange(int fd, const std::vector<uint8_t>& frame, int frames) {
  if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 0;
  static uint8_t stream[1 << 17];
  size_t got = 0;
  size_t parsed = 0;
  int seen = 0;
  for (;;) {
    // Complete frames in what has come so far.
    while (got - parsed >= static_cast<size_t>(kHeaderLength)) {
      const size_t length = (stream[parsed + 7] << 8) | stream[parsed + 8];
      if (got - parsed < kHeaderLength + length) break;
      const uint8_t identifier = stream[parsed + 6];
      parsed += kHeaderLength + length;
      ++seen;
      if ((frames > 0 && seen == frames) || (frames == 0 && identifier == morvex::kPidEndData))
        return frame.size() + parsed;
    }
    if (got == sizeof stream) return 0;
    const ssize_t n = read(fd, stream + got, sizeof stream - got);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
}

// ---- Measuring --------------------------------------------------------------------------------

template <typename Exchange>
Run Measure(int times, Exchange exchange) {
  Run run;
  SyscallCountStart();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < times && run.ok; ++i) {
    const size_t bytes = exchange();
    run.ok = bytes != 0;
    run.bytes += bytes;
  }
  run.seconds = Seconds(Clock::now() - start);
  run.calls = SyscallCountStop();
  return run;
}

void Add(Run* total, const Run& run) {
  total->ok = total->ok && run.ok;
  total->seconds += run.seconds;
  total->bytes += run.bytes;
  total->calls += run.calls;
}

struct Row {
  std::string what;
  std::string library;
  std::string reference;
  std::string ratio;
  std::string target;
};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Print(const std::vector<Row>& rows) {
  std::printf("\n%-44s %12s %12s %8s  %s\n", "serial line (115200 bit/s, 8N2)", "library",
              "reference", "ratio", "target");
  for (const Row& row : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "%-44s %12s %12s %8s  %s", row.what.c_str(),
                  row.library.c_str(), row.reference.c_str(), row.ratio.c_str(),
                  row.target.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
  }
  std::printf("reference: the hand-written exchange, or the wire time of the bytes that crossed\n");
}

bool Failed(const char* what, const Run& run) {
  if (run.ok) return false;
  std::fprintf(stderr, "serial_line_bench: %s failed\n", what);
  return true;
}

}  // namespace

// With the argument "unpaced", only the unpaced rows (a few seconds instead of a minute).
int main(int argc, char** argv) {
  const bool unpacedOnly = argc > 1 && std::string(argv[1]) == "unpaced";
  const std::vector<uint8_t> echo = {kEcho};
  const std::vector<uint8_t> upChar = {kUpChar, 1};
  const std::vector<uint8_t> upImage = {kUpImage};
  const std::vector<uint8_t> echoFrame = CommandFrame(echo);
  std::vector<Row> rows;

  {
    LibraryLine library(false);
    HandLine hand(false);
    if (library.handle == nullptr || hand.fd < 0) {
      std::fprintf(stderr, "serial_line_bench: the unpaced lines did not open\n");
      return 1;
    }
    const MorvexHandle handle = library.handle;
    auto libraryCycle = [handle] {
      return KelGetEcho(handle, kAnyModule) == 0 ? kEchoCycleBytes : 0;
    };
    auto handCycle = [&hand, &echoFrame] { return HandExchange(hand.fd, echoFrame, 1); };
    // Warm both up, then take turns so that drift in the machine's load hits both alike.
    Measure(500, libraryCycle);
    Measure(500, handCycle);
    constexpr int kRounds = 21;
    constexpr int kCyclesPerRound = 1000;
    Run lib, ref;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      const Run l = Measure(kCyclesPerRound, libraryCycle);
      const Run r = Measure(kCyclesPerRound, handCycle);
      if (Failed("an unpaced command cycle", l) || Failed("a hand-written cycle", r)) return 1;
      Add(&lib, l);
      Add(&ref, r);
      ratios.push_back(l.seconds / r.seconds);
    }
    // The median round: a burst of load from elsewhere on the machine moves one round only.
    std::sort(ratios.begin(), ratios.end());
    const double cycles = kRounds * kCyclesPerRound;
    rows.push_back({"unpaced command cycles per second", Format("%.0f", cycles / lib.seconds),
                    Format("%.0f", cycles / ref.seconds), Format("%.2f", ratios[kRounds / 2]),
                    "time <= 1.05"});
    rows.push_back({"unpaced system calls per command cycle", Format("%.2f", lib.calls / cycles),
                    Format("%.2f", ref.calls / cycles), "", "library <= 4"});

    struct Bulk {
      const char* name;
      const std::vector<uint8_t>* command;
      size_t (*upload)(MorvexHandle, size_t);
      int times;
    };
    for (const Bulk& bulk : {Bulk{"template", &upChar, UploadTemplate, 200},
                             Bulk{"image", &upImage, UploadImage, 20}}) {
      const std::vector<uint8_t> frame = CommandFrame(*bulk.command);
      const size_t bytes = HandExchange(hand.fd, frame, 0);
      const Run l = Measure(bulk.times, [&] { return bulk.upload(handle, bytes); });
      const Run r = Measure(bulk.times, [&] { return HandExchange(hand.fd, frame, 0); });
      if (Failed(bulk.name, l) || Failed(bulk.name, r)) return 1;
      const double libPerByte = static_cast<double>(l.calls) / static_cast<double>(l.bytes);
      const double refPerByte = static_cast<double>(r.calls) / static_cast<double>(r.bytes);
      rows.push_back({std::string("unpaced system calls per byte, ") + bulk.name + " upload",
                      Format("%.4f", libPerByte), Format("%.4f", refPerByte), "",
                      "library <= 0.05"});
    }
  }

  if (!unpacedOnly) {
    LibraryLine library(true);
    HandLine hand(true);
    if (library.handle == nullptr || hand.fd < 0) {
      std::fprintf(stderr, "serial_line_bench: the paced lines did not open\n");
      return 1;
    }
    const MorvexHandle handle = library.handle;
    struct Paced {
      const char* name;
      const std::vector<uint8_t>* command;     // null: the echo command cycle
      size_t (*upload)(MorvexHandle, size_t);  // null: the echo command cycle
      int times;
      const char* target;
    };
    const Paced cases[] = {
        {"command cycle", nullptr, nullptr, 200, ""},
        {"template upload", &upChar, UploadTemplate, 20, "time <= 1.01"},
        {"image upload", &upImage, UploadImage, 2, "time <= 1.01"},
    };
    for (const Paced& c : cases) {
      const std::vector<uint8_t> frame = CommandFrame(c.command ? *c.command : echo);
      const int frames = c.command == nullptr ? 1 : 0;
      const size_t bytes = HandExchange(hand.fd, frame, frames);
      auto libraryRun = [&]() -> size_t {
        if (c.upload == nullptr) return KelGetEcho(handle, kAnyModule) == 0 ? kEchoCycleBytes : 0;
        return c.upload(handle, bytes);
      };
      libraryRun();
      // One after the other, so that both meet the same load.
      Run l, r;
      for (int i = 0; i < c.times; ++i) {
        Add(&l, Measure(1, libraryRun));
        Add(&r, Measure(1, [&] { return HandExchange(hand.fd, frame, frames); }));
        if (Failed(c.name, l) || Failed(c.name, r)) return 1;
      }
      const double wire = WireSeconds(l.bytes);
      rows.push_back(
          {std::string("paced ") + c.name + ", ms each", Format("%.2f", l.seconds * 1000 / c.times),
           Format("%.2f", wire * 1000 / c.times), Format("%.4f", l.seconds / wire), c.target});
      rows.push_back({std::string("paced ") + c.name + ", hand-written, ms each",
                      Format("%.2f", r.seconds * 1000 / c.times),
                      Format("%.2f", WireSeconds(r.bytes) * 1000 / c.times),
                      Format("%.4f", r.seconds / WireSeconds(r.bytes)), ""});
      const double libPerByte = static_cast<double>(l.calls) / static_cast<double>(l.bytes);
      const double refPerByte = static_cast<double>(r.calls) / static_cast<double>(r.bytes);
      rows.push_back({std::string("paced system calls per byte, ") + c.name,
                      Format("%.4f", libPerByte), Format("%.4f", refPerByte),
                      Format("%.3f", libPerByte / refPerByte),
                      c.command == nullptr ? "" : "library <= 0.1"});
    }
  }

  Print(rows);
  return 0;
}
