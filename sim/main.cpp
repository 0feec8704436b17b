// morvex-sim: one virtual module on the serial line of a pseudo-terminal. Prints the path of
// the line's device (the pty's slave side) and answers whatever a host writes there until it
// gets SIGTERM, SIGINT or SIGHUP. A host may close and reopen the line as often as it likes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "flash_library.h"
#include "hand.h"
#include "line_speed.h"
#include "module_state.h"
#include "os/posix/serial_line.h"
#include "pacing.h"
#include "parent_watch.h"
#include "program_options.h"
#include "state_file.h"
#include "traffic_log.h"
#include "virtual_module.h"

namespace {

using morvex::sim::Bytes;
using morvex::sim::Fault;
using morvex::sim::FaultPlan;
using morvex::sim::Hand;
using morvex::sim::PacedLine;
using morvex::sim::ParentWatch;
using morvex::sim::ProgramOptions;
using morvex::sim::TrafficLog;
using morvex::sim::VirtualModule;

constexpr size_t kChunkSize = 4096;
// Quiet this long, the module drops a partial frame (its inter-byte time-out).
constexpr int64_t kLineIdleNs = 200 * 1000000LL;
constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int kStartBits = 1;
constexpr int kFingerFilePollMs = 50;
// What a paced module takes of the host's bytes ahead of the line: about a serial driver's
// transmit buffer, which a real port lets a writer fill before it holds it back.
constexpr long long kDefaultReceiveBuffer = 4096;
constexpr long long kLargestReceiveBuffer = 1 << 20;

const char kUsage[] =
    "Usage: morvex-sim [--link PATH] [--finger N] [--fault NAME] [--refuse CODE]\n"
    "                  [--fault-count N] [--fault-skip N] [--password HEX] [--seed N] [--pace]\n"
    "                  [--log FILE] [--state FILE] [--library-size N] [--finger-delay MS]\n"
    "                  [--baud MULT] [--receive-buffer N] [--module-wait MS]\n"
    "                  [--finger-file F] [--finger-stays] [--firmware-file F] [--fault-every N]\n"
    "                  [--address HEX] [--follow-parent]\n"
    "\n"
    "A virtual fingerprint module on a pseudo-terminal: prints the line's path, then answers\n"
    "until stopped (SIGTERM, SIGINT, SIGHUP). The finger is lifted after each capture that\n"
    "took it and placed again. Exit status: 0 stopped, 1 failed, 2 bad command line.\n"
    "\n"
    "Options:\n"
    "  --link PATH        also make PATH a symbolic link to the line (removed at exit)\n"
    "  --finger N         finger N on the sensor (0: none, the default)\n"
    "  --finger-file F    read the finger from file F (a number) whenever the host writes, so\n"
    "                     a script can change it while the module runs\n"
    "  --firmware-file F  write each firmware image that arrived whole to file F\n"
    "  --fault NAME       none, no-answer, bad-checksum, wrong-identifier, garbage,\n"
    "                     stop-mid-frame, refuse\n"
    "  --refuse CODE      refuse with confirmation code CODE (implies --fault refuse)\n"
    "  --fault-count N    commit the fault on N answers only (default: every answer)\n"
    "  --fault-skip N     send N answers untouched first\n"
    "  --fault-every N    rotate: commands N, 2N, 3N ... each get the next of no-answer,\n"
    "                     bad-checksum, wrong-identifier, garbage, stop-mid-frame and refuse\n"
    "                     (code 1, or --refuse CODE) on their first answer\n"
    "  --password HEX     the module's password, as morvex takes it (0: none)\n"
    "  --address HEX      the module's address (default FFFFFFFF)\n"
    "  --seed N           seed of captures and random data\n"
    "  --pace             take and send each byte in its wire time at the rate the host\n"
    "                     set on the line\n"
    "  --receive-buffer   N: with --pace, take at most N of the host's bytes (1 to 1048576,\n"
    "                     default 4096) ahead of the line; while N are still crossing, the\n"
    "                     host's writes wait, as a real line holds back its writer\n"
    "  --baud MULT        the module's speed, MULT x 9600 bit/s (default 6); bytes the host\n"
    "                     sends at another rate are noise to it and get no answer\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version of morvex-sim\n";

struct Pacing {
  bool on = false;
  size_t receiveBuffer = kDefaultReceiveBuffer;
};

struct Options {
  std::string linkPath;
  int finger = 0;
  std::string fingerFile;
  std::string firmwareFile;
  FaultPlan fault;
  uint32_t password = 0;
  bool hasPassword = false;
  bool hasAddress = false;
  uint32_t address = 0;
  uint64_t seed = 1;
  Pacing pacing;
  ProgramOptions program;
  int baudMultiplier = 0;  // 0: the module's own (or the kept state's)
};

volatile sig_atomic_t gStop = 0;

void OnStopSignal(int) {
  gStop = 1;
}

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

bool ParseNumber(const char* text, long long low, long long high, long long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseFault(const char* name, Fault* fault) {
  struct Named {
    const char* name;
    Fault fault;
  };
  static const Named kFaults[] = {
      {"none", Fault::kNone},
      {"no-answer", Fault::kNoAnswer},
      {"bad-checksum", Fault::kBadChecksum},
      {"wrong-identifier", Fault::kWrongIdentifier},
      {"garbage", Fault::kGarbageBeforeFrame},
      {"stop-mid-frame", Fault::kStopMidFrame},
      {"refuse", Fault::kRefuse},
  };
  for (const Named& named : kFaults) {
    if (name != nullptr && std::strcmp(name, named.name) == 0) {
      *fault = named.fault;
      return true;
    }
  }
  return false;
}

// What the value of `option` must be, for the message about a bad one; null: no such option.
const char* OptionNeeds(const std::string& option) {
  struct Need {
    const char* option;
    const char* needs;
  };
  static const Need kNeeds[] = {
      {"--link", "a path"},
      {"--finger-file", "a file name"},
      {"--firmware-file", "a file name"},
      {"--finger", "a number, 0 or more"},
      {"--fault",
       "none, no-answer, bad-checksum, wrong-identifier, garbage, stop-mid-frame or "
       "refuse"},
      {"--refuse", "a number from 1 to 255"},
      {"--fault-count", "a number, 1 or more"},
      {"--fault-every", "a number, 1 or more"},
      {"--fault-skip", "a number, 0 or more"},
      {"--password", "1 to 8 hex digits"},
      {"--address", "1 to 8 hex digits"},
      {"--receive-buffer", "a number from 1 to 1048576"},
      {"--baud", "a number from 1 to 12"},
      {"--seed", "a number, 0 or more"},
  };
  for (const Need& need : kNeeds)
    if (option == need.option) return need.needs;
  return morvex::sim::ProgramOptionNeeds(option);
}

// One line for a bad command line, and where the options are told.
bool RejectOption(const char* format, const std::string& option, const char* detail) {
  std::fprintf(stderr, "morvex-sim: ");
  std::fprintf(stderr, format, option.c_str(), detail);
  std::fprintf(stderr, "\nTry 'morvex-sim --help' for the options.\n");
  return false;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pace") {
      options->pacing.on = true;
      continue;
    }
    if (option == "--finger-stays") {
      options->program.fingerStays = true;
      continue;
    }
    if (option == "--follow-parent") {
      options->program.followParent = true;
      continue;
    }
    const char* needs = OptionNeeds(option);
    if (needs == nullptr) return RejectOption("unknown option %s%s", option, "");
    if (i + 1 >= argc) return RejectOption("%s needs a value: %s", option, needs);
    const char* value = argv[++i];
    long long number = 0;
    bool ok = true;
    if (option == "--link" && *value != '\0') {
      options->linkPath = value;
    } else if (option == "--finger-file" && *value != '\0') {
      options->fingerFile = value;
    } else if (option == "--firmware-file" && *value != '\0') {
      options->firmwareFile = value;
    } else if (option == "--finger") {
      ok = ParseNumber(value, 0, INT_MAX, &number);
      options->finger = static_cast<int>(number);
    } else if (option == "--fault") {
      ok = ParseFault(value, &options->fault.fault);
    } else if (option == "--refuse") {
      ok = ParseNumber(value, 1, 255, &number);
      options->fault.fault = Fault::kRefuse;
      options->fault.refusalCode = static_cast<uint8_t>(number);
    } else if (option == "--fault-count") {
      ok = ParseNumber(value, 1, INT_MAX, &number);
      options->fault.answers = static_cast<int>(number);
    } else if (option == "--fault-every") {
      ok = ParseNumber(value, 1, INT_MAX, &number);
      options->fault.rotateEvery = static_cast<int>(number);
    } else if (option == "--fault-skip") {
      ok = ParseNumber(value, 0, INT_MAX, &number);
      options->fault.skip = static_cast<int>(number);
    } else if (option == "--password") {
      ok = morvex::sim::ParseHexWord(value, &options->password);
      options->hasPassword = true;
    } else if (option == "--address") {
      ok = morvex::sim::ParseHexWord(value, &options->address);
      options->hasAddress = true;
    } else if (option == "--receive-buffer") {
      ok = ParseNumber(value, 1, kLargestReceiveBuffer, &number);
      options->pacing.receiveBuffer = static_cast<size_t>(number);
    } else if (option == "--baud") {
      ok = ParseNumber(value, 1, 12, &number);
      options->baudMultiplier = static_cast<int>(number);
    } else if (option == "--seed") {
      ok = ParseNumber(value, 0, LLONG_MAX, &number);
      options->seed = static_cast<uint64_t>(number);
    } else if (!morvex::sim::TakeProgramOption(option, value, &options->program, &ok)) {
      ok = false;
    }
    if (ok) continue;
    // The password's value is not repeated: it may be the secret with a typing error.
    if (option == "--password") return RejectOption("bad value for %s (%s)", option, needs);
    const std::string given = std::string(value) + " (" + needs + ")";
    return RejectOption("bad value for %s: %s", option, given.c_str());
  }
  // A rotation arms its faults itself; --refuse then only names the refusal's code.
  if (options->fault.rotateEvery > 0) options->fault.fault = Fault::kNone;
  return true;
}

