// The crash run (zrRunCrashes, ZrStressRuns.h): jobs SIGKILLed at random
// points of each operation in turn, and of everyday twists of the prepare
// and the map (which take turns with the plain one):
//  - a prepare that reuses a group: an earlier snapshot of the same
//    subclient is kept, so the prepare adds its pairs to that group;
//  - a map beside another host: after the kill, a second host (its own
//    settings, locks, logs and intent records, the same array and sources,
//    the same device names) prepares, snaps and maps, so that its S-VOLs,
//    labelled as the killed job's, take the ids the killed job recorded;
//    everything it made is a decoy;
//  - a prepare or a map whose record updates fail: the intent directory's
//    flushes fail from a random one of the job's on (a disk that filled up),
//    and after the kill a job of the same host on other devices runs its
//    prepare and delete before the killed job's next job: it must leave
//    alone what the host stores;
//  - the same with the intent directory turning read-only at that flush (a
//    file system remounted read-only after an I/O error: no write, rename
//    or removal there succeeds any more), for a prepare in a reused group
//    and a map; the directory is writable again for the jobs after;
//  - a map of eight devices killed, then retried by the host while the dead
//    job's record still names its S-VOLs: their recovery deferred by the
//    retry's own budget, or by another job holding the S-VOL selection as
//    the retry starts; then a job on other devices (it must leave alone what
//    the retry stored), and the host's unmap and delete;
//  - a map of eight or sixty-four devices whose batch of adds has one add
//    fail in the command status only.
// The host keeps what a call stored from the moment the call returns (the
// test host hands the devices' states back there), as the host does.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "host/ZRPlatformInfo.h"
#include "host/testing/ZrFileSyncRecorder.h"
#include "records/HDSConstants.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressDecoys.h"
#include "stress/ZrStressRig.h"
#include "stress/ZrStressRuns.h"

namespace fs = std::filesystem;

