// The crash run's decisions (stress/ZrStressCrashRules.h), the naming of a
// process left running after a kill (stress/ZrStressChild.h), and of an
// S-VOL in a failure (stress/ZrStressCrashChecks.h).
#include <gtest/gtest.h>

#include "stress/ZrStressChild.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressCrashRules.h"

namespace {

// A kill anchored on the wrong event lands after the call when the killed
// call runs faster than its rehearsal.
TEST(CrashRules, KillIsAnchoredOnTheLastEventBeforeIt) {
  const std::vector<int64_t> events = {100, 250, 900};
  const struct {
    int64_t at;
    int event;
    int64_t after;
  } rows[] = {{0, -1, 0}, {99, -1, 99}, {100, 0, 0}, {300, 1, 50}, {5000, 2, 4100}};
  for (const auto& r : rows) {
    const ZrKillAnchor a = zrKillAnchor(events, r.at);
    EXPECT_EQ(a.event, r.event) << r.at;
    EXPECT_EQ(a.afterMicros, r.after) << r.at;
  }
  EXPECT_EQ(zrKillAnchor({}, 40).afterMicros, 40);
}

// Flushes before the last command are not the call's end; the hand-over's
// last flush is.
TEST(CrashRules, EndFlushesAreThoseAfterTheLastCommand) {
  const struct {
    std::vector<int> atFlush;
    int atReturn;
    std::vector<int> end;
  } rows[] = {{{3, 9, 20, 20}, 20, {2, 3}}, {{3, 9}, 20, {}}, {{}, 5, {}}, {{0, 0}, 0, {0, 1}}};
  for (const auto& r : rows) EXPECT_EQ(zrEndFlushes(r.atFlush, r.atReturn), r.end);
}

// A kill after the host got the result, or before the call began, is not
// mid-call; a result line cut by the kill is no result.
TEST(CrashRules, MidCallIsBetweenTheStartAndTheResult) {
  const struct {
    const char* text;
    bool killed;
    bool midCall;
  } rows[] = {{"S\nA\n", true, true},
              {"S\nT 50 10\nF 4 2\nR 0 1\n1\t0\t\t0\n", true, false},
              {"S\nT 50 10\nR 0", true, true},
              {"", true, false},
              {"S\n", false, false}};
  for (const auto& r : rows)
    EXPECT_EQ(zrKilledMidCall(r.killed, zrReadCallReport(r.text)), r.midCall) << r.text;
  const ZrCallReport report = zrReadCallReport("S\nN note\nT 50 10 20\nF 4 1 4\nR 0 2\n");
  EXPECT_EQ(report.durationMicros, 50);
  EXPECT_EQ(report.eventMicros, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(report.commandsAtFlush, (std::vector<int>{1, 4}));
  EXPECT_EQ(report.notes, (std::vector<std::string>{"N note"}));
}

// Each part of the goal can be missed on its own.
TEST(CrashRules, GoalNamesWhatWasMissed) {
  const auto with = [](void (*set)(ZrCrashGoal&)) {
    ZrCrashGoal g;
    g.kills = 10;
    g.midCall = 5;
    set(g);
    return zrCrashGoalMisses(g);
  };
  // One LDEV per kill in the label's window is what the design allows.
  EXPECT_TRUE(with([](ZrCrashGoal& g) { g.labelWindow = g.kills; }).empty());
  const struct {
    void (*set)(ZrCrashGoal&);
    const char* word;
  } rows[] = {{[](ZrCrashGoal& g) { g.midCall = 4; }, "mid-call"},
              {[](ZrCrashGoal& g) { g.handOverWindow = 1; }, "hand-over"},
              {[](ZrCrashGoal& g) { g.beyondWindows = 1; }, "beyond"},
              {[](ZrCrashGoal& g) { g.namedByNothing = 1; }, "no record"},
              {[](ZrCrashGoal& g) { g.doubleClaims = 1; }, "two jobs"},
              {[](ZrCrashGoal& g) { g.unmapsLeaving = 1; }, "unmap"}};
  for (const auto& r : rows) {
    const std::vector<std::string> misses = with(r.set);
    ASSERT_EQ(misses.size(), 1u) << r.word;
    EXPECT_NE(misses[0].find(r.word), std::string::npos) << misses[0];
  }
}

// An orphan is named with the parent it had when the job was killed, not
// the rig that adopted it.
TEST(CrashRules, OrphanIsNamedWithItsParentAtTheKill) {
  const std::vector<ZrProcessEntry> atKill = {{10, 1, "zrstress", 'T'}, {11, 10, "raidcom", 'S'}};
  const ZrProcessEntry now = {11, 1, "raidcom", 'S'};
  EXPECT_EQ(zrOrphanText(now, {}, atKill), "11 (raidcom) S, parent 10 (zrstress) at the kill");
  EXPECT_EQ(zrOrphanText({12, 1, "sh", 'S'}, {{1, 0, "init", 'S'}}, atKill),
            "12 (sh) S, parent 1 (init) (started after the kill)");
  EXPECT_EQ(zrOrphanText({12, 1, "sh", 'S'}, {{1, 0, "init", 'S'}}, {}),
            "12 (sh) S, parent 1 (init)");
}

// A delete that fails "naming" the S-VOL names its id, not a longer one.
TEST(CrashRules, AFailureNamesAnIdOnlyAsANumberOfItsOwn) {
  const struct {
    const char* text;
    bool names;
  } rows[] = {{"S-VOL-[512] is not freed.", true},
              {"512", true},
              {"LDEV-[5120]", false},
              {"LDEV-[1512]", false},
              {"", false}};
  for (const auto& r : rows) EXPECT_EQ(zrNamesId(r.text, 512), r.names) << r.text;
}

}  // namespace
