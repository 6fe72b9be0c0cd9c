#pragma once
// The decisions of the crash run (ZrStressCrashes.cpp), each a pure
// function tested in rows (stress/tests/crashrules_test.cpp): where a kill
// lands in the call it kills, which flushes are the call's end, what a
// child's hand-back says, and whether a run met its goal.
//
// Thread-safety: plain functions.
#include <cstdint>
#include <string>
#include <vector>

// Where a kill `atMicros` into a call (as a rehearsal of the same call, from
// the same state with the same faults, timed it) is taken in the call being
// killed: `afterMicros` after that call's event-th event (-1: after its
// start). eventMicros: the rehearsal's events (log lines of the job's
// devices, durable flushes), each at its time since the call's start, in
// order. Anchored on the killed call's own progress, the kill lands where
// the rehearsal's did even when the call runs faster or slower as a whole.
struct ZrKillAnchor {
  int event = -1;
  int64_t afterMicros = 0;
};
ZrKillAnchor zrKillAnchor(const std::vector<int64_t>& eventMicros, int64_t atMicros);

// The flushes of the call's end: of a call's intent flushes, each with the
// number of the call's commands sent before it, those that come after the
// call's last command (commandsAtReturn in all). Their indices, in order.
std::vector<int> zrEndFlushes(const std::vector<int>& commandsAtFlush, int commandsAtReturn);

// What a crash run's child handed back about its call (ZrCallWatch):
//   "S"                              the call started
//   "A"                              the call reached the kill's anchor
//   "T <duration> <event> ..."       at the return: microseconds since the start
//   "F <commands> <commands> ..."    at the return: the call's commands, then
//                                    those sent before each intent flush
// then the operation's payload from its "R <result>" line on.
struct ZrCallReport {
  bool started = false;
  bool anchored = false;
  bool returned = false;  // the payload came back: the host got the result
  int64_t durationMicros = -1;
  std::vector<int64_t> eventMicros;
  int commandsAtReturn = -1;
  std::vector<int> commandsAtFlush;
  std::vector<std::string> notes;  // any other line ahead of the payload
  std::string payload;
};
ZrCallReport zrReadCallReport(const std::string& text);
// A kill landed mid-call when it came after the call's start and before
// the host got the call's result.
bool zrKilledMidCall(bool killed, const ZrCallReport& report);

// What a crash run counted against its goal.
struct ZrCrashGoal {
  int kills = 0;
  int midCall = 0;         // kills that landed inside their call
  int labelWindow = 0;     // objects left in the label's flush window
  int handOverWindow = 0;  // objects left in the hand-over's window
  int beyondWindows = 0;   // objects left for an administrator besides those
  int namedByNothing = 0;  // objects left that no record names
  int doubleClaims = 0;    // LDEVs two jobs took as their own
  int unmapsLeaving = 0;   // unmaps reporting success with their S-VOL left
  // With an administrator who follows every line's commands word for word:
  bool administrator = false;
  int storedLost = 0;    // objects the host stores, removed or dissociated
  int unfollowable = 0;  // lines that cannot be followed as written
};
// What the run missed of its goal, each said in a few words (empty: met):
// at least half the kills mid-call, nothing in the hand-over's window nor
// beyond the windows, nothing named by no record, no LDEV claimed twice, no
// unmap reporting success with its S-VOL left. The objects an administrator
// may be left with are what a kill in the one flush between an S-VOL's add
// and its mark leaves: one LDEV at most per kill (labelWindow counts one per
// kill; any more count beyond the windows), each named by its record and
// given to an administrator with the checks that tell it the job's. With
// an administrator who follows those lines, nothing is left in the label's
// window either, nothing the host stores is removed or dissociated, and
// every line that gives commands can be followed as written.
std::vector<std::string> zrCrashGoalMisses(const ZrCrashGoal& goal);