bool MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The pty pair. The slave side stays open here too, so the line never hangs up when the host
// closes it (the master would read EIO until the next open).
struct Line {
  int master = -1;
  int slave = -1;
  std::string path;
};

bool OpenLine(Line* line) {
  line->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->master < 0 || grantpt(line->master) != 0 || unlockpt(line->master) != 0) return false;
  char path[PATH_MAX];
  if (ptsname_r(line->master, path, sizeof path) != 0) return false;
  line->path = path;
  line->slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave < 0 || !MakeRaw(line->slave)) return false;
  const int flags = fcntl(line->master, F_GETFL);
  return flags >= 0 && fcntl(line->master, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Replaces a stale symbolic link, but never anything else found at `linkPath`.
bool MakeLink(const std::string& linkPath, const std::string& target) {
  struct stat found {};
  if (lstat(linkPath.c_str(), &found) == 0) {
    if (!S_ISLNK(found.st_mode)) {
      std::fprintf(stderr, "morvex-sim: %s exists and is no symbolic link\n", linkPath.c_str());
      return false;
    }
    unlink(linkPath.c_str());
  }
  if (symlink(target.c_str(), linkPath.c_str()) != 0) {
    std::fprintf(stderr, "morvex-sim: cannot link %s: %s\n", linkPath.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it still leads to this simulator's line.
void RemoveLink(const std::string& linkPath, const std::string& target) {
  char found[PATH_MAX];
  const ssize_t length = readlink(linkPath.c_str(), found, sizeof found - 1);
  if (length < 0) return;
  found[length] = '\0';
  if (target == found) unlink(linkPath.c_str());
}

// Paces the line at the rate and framing the host set; unpaced when they cannot be read.
void TakeLineRate(int slave, PacedLine* paced) {
  morvex::os::SerialState line;
  if (!morvex::os::posix::GetTtyLine(slave, &line)) {
    paced->SetLine(0, 0);
    return;
  }
  const int stopBits = line.stopBits == morvex::os::StopBits::kTwo ? 2 : 1;
  const int parityBits = line.parity == morvex::os::Parity::kNone ? 0 : 1;
  paced->SetLine(line.baudRate, kStartBits + line.dataBits + parityBits + stopBits);
}

// Writes what has crossed the line by now; false when the master cannot be written at all.
bool Flush(PacedLine* output, int master) {
  for (;;) {
    const size_t due = output->Due(NowNs());
    if (due == 0) return true;
    const ssize_t written = write(master, output->Next(), due);
    if (written < 0) return errno == EAGAIN || errno == EINTR;
    output->Take(static_cast<size_t>(written));
  }
}

int64_t NowMs() {
  return NowNs() / 1000000;
}

// The finger a script put into `path`. A file that holds no finger number is reported once,
// until it holds one again; a file that is gone lifts the finger, reported once too.
void TakeFingerFrom(const std::string& path, Hand* hand) {
  static bool reported = false;
  static bool gone = false;
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    if (!gone)
      std::fprintf(stderr, "morvex-sim: cannot read %s (%s); no finger on the sensor\n",
                   path.c_str(), strerror(errno));
    gone = true;
    hand->SetFinger(0, NowMs());
    return;
  }
  gone = false;
  int finger = 0;
  char after = 0;
  const int read = std::fscanf(file, "%d %c", &finger, &after);
  std::fclose(file);
  if (read == 1 && finger >= 0) {
    hand->SetFinger(finger, NowMs());
    reported = false;
  } else if (!reported) {
    std::fprintf(stderr, "morvex-sim: %s holds no finger number (0 or more); finger unchanged\n",
                 path.c_str());
    reported = true;
  }
}

// False (after a message) when the kept state holds templates beyond `slots`.
bool LibraryFits(VirtualModule& module, int slots, const std::string& statePath) {
  const int size = morvex::sim::LibrarySize(module.state());
  int beyond = 0;
  int highest = -1;
  morvex::sim::Template kept;
  for (int slot = slots; slot < size; ++slot) {
    if (!morvex::sim::LoadTemplate(module.state(), slot, &kept)) continue;
    ++beyond;
    highest = slot;
  }
  if (beyond == 0) return true;
  std::fprintf(stderr,
               "morvex-sim: --library-size %d would drop %d template%s of %s (the highest in slot "
               "%d); give at least %d slots\n",
               slots, beyond, beyond == 1 ? "" : "s", statePath.c_str(), highest, highest + 1);
  return false;
}

bool HostAtModuleSpeed(int slave, VirtualModule* module) {
  morvex::os::SerialState host;
  return morvex::os::posix::GetTtyLine(slave, &host) &&
         morvex::sim::HearsHostAt(*module, host.baudRate);
}

// What morvex-sim adds around the module: the hand at the sensor and the log.
struct Surroundings {
  Hand* hand;
  TrafficLog* log;
  Bytes held;                // bytes of a command that waits for a finger
  std::string firmwareFile;  // where each firmware image that arrived whole goes
  int firmwareWritten = 0;   // downloads written there so far
};

// Writes the image of each firmware download that arrived whole, replacing the file in one
// step so a reader never sees half of it.
void KeepFirmware(VirtualModule* module, Surroundings* around) {
  const morvex::sim::FirmwareImage& firmware = module->state().firmware;
  if (around->firmwareFile.empty() || firmware.arrivals == around->firmwareWritten) return;
  around->firmwareWritten = firmware.arrivals;
  const std::string partial = around->firmwareFile + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return;
  const bool ok =
      std::fwrite(firmware.data.data(), 1, firmware.data.size(), file) == firmware.data.size();
  if (std::fclose(file) == 0 && ok) {
    std::rename(partial.c_str(), around->firmwareFile.c_str());
  } else {
    std::remove(partial.c_str());
  }
}

// Hands the host's bytes to the module as the hand lets them through; the module's answer.
Bytes Deliver(const uint8_t* data, size_t length, VirtualModule* module, Surroundings* around) {
  Bytes answer;
  if (data != nullptr) around->held.insert(around->held.end(), data, data + length);
  while (!around->held.empty()) {
    const size_t now =
        around->hand->BeforeBytes(around->held.data(), around->held.size(), NowMs(), module);
    if (now == 0) break;
    const Bytes part = module->OnSerialBytes(around->held.data(), now);
    around->hand->AfterBytes(module);
    answer.insert(answer.end(), part.begin(), part.end());
    around->held.erase(around->held.begin(), around->held.begin() + static_cast<long>(now));
    if (around->hand->Holding()) break;
  }
  around->log->Module(answer, NowMs());
  KeepFirmware(module, around);
  return answer;
}

// The host's side of the line is held back while the module's receive buffer is full, as a
// UART's line holds back a writer: the pty takes no more of the host's bytes until it has room.
void HoldHost(int slave, bool hold, bool* held) {
  if (hold == *held) return;
  if (tcflow(slave, hold ? TCOOFF : TCOON) == 0) *held = hold;
}

int Serve(const Line& line, VirtualModule* module, const Pacing& pacing,
          const std::string& fingerFile, const ParentWatch& parent, Surroundings* around) {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  PacedLine paced;  // unpaced until a rate is taken
  bool hostHeld = false;
  int64_t lastInputNs = 0;
  bool partialPossible = false;
  uint8_t chunk[kChunkSize];

  while (gStop == 0 && !parent.Ended()) {
    // The host's bytes that have crossed reach the module; its answer crosses from now on.
    const size_t arrived = paced.Arrived(NowNs());
    if (arrived > 0) {
      paced.Queue(Deliver(paced.NextArrived(), arrived, module, around), NowNs());
      paced.TakeArrived(arrived);
      lastInputNs = NowNs();
      partialPossible = true;
    }
    if (pacing.on) HoldHost(line.slave, paced.OnTheWay() >= pacing.receiveBuffer, &hostHeld);

    // Bytes due wait for room on the master; bytes still crossing, for their time.
    const bool due = paced.Due(NowNs()) > 0;
    bool timed = false;
    int64_t waitNs = 0;
    for (const int64_t next : {due ? -1 : paced.NextDueNs(), paced.NextArrivalNs()}) {
      if (next < 0) continue;
      if (!timed || next - NowNs() < waitNs) waitNs = next - NowNs();
      timed = true;
    }
    int heldMs = around->hand->WaitMs(NowMs());
    // While a command waits for a finger, a script may put one into the finger file.
    if (heldMs > kFingerFilePollMs && !fingerFile.empty()) heldMs = kFingerFilePollMs;
    const int64_t heldNs = static_cast<int64_t>(heldMs) * 1000000;
    if (heldMs >= 0 && (!timed || heldNs < waitNs)) {
      waitNs = heldNs;
      timed = true;
    }
    if (partialPossible && !around->hand->Holding()) {
      const int64_t idleLeft = lastInputNs + kLineIdleNs - NowNs();
      if (!timed || idleLeft < waitNs) waitNs = idleLeft;
      timed = true;
    }
    const int64_t lookAgainNs = parent.LookAgainNs();
    if (lookAgainNs >= 0 && (!timed || waitNs > lookAgainNs)) {
      waitNs = lookAgainNs;
      timed = true;
    }
    if (waitNs < 0) waitNs = 0;
    pollfd wait{line.master, POLLIN, 0};
    if (due) wait.events |= POLLOUT;
    const timespec timeout{static_cast<time_t>(waitNs / kNsPerSecond),
                           static_cast<long>(waitNs % kNsPerSecond)};
    // Stop signals are blocked except while waiting here, so none is missed.
    const int ready = ppoll(&wait, 1, timed ? &timeout : nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("morvex-sim: poll");
      return 1;
    }
    if ((wait.revents & POLLIN) != 0) {
      const ssize_t got = read(line.master, chunk, sizeof chunk);
      if (got > 0 && HostAtModuleSpeed(line.slave, module)) {
        TakeFingerFrom(fingerFile, around->hand);
        if (pacing.on) TakeLineRate(line.slave, &paced);  // the host may have changed the rate
        paced.Receive(chunk, static_cast<size_t>(got), NowNs());
      }
    } else if ((wait.revents & (POLLHUP | POLLERR)) != 0) {
      // Not expected while the slave is held open here; do not spin if it happens.
      const timespec pause{0, 20 * 1000000L};
      nanosleep(&pause, nullptr);
    }
    if (around->hand->Holding()) {
      TakeFingerFrom(fingerFile, around->hand);
      paced.Queue(Deliver(nullptr, 0, module, around), NowNs());
      lastInputNs = NowNs();
    }
    if (partialPossible && !around->hand->Holding() && paced.OnTheWay() == 0 &&
        NowNs() - lastInputNs >= kLineIdleNs) {
      module->OnLineIdle();
      partialPossible = false;
    }
    if (!Flush(&paced, line.master)) {
      std::perror("morvex-sim: write");
      return 1;
    }
  }
  HoldHost(line.slave, false, &hostHeld);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t starter = getppid();  // before anything else, so its end cannot be missed
  Options options;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(morvex::sim::kProgramOptionsUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("morvex-sim %s\n", MORVEX_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!ParseOptions(argc, argv, &options)) return 2;

  // Block the stop signals first: they are taken only inside the wait of the serving loop.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);

  // A character takes about 95 us at 115200 bit/s; the default timer slack is half of that.
  if (options.pacing.on) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  VirtualModule module(options.seed);
  const std::string& statePath = options.program.statePath;
  if (!statePath.empty() &&
      morvex::sim::LoadState(statePath, &module) == morvex::sim::StateLoad::kBad)
    return 1;
  const bool kept = !statePath.empty();
  // Options given now win over the kept state, but never drop its templates.
  if (options.program.librarySize > 0) {
    if (!LibraryFits(module, options.program.librarySize, statePath)) return 2;
    morvex::sim::ResizeLibrary(module.state(), options.program.librarySize);
  }
  if (!kept || options.hasPassword) module.SetPassword(options.password);
  if (options.hasAddress) module.SetAddress(options.address);
  if (options.baudMultiplier != 0) morvex::sim::SetBaudMultiplier(module, options.baudMultiplier);
  module.SetFault(options.fault);
  TrafficLog log;
  if (!options.program.logPath.empty() && !log.Open(options.program.logPath, NowMs())) return 1;
  // The host's side is logged as the module parsed it, so a cut frame cannot misalign it.
  module.SetSerialTap([&log](const morvex::sim::StreamPiece& piece) { log.Host(piece, NowMs()); });
  Hand hand(options.finger, options.program.fingerDelayMs, options.program.fingerStays,
            options.program.moduleWaitMs, NowMs());
  Surroundings around{&hand, &log, {}, options.firmwareFile};

  Line line;
  if (!OpenLine(&line)) {
    std::perror("morvex-sim: pseudo-terminal");
    return 1;
  }
  if (!options.linkPath.empty() && !MakeLink(options.linkPath, line.path)) return 1;

  std::printf("%s\n", line.path.c_str());
  std::fflush(stdout);

  const ParentWatch parent(options.program.followParent ? starter : 0);
  int status = Serve(line, &module, options.pacing, options.fingerFile, parent, &around);
  if (!options.linkPath.empty()) RemoveLink(options.linkPath, line.path);
  if (kept && !morvex::sim::SaveState(statePath, module)) status = 1;
  close(line.slave);
  close(line.master);
  return status;
}