namespace {

// Sources 256-259 are the job's (and an earlier backup's), 260-263 those of
// another job of the host, 264-271 a job of eight devices', 272-335 a job of
// sixty-four devices'.
constexpr int kOtherDevicesLdev = kZrStressFirstLdev + 4;
constexpr int kOtherDevicesSubclient = 8;
constexpr int kEightLdev = kOtherDevicesLdev + 4;
constexpr int kEightCount = 8;
constexpr int kEightSubclient = 13;
constexpr int kBatchLdev = kEightLdev + kEightCount;
constexpr int kBatchCount = 64;  // one full batch of adds
constexpr int kBatchSubclient = 14;
constexpr int kSources = kBatchLdev + kBatchCount - kZrStressFirstLdev;
// The second host: a node of the same cluster, its initiator in the host
// group of the sources, its own subclient and host number.
const char kOtherHostInitiator[] = "210000e08b0256ab";
constexpr int kOtherHostSubclient = 12;
constexpr long kOtherHostNumber = 0x2A;
const char kCommandTimeoutKey[] = "nZRHDSCCICommandTimeoutInSec";
const char kCommandTimeout[] = "30";
// The objects an administrator may be left with in the whole run: what a
// kill in the one flush between an S-VOL's add and its mark leaves.
constexpr int kAdministratorGoal = 2;
constexpr int kEarlierBackup = 1;  // job numbers of the host process
constexpr int kOtherDevices = 2;
constexpr int kEight = 3;
constexpr int kBatch = 4;
// End-weighted kill times are drawn from this last share of the call.
constexpr double kEndShare = 0.2;
// A kind whose intent directory turns read-only draws its kill time from
// this many times the call's time, so that about half its calls return.
constexpr int kReadOnlyStretch = 2;
// Jobs on other devices run at most after the next job, while what a kill
// left shrinks (a later job's recovery takes what one call's budget left).
constexpr int kLaterJobs = 12;
// How long (real time) another job holds the S-VOL selection at most while
// the host's map retry starts.
constexpr int kSelectionHoldMillis = 300;
const char kInjectedStatus[] = "the add failed on the array";

enum class Twist {
  kNone,
  kReusedGroup,
  kOtherHost,
  kFailingEnd,
  kReadOnlyEnd,
  kDeferredBudget,
  kDeferredLock,
  kBatchStatus
};

struct CrashKind {
  ZrStressOp op;
  Twist twist;
  int job;           // the job of the host process whose operation is killed
  bool reusedStart;  // starts from the earlier backup's group
  const char* name;  // after the operation's name
};

const std::vector<CrashKind>& crashKinds() {
  static const std::vector<CrashKind> kinds = [] {
    std::vector<CrashKind> k;
    for (ZrStressOp op : zrStressOps()) k.push_back({op, Twist::kNone, 0, false, ""});
    const ZrStressOp prepare = ZrStressOp::kPrepare, map = ZrStressOp::kMap;
    k.push_back({prepare, Twist::kReusedGroup, 0, true, ", group reused"});
    k.push_back({map, Twist::kOtherHost, 0, false, ", another host at the ids"});
    k.push_back({prepare, Twist::kFailingEnd, 0, false, ", record updates fail"});
    k.push_back({map, Twist::kFailingEnd, 0, false, ", record updates fail"});
    k.push_back({prepare, Twist::kReadOnlyEnd, 0, true, ", group reused, records read-only"});
    k.push_back({map, Twist::kReadOnlyEnd, 0, false, ", records read-only"});
    k.push_back({map, Twist::kDeferredBudget, kEight, false, " of 8 retried, budget spent"});
    k.push_back({map, Twist::kDeferredLock, kEight, false, " of 8 retried, selection held"});
    k.push_back({map, Twist::kBatchStatus, kEight, false, " of 8, an add failing in the status"});
    k.push_back({map, Twist::kBatchStatus, kBatch, false, " of 64, an add failing in the status"});
    return k;
  }();
  return kinds;
}

std::string kindName(const CrashKind& k) { return zrStressOpName(k.op) + k.name; }

// Kill k: the operations in turn, so each has the same share of the kills;
// an operation's kinds (plain and twisted) take its turns in turn. With a
// filter, the kinds whose name holds it in turn.
size_t kindOfKill(int k, const std::string& filter) {
  if (!filter.empty()) {
    std::vector<size_t> kinds;
    for (size_t i = 0; i < crashKinds().size(); ++i) {
      if (kindName(crashKinds()[i]).find(filter) != std::string::npos) kinds.push_back(i);
    }
    if (!kinds.empty()) return kinds[static_cast<size_t>(k) % kinds.size()];
  }
  const size_t ops = zrStressOps().size();
  const ZrStressOp op = zrStressOps()[static_cast<size_t>(k) % ops];
  std::vector<size_t> kinds;
  for (size_t i = 0; i < crashKinds().size(); ++i) {
    if (crashKinds()[i].op == op) kinds.push_back(i);
  }
  return kinds[(static_cast<size_t>(k) / ops) % kinds.size()];
}

bool failsFlushes(const CrashKind& k) {
  return k.twist == Twist::kFailingEnd || k.twist == Twist::kReadOnlyEnd;
}

std::string countsText(const ZrObjectCounts& c) {
  return std::to_string(c.pairs) + " / " + std::to_string(c.ldevs) + " / " +
         std::to_string(c.paths);
}

void addCounts(ZrObjectCounts& to, const ZrObjectCounts& c) {
  to.pairs += c.pairs;
  to.ldevs += c.ldevs;
  to.paths += c.paths;
}

ZrObjectCounts countsOf(const ZrObjectSet& o) {
  ZrObjectCounts c;
  c.pairs = static_cast<int>(o.pairs.size());
  c.ldevs = static_cast<int>(o.ldevs.size());
  c.paths = static_cast<int>(o.paths.size());
  return c;
}

// The operation after op in the life cycle (op itself when it is the last).
ZrStressOp nextOp(ZrStressOp op) {
  const size_t i = static_cast<size_t>(op) + 1;
  return i < zrStressOps().size() ? zrStressOps()[i] : op;
}

// The devices of states that reached op's success: what the host keeps as
// done.
std::vector<ZrDeviceState> succeeded(ZrStressOp op, const std::vector<ZrDeviceState>& states) {
  std::vector<ZrDeviceState> out;
  for (const ZrDeviceState& d : states) {
    if (d.status == zrStressOpStatus(op)) out.push_back(d);
  }
  return out;
}

// Where the kills of a kind start from.
struct Start {
  int job = 0;
  std::string saved;  // the work directory's copy
  std::vector<ZrDeviceState> states;
  double seconds = 0;     // the clean call's time
  int intentFlushes = 0;  // its flushes in the intent directory
  ZrObjectSet baseline;   // the array without the job's life cycle
};

// The intent directory's flushes failing from one of the job's on (-1:
// none), or the directory turning read-only there.
struct FlushFault {
  int from = -1;
  bool readOnly = false;
};

struct CrashTally {
  int kills = 0, midway = 0, completed = 0, nextOk = 0;
  ZrObjectCounts left;   // after the kill, beyond the state before it
  ZrObjectCounts admin;  // still there after the next job, beyond the baseline
  int nothing = 0;       // of admin, named by no intent record
  int storedLost = 0;    // objects the host stores that a job removed
  int laterJobs = 0;     // jobs on other devices run after the next job
  int orphans = 0;       // tools running when the job died
  int refused = 0;       // next revert refused the pair still restoring
  int decoys = 0, touched = 0, records = 0, setAside = 0;
};

class CrashRun {
 public:
  CrashRun(const ZrCrashOptions& o, std::ostream& out)
      : m_dir(o.dir),
        m_arrayDir(o.dir + "/array"),
        m_intentDir(m_arrayDir + "/intent"),
        m_hostDir(m_arrayDir + "/otherhost"),
        m_random(o.seed),
        m_endWeighted(o.endWeighted),
        m_kinds(o.kinds),
        m_out(out) {}
  bool setUp();
  void kill(int k);
  std::string report(int kills, unsigned seed) const;
  int failures() const { return static_cast<int>(m_failures.size()) + (goalMet() ? 0 : 1); }

