#pragma once
// The crash run's parts (zrRunCrashes, ZrStressRuns.h), shared by its files:
//   ZrStressCrashes.cpp       the kinds, the set-up, one kill, the judging
//                             of what it left, and the report
//   ZrStressCrashCalls.cpp    the jobs: the killed call and its rehearsal,
//                             the next job, the host's retry, another host,
//                             jobs on other devices
//   ZrStressCrashTwists.cpp   two installations mapping at once, and a
//                             retried map failing after its take-over
//   ZrStressCrashAdmin.cpp    the administrator who follows the jobs'
//                             lines word for word (--administrator)
// The rules it decides by are ZrStressCrashRules.h.
//
// Thread-safety: one thread; jobs run in child processes one at a time
// (besides the second installation's, which runs beside the killed call).
#include <ios>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stress/ZrStressAdminLines.h"
#include "stress/ZrStressChild.h"
#include "stress/ZrStressCrashRules.h"
#include "stress/ZrStressDecoys.h"
#include "stress/ZrStressRig.h"
#include "stress/ZrStressRuns.h"

namespace zr_crash {

enum class Twist {
  kNone,
  kReusedGroup,
  kOtherHost,
  kFailingEnd,
  kReadOnlyEnd,
  kDeferredBudget,
  kDeferredLock,
  kBatchStatus,
  kEndFlush,          // killed at each flush of its end in turn
  kTwoInstallations,  // another installation maps at once
  kTakeOverFails,     // the host's retry takes the S-VOLs over, then fails a device
  // Killed between its last add's commit and the record's mark of it (the
  // label's window), the recovery's budget spent by the S-VOLs before it:
  kAtAdd,         // a job on other devices, the administrator, the host's map again
  kAtAddRetried,  // the host's map retry, the administrator, then the rest
};

struct CrashKind {
  ZrStressOp op;
  Twist twist;
  int job;           // the job of the host process whose operation is killed
  bool reusedStart;  // starts from the earlier backup's group
  const char* name;  // after the operation's name
};
const std::vector<CrashKind>& crashKinds();
std::string kindName(const CrashKind& k);
// Kinds that run only when named (--kinds) or with the administrator.
bool administratorKind(const CrashKind& k);

// Job numbers of the host process.
constexpr int kEarlierBackup = 1;
constexpr int kOtherDevices = 2;
constexpr int kEight = 3;
constexpr int kBatch = 4;
// Sources 256-259 are the job's (and an earlier backup's), 260-263 those of
// another job of the host, 264-271 a job of eight devices', 272-335 a job of
// sixty-four devices'.
constexpr int kOtherDevicesLdev = kZrStressFirstLdev + 4;
constexpr int kEightLdev = kOtherDevicesLdev + 4;
constexpr int kEightCount = 8;
constexpr int kBatchLdev = kEightLdev + kEightCount;
constexpr int kBatchCount = 64;  // one full batch of adds

// Where the kills of a kind start from.
struct Start {
  int job = 0;
  std::string saved;  // the work directory's copy
  std::vector<ZrDeviceState> states;
  double seconds = 0;           // the clean call's time
  int intentFlushes = 0;        // its flushes in the intent directory
  std::vector<int> endFlushes;  // of those, the ones after its last command
  ZrObjectSet baseline;         // the array without the job's life cycle
  // Two installations: the second's directories' copy and devices, ready
  // to map.
  std::string secondSaved;
  std::vector<ZrDeviceState> secondStates;
};

// The faults of one kill, drawn once for its rehearsal and the kill.
struct Faults {
  int flushFrom = -1;      // the intent flushes fail from this one on
  bool readOnly = false;   // the intent directory turns read-only there
  int failingAdd = -1;     // the add ldev failing in the command status
  int refusedDevice = -1;  // the device whose map record the host refuses
};

// How the killed call is killed: at a time anchored on its progress, or
// right after one of its intent flushes (stopAtFlush >= 0), or right after
// the array carried out its aimAtAdd-th add ldev (0 the first: the tool
// hangs then, before the call hears of it), or not at all.
struct KillPlan {
  bool kill = false;
  ZrKillAnchor anchor;
  int stopAtFlush = -1;
  int aimAtAdd = -1;
};

struct CrashTally {
  int kills = 0, midCall = 0, completed = 0, nextOk = 0;
  ZrObjectCounts left;   // after the kill, beyond the state before it
  ZrObjectCounts admin;  // still there after the next job, beyond the baseline
  int nothing = 0;       // of admin, named by no intent record
  int storedLost = 0;    // objects the host stores that a job removed
  int laterJobs = 0;     // jobs on other devices run after the next job
  int orphans = 0;       // tools running when the job died
  int refused = 0;       // next revert refused the pair still restoring
  int decoys = 0, touched = 0, records = 0, setAside = 0;
  // The administrator mode:
  int atLabelWindow = 0;   // kills that left an LDEV in the label's window
  int budgetSpent = 0;     // lines of a recovery whose commands were spent
  int adminLines = 0;      // lines with commands the administrator read
  int adminCommands = 0;   // commands the administrator ran (logins and checks included)
  int adminRemoved = 0;    // commands after the checks the administrator ran
  int notHeld = 0;         // lines whose checks did not all hold
  int othersMade = 0;      // lines left since someone else made an LDEV at the id
  int keptAssociated = 0;  // S-VOLs the host kept associated while the administrator acted
};

// What one kill's judging needs besides the kind and its start.
struct KillContext {
  std::string where;
  bool midCall = false;
  std::vector<ZrDecoy> decoys;
  std::set<int> decoyIds;
  ZrObjectSet otherHosts;       // objects of other hosts and installations
  std::set<int> nextMayFailOn;  // the next job may fail naming one of these LDEVs
  // The administrator: the host's log from here on is read, and these of
  // its lines are followed already.
  std::streamoff logFrom = 0;
  std::set<std::string> followed;
};

class CrashRun {
 public:
  CrashRun(const ZrCrashOptions& o, std::ostream& out);
  bool setUp();
  void kill(int k);
  std::string report(int kills, unsigned seed) const;
  int failures() const;

