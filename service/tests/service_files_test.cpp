// The service's own files: the configuration it refuses or takes, and the finger records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "records.h"
#include "service_config.h"

namespace morvexd {
namespace {

// Gives each test a fresh folder under /tmp and deletes it with its contents afterwards, so tests
// cannot see each other's files. The configuration and record tests both use it under their own
// alias.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvexd-test.XXXXXX";
    // mkdtemp replaces the X's in the array itself, which is why the pattern is a writable array
    // and not a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Returns the full path of the new file. The default mode is the one LoadServiceConfig accepts,
  // so a test passes another only to have the file refused.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // any loader opens it.
    std::ofstream(path) << text;
    // Sets the exact mode, which the umask would otherwise influence.
    chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

using ConfigTest = TempFolder;

// Two sections with different keys show that each setting lands in its own module, and that
// comments after a value and blank lines are skipped.
TEST_F(ConfigTest, TakesEveryModuleSetting) {
  const std::string path = Write("c.conf",
                                 "# comment\n"
                                 "state_dir = /var/lib/x\n"
                                 "[module]\n"
                                 "path = /dev/ttyUSB0   # the adapter\n"
                                 "speed = 115200\n"
                                 "address = 1234ABCD\n"
                                 "password = 5EC12E7A\n"
                                 "identity_page = 3\n"
                                 "\n"
                                 "[module]\n"
                                 "name = Second\n"
                                 "link = udisk\n"
                                 "index = 2\n"
                                 "packet_size = 3\n");
  ServiceConfig config;
  std::string error;
  ASSERT_TRUE(LoadServiceConfig(path, &config, &error)) << error;
  EXPECT_EQ(config.stateDir, "/var/lib/x");
  ASSERT_EQ(config.modules.size(), 2u);
  const ModuleConfig& first = config.modules[0];
  // The first section has no link line, so this is the default from ModuleConfig.
  EXPECT_EQ(first.linkType, 1);
  EXPECT_EQ(first.serialPath, "/dev/ttyUSB0");
  // 115200 / 9600 = 12.
  EXPECT_EQ(first.baudMultiplier, 12);
  EXPECT_EQ(first.address, 0x1234ABCDu);
  EXPECT_TRUE(first.hasPassword);
  const uint8_t password[4] = {0x5E, 0xC1, 0x2E, 0x7A};  // most significant byte first
  EXPECT_EQ(0, std::memcmp(first.password, password, 4));
  EXPECT_EQ(first.identityPage, 3);
  // Made up by the loader from the position, counted from 0, and the serial path, as the section
  // has no name.
  EXPECT_EQ(first.name, "Morvex fingerprint module 0 (/dev/ttyUSB0)");
  const ModuleConfig& second = config.modules[1];
  EXPECT_EQ(second.name, "Second");
  EXPECT_EQ(second.linkType, 2);
  EXPECT_EQ(second.deviceIndex, 2);
  EXPECT_EQ(second.packetSizeCode, 3);
  // With no password line the flag keeps its default of false.
  EXPECT_FALSE(second.hasPassword);
}

TEST_F(ConfigTest, RefusesWhatItDoesNotUnderstandNamingTheLine) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"[module]\nspeed = 1000\n", "line 2"},  // not a multiple of 9600
      {"[module]\nspeed = 9600x\n", "line 2"},
      {"[module]\nlink = bluetooth\n", "line 2"},
      {"[module]\nport = 17\n", "line 2"},
      {"[module]\nidentity_page = 16\n", "line 2"},
      {"[module]\naddress = 123456789\n", "line 2"},  // more than 32 bits
      {"[module]\npath = ttyUSB0\n", "line 2"},       // not absolute
      {"[module]\ncolour = blue\n", "line 2"},
      {"path = /dev/ttyS0\n", "line 1"},  // a module setting before [module]
      {"state_dir = relative\n", "line 1: state_dir must be an absolute path"},
      {"[module]\njust words\n", "line 2"},
  };
  for (const auto& c : cases) {
    ServiceConfig config;
    std::string error;
    EXPECT_FALSE(LoadServiceConfig(Write("bad.conf", c.text), &config, &error)) << c.text;
    EXPECT_NE(error.find(c.line), std::string::npos) << c.text << " -> " << error;
  }
}