 private:
  bool goalMet() const {
    return m_labelWindow <= kAdministratorGoal && m_beyondWindow == 0 && m_nothing == 0;
  }
  bool cleanLifeCycle();
  bool reusedGroupStart();
  // The prepare and snap of job from the array before the life cycle; the
  // kinds of job start from there.
  bool jobStart(int job);
  int killTime(const CrashKind& kind, const Start& s);
  // Runs op of job number j from states in a child, killed after killAt ms
  // (-1: not), the intent directory's flushes failing as fault says. What
  // the host keeps comes back at the call's return, as
  // "R <result> <intent flushes>/<milliseconds since the start>".
  ZrChildResult runOp(ZrStressOp op, int j, const std::vector<ZrDeviceState>& states, int killAt,
                      const FlushFault& fault);
  // A clean run of op from s.states: the call's time and intent flushes go
  // into s, the states it leaves into after; false when it failed.
  bool cleanRun(ZrStressOp op, Start& s, std::vector<ZrDeviceState>& after);
  bool runOtherHost(std::vector<ZrDecoy>& decoys, ZrObjectSet& made, const std::string& where);
  void runOtherDevices(const ZrObjectSet& stored, const std::string& where, CrashTally& t);
  ZrChildResult runNextJob(ZrStressOp op, bool ended, const std::vector<ZrDeviceState>& states,
                           int job);
  // The host's map retry of a killed map, a job on other devices, then the
  // host's unmap and delete (their result as runNextJob's).
  ZrChildResult runRetried(const CrashKind& kind, const Start& start, const std::string& where,
                           CrashTally& t);
  // Jobs on other devices while what the kill left beyond kept shrinks
  // (what one call's recovery budget leaves waits for later jobs); what is
  // left then.
  ZrObjectSet runLaterJobs(const ZrObjectSet& kept, const std::set<int>& decoyIds,
                           const std::string& where, CrashTally& t);
  // The kind's faults for the kill: the flush fault it returns, a status
  // failure planted on the array; both named in where.
  FlushFault plantFaults(const CrashKind& kind, const Start& start, std::string& where);
  void judgeNextJob(const CrashKind& kind, const Start& start, const ZrChildResult& next,
                    const std::vector<ZrDecoy>& decoys, const std::set<int>& decoyIds,
                    const ZrObjectSet& otherHosts, bool killed, const std::string& where,
                    CrashTally& t);
  ZrObjectSet objects() const { return zrObjectSet(zrStressLoad(m_arrayDir), kZrStressSerial); }