 private:
  // ---- set-up (ZrStressCrashes.cpp) ----
  bool cleanLifeCycle();
  bool reusedGroupStart();
  // The prepare and snap of job from the array before the life cycle; the
  // kinds of job start from there.
  bool jobStart(int job);
  // The second installation prepared and snapped beside the map's start.
  bool twoInstallationsStart();
  // ---- one kill (ZrStressCrashes.cpp) ----
  Faults drawFaults(const CrashKind& kind, const Start& start, int turn, std::string& where);
  void applyFaults(const Faults& f);
  void restore(const Start& start);
  void judgeNextJob(const Start& start, const ZrChildResult& next, KillContext& c, CrashTally& t);
  ZrObjectSet runLaterJobs(const ZrObjectSet& kept, const std::set<int>& decoyIds,
                           const std::string& where, CrashTally& t);
  // ---- the administrator (ZrStressCrashAdmin.cpp) ----
  // Follows each line with commands that the host's jobs logged since
  // c.logFrom, word for word; then what the host keeps (kept: its devices)
  // must all be there still, each S-VOL associated as before.
  void administer(KillContext& c, CrashTally& t, const std::vector<ZrDeviceState>& kept);
  // Follows one line (LDEVs made by others: its conditions' answer).
  void follow(const ZrAdminLine& line, const std::set<int>& othersMade, KillContext& c,
              CrashTally& t);
  // Runs a command line through the simulator's tools; counts it.
  ccisim::Outcome runAdminCommand(const std::string& command, CrashTally& t);
  // ---- jobs (ZrStressCrashCalls.cpp) ----
  // Runs op of job number j from states in a child, with the faults and
  // killed as the plan says; the child's hand-back is the call's report
  // (ZrCallReport) with the payload "R <result> <intent flushes>". With
  // countCommands the report counts the simulator's journal (cleared
  // first) at each intent flush.
  ZrChildResult runOp(ZrStressOp op, int j, const std::vector<ZrDeviceState>& states,
                      const Faults& f, const KillPlan& plan, bool countCommands = false);
  // Runs op as runOp does, beside the second installation's map when the
  // kind has one (*beside: its result).
  ZrChildResult runKind(const CrashKind& kind, const Start& start, const Faults& f,
                        const KillPlan& plan, ZrChildResult* beside);
  // A clean run of op from s.states: the call's time, intent flushes and
  // those of its end go into s, the states it leaves into after; false
  // when it failed.
  bool cleanRun(ZrStressOp op, Start& s, std::vector<ZrDeviceState>& after);
  // The kill's plan: at a flush of the call's end, or at a time drawn
  // within a rehearsal of the call (the same start and faults; named in
  // where).
  KillPlan planKill(const CrashKind& kind, const Start& start, const Faults& f, int turn,
                    std::string& where);
  bool runOtherHost(std::vector<ZrDecoy>& decoys, ZrObjectSet& made, const std::string& where);
  void runOtherDevices(const ZrObjectSet& stored, const std::string& where, CrashTally& t);
  // The next job: the killed operation again from the host's record of the
  // devices, or, when the operation had ended well before the kill, the
  // rest of the life cycle from the record it left. "R <result> <failed>
  // <refused>"; ahead of it a line per unmap that reported success with an
  // S-VOL of its devices left ("N ..."), and the S-VOLs each map's records
  // name ("M <LDEV> ...").
  ZrChildResult runNextJob(ZrStressOp op, bool ended, const std::vector<ZrDeviceState>& states,
                           int job);
  // The host's map retry of a killed map, a job on other devices, then the
  // host's unmap and delete (their result as runNextJob's).
  ZrChildResult runRetried(const CrashKind& kind, const Start& start, const Faults& f,
                           KillContext& c, CrashTally& t);
  // A job on other devices first (its recovery meets the dead job's record),
  // the administrator, then the host's next job of a killed map.
  ZrChildResult runAfterOtherJob(const Start& start, KillContext& c, CrashTally& t);
  // ---- twists (ZrStressCrashTwists.cpp) ----
  // The second installation's map, started beside the killed call.
  bool startSecondMap(const Start& start, ZrJobProcess& job);
  // After the kill: what the second's map stored stands beside the first's
  // next job (decoys), and what it made is not the first's to leave.
  void noteSecondInstallation(const ZrChildResult& second, KillContext& c);
  // After the first's next job: no LDEV claimed by both installations
  // (ownClaims: the S-VOLs the first's map records named), and the
  // second's unmap, reporting success, leaves no S-VOL of its devices.
  void judgeSecondInstallation(const std::set<int>& ownClaims, KillContext& c);
  // The take-over's target of the refused device: what the dead job's
  // record names for its P-VOL (-1: none).
  int takeOverTarget(const Start& start, const Faults& f) const;
  // After the host's delete: the target is gone, or the delete failed
  // naming it.
  void judgeTakeOver(int target, const ZrChildResult& next, const std::string& where);
  std::string secondDir() const { return m_arrayDir + "/second"; }

