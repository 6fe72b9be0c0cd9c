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
//    fail in the command status only;
//  - a prepare (plain, and in a reused group) and a map killed at each
//    flush of the call's end in turn (the flushes after its last command,
//    the hand-over's last included): the process stops itself right after
//    that flush and is killed there;
//  - a map while a second installation of the plug-in (its own settings,
//    locks, logs and intent records; the same HORCM instance, array and
//    host) maps its own snapshots of the same sources with new S-VOLs at
//    once (ZrStressCrashTwists.cpp);
//  - a map of eight killed at a flush of its end, then retried by the host
//    with the S-VOL selection held (so the retry takes the dead job's
//    S-VOLs over) while the host refuses one device's map record: after the
//    host's delete that device's S-VOL is gone, or the delete failed
//    naming it;
//  - with the administrator (or when named): a map of eight killed right
//    after the array carried out its last add ldev, before the record marks
//    it made (the label's window; the S-VOLs before it spend the next
//    recovery's budget), its next job a job on other devices, or the
//    host's map retry (ZrStressCrashAdmin.cpp).
// A kill's time is taken within the call it kills: the call is rehearsed
// from the same state with the same faults, the time drawn within the
// rehearsal (end-weighted: its last fifth), and the kill taken at the same
// point of the killed call's own progress (ZrStressCrashRules.h
// zrKillAnchor). Each kind counts the kills that landed mid-call.
// The host keeps what a call stored from the moment the call returns (the
// test host hands the devices' states back there), as the host does.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "host/ZRPlatformInfo.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressCrashRun.h"

namespace fs = std::filesystem;