  std::string m_dir, m_arrayDir, m_intentDir, m_hostDir;
  std::string m_intentReal;  // the intent directory as a flush names it
  std::mt19937 m_random;
  bool m_endWeighted;
  std::string m_kinds;
  bool m_readOnlyWorks = false;  // this process may mount (else flushes fail only)
  std::ostream& m_out;
  std::unique_ptr<ccisim::Fixture> m_sim;
  std::unique_ptr<ZrStressJob> m_job;
  std::vector<ZrDecoy> m_standing;
  std::vector<Start> m_starts;  // by kind
  std::map<std::string, CrashTally> m_tally;
  std::vector<std::string> m_failures;
  ZrObjectCounts m_admin;
  int m_labelWindow = 0;     // administrator's objects of the label's flush window
  int m_handOverWindow = 0;  // and of the hand-over's
  int m_beyondWindow = 0;    // administrator's objects other than those
  int m_nothing = 0;         // administrator's objects no record names
  int m_ended = 0;
};

bool CrashRun::setUp() {
  std::string error;
  m_sim = zrStressMakeArray(m_arrayDir, kSources, &error);
  if (!m_sim) {
    m_out << error << "\n";
    return false;
  }
  ZRPlatformInfo().setRegString("~Tessavon", kCommandTimeoutKey, kCommandTimeout);
  m_sim->addHostGroupWwn(kZrStressSerial, kZrStressPort, kZrStressHostGroup, kOtherHostInitiator);
  m_sim->addLoginWwn(kZrStressSerial, kZrStressPort, kOtherHostInitiator);
  std::error_code ec;
  fs::create_directories(m_intentDir, ec);
  fs::permissions(m_intentDir, fs::perms::owner_all, ec);
  m_intentReal = fs::canonical(m_intentDir, ec).string();
  m_readOnlyWorks =
      zrRunChild([] { return std::string(zrPrivateMounts() ? "1" : "0"); }, kZrStressJobTimeoutMs)
          .text == "1";
  // Objects of other jobs and hosts beside the job's own, from the start.
  ZrStressJobSpec plan;
  plan.logFile = m_arrayDir + "/logs/job.log";
  m_standing = zrPlantStandingDecoys(*m_sim, kZrStressSerial, plan.firstLdev, plan.count);
  m_job.reset(new ZrStressJob(plan));
  if (!m_job->open(&error)) {
    m_out << error << "\n";
    return false;
  }
  ZrStressJobSpec earlier = plan;  // an earlier backup of the same subclient
  m_job->addJob(earlier);
  const struct {
    int firstLdev, count, subclient;
  } others[] = {{kOtherDevicesLdev, 4, kOtherDevicesSubclient},
                {kEightLdev, kEightCount, kEightSubclient},
                {kBatchLdev, kBatchCount, kBatchSubclient}};
  for (const auto& o : others) {
    ZrStressJobSpec other = plan;
    other.firstLdev = o.firstLdev;
    other.count = o.count;
    other.subclient = o.subclient;
    m_job->addJob(other);
  }
  m_starts.resize(crashKinds().size());
  return cleanLifeCycle() && reusedGroupStart() && jobStart(kEight) && jobStart(kBatch);
}

ZrChildResult CrashRun::runOp(ZrStressOp op, int j, const std::vector<ZrDeviceState>& states,
                              int killAt, const FlushFault& fault) {
  return zrRunChild(
      [&] {
        const auto begun = std::chrono::steady_clock::now();
        ZrFileSyncRecorder flushes("");
        std::unique_ptr<ZrReadOnlyFrom> readOnly;
        if (fault.readOnly && zrPrivateMounts()) {
          readOnly.reset(new ZrReadOnlyFrom(flushes, fault.from, m_intentReal));
        } else if (fault.from >= 0) {
          flushes.failFrom(fault.from, m_intentReal);
        }
        ZrScopedFileSync installed(readOnly ? static_cast<ZrFileSync*>(readOnly.get()) : &flushes);
        m_job->setStates(states, j);
        m_job->setOnReturn([&](int result) {
          const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - begun);
          int intent = 0;
          for (const ZrFileSyncRecorder::Call& c : flushes.calls()) {
            intent += c.target.rfind(m_intentReal, 0) == 0 ? 1 : 0;
          }
          zrChildHandBack("R " + std::to_string(result) + " " + std::to_string(intent) + "/" +
                          std::to_string(took.count()) + "\n" + zrStatesText(m_job->states(j)));
        });
        m_job->run(op, j);
        return std::string();
      },
      kZrStressJobTimeoutMs, killAt);
}

bool CrashRun::cleanRun(ZrStressOp op, Start& s, std::vector<ZrDeviceState>& after) {
  const ZrChildResult r = runOp(op, s.job, s.states, -1, FlushFault());
  int result = 1, flushes = 0, millis = 0;
  std::string word;
  if (!r.exited || !zrReadOpPayload(r.text, &result, &after, &word) || result != 0 ||
      std::sscanf(word.c_str(), "%d/%d", &flushes, &millis) != 2) {
    return false;
  }
  s.seconds = millis / 1000.0;
  s.intentFlushes = flushes;
  return true;
}

bool CrashRun::cleanLifeCycle() {
  const ZrObjectSet baseline = objects();
  std::vector<ZrDeviceState> states = m_job->states();
  for (ZrStressOp op : zrStressOps()) {
    Start s;
    s.saved = m_dir + "/before_" + zrStressOpName(op);
    s.states = states;
    s.baseline = baseline;
    zrStressSaveDir(m_arrayDir, s.saved);
    if (!cleanRun(op, s, states)) {
      m_out << "clean " << zrStressOpName(op) << " failed\n";
      return false;
    }
    for (size_t k = 0; k < crashKinds().size(); ++k) {
      const CrashKind& kind = crashKinds()[k];
      if (kind.op == op && kind.job == 0 && !kind.reusedStart) m_starts[k] = s;
    }
  }
  return true;
}