  // ---- the report (ZrStressCrashes.cpp) ----
  // The tallies of the kinds killed, in the kinds' order.
  std::vector<std::pair<std::string, CrashTally>> tallied() const;
  std::string administratorTable() const;

  ZrObjectSet objects() const { return zrObjectSet(zrStressLoad(m_arrayDir), kZrStressSerial); }
  void fail(const std::string& text) { m_failures.push_back(text); }

  std::string m_dir, m_arrayDir, m_intentDir, m_hostDir;
  std::string m_intentReal;  // the intent directory as a flush names it
  std::mt19937 m_random;
  bool m_endWeighted;
  bool m_administrator;
  std::string m_kinds;
  bool m_readOnlyWorks = false;  // this process may mount (else flushes fail only)
  std::ostream& m_out;
  std::unique_ptr<ccisim::Fixture> m_sim;
  std::unique_ptr<ZrStressJob> m_job;
  std::vector<ZrDecoy> m_standing;
  std::vector<Start> m_starts;  // by kind
  std::map<std::string, CrashTally> m_tally;
  std::vector<std::string> m_failures;
  std::vector<std::string> m_notHeld;  // the lines whose checks did not hold
  ZrObjectCounts m_admin;
  ZrCrashGoal m_goal;
  int m_ended = 0;
  std::vector<ZrDeviceState> m_secondStates;  // the second installation's, after its map
};

// The devices of states that reached op's success: what the host keeps as
// done.
std::vector<ZrDeviceState> succeeded(ZrStressOp op, const std::vector<ZrDeviceState>& states);

}  // namespace zr_crash
