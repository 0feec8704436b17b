// Enrolment a person can trust: a lift between the two captures, occupied slots kept, a known
// finger named, slots checked against the library before anyone presses a finger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Before;
using morvex::test::Morvex;
using morvex::test::StartSim;
using morvex::test::TempDir;
using morvex::test::ToolRun;
using morvex::test::WriteFile;

// Searched for in stderr to show that a refused command never asked for a finger.
constexpr char kPrompt[] = "Place a finger";

// The two Before checks share the middle message, so together they fix the full order: capture 1,
// lift, capture 2.
TEST(MorvexEnrolment, WaitsForTheFingerToBeLiftedBetweenCaptures) {
  const auto sim = StartSim({"--finger", "1"});
  const ToolRun run = Morvex(sim->path(), {"enrol", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "enrolled in slot 3\n");
  EXPECT_TRUE(Before(run.err, "capture 1:", "Lift your finger")) << run.err;
  EXPECT_TRUE(Before(run.err, "Lift your finger", "capture 2:")) << run.err;
}

// A finger resting on the sensor would give the same press twice: nothing is stored.
TEST(MorvexEnrolment, AFingerThatIsNeverLiftedStoresNothing) {
  const auto sim = StartSim({"--finger", "1", "--finger-stays"});
  // The short timeout keeps the test quick, and its value comes back in the expected message as
  // "within 1 s".
  ToolRun run = Morvex(sim->path(), {"--timeout", "1", "enrol", "3"});
  EXPECT_EQ(run.exitCode, 6) << run.err;
  EXPECT_NE(run.err.find("morvex: the finger was not lifted within 1 s\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("capture 2:"), std::string::npos) << run.err;
  // A fresh run asks the same simulator, so the answer comes from the library and not from what
  // the failed run believed.
  run = Morvex(sim->path(), {"list"});
  EXPECT_EQ(run.out, "none\n");
}

// Both ways of enrolling must refuse a taken slot with exit 7, and --force must then let the same
// command through.
TEST(MorvexEnrolment, AnOccupiedSlotIsReplacedOnlyWithForce) {
  const auto sim = StartSim({"--finger", "1"});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
  ToolRun run = Morvex(sim->path(), {"enrol", "3"});
  EXPECT_EQ(run.exitCode, 7);
  // All of stderr is compared, so this also shows that no prompt came before the refusal.
  EXPECT_EQ(run.err, "morvex: enrol: slot 3 already holds a template; add --force to replace it\n");
  run = Morvex(sim->path(), {"auto-enrol", "3"});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.err.find(kPrompt), std::string::npos) << run.err;
  run = Morvex(sim->path(), {"enrol", "3", "--force"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "enrolled in slot 3\n");
}

// The simulator reads its finger from a file, so the test can change fingers between runs while
// the stored templates stay.
TEST(MorvexEnrolment, WithoutASlotTakesTheFirstFreeAndNamesAKnownFinger) {
  TempDir dir;
  const std::string finger = dir.File("finger");
  WriteFile(finger, "1\n");
  const auto sim = StartSim({"--finger-file", finger});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "0"}).exitCode, 0);
  // Slots 0 and 2 are now taken, which leaves slot 1 as a gap. Picking the slot after the highest
  // one would give 3 and fail below.
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "2"}).exitCode, 0);

  ToolRun run = Morvex(sim->path(), {"enrol"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "enrolled in slot 1\n");
  // Finger 1 is stored in both 0 and 2 at this point, so the message is checked only up to the
  // slot number.
  EXPECT_NE(run.err.find("morvex: warning: this finger already matches slot "), std::string::npos)
      << run.err;

  // Finger 2 is not in the library. Slots 0 to 2 are in use, so the next free one is 3, and no
  // warning may appear.
  WriteFile(finger, "2\n");
  run = Morvex(sim->path(), {"enrol", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "{\"slot\":3}\n");
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

// With room for one template the first enrol fills the library. The second must print the error
// and nothing else on stderr, so a prompt for a finger would fail the test.
TEST(MorvexEnrolment, AFullLibraryIsReportedBeforeAnyCapture) {
  const auto sim = StartSim({"--finger", "1", "--library-size", "1"});
  ASSERT_EQ(Morvex(sim->path(), {"enrol"}).exitCode, 0);
  const ToolRun run = Morvex(sim->path(), {"enrol"});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.err, "morvex: enrol: the library is full (1 templates)\n");
}

// Here err is the whole of stderr, not a fragment, so a prompt printed before the error would fail
// the row.
struct RangeCase {
  std::vector<std::string> arguments;
  const char* err;
};

// A library of 10 slots: every slot argument is checked before a finger is asked for.
TEST(MorvexEnrolment, SlotsOutsideTheLibraryAreRefusedBeforeAnyCapture) {
  const auto sim = StartSim({"--finger", "1", "--library-size", "10"});
  // For a start and a count the last slot is start + count - 1: "search 5 6" ends at 5 + 6 - 1 =
  // 10 and "delete 9 2" at 9 + 2 - 1 = 10, both one past slot 9. Errors of auto-enrol carry the
  // name enrol.
  const RangeCase cases[] = {
      {{"enrol", "10"}, "morvex: enrol: slot 10 is outside the library (slots 0 to 9)\n"},
      {{"auto-enrol", "10"}, "morvex: enrol: slot 10 is outside the library (slots 0 to 9)\n"},
      {{"verify", "10"}, "morvex: verify: slot 10 is outside the library (slots 0 to 9)\n"},
      {{"search", "5000"}, "morvex: search: slot 5000 is outside the library (slots 0 to 9)\n"},
      {{"search", "0", "0"}, "morvex: search: COUNT must be at least 1\n"},
      {{"search", "5", "6"}, "morvex: search: slots 5 to 10 go past the library (slots 0 to 9)\n"},
      {{"auto-search", "10"},
       "morvex: auto-search: slot 10 is outside the library (slots 0 to 9)\n"},
      {{"delete", "9", "2"}, "morvex: delete: slots 9 to 10 go past the library (slots 0 to 9)\n"},
  };
  for (const RangeCase& c : cases) {
    // Reads the first two words, so every row needs at least two arguments.
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const ToolRun run = Morvex(sim->path(), c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// Finger 1 is stored in slot 3, then the file is changed to finger 2 to get a mismatch from the
// same slot.
TEST(MorvexEnrolment, VerifyComparesWithOneSlotOnly) {
  TempDir dir;
  const std::string finger = dir.File("finger");
  WriteFile(finger, "1\n");
  const auto sim = StartSim({"--finger-file", finger});
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);

  ToolRun run = Morvex(sim->path(), {"verify", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("match, score ", 0), 0u) << run.out;

  WriteFile(finger, "2\n");
  run = Morvex(sim->path(), {"verify", "3", "--json"});
  // A mismatch is an answer and not an error: exit 1, with the result still on stdout.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out.rfind("{\"match\":false,\"score\":", 0), 0u) << run.out;

  // An empty slot is kept apart from a mismatch: exit 7 and a message on stderr.
  run = Morvex(sim->path(), {"verify", "4"});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.err, "morvex: verify: slot 4 holds no template\n");
}

TEST(MorvexEnrolment, DeleteAndEmptySayWhatTheyDid) {
  const auto sim = StartSim({"--finger", "1"});
  ToolRun run = Morvex(sim->path(), {"delete", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "slot 3 was empty; nothing deleted\n");

  ASSERT_EQ(Morvex(sim->path(), {"enrol", "3"}).exitCode, 0);
  // Slot 5 lies outside the range deleted next, so it shows where the deletion stops.
  ASSERT_EQ(Morvex(sim->path(), {"enrol", "5", "--force"}).exitCode, 0);
  // The arguments are a start and a count, so this covers slots 0 to 3. Only slot 3 holds a
  // template, hence "deleted 1" although four slots were named.
  run = Morvex(sim->path(), {"delete", "0", "4"});
  EXPECT_EQ(run.out, "deleted 1 template from slots 0-3\n");
  EXPECT_EQ(Morvex(sim->path(), {"list", "--json"}).out, "{\"size\":1000,\"used\":[5]}\n");

  run = Morvex(sim->path(), {"empty"});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.err, "morvex: empty deletes every template; add --yes to do it\n");
  // The refusal must come before anything is deleted, so slot 5 is still listed.
  EXPECT_EQ(Morvex(sim->path(), {"list"}).out, "5\n");
  run = Morvex(sim->path(), {"--yes", "empty"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Morvex(sim->path(), {"list"}).out, "none\n");
}

}  // namespace