// The earlier backup's prepare and snap from the state before the
// prepare; the job's clean prepare then adds its pairs to that group.
bool CrashRun::reusedGroupStart() {
  const Start& plain = m_starts.front();
  zrStressRestoreDir(plain.saved, m_arrayDir);
  const ZrChildResult r = zrRunChild(
      [&] {
        std::string failed = "-";
        m_job->setStates(plain.states, kEarlierBackup);
        for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap}) {
          if (m_job->run(op, kEarlierBackup) != 0) return "R 1 " + zrStressOpName(op) + "\n";
        }
        return std::string("R 0 -\n");
      },
      kZrStressJobTimeoutMs);
  if (!r.exited || r.text.rfind("R 0", 0) != 0) {
    m_out << "the earlier backup failed: " << r.text;
    return false;
  }
  Start s = plain;
  s.saved = m_dir + "/before_prepare_reused";
  s.baseline = objects();
  zrStressSaveDir(m_arrayDir, s.saved);
  const int groups = zrArrayObjects(zrStressLoad(m_arrayDir)).groups;
  std::vector<ZrDeviceState> after;
  if (!cleanRun(ZrStressOp::kPrepare, s, after) ||
      zrArrayObjects(zrStressLoad(m_arrayDir)).groups != groups) {
    m_out << "the clean prepare beside the earlier backup failed or made a group of its own\n";
    return false;
  }
  for (size_t k = 0; k < crashKinds().size(); ++k) {
    if (crashKinds()[k].reusedStart) m_starts[k] = s;
  }
  return true;
}

bool CrashRun::jobStart(int job) {
  zrStressRestoreDir(m_starts.front().saved, m_arrayDir);
  Start s;
  s.job = job;
  s.baseline = objects();
  const std::vector<ZrDeviceState> fresh = m_job->states(job);
  const ZrChildResult r = zrRunChild(
      [&] {
        m_job->setStates(fresh, job);
        for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap}) {
          if (m_job->run(op, job) != 0) return "R 1 " + zrStressOpName(op) + "\n";
        }
        return "R 0 -\n" + zrStatesText(m_job->states(job));
      },
      kZrStressJobTimeoutMs);
  int result = 1;
  std::vector<ZrDeviceState> after;
  if (!r.exited || !zrReadOpPayload(r.text, &result, &s.states) || result != 0) {
    m_out << "the prepare and snap of job " << job << " failed: " << r.text.substr(0, 40) << "\n";
    return false;
  }
  s.saved = m_dir + "/before_map_of_job" + std::to_string(job);
  zrStressSaveDir(m_arrayDir, s.saved);
  if (!cleanRun(ZrStressOp::kMap, s, after)) {
    m_out << "the clean map of job " << job << " failed\n";
    return false;
  }
  for (size_t k = 0; k < crashKinds().size(); ++k) {
    if (crashKinds()[k].job == job) m_starts[k] = s;
  }
  return true;
}

int CrashRun::killTime(const CrashKind& kind, const Start& s) {
  const double call = s.seconds * 1000;
  const double last = kind.twist == Twist::kReadOnlyEnd ? call * kReadOnlyStretch : call;
  const double first = m_endWeighted ? call * (1 - kEndShare) : 0;
  std::uniform_int_distribution<int> at(static_cast<int>(first), static_cast<int>(last));
  return at(m_random);
}

// The second host's prepare, snap and map of the same sources; what it
// made becomes decoys (made: those objects).
bool CrashRun::runOtherHost(std::vector<ZrDecoy>& decoys, ZrObjectSet& made,
                            const std::string& where) {
  const ccisim::State before = zrStressLoad(m_arrayDir);
  std::error_code ec;
  fs::remove_all(m_hostDir, ec);
  const ZrChildResult r = zrRunChild(
      [&] {
        zrStressUseHostDir(m_arrayDir, m_hostDir);
        ZRPlatformInfo().setRegString("~Tessavon", kCommandTimeoutKey, kCommandTimeout);
        ZrStressJobSpec plan;
        plan.subclient = kOtherHostSubclient;
        plan.initiator = kOtherHostInitiator;
        plan.hostNumber = kOtherHostNumber;
        plan.logFile = m_hostDir + "/logs/job.log";
        ZrStressJob host(plan);
        std::string error;
        if (!host.open(&error)) return "R 1 open " + error + "\n";
        for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap, ZrStressOp::kMap}) {
          if (host.run(op) != 0) return "R 1 " + zrStressOpName(op) + "\n";
        }
        return std::string("R 0 -\n");
      },
      kZrStressJobTimeoutMs);
  zrStressUseDir(m_arrayDir);
  int left = 0;
  zrReapOrphans(2000, &left);
  if (!r.exited || r.text.rfind("R 0", 0) != 0) {
    m_failures.push_back(where + ": the other host's map failed: " + r.text);
    return false;
  }
  const ccisim::State after = zrStressLoad(m_arrayDir);
  decoys = zrDecoysOfNewObjects(before, after, kZrStressSerial, "the other host's");
  made = zrObjectsBeyond(zrObjectSet(before, kZrStressSerial), zrObjectSet(after, kZrStressSerial));
  return true;
}