namespace zr_crash {

namespace {

constexpr int kOtherDevicesSubclient = 8;
constexpr int kEightSubclient = 13;
constexpr int kBatchSubclient = 14;
constexpr int kSources = kBatchLdev + kBatchCount - kZrStressFirstLdev;
const char kOtherHostInitiator[] = "210000e08b0256ab";
const char kCommandTimeoutKey[] = "nZRHDSCCICommandTimeoutInSec";
const char kCommandTimeout[] = "30";
// Jobs on other devices run at most after the next job, while what a kill
// left shrinks (a later job's recovery takes what one call's budget left);
// after an administrator, at least this many.
constexpr int kLaterJobs = 12;
constexpr int kLaterJobsAfterAdministrator = 3;
const char kInjectedStatus[] = "the add failed on the array";

// Kill k: the operations in turn, so each has the same share of the kills;
// an operation's kinds (plain and twisted) take its turns in turn. With a
// filter (texts joined by ","), the kinds whose name holds one of them in
// turn. The administrator's kinds take turns only with the administrator.
size_t kindOfKill(int k, const std::string& filter, bool administrator) {
  if (!filter.empty()) {
    std::vector<size_t> kinds;
    for (size_t i = 0; i < crashKinds().size(); ++i) {
      std::istringstream texts(filter);
      std::string text;
      bool chosen = false;
      while (std::getline(texts, text, ','))
        chosen =
            chosen || (!text.empty() && kindName(crashKinds()[i]).find(text) != std::string::npos);
      if (chosen) kinds.push_back(i);
    }
    if (!kinds.empty()) return kinds[static_cast<size_t>(k) % kinds.size()];
  }
  const size_t ops = zrStressOps().size();
  const ZrStressOp op = zrStressOps()[static_cast<size_t>(k) % ops];
  std::vector<size_t> kinds;
  for (size_t i = 0; i < crashKinds().size(); ++i) {
    if (crashKinds()[i].op == op && (administrator || !administratorKind(crashKinds()[i])))
      kinds.push_back(i);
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

}  // namespace

std::vector<ZrDeviceState> succeeded(ZrStressOp op, const std::vector<ZrDeviceState>& states) {
  std::vector<ZrDeviceState> out;
  for (const ZrDeviceState& d : states) {
    if (d.status == zrStressOpStatus(op)) out.push_back(d);
  }
  return out;
}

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
    k.push_back({prepare, Twist::kEndFlush, 0, false, ", killed at the hand-over's flush"});
    k.push_back(
        {prepare, Twist::kEndFlush, 0, true, ", group reused, killed at the hand-over's flush"});
    k.push_back({map, Twist::kEndFlush, 0, false, ", killed at the hand-over's flush"});
    k.push_back({map, Twist::kTwoInstallations, 0, false, ", two installations map at once"});
    k.push_back({map, Twist::kTakeOverFails, kEight, false,
                 " of 8 retried, the map failing after its take-over"});
    k.push_back(
        {map, Twist::kAtAdd, kEight, false, " of 8 killed at an add's commit, budget spent"});
    k.push_back({map, Twist::kAtAddRetried, kEight, false,
                 " of 8 retried, budget spent, killed at an add's commit"});
    return k;
  }();
  return kinds;
}

std::string kindName(const CrashKind& k) { return zrStressOpName(k.op) + k.name; }

bool administratorKind(const CrashKind& k) {
  return k.twist == Twist::kAtAdd || k.twist == Twist::kAtAddRetried;
}

CrashRun::CrashRun(const ZrCrashOptions& o, std::ostream& out)
    : m_dir(o.dir),
      m_arrayDir(o.dir + "/array"),
      m_intentDir(m_arrayDir + "/intent"),
      m_hostDir(m_arrayDir + "/otherhost"),
      m_random(o.seed),
      m_endWeighted(o.endWeighted),
      m_administrator(o.administrator),
      m_kinds(o.kinds),
      m_out(out) {
  m_goal.administrator = o.administrator;
}

int CrashRun::failures() const {
  return static_cast<int>(m_failures.size()) + (zrCrashGoalMisses(m_goal).empty() ? 0 : 1);
}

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
  return cleanLifeCycle() && reusedGroupStart() && jobStart(kEight) && jobStart(kBatch) &&
         twoInstallationsStart();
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

void CrashRun::restore(const Start& start) {
  zrStressRestoreDir(start.saved, m_arrayDir);
  if (!start.secondSaved.empty()) zrStressRestoreDir(start.secondSaved, secondDir());
}

Faults CrashRun::drawFaults(const CrashKind& kind, const Start& start, int turn,
                            std::string& where) {
  Faults f;
  f.readOnly = kind.twist == Twist::kReadOnlyEnd;
  if (failsFlushes(kind)) {
    std::uniform_int_distribution<int> from(0, std::max(0, start.intentFlushes - 1));
    f.flushFrom = from(m_random);
    where += ", flushes failing from " + std::to_string(f.flushFrom);
  }
  if (kind.twist == Twist::kBatchStatus) {
    const int adds = kind.job == kBatch ? kBatchCount : kEightCount;
    std::uniform_int_distribution<int> add(0, adds - 1);
    f.failingAdd = add(m_random);
    where += ", add " + std::to_string(f.failingAdd) + " failing";
  }
  if (kind.twist == Twist::kTakeOverFails) {
    f.refusedDevice = turn % kEightCount;
    where += ", the record of device " + std::to_string(f.refusedDevice) + " refused";
  }
  return f;
}

void CrashRun::applyFaults(const Faults& f) {
  if (f.failingAdd < 0) return;
  ccisim::Fault fault = ccisim::Fault::statusError("add ldev", 1, kInjectedStatus);
  fault.skip = f.failingAdd;
  m_sim->addFault(fault);
}

void CrashRun::kill(int k) {
  const size_t index = kindOfKill(k, m_kinds, m_administrator);
  const CrashKind& kind = crashKinds()[index];
  const Start& start = m_starts[index];
  CrashTally& t = m_tally[kindName(kind)];
  const int turn = t.kills++;
  ++m_goal.kills;
  KillContext c;
  c.where = kindName(kind);
  const Faults faults = drawFaults(kind, start, turn, c.where);
  const KillPlan plan = planKill(kind, start, faults, turn, c.where);
  restore(start);
  const ZrObjectSet before = objects();
  ZrChildResult second;
  const ZrChildResult r = runKind(kind, start, faults, plan, &second);
  const ZrCallReport call = zrReadCallReport(r.text);
  c.midCall = zrKilledMidCall(r.killed, call);
  t.midCall += c.midCall ? 1 : 0;
  m_goal.midCall += c.midCall ? 1 : 0;
  // What the call stored, once it returned, is on the host's record.
  std::vector<ZrDeviceState> states = start.states;
  int result = 1;
  std::string flushes;
  const bool returned = call.returned && zrReadOpPayload(call.payload, &result, &states, &flushes);
  if (!returned) states = start.states;
  const bool ended = returned && result == 0;
  t.completed += returned ? 1 : 0;
  m_ended += returned ? 1 : 0;
  int left = 0;
  std::string alive;
  t.orphans += zrReapOrphans(5000, &left, &alive, r.treeAtKill);
  if (left > 0) fail(c.where + ": " + std::to_string(left) + " process(es) alive: " + alive);
  const ccisim::State s1 = zrStressLoad(m_arrayDir);
  // The dead job holds nothing: no named lock, no live holder.
  for (const std::string& f : zrStressIdleFailures(s1, {})) {
    if (f.find("named lock") != std::string::npos || f.find("holder") != std::string::npos)
      fail(c.where + ": " + f);
  }
  addCounts(t.left, zrObjectsAdded(before, zrObjectSet(s1, kZrStressSerial), {}));
  const ZrObjectSet added = zrObjectsBeyond(before, zrObjectSet(s1, kZrStressSerial));
  t.atLabelWindow += zrLabelWindowLdevs(added, s1, kZrStressSerial, m_intentDir) > 0 ? 1 : 0;
  // The administrator reads what the jobs after the kill log.
  std::error_code ec;
  const uintmax_t logged = fs::file_size(m_job->plan().logFile, ec);
  c.logFrom = ec ? 0 : static_cast<std::streamoff>(logged);
  std::vector<ZrDecoy> planted;
  c.decoys = m_standing;
  if (kind.twist == Twist::kOtherHost) {
    runOtherHost(planted, c.otherHosts, c.where);
  } else if (kind.twist == Twist::kTwoInstallations) {
    noteSecondInstallation(second, c);
  } else {
    planted = zrPlantKillDecoys(*m_sim, kZrStressSerial, m_intentDir);
  }
  if (failsFlushes(kind)) {
    // What the host keeps: what the devices that report success name.
    runOtherDevices(zrStoredObjects(s1, kZrStressSerial, succeeded(kind.op, states)), c.where, t);
  }
  t.decoys += static_cast<int>(planted.size());
  for (const ZrDecoy& d : planted) {
    c.decoys.push_back(d);
    if (d.port.empty() && d.pvol < 0) c.decoyIds.insert(d.ldev);
  }
  const bool retried = kind.twist == Twist::kDeferredBudget || kind.twist == Twist::kDeferredLock ||
                       kind.twist == Twist::kTakeOverFails || kind.twist == Twist::kAtAddRetried;
  ZrChildResult next;
  if (retried && !ended) {
    next = runRetried(kind, start, faults, c, t);
  } else if (kind.twist == Twist::kAtAdd && !ended) {
    next = runAfterOtherJob(start, c, t);
  } else {
    next = runNextJob(kind.op, ended, states, start.job);
  }
  zrReapOrphans(2000, &left);
  judgeNextJob(start, next, c, t);
  if (kind.twist == Twist::kTwoInstallations) {
    std::set<int> own = zrMappedLdevs(states);
    for (const std::string& n : zrReadCallReport(next.text).notes) {
      std::istringstream ids(n.rfind("M ", 0) == 0 ? n.substr(2) : "");
      for (int id; ids >> id;) own.insert(id);
    }
    judgeSecondInstallation(own, c);
  }
}

void CrashRun::judgeNextJob(const Start& start, const ZrChildResult& next, KillContext& c,
                            CrashTally& t) {
  const std::string& where = c.where;
  const ZrCallReport report = zrReadCallReport(next.text);
  int result = 1;
  std::string failed;
  std::vector<ZrDeviceState> nextStates;
  if (next.exited && zrReadOpPayload(report.payload, &result, &nextStates, &failed) &&
      result == 0) {
    ++t.nextOk;
    t.refused += report.payload.compare(0, report.payload.find('\n'), "R 0 - 1") == 0 ? 1 : 0;
  } else if (c.nextMayFailOn.empty()) {
    fail(where + ": the next job failed at " + failed + " (result " + std::to_string(result) + ")");
  }
  for (const std::string& n : report.notes) {
    if (n.rfind("N ", 0) != 0) continue;
    ++m_goal.unmapsLeaving;
    fail(where + ", the next job: " + n.substr(2));
  }
  for (const std::string& f : zrStressIdleFailures(zrStressLoad(m_arrayDir), nextStates))
    fail(where + ", after the next job: " + f);
  if (m_administrator) administer(c, t, nextStates);
  const ZrObjectSet left =
      runLaterJobs(zrObjectsJoined(start.baseline, c.otherHosts), c.decoyIds, where, t);
  const ccisim::State s2 = zrStressLoad(m_arrayDir);
  for (const std::string& d : zrDecoysTouched(s2, kZrStressSerial, c.decoys)) {
    ++t.touched;
    fail(where + ": decoy touched: " + d);
  }
  const ZrObjectCounts admin = countsOf(left);
  const int nothing = zrNamedByNothing(left, s2, kZrStressSerial, m_intentDir);
  addCounts(t.admin, admin);
  addCounts(m_admin, admin);
  t.nothing += nothing;
  m_goal.namedByNothing += nothing;
  // A kill between an add and its mark's flush leaves one such LDEV; one
  // between the hand-over's write and the call's return what it handed.
  const int label =
      c.midCall ? std::min(1, zrLabelWindowLdevs(left, s2, kZrStressSerial, m_intentDir)) : 0;
  const int handed = c.midCall ? zrHandedOverObjects(left, s2, kZrStressSerial, m_intentDir) : 0;
  m_goal.labelWindow += label;
  m_goal.handOverWindow += handed;
  m_goal.beyondWindows += admin.total() - label - handed;
  t.records += zrIntentRecordCount(m_intentDir, kZrStressSerial);
  t.setAside += zrIntentSetAsideCount(m_intentDir, kZrStressSerial);
  if (admin.total() > 0) {
    m_out << where << ": after the next job and later ones the array "
          << "holds " << countsText(admin) << " pairs / LDEVs / LU paths beyond the baseline ("
          << zrObjectsText(left) << "), " << nothing << " of them named by no record, " << handed
          << " in the hand-over's window\n";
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
  const int least = m_administrator ? kLaterJobsAfterAdministrator : 0;
  for (int later = 0; later < kLaterJobs && (later < least || countsOf(left).total() > 0);
       ++later) {
    const int before = countsOf(left).total();
    runOtherDevices(ZrObjectSet(), where + ", a later job", t);
    ++t.laterJobs;
    left = leftOver();
    if (later + 1 >= least && countsOf(left).total() >= before) break;
  }
  return left;
}

std::vector<std::pair<std::string, CrashTally>> CrashRun::tallied() const {
  std::vector<std::pair<std::string, CrashTally>> out;
  for (const CrashKind& kind : crashKinds()) {
    const auto it = m_tally.find(kindName(kind));
    if (it != m_tally.end()) out.push_back(*it);
  }
  return out;
}

std::string CrashRun::administratorTable() const {
  std::ostringstream md;
  md << "\nThe administrator (after each kill's next job, then at least "
     << kLaterJobsAfterAdministrator
     << " more jobs):\n\n"
        "| kill | kills | left in the label's window by the kill | lines of a spent recovery "
        "budget | lines with commands read | commands run | commands after the checks run | "
        "lines whose checks did not hold | lines left: someone else made the LDEV | the host's "
        "S-VOLs associated meanwhile | stored objects removed or dissociated | left after the "
        "later jobs |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& [name, t] : tallied()) {
    md << "| " << name << " | " << t.kills << " | " << t.atLabelWindow << " | " << t.budgetSpent
       << " | " << t.adminLines << " | " << t.adminCommands << " | " << t.adminRemoved << " | "
       << t.notHeld << " | " << t.othersMade << " | " << t.keptAssociated << " | " << t.storedLost
       << " | " << t.admin.total() << " |\n";
  }
  return md.str() + "\n";
}

std::string CrashRun::report(int kills, unsigned seed) const {
  std::ostringstream md;
  md << "| kill | kills | killed mid-call | next job ok | tools running at the kill | left: "
        "pairs / LDEVs / LU paths | later jobs | left after them (administrator) | of it named "
        "by no record | stored objects removed | decoys planted / touched | records kept / set "
        "aside | next revert refused |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& [name, t] : tallied()) {
    md << "| " << name << " | " << t.kills << " | " << t.midCall << " | " << t.nextOk << " | "
       << t.orphans << " | " << countsText(t.left) << " | " << t.laterJobs << " | "
       << countsText(t.admin) << " | " << t.nothing << " | " << t.storedLost << " | " << t.decoys
       << " / " << t.touched << " | " << t.records << " / " << t.setAside << " | " << t.refused
       << " |\n";
  }
  if (m_administrator) md << administratorTable();
  const std::vector<std::string> misses = zrCrashGoalMisses(m_goal);
  std::string missed;
  for (const std::string& m : misses) missed += (missed.empty() ? "" : "; ") + m;
  md << "kills: " << kills << " (seed " << seed << (m_endWeighted ? ", end-weighted" : "") << "), "
     << m_goal.midCall << " mid-call, " << m_ended << " after the operation had returned; "
     << "objects needing an administrator: " << m_admin.total() << " (" << m_goal.labelWindow
     << " in the label's flush window, " << m_goal.handOverWindow << " in the hand-over's, "
     << m_goal.beyondWindows << " beyond them), " << m_goal.namedByNothing
     << " named by no record; LDEVs claimed by two jobs: " << m_goal.doubleClaims
     << "; unmaps reporting success with their S-VOL left: " << m_goal.unmapsLeaving
     << " (goal: at least half the kills mid-call, at most one per kill in the label's window, "
     << "none in the hand-over's nor beyond the two windows, none named "
     << "by no record, none claimed twice, no unmap leaving its S-VOL"
     << (m_administrator ? "; with the administrator: none left in the label's window, no stored "
                           "object removed or dissociated, every line followed as written"
                         : "")
     << (misses.empty() ? ", met" : ", MISSED: " + missed) << "); failures: " << m_failures.size()
     << "\n";
  for (const std::string& n : m_notHeld) md << "- checks that did not hold: " << n << "\n";
  if (!m_readOnlyWorks) md << "(no mount namespace: the read-only kinds only fail their flushes)\n";
  for (const std::string& f : m_failures) md << "- " << f << "\n";
  return md.str();
}

}  // namespace zr_crash

int zrRunCrashes(const ZrCrashOptions& options, std::ostream& out) {
  zrBecomeSubreaper();
  zr_crash::CrashRun run(options, out);
  if (!run.setUp()) return -1;
  for (int k = 0; k < options.kills; ++k) run.kill(k);
  zrFinishReport(options.report, run.report(options.kills, options.seed), out);
  return run.failures();
}
