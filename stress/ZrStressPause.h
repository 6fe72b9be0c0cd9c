#pragma once
// Jobs the rig can hold still at a chosen command, so that another job (of
// another process, pid namespace or installation) runs while the first is
// live in the middle of its operation.
//
// A job runs in a process of its own (ZrJobProcess), optionally in a pid
// namespace of its own with its own /proc (it is then process 1 there, as
// in a container). The rig makes the simulator hang right after the effect
// of the job's n-th command (every tool counts), waits until the journal
// shows that command, and stops the process (SIGSTOP): its records, locks
// and holdings stay as they were at that command.
//
// Thread-safety: one thread; one object per job process.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/ccisim_fixture.h"
#include "stress/ZrStressRig.h"

// One command of a clean run of an operation: its place among the run's
// tool invocations and its line.
struct ZrPosition {
  int index = 0;
  std::string tool;
  std::string line;
};

// The commands of journal (one operation's run, the journal cleared before
// it) at which a job may be held while another job runs: raidcom commands
// after the job's login and before its logout that are sent under no
// machine-wide lock another job waits for (the login, the array's resource
// lock decisions).
std::vector<ZrPosition> zrPausePositions(const std::vector<ccisim::JournalEntry>& journal);

// Makes the simulator hang after the effect of the position's command and
// waits until a job reached it (at most timeoutMs); true when it did.
int zrHangAt(ccisim::Fixture& sim, const ZrPosition& at);
bool zrAwaitHang(ccisim::Fixture& sim, int faultId, int timeoutMs);

// Whether this machine lets the rig make a pid namespace (a root process
// may; elsewhere the namespace cells are skipped with a line saying so).
bool zrCanMakePidNamespace(std::string* why);

// ---- jobs in processes of their own, and what they leave ----

// The rig's settings in the current settings store: the CCI command
// time-out, and one attempt at a named lock.
void zrSetRigSettings();
// A worker's start: it adopts its jobs' orphans, makes the array of
// sources in dir and the rig's settings; null when the array cannot be made.
std::unique_ptr<ccisim::Fixture> zrStartWorker(const std::string& dir, int sources);

// The states of fresh devices of a job (asked of the test host in a child).
std::vector<ZrDeviceState> zrFreshStates(const ZrStressJobSpec& plan);
// Runs op of a job from states in a child process (a pid namespace of its
// own when asked): the text zrReadOpPayload reads.
std::string zrRunOpText(const ZrStressJobSpec& plan, ZrStressOp op,
                        const std::vector<ZrDeviceState>& states);
// As zrRunOpText; true when the operation returned 0 (*after: the states).
bool zrRunOp(const ZrStressJobSpec& plan, ZrStressOp op, const std::vector<ZrDeviceState>& states,
             bool ownPidNamespace, std::vector<ZrDeviceState>* after);

// What one run may change: objects ("pair <group> <P-VOL> <MU> <S-VOL>",
// "ldev <id> <label> <blocks>", "path <port> <GID> <LUN> <LDEV>"), the
// array's resource lock and the HORCM instance's login.
struct ZrWorld {
  std::set<std::string> objects;
  std::string lockStatus;
  bool loggedIn = false;
};
ZrWorld zrWorldOf(const std::string& dir);

// Where an operation starts from, and the device objects a clean run of it
// leaves (by device).
struct ZrStart {
  std::string saved;  // the work directory's copy
  std::vector<ZrDeviceState> states;
  std::vector<ZrDeviceObjects> devices;
};

// Clean runs of a job's operations from fresh devices, one after the
// other: where each starts (the work directory saved as dir +
// ".before.<op>") and the commands it sends. false (with a "setup" line in
// cells) when one fails.
struct ZrCleanRun {
  std::map<ZrStressOp, ZrStart> starts;
  std::map<ZrStressOp, std::vector<ZrPosition>> positions;
};
bool zrCleanRun(ccisim::Fixture& sim, const std::string& dir, const ZrStressJobSpec& plan,
                const std::vector<ZrStressOp>& ops, ZrCleanRun& clean, std::ostream& cells);

// A job held still at a command of its operation.
struct ZrHeldJob {
  ZrJobProcess job;
  ZrStressJobSpec plan;
  ZrStressOp op = ZrStressOp::kPrepare;
};
// Starts op of plan from states and holds it at `at`; false (with a
// failure) when it never got there.
bool zrHoldJobAt(ccisim::Fixture& sim, const ZrStressJobSpec& plan, ZrStressOp op,
                 const std::vector<ZrDeviceState>& states, const ZrPosition& at,
                 bool ownPidNamespace, ZrHeldJob& held, std::vector<std::string>* failures);
// Lets the held job go on to its end: it must return 0 with every device at
// the operation's success status and (when clean is not empty) with the
// device objects of a clean run.
void zrFinishHeldJob(ZrHeldJob& held, const std::vector<ZrDeviceObjects>& clean,
                     const std::string& dir, std::vector<std::string>* failures);
// The objects of the devices of plan.
std::vector<ZrDeviceObjects> zrDevicesOf(const std::string& dir, const ZrStressJobSpec& plan);
// What another job's run did to a held job: any of its objects (protect)
// gone or changed, a command of the run (journal) that changes one of them,
// its array lock released, its login ended.
void zrJudgeOthersRun(const ZrWorld& before, const ZrWorld& after,
                      const std::vector<ccisim::JournalEntry>& journal,
                      const std::set<std::string>& protect, const std::string& whose,
                      std::vector<std::string>* failures);

// A table of cells read from the workers' cells.txt: each line
// "<key fields>\t<mark>\t<failure>..."; the key (of the first markAt fields)
// names the row, the mark counts when it equals markWord (markWord "": the
// marks are numbers, summed).
class ZrCellTable {
 public:
  ZrCellTable(std::string rowHead, std::string markHead)
      : m_rowHead(rowHead), m_markHead(markHead) {}
  void read(int workers, const std::string& dir,
            const std::function<std::string(const std::vector<std::string>&)>& key, size_t markAt,
            const std::string& markWord, const std::string& file = "cells.txt");
  std::string text(const std::string& title) const;
  int failed() const { return m_failed; }
  // The rows in this order first (before reading).
  void order(const std::vector<std::string>& rows) { m_order = rows; }

 private:
  struct Tally {
    int cells = 0, marked = 0, failed = 0;
  };
  std::string m_rowHead, m_markHead;
  std::vector<std::string> m_order;
  std::map<std::string, Tally> m_rows;
  std::vector<std::string> m_failures, m_setup;
  int m_failed = 0;
};