// Another job of the host, on other devices, prepares and deletes: its
// recovery must leave alone what the host stores (stored).
void CrashRun::runOtherDevices(const ZrObjectSet& stored, const std::string& where, CrashTally& t) {
  const ZrChildResult r = zrRunChild(
      [&] {
        m_job->setStates(m_starts.front().states, kOtherDevices);
        for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kDelete}) {
          if (m_job->run(op, kOtherDevices) != 0) return "R 1 " + zrStressOpName(op) + "\n";
        }
        return std::string("R 0 -\n");
      },
      kZrStressJobTimeoutMs);
  int left = 0;
  zrReapOrphans(2000, &left);
  if (!r.exited || r.text.rfind("R 0", 0) != 0)
    m_failures.push_back(where + ": the job on other devices failed: " + r.text);
  const int lost = zrObjectsAdded(objects(), stored, {}).total();
  t.storedLost += lost;
  if (lost > 0) {
    m_failures.push_back(where + ": the job on other devices removed " + std::to_string(lost) +
                         " object(s) the host stores");
  }
}

// The next job: the killed operation again from the host's record of the
// devices, or, when the operation had ended well before the kill, the rest
// of the life cycle from the record it left. "R <result> <failed> <refused>".
ZrChildResult CrashRun::runNextJob(ZrStressOp op, bool ended,
                                   const std::vector<ZrDeviceState>& states, int job) {
  return zrRunChild(
      [&] {
        m_job->setStates(states, job);
        std::string failed = "-";
        int result = 0;
        bool refused = false;
        if (!ended || op != zrStressOps().back()) {
          // A revert refuses a pair that is still restoring (RCPY): the job
          // goes on with the rest of its life cycle, which ends the pair.
          refused = !ended && op == ZrStressOp::kRevert && m_job->run(op, job) != 0;
          ZrStressOp from = ended ? nextOp(op) : op;
          if (!ended && op == ZrStressOp::kRevert) from = ZrStressOp::kReconcile;
          result = m_job->runFrom(from, &failed, job);
        }
        return "R " + std::to_string(result) + " " + failed + " " + (refused ? "1" : "0") + "\n" +
               zrStatesText(m_job->states(job));
      },
      kZrStressJobTimeoutMs);
}

ZrChildResult CrashRun::runRetried(const CrashKind& kind, const Start& start,
                                   const std::string& where, CrashTally& t) {
  const ZrChildResult retry = zrRunChild(
      [&] {
        m_job->setStates(start.states, start.job);
        std::unique_ptr<ZrSelectionHeld> held;
        if (kind.twist == Twist::kDeferredLock) {
          held.reset(new ZrSelectionHeld(kSelectionHoldMillis));
        }
        const int result = m_job->run(ZrStressOp::kMap, start.job);
        held.reset();
        return "R " + std::to_string(result) + "\n" + zrStatesText(m_job->states(start.job));
      },
      kZrStressJobTimeoutMs);
  int left = 0;
  zrReapOrphans(2000, &left);
  int result = 1;
  std::vector<ZrDeviceState> states = start.states;
  if (!retry.exited || !zrReadOpPayload(retry.text, &result, &states) || result != 0)
    m_failures.push_back(where + ": the host's map retry failed (result " + std::to_string(result) +
                         ")");
  runOtherDevices(zrStoredObjects(zrStressLoad(m_arrayDir), kZrStressSerial,
                                  succeeded(ZrStressOp::kMap, states)),
                  where, t);
  return runNextJob(ZrStressOp::kMap, true, states, start.job);
}