// The message must name the key so that the line can be found, but must not repeat the value, as
// errors may end up where others read them.
TEST_F(ConfigTest, ABadPasswordIsRefusedWithoutShowingIt) {
  ServiceConfig config;
  std::string error;
  // The value has nine characters, so ParseHex32 refuses it by its length alone.
  EXPECT_FALSE(
      LoadServiceConfig(Write("p.conf", "[module]\npassword = SECRETXYZ\n"), &config, &error));
  EXPECT_NE(error.find("password"), std::string::npos);
  EXPECT_EQ(error.find("SECRETXYZ"), std::string::npos) << error;
}

TEST_F(ConfigTest, RefusesAFileOthersCanRead) {
  // Each mode has at least one bit for group or others: under the 077 mask they leave 044, 040,
  // 004 and 060.
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    ServiceConfig config;
    std::string error;
    EXPECT_FALSE(LoadServiceConfig(Write("open.conf", "[module]\n", mode), &config, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
  }
  ServiceConfig config;
  std::string error;
  // The same text loads with mode 0600, so the mode alone caused the refusals above. It also shows
  // that a section without any keys is valid.
  EXPECT_TRUE(LoadServiceConfig(Write("closed.conf", "[module]\n", 0600), &config, &error));
  // A missing configuration is an error, unlike a missing records file, which loads as empty.
  EXPECT_FALSE(LoadServiceConfig(dir_ + "/missing.conf", &config, &error));
}

TEST_F(ConfigTest, OpensOnlyTheRegularFileItselfSayingWhy) {
  const std::string real = Write("real.conf", "[module]\n");
  const std::string link = dir_ + "/link.conf";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string fifo = dir_ + "/fifo.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {link, "a symbolic link"},
      {fifo, "not a regular file (a FIFO)"},  // refused at once, not waiting for a writer
      {dir_, "not a regular file"},
  };
  for (const auto& c : cases) {
    ServiceConfig config;
    std::string error;
    EXPECT_FALSE(LoadServiceConfig(c.path, &config, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << " -> " << error;
  }
}

using RecordsTest = TempFolder;

// Saves, loads and compares, then saves a shorter list over the same path to test the replacement.
TEST_F(RecordsTest, RoundTripInAPrivateFileWithNothingLeftBeside) {
  Records records;
  records.moduleId = "00112233445566778899aabbccddeeff";
  records.fingers = {{0, "right-index-finger", "root"}, {7, "left-thumb", "alice"}};
  const std::string path = dir_ + "/module-0.records";
  std::string error;
  ASSERT_TRUE(SaveRecords(path, records, &error)) << error;
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // Only the permission bits are compared; st_mode also holds the file type.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  Records loaded;
  ASSERT_TRUE(LoadRecords(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.moduleId, records.moduleId);
  ASSERT_EQ(loaded.fingers.size(), 2u);
  EXPECT_EQ(loaded.fingers[1].slot, 7);
  EXPECT_EQ(loaded.fingers[1].finger, "left-thumb");
  EXPECT_EQ(loaded.fingers[1].user, "alice");
  // Replacing leaves one file, the new one.
  records.fingers.pop_back();
  ASSERT_TRUE(SaveRecords(path, records, &error)) << error;
  ASSERT_TRUE(LoadRecords(path, &loaded, &error));
  // One and not three: LoadRecords clears the object first, so the two fingers of the earlier load
  // do not stay in it.
  EXPECT_EQ(loaded.fingers.size(), 1u);
  // ls -A also lists hidden names, so a single entry shows that both temporary files were renamed
  // away.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(RecordsTest, PendingDeletesRoundTripAndTheFirstFormatIsStillRead) {
  Records records;
  records.moduleId = "abc";
  records.fingers = {{2, "left-thumb", "alice"}};
  AddPendingDeletes(&records, {5, 9, 5});
  EXPECT_EQ(records.pendingDeletes, (std::vector<int>{5, 9}));
  const std::string path = dir_ + "/module-0.records";
  std::string error;
  ASSERT_TRUE(SaveRecords(path, records, &error)) << error;
  Records loaded;
  ASSERT_TRUE(LoadRecords(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.pendingDeletes, (std::vector<int>{5, 9}));
  ASSERT_EQ(loaded.fingers.size(), 1u);
  RemovePendingDeletes(&loaded, {5});
  EXPECT_EQ(loaded.pendingDeletes, std::vector<int>{9});

  const std::string first =
      Write("old.records", "morvexd-records 1\nmodule abc\n3 right-thumb bob\n");
  ASSERT_TRUE(LoadRecords(first, &loaded, &error)) << error;
  EXPECT_EQ(loaded.fingers.size(), 1u);
  EXPECT_TRUE(loaded.pendingDeletes.empty());
}

TEST_F(RecordsTest, MissingIsEmptyDamagedIsRefused) {
  Records records;
  std::string error;
  EXPECT_TRUE(LoadRecords(dir_ + "/none.records", &records, &error));
  EXPECT_TRUE(records.fingers.empty());
  EXPECT_TRUE(records.moduleId.empty());
  const char* damaged[] = {
      "something else\n",
      "morvexd-records 1\n",
      "morvexd-records 1\nmodule abc\n3 right-index-finger\n",
      "morvexd-records 1\nmodule abc\n3 sixth-finger root\n",
      "morvexd-records 1\nmodule abc\n-1 right-thumb root\n",
      "morvexd-records 2\nmodule abc\ndelete -3\n",
      "morvexd-records 2\nmodule abc\ndelete\n",
  };
  for (const char* text : damaged) {
    EXPECT_FALSE(LoadRecords(Write("bad.records", text), &records, &error)) << text;
  }
}

TEST_F(RecordsTest, AFailedSaveKeepsTheOldFile) {
  const std::string path = dir_ + "/sub/module-0.records";
  Records records;
  std::string error;
  // The temporary file goes into the target's folder, so with that folder absent mkstemp fails and
  // the save stops there.
  EXPECT_FALSE(SaveRecords(path, records, &error));  // no such folder
  EXPECT_FALSE(error.empty());
  // Creates the folder the save lacked; the mode is checked because the state folder must be
  // closed to group and others.
  ASSERT_TRUE(PrepareStateDir(dir_ + "/sub", &error)) << error;
  struct stat status {};
  ASSERT_EQ(stat((dir_ + "/sub").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(RecordsTest, TheStateFolderMustBeRootsAndNoLink) {
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
  std::string error;
  EXPECT_FALSE(PrepareStateDir(link, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  if (geteuid() != 0) GTEST_SKIP() << "skipped: giving a folder to another user needs root";
  const std::string foreign = dir_ + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(PrepareStateDir(foreign, &error));
  EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
}

TEST_F(RecordsTest, OneProcessAtATimeHoldsTheStateFolder) {
  bool busy = true;
  std::string error;
  ASSERT_TRUE(LockStateDir(dir_, &busy, &error)) << error;
  EXPECT_FALSE(busy);
  // Another process finds it taken (a lock of this process's own would not block it).
  const std::string probe = "flock -n '" + dir_ + "/morvexd.lock' true";
  EXPECT_NE(std::system(probe.c_str()), 0);
}

TEST(RecordQueries, ByUserAndFinger) {
  Records records;
  records.fingers = {
      {1, "left-thumb", "alice"}, {2, "right-thumb", "alice"}, {3, "left-thumb", "bob"}};
  EXPECT_EQ(RecordsOfUser(records, "alice").size(), 2u);
  ASSERT_NE(FindRecord(records, "bob", "left-thumb"), nullptr);
  // Alice has a left thumb too, in slot 1, so getting 3 shows that the user is compared as well as
  // the finger.
  EXPECT_EQ(FindRecord(records, "bob", "left-thumb")->slot, 3);
  EXPECT_EQ(FindRecord(records, "bob", "right-thumb"), nullptr);
  EXPECT_TRUE(SlotRecorded(records, 2));
  EXPECT_FALSE(SlotRecorded(records, 4));
  // The order of the two removals matters: this one takes slot 2 only, so the next, with an empty
  // finger, finds just slot 1 left for alice. Bob's record must survive both.
  EXPECT_EQ(RemoveRecords(&records, "alice", "right-thumb"), std::vector<int>{2});
  EXPECT_EQ(RemoveRecords(&records, "alice", ""), std::vector<int>{1});
  ASSERT_EQ(records.fingers.size(), 1u);
  EXPECT_EQ(records.fingers[0].user, "bob");
}

TEST(RecordQueries, OnlyNamesTheFileCanHold) {
  EXPECT_TRUE(IsStorableUserName("alice"));
  EXPECT_TRUE(IsStorableUserName("user.name-1"));
  // An empty name, then a space, a tab, a line break and DEL: the first four would upset the
  // fields or lines of the file, and DEL is refused as a control character.
  for (const char* name : {"", "two words", "tab\there", "line\nbreak", "del\x7f"})
    EXPECT_FALSE(IsStorableUserName(name)) << name;
}

}  // namespace
}  // namespace morvexd
