// Two handles on two modules over two real pseudo-terminals, each driven from its own thread
// through the native platform: opens and closes, commands, template and notepad transfers.
// Built with ThreadSanitizer (the unit-thread tier) a data race between the two fails it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MorvexAPIEx.h"
#include "virtual_module.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kRounds = 20;
constexpr int kPollMs = 20;
constexpr int kLineIdleMs = 200;  // the module's inter-byte time-out, as morvex-sim's

// One virtual module serving the master side of a pty on a thread of its own. The slave
// side stays open here as well, so the line never hangs up between the host's opens.
class PtyModule {
 public:
  explicit PtyModule(uint64_t seed) : module_(seed) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[PATH_MAX] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, path, sizeof path) != 0)
      return;
    path_ = path;
    slave_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) return;
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    server_ = std::thread([this] { Serve(); });
  }
  ~PtyModule() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  void Serve() {
    uint8_t chunk[4096];
    int quietMs = 0;
    while (!stop_) {
      pollfd wait{master_, POLLIN, 0};
      if (poll(&wait, 1, kPollMs) <= 0 || (wait.revents & POLLIN) == 0) {
        quietMs += kPollMs;
        if (quietMs >= kLineIdleMs) module_.OnLineIdle();
        continue;
      }
      quietMs = 0;
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) continue;
      const auto answer = module_.OnSerialBytes(chunk, static_cast<size_t>(got));
      for (size_t done = 0; done < answer.size();) {
        const ssize_t written = write(master_, answer.data() + done, answer.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
    }
  }

  morvex::sim::VirtualModule module_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// One thread's work on its own port: every round opens, runs commands and transfers, closes.
int Drive(int port, unsigned char seed) {
  int failures = 0;
  const auto expect = [&failures](bool ok) { failures += ok ? 0 : 1; };
  std::vector<unsigned char> templ(512);
  for (size_t i = 0; i < templ.size(); ++i)
    templ[i] = static_cast<unsigned char>(i + seed);
  for (int round = 0; round < kRounds; ++round) {
    MorvexHandle handle = nullptr;
    if (KelOpenDeviceEx(&handle, DEVICE_COM, port, 6, 2, 0) != 0) {
      ++failures;
      continue;
    }
    int count = -1;
    expect(KelTemplateNum(handle, kAddress, &count) == 0 && count == 0);
    expect(KelDownChar(handle, kAddress, 1, templ.data(), 512) == 0);
    std::vector<unsigned char> up(2048);
    int length = 0;
    expect(KelUpChar(handle, kAddress, 1, up.data(), &length) == 0 && length == 512 &&
           std::memcmp(up.data(), templ.data(), 512) == 0);
    unsigned char page[32] = {seed, static_cast<unsigned char>(round)};
    expect(KelWriteInfo(handle, kAddress, 2, page) == 0);
    unsigned char back[32] = {};
    expect(KelReadInfo(handle, kAddress, 2, back) == 0 && std::memcmp(page, back, 32) == 0);
    unsigned char random[346];
    expect(KelGetRandomData(handle, kAddress, random) == 0);
    expect(std::strlen(KelErr2Str(round % 2 == 0 ? 0 : -2)) > 0);
    expect(KelCloseDeviceEx(handle) == 0);
  }
  return failures;
}

TEST(TwoThreadsOnPtys, TwoHandlesOnTwoModulesRunTogether) {
  PtyModule first(1);
  PtyModule second(2);
  ASSERT_FALSE(first.path().empty());
  ASSERT_FALSE(second.path().empty());
  // Set before the threads start: the environment is not for changing while others read it.
  setenv("MORVEX_COM3", first.path().c_str(), 1);
  setenv("MORVEX_COM4", second.path().c_str(), 1);
  std::atomic<int> failures{0};
  std::thread a([&failures] { failures += Drive(3, 10); });
  std::thread b([&failures] { failures += Drive(4, 20); });
  a.join();
  b.join();
  unsetenv("MORVEX_COM3");
  unsetenv("MORVEX_COM4");
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