void CrashRun::judgeNextJob(const CrashKind& kind, const Start& start, const ZrChildResult& next,
                            const std::vector<ZrDecoy>& decoys, const std::set<int>& decoyIds,
                            const ZrObjectSet& otherHosts, bool killed, const std::string& where,
                            CrashTally& t) {
  int result = 1;
  std::string failed;
  std::vector<ZrDeviceState> nextStates;
  if (next.exited && zrReadOpPayload(next.text, &result, &nextStates, &failed) && result == 0) {
    ++t.nextOk;
    t.refused += next.text.compare(0, next.text.find('\n'), "R 0 - 1") == 0 ? 1 : 0;
  } else {
    m_failures.push_back(where + ": the next job failed at " + failed + " (result " +
                         std::to_string(result) + ")");
  }
  for (const std::string& f : zrStressIdleFailures(zrStressLoad(m_arrayDir), nextStates))
    m_failures.push_back(where + ", after the next job: " + f);
  const ZrObjectSet left =
      runLaterJobs(zrObjectsJoined(start.baseline, otherHosts), decoyIds, where, t);
  const ccisim::State s2 = zrStressLoad(m_arrayDir);
  for (const std::string& d : zrDecoysTouched(s2, kZrStressSerial, decoys)) {
    ++t.touched;
    m_failures.push_back(where + ": decoy touched: " + d);
  }
  const ZrObjectCounts admin = countsOf(left);
  const int nothing = zrNamedByNothing(left, s2, kZrStressSerial, m_intentDir);
  addCounts(t.admin, admin);
  addCounts(m_admin, admin);
  t.nothing += nothing;
  m_nothing += nothing;
  // A kill between an add and its mark's flush leaves one such LDEV; one
  // between the hand-over's write and the call's return what it handed.
  const int label =
      killed ? std::min(1, zrLabelWindowLdevs(left, s2, kZrStressSerial, m_intentDir)) : 0;
  const int handed = killed ? zrHandedOverObjects(left, s2, kZrStressSerial, m_intentDir) : 0;
  m_labelWindow += label;
  m_handOverWindow += handed;
  m_beyondWindow += admin.total() - label - handed;
  t.records += zrIntentRecordCount(m_intentDir);
  t.setAside += zrIntentSetAsideCount(m_intentDir);
  if (admin.total() > 0) {
    m_out << where << " (" << kindName(kind) << "): after the next job and later ones the array "
          << "holds " << countsText(admin) << " pairs / LDEVs / LU paths beyond the baseline, "
          << nothing << " of them named by no record\n";
  }
}

ZrObjectSet CrashRun::runLaterJobs(const ZrObjectSet& kept, const std::set<int>& decoyIds,
                                   const std::string& where, CrashTally& t) {
  auto leftOver = [&] {
    ZrObjectSet left = zrObjectsBeyond(kept, objects());
    for (int id : decoyIds) left.ldevs.erase(id);
    return left;
  };
  ZrObjectSet left = leftOver();
  for (int later = 0; later < kLaterJobs && countsOf(left).total() > 0; ++later) {
    const int before = countsOf(left).total();
    runOtherDevices(ZrObjectSet(), where + ", a later job", t);
    ++t.laterJobs;
    left = leftOver();
    if (countsOf(left).total() >= before) break;
  }
  return left;
}

FlushFault CrashRun::plantFaults(const CrashKind& kind, const Start& start, std::string& where) {
  FlushFault fault;
  fault.readOnly = kind.twist == Twist::kReadOnlyEnd;
  if (failsFlushes(kind)) {
    std::uniform_int_distribution<int> from(0, std::max(0, start.intentFlushes - 1));
    fault.from = from(m_random);
    where += ", flushes failing from " + std::to_string(fault.from);
  }
  if (kind.twist == Twist::kBatchStatus) {
    const int adds = kind.job == kBatch ? kBatchCount : kEightCount;
    std::uniform_int_distribution<int> add(0, adds - 1);
    ccisim::Fault f = ccisim::Fault::statusError("add ldev", 1, kInjectedStatus);
    f.skip = add(m_random);
    m_sim->addFault(f);
    where += ", add " + std::to_string(f.skip) + " failing";
  }
  return fault;
}

