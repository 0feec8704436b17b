// The files morvex-sim keeps for its owner: the state (with the password) replaced safely
// whatever lies beside it, the state's numbers read in range, and the log private and free of
// password bytes however the host's frames are cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "packets.h"
#include "sim_process.h"

namespace {

using morvex::test::Bytes;
using morvex::test::SimProcess;

constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kMultiplier57600 = 6;
constexpr int kPacketCode128 = 2;
// Bytes that no shown host frame of these tests holds.
const unsigned char kPassword[4] = {0xA7, 0x3C, 0x5E, 0x91};
constexpr char kPasswordOption[] = "A73C5E91";
const char* const kPasswordHex[4] = {"A7", "3C", "5E", "91"};

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/morvex-sim-files-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat found {};
  return lstat(path.c_str(), &found) == 0 ? found.st_mode & 07777 : 0;
}

// Runs one simulator with `options`, lets `use` talk to it over COM1, then stops it.
template <typename Use>
int RunSim(const std::vector<std::string>& options, Use use, const std::string& errorFile = "") {
  SimProcess sim(options, errorFile);
  if (sim.path().empty()) return -1;
  setenv("MORVEX_COM1", sim.path().c_str(), 1);
  MorvexHandle handle = nullptr;
  if (KelOpenDeviceEx(&handle, DEVICE_COM, 1, kMultiplier57600, kPacketCode128, 0) == 0) {
    use(handle);
    KelCloseDeviceEx(handle);
  } else {
    ADD_FAILURE() << "COM1 did not open";
  }
  unsetenv("MORVEX_COM1");
  return sim.Stop();
}

void Notepad(MorvexHandle handle) {
  unsigned char page[32] = "kept";
  EXPECT_EQ(KelWriteInfo(handle, kAnyModule, 1, page), 0);
}

TEST(SimState, IsSavedPrivatelyAndNeverThroughWhatLiesAtItsOldTemporaryName) {
  struct Case {
    const char* what;
    bool link;  // FILE.new is a symbolic link to another file, else a leftover 0644 file
  };
  for (const Case& c : {Case{"planted link", true}, Case{"leftover file", false}}) {
    SCOPED_TRACE(c.what);
    Folder folder;
    const std::string state = folder.File("state");
    const std::string other = folder.File("other");
    Write(other, "someone else's file\n", 0644);
    if (c.link) {
      ASSERT_EQ(symlink(other.c_str(), (state + ".new").c_str()), 0);
    } else {
      Write(state + ".new", "left over\n", 0644);
    }
    ASSERT_EQ(RunSim({"--state", state, "--password", kPasswordOption},
                     [](MorvexHandle h) {
                       EXPECT_EQ(KelVfyPwd(h, kAnyModule, kPassword), 0);
                       Notepad(h);
                     }),
              0);
    EXPECT_EQ(Read(other), "someone else's file\n");
    EXPECT_EQ(ModeOf(other), 0644u);
    EXPECT_EQ(ModeOf(state), 0600u);
    EXPECT_EQ(Read(state).rfind("morvex-sim state 1\n", 0), 0u);
    if (!c.link) {
      EXPECT_EQ(Read(state + ".new"), "left over\n");
    }
    // Only the state and what the test put there: no temporary file stays behind.
    EXPECT_EQ(folder.Names().size(), 3u);
  }
}

TEST(SimState, AStateOfMode0644IsReplacedByAPrivateOne) {
  Folder folder;
  const std::string state = folder.File("state");
  ASSERT_EQ(RunSim({"--state", state}, Notepad), 0);
  chmod(state.c_str(), 0644);
  ASSERT_EQ(RunSim({"--state", state}, Notepad), 0);
  EXPECT_EQ(ModeOf(state), 0600u);
}

TEST(SimState, NumbersOutOfRangeAreRefused) {
  const std::string slotBytes(1024, '0');
  for (const std::string& line :
       {"slot 4294967299 " + slotBytes, "slot -1 " + slotBytes, "slot 1000 " + slotBytes,
        "slot 99999999999999999999 " + slotBytes, "notepad 4294967296 " + std::string(64, '0'),
        std::string("library-size 4294967297")}) {
    SCOPED_TRACE(line.substr(0, 30));
    Folder folder;
    const std::string state = folder.File("state");
    const std::string text = "morvex-sim state 1\nlibrary-size 1000\n" + line + "\n";
    Write(state, text, 0600);
    const std::string errors = folder.File("errors");
    SimProcess sim({"--state", state}, errors);
    EXPECT_TRUE(sim.path().empty()) << "started with a bad state";
    EXPECT_NE(Read(errors).find("line 3: not understood"), std::string::npos) << Read(errors);
    EXPECT_EQ(Read(state), text);
  }
}

// Host lines of the log that show any byte of the password.
std::vector<std::string> LinesWithPasswordBytes(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" host ") == std::string::npos) continue;
    for (const char* hex : kPasswordHex) {
      if ((line + " ").find(std::string(" ") + hex + " ") != std::string::npos)
        found.push_back(line);
    }
  }
  return found;
}

TEST(SimLog, IsPrivateAndHoldsNoPasswordByteAfterACutFrame) {
  Folder folder;
  const std::string log = folder.File("log");
  Write(log, "an older log\n", 0644);
  const auto session = [](MorvexHandle h) {
    // A data packet cut after 10 bytes: its length field promises 128 bytes more, which the
    // password checks that follow at once would fill.
    ASSERT_EQ(KelVfyPwd(h, kAnyModule, kPassword), 0);
    const std::vector<unsigned char> zeros(512, 0);
    EXPECT_EQ(KelDownChar_Test(h, kAnyModule, 1, zeros.data(), 512, kAnyModule, 10, 0xEF01, 0, 0),
              -1);
    for (int i = 0; i < 3; ++i)
      KelVfyPwd(h, kAnyModule, kPassword);
    // A caller-framed header that promises 32 bytes, with a password check in the same write.
    Bytes bytes = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x20};
    const Bytes check = morvex::test::Frame(
        kAnyModule, PID_COMMAND, {0x13, kPassword[0], kPassword[1], kPassword[2], kPassword[3]});
    for (int i = 0; i < 3; ++i)
      bytes.insert(bytes.end(), check.begin(), check.end());
    unsigned char reply[350];
    int replyLength = 0;
    Kel_SB(h, kAnyModule, bytes.data(), static_cast<int>(bytes.size()), reply, &replyLength, 0);
    // The same check split mid-password over two writes is one frame to the module. (The
    // answers of the raw writes are not read; only the log counts here.)
    Kel_SB(h, kAnyModule, check.data(), 12, reply, &replyLength, 0);
    Kel_SB(h, kAnyModule, check.data() + 12, static_cast<int>(check.size()) - 12, reply,
           &replyLength, 0);
    KelVfyPwd(h, kAnyModule, kPassword);
  };
  ASSERT_EQ(RunSim({"--password", kPasswordOption, "--log", log}, session), 0);
  const std::string text = Read(log);
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(text.find("an older log"), std::string::npos);
  EXPECT_TRUE(LinesWithPasswordBytes(text).empty()) << LinesWithPasswordBytes(text).front() << "\n"
                                                    << text;
  EXPECT_NE(text.find(" host   frame EF 01 FF FF FF FF 01 00 07 13 [password hidden]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" bytes not shown]"), std::string::npos) << text;
}

}  // namespace
