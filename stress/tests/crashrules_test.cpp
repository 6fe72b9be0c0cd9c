// The crash run's decisions (stress/ZrStressCrashRules.h), the naming of a
// process left running after a kill (stress/ZrStressChild.h), of an S-VOL
// in a failure (stress/ZrStressCrashChecks.h), and the administrator's
// reading of the plug-in's lines (stress/ZrStressAdminLines.h).
#include <gtest/gtest.h>

#include "stress/ZrStressAdminLines.h"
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
  // Without the administrator these are no part of the goal; with it
  // nothing may stay in the label's window either.
  const struct {
    void (*set)(ZrCrashGoal&);
    const char* word;  // nullptr: met
  } administered[] = {{[](ZrCrashGoal&) {}, nullptr},
                      {[](ZrCrashGoal& g) { g.labelWindow = 1; }, "label's window"},
                      {[](ZrCrashGoal& g) { g.storedLost = 1; }, "dissociated"},
                      {[](ZrCrashGoal& g) { g.unfollowable = 1; }, "as written"}};
  for (const auto& r : administered) {
    EXPECT_TRUE(with(r.set).empty());
    ZrCrashGoal g;
    g.administrator = true;
    r.set(g);
    const std::vector<std::string> withAdmin = zrCrashGoalMisses(g);
    ASSERT_EQ(withAdmin.size(), r.word == nullptr ? 0u : 1u);
    if (r.word != nullptr) {
      EXPECT_NE(withAdmin[0].find(r.word), std::string::npos) << withAdmin[0];
    }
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

namespace {

const char kLogHead[] = "2026-12-13 16:48:29 23373 [mahost01] dev260 L1 ";
// The lines as the README quotes them.
const char kUnlabelled[] =
    "ZRHDSCommandHandler::recoverSvolRecord: LDEV-[514] of the record [/r.intent] (the S-VOL "
    "[QB_SVOL_dev258] of 2097152 blocks for P-VOL-[258] MU-[3]) is left: it carries no label, so "
    "nothing on the array shows whether that job made it. Unless someone else has made an LDEV at "
    "that id since, it is that job's, and an administrator removes it: raidcom -login <user> "
    "<password> -IM3532; then, only if `raidcom get resource -IM3532 -s 412345` shows every group "
    "Unlocked, `raidcom get ldev -ldev_id 514 -IM3532 -s 412345` shows VOL_Capacity(BLK) : "
    "2097152, NUM_PORT : 0 and no LDEV_NAMING text, and `raidcom get snapshot -ldev_id 514 -IM3532 "
    "-s 412345` lists no pair: `raidcom delete ldev -ldev_id 514 -IM3532 -s 412345`. The next job "
    "drops it from the record.";
const char kUnknownOrigin[] =
    "ZRHDSCommandHandler::deleteSvolsForSource: S-VOL-[514] [QB_SVOL_dev258] of P-VOL-[258] MU-[3] "
    "has no recorded origin (the map record that named it was refused or lost): it is kept with "
    "its label, dissociated and out of the PreSnap HostGroup. If the job's settings create S-VOLs "
    "(not \"use existing S-VOLs\"), an administrator may remove it: raidcom -login <user> "
    "<password> -IM3532; then, only if `raidcom get ldev -ldev_id 514 -IM3532 -s 412345` shows "
    "LDEV_NAMING : QB_SVOL_dev258 and NUM_PORT : 0, and `raidcom get snapshot -ldev_id 514 -IM3532 "
    "-s 412345` lists no pair: `raidcom delete ldev -ldev_id 514 -IM3532 -s 412345`.";

// Each check is the listing before the command with its words up to the
// next listing; the conditions are the sentences before the login.
TEST(AdminLines, ALineIsReadByItsShape) {
  const struct {
    const char* text;
    std::vector<std::string> conditions, commands, words;
  } rows[] = {
      {kUnlabelled,
       {"Unless someone else has made an LDEV at that id since"},
       {"raidcom get resource -IM3532 -s 412345", "raidcom get ldev -ldev_id 514 -IM3532 -s 412345",
        "raidcom get snapshot -ldev_id 514 -IM3532 -s 412345"},
       {"shows every group Unlocked",
        "shows VOL_Capacity(BLK) : 2097152, NUM_PORT : 0 and no LDEV_NAMING text",
        "lists no pair"}},
      {kUnknownOrigin,
       {"If the job's settings create S-VOLs (not \"use existing S-VOLs\")"},
       {"raidcom get ldev -ldev_id 514 -IM3532 -s 412345",
        "raidcom get snapshot -ldev_id 514 -IM3532 -s 412345"},
       {"shows LDEV_NAMING : QB_SVOL_dev258 and NUM_PORT : 0", "lists no pair"}}};
  for (const auto& r : rows) {
    ZrAdminLine line;
    std::string why;
    ASSERT_EQ(zrParseAdminLine(kLogHead + std::string(r.text), &line, &why), ZrAdminParse::kLine)
        << why;
    EXPECT_EQ(line.login, "raidcom -login <user> <password> -IM3532");
    EXPECT_EQ(line.conditions, r.conditions);
    EXPECT_EQ(line.command, "raidcom delete ldev -ldev_id 514 -IM3532 -s 412345");
    EXPECT_EQ(zrAdminLdevOf(line.command), 514);
    ASSERT_EQ(line.checks.size(), r.commands.size());
    for (size_t i = 0; i < r.commands.size(); ++i) {
      EXPECT_EQ(line.checks[i].command, r.commands[i]);
      EXPECT_EQ(line.checks[i].words, r.words[i]);
    }
  }
  EXPECT_EQ(zrAdminWords("raidcom -login <user> <password> -IM9", "u", "p"),
            (std::vector<std::string>{"raidcom", "-login", "u", "p", "-IM9"}));
}

// A line whose wording no longer has the known shape is refused, never
// skipped; lines of other levels or without commands are not followed.
TEST(AdminLines, AnotherShapeIsRefused) {
  const std::string line = kUnlabelled;
  const auto swapped = [&](const std::string& from, const std::string& to) {
    std::string text = line;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    std::string text;
    ZrAdminParse read;
  } rows[] = {
      {line, ZrAdminParse::kLine},
      {swapped("raidcom -login <user> <password> -IM3532; then, ", ""),
       ZrAdminParse::kUnknownShape},
      {swapped("<password>", "secret"), ZrAdminParse::kUnknownShape},
      {swapped("only if ", "if "), ZrAdminParse::kUnknownShape},
      {swapped("lists no pair:", "lists no pair"), ZrAdminParse::kUnknownShape},
      {swapped("shows every group Unlocked,", "must be unlocked,"), ZrAdminParse::kUnknownShape},
      {swapped("Unlocked,", "Unlocked:"), ZrAdminParse::kUnknownShape},
      {swapped("-s 412345`. The", "-s 412345. The"), ZrAdminParse::kUnknownShape},
      {"ZRHDSCommandHandler::f: LDEV-[514] is left. Nothing is to be done.",
       ZrAdminParse::kNoCommands},
      {"f: run `raidcom delete ldev -ldev_id 514`.", ZrAdminParse::kUnknownShape},
  };
  for (const auto& r : rows) {
    ZrAdminLine read;
    std::string why;
    EXPECT_EQ(zrParseAdminLine(kLogHead + r.text, &read, &why), r.read) << r.text;
    EXPECT_EQ(r.read == ZrAdminParse::kUnknownShape, !why.empty()) << r.text;
  }
  std::string why;
  ZrAdminLine read;
  std::string level2 = kLogHead + line;
  level2.replace(level2.find(" L1 "), 4, " L2 ");
  EXPECT_EQ(zrParseAdminLine(level2, &read, &why), ZrAdminParse::kNoCommands);
}

// Each check holds only when the listing shows what its words say; words
// this judge does not know are never taken as holding.
TEST(AdminLines, AListingIsJudgedByTheCheckWords) {
  const std::string unlocked =
      "RS_GROUP       RGID  stat      Lock_owner  Lock_host  Serial#\n"
      "meta_resource     0  Unlocked  -           -          412345\n";
  const std::string locked =
      unlocked + "RSG_CLI1          1  Locked    cciuser     mahost01   412345\n";
  const std::string ldev =
      "Serial#  : 412345\nLDEV : 514\nVOL_Capacity(BLK) : 2097152\nNUM_PORT : 0\nPORTs :\n"
      "VOL_ATTR : CVS : VVOL\nLDEV_NAMING :\nSTS : NML\n";
  const std::string labelled = ldev + "LDEV_NAMING : QB_SVOL_dev258\n";
  const std::string pairs =
      "SnapShot_name P/S STAT Serial# LDEV# MU# P-LDEV# PID % MODE SPLT-TIME\n";
  const std::string capacity =
      "shows VOL_Capacity(BLK) : 2097152, NUM_PORT : 0 and no LDEV_NAMING text";
  const struct {
    std::string words;
    int exitCode;
    std::string out;
    ZrCheckVerdict verdict;
  } rows[] = {
      {"shows every group Unlocked", 0, unlocked, ZrCheckVerdict::kHolds},
      {"shows every group Unlocked", 0, locked, ZrCheckVerdict::kFails},
      {"shows every group Unlocked", 0, "", ZrCheckVerdict::kFails},
      {"shows every group Unlocked", 1, unlocked, ZrCheckVerdict::kFails},
      {capacity, 0, ldev, ZrCheckVerdict::kHolds},
      {capacity, 0, labelled, ZrCheckVerdict::kFails},
      {"shows VOL_Capacity(BLK) : 4194304, NUM_PORT : 0 and no LDEV_NAMING text", 0, ldev,
       ZrCheckVerdict::kFails},
      {capacity, 0, "Serial#  : 412345\nLDEV : 514\nVOL_TYPE : NOT DEFINED\n",
       ZrCheckVerdict::kFails},
      {"shows LDEV_NAMING : QB_SVOL_dev258 and NUM_PORT : 0", 0, labelled, ZrCheckVerdict::kHolds},
      {"shows LDEV_NAMING : QB_SVOL_dev258 and NUM_PORT : 1", 0, labelled, ZrCheckVerdict::kFails},
      {"lists no pair", 0, pairs, ZrCheckVerdict::kHolds},
      {"lists no pair", 0, "", ZrCheckVerdict::kHolds},
      {"lists no pair", 0, pairs + "snap2 S-VOL PAIR 412345 514 3 258 5 100 ---- -\n",
       ZrCheckVerdict::kFails},
      {"lists no pair", 1, "", ZrCheckVerdict::kFails},
      {"lists every pair", 0, "", ZrCheckVerdict::kUnknownWords},
      {"shows the LDEV gone", 0, ldev, ZrCheckVerdict::kUnknownWords},
      {"shows NUM_PORT : 0 or no port", 0, ldev, ZrCheckVerdict::kUnknownWords},
      {"names NUM_PORT : 0", 0, ldev, ZrCheckVerdict::kUnknownWords},
  };
  for (const auto& r : rows) {
    std::string why;
    EXPECT_EQ(zrJudgeAdminCheck(r.words, r.exitCode, r.out, &why), r.verdict)
        << r.words << " / " << r.out;
    EXPECT_EQ(r.verdict == ZrCheckVerdict::kHolds, why.empty()) << r.words << ": " << why;
  }
}

}  // namespace