void CrashRun::kill(int k) {
  const size_t index = kindOfKill(k, m_kinds);
  const CrashKind& kind = crashKinds()[index];
  const Start& start = m_starts[index];
  CrashTally& t = m_tally[kindName(kind)];
  ++t.kills;
  zrStressRestoreDir(start.saved, m_arrayDir);
  const ZrObjectSet before = objects();
  const int killAt = killTime(kind, start);
  std::string where = kindName(kind) + " killed at " + std::to_string(killAt) + " ms of " +
                      std::to_string(static_cast<int>(start.seconds * 1000));
  const FlushFault fault = plantFaults(kind, start, where);
  const ZrChildResult r = runOp(kind.op, start.job, start.states, killAt, fault);
  m_sim->clearFaults();
  if (r.signaled) ++t.midway;
  // What the call stored, once it returned, is on the host's record.
  std::vector<ZrDeviceState> states = start.states;
  int result = 1;
  std::string flushes;
  const bool returned = zrReadOpPayload(r.text, &result, &states, &flushes);
  if (!returned) states = start.states;
  const bool ended = returned && result == 0;
  t.completed += returned ? 1 : 0;
  m_ended += returned ? 1 : 0;
  int left = 0;
  std::string alive;
  t.orphans += zrReapOrphans(5000, &left, &alive);
  if (left > 0) {
    m_failures.push_back(where + ": " + std::to_string(left) + " process(es) alive: " + alive);
  }
  const ccisim::State s1 = zrStressLoad(m_arrayDir);
  // The dead job holds nothing: no named lock, no live holder.
  for (const std::string& f : zrStressIdleFailures(s1, {})) {
    if (f.find("named lock") != std::string::npos || f.find("holder") != std::string::npos)
      m_failures.push_back(where + ": " + f);
  }
  addCounts(t.left, zrObjectsAdded(before, zrObjectSet(s1, kZrStressSerial), {}));
  std::vector<ZrDecoy> decoys = m_standing, planted;
  ZrObjectSet otherHosts;
  if (kind.twist == Twist::kOtherHost) {
    runOtherHost(planted, otherHosts, where);
  } else {
    planted = zrPlantKillDecoys(*m_sim, kZrStressSerial, m_intentDir);
  }
  if (failsFlushes(kind)) {
    // What the host keeps: what the devices that report success name.
    runOtherDevices(zrStoredObjects(s1, kZrStressSerial, succeeded(kind.op, states)), where, t);
  }
  t.decoys += static_cast<int>(planted.size());
  std::set<int> decoyIds;
  for (const ZrDecoy& d : planted) {
    decoys.push_back(d);
    if (d.port.empty() && d.pvol < 0) decoyIds.insert(d.ldev);
  }
  const bool retried = kind.twist == Twist::kDeferredBudget || kind.twist == Twist::kDeferredLock;
  const ZrChildResult next = retried && !ended ? runRetried(kind, start, where, t)
                                               : runNextJob(kind.op, ended, states, start.job);
  zrReapOrphans(2000, &left);
  judgeNextJob(kind, start, next, decoys, decoyIds, otherHosts, r.signaled, where, t);
}

std::string CrashRun::report(int kills, unsigned seed) const {
  std::ostringstream md;
  md << "| kill | kills | killed mid-way | next job ok | tools running at the kill | left: "
        "pairs / LDEVs / LU paths | later jobs | left after them (administrator) | of it named "
        "by no record | stored objects removed | decoys planted / touched | records kept / set "
        "aside | next revert refused |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const CrashKind& kind : crashKinds()) {
    const auto it = m_tally.find(kindName(kind));
    if (it == m_tally.end()) continue;
    const CrashTally& t = it->second;
    md << "| " << kindName(kind) << " | " << t.kills << " | " << t.midway << " | " << t.nextOk
       << " | " << t.orphans << " | " << countsText(t.left) << " | " << t.laterJobs << " | "
       << countsText(t.admin) << " | " << t.nothing << " | " << t.storedLost << " | " << t.decoys
       << " / " << t.touched << " | " << t.records << " / " << t.setAside << " | " << t.refused
       << " |\n";
  }
  md << "kills: " << kills << " (seed " << seed << (m_endWeighted ? ", end-weighted" : "") << "), "
     << m_ended << " after the operation had returned; objects needing an "
     << "administrator: " << m_admin.total() << " (" << m_labelWindow
     << " in the label's flush window, " << m_handOverWindow << " in the hand-over's, "
     << m_beyondWindow << " beyond them), " << m_nothing << " named by no record (goal: at most "
     << kAdministratorGoal << " in the label's window, none beyond the two windows, none named "
     << "by no record" << (goalMet() ? ", met" : ", MISSED") << "); failures: " << m_failures.size()
     << "\n";
  if (!m_readOnlyWorks) md << "(no mount namespace: the read-only kinds only fail their flushes)\n";
  for (const std::string& f : m_failures) md << "- " << f << "\n";
  return md.str();
}

}  // namespace

int zrRunCrashes(const ZrCrashOptions& options, std::ostream& out) {
  zrBecomeSubreaper();
  CrashRun run(options, out);
  if (!run.setUp()) return -1;
  for (int k = 0; k < options.kills; ++k) run.kill(k);
  zrFinishReport(options.report, run.report(options.kills, options.seed), out);
  return run.failures();
}
