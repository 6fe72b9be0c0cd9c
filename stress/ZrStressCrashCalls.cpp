// The crash run's jobs (ZrStressCrashRun.h): the killed call and its
// rehearsal, the next job, the host's retry, another host, jobs on other
// devices.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host/ZRPlatformInfo.h"
#include "host/testing/ZrFileSyncRecorder.h"
#include "stress/ZrStressCallWatch.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressCrashRun.h"

namespace fs = std::filesystem;

namespace zr_crash {

namespace {

// The second host: a node of the same cluster, its initiator in the host
// group of the sources, its own subclient and host number.
const char kOtherHostInitiator[] = "210000e08b0256ab";
constexpr int kOtherHostSubclient = 12;
constexpr long kOtherHostNumber = 0x2A;
const char kCommandTimeoutKey[] = "nZRHDSCCICommandTimeoutInSec";
const char kCommandTimeout[] = "30";
// End-weighted kill times are drawn from this last share of the call.
constexpr double kEndShare = 0.2;
// A kind whose intent directory turns read-only draws its (uniform) kill
// time from this many times the call's time, so that about half its calls
// return.
constexpr int kReadOnlyStretch = 2;
// How long (real time) another job holds the S-VOL selection at most while
// the host's map retry starts.
constexpr int kSelectionHoldMillis = 300;
constexpr int64_t kMicrosPerMilli = 1000;
const char kRefusedCall[] = "setMetadata";
// A kill aimed at an add: the array carries the add out, then its tool
// hangs this long before it answers (the rig kills the job meanwhile, and
// reaps the tool when it ends); the job's process looks that often whether
// the add was carried out.
constexpr int kAimedHangMillis = 2000;
constexpr int kAimedPollMillis = 2;
const char kAddLdev[] = "add ldev";

// In the killed job's process: hands "A" back once the simulator's fault
// has fired (the aimed add is carried out and its tool hangs).
class FiredWatch {
 public:
  FiredWatch(const ccisim::Fixture& sim, int fault)
      : m_thread([this, &sim, fault] {
          while (!m_done.load()) {
            if (sim.fault(fault).fired > 0) {
              zrChildHandBack("A\n");
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kAimedPollMillis));
          }
        }) {}
  ~FiredWatch() {
    m_done = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// The operation after op in the life cycle (op itself when it is the last).
ZrStressOp nextOp(ZrStressOp op) {
  const size_t i = static_cast<size_t>(op) + 1;
  return i < zrStressOps().size() ? zrStressOps()[i] : op;
}

std::string millis(int64_t micros) { return std::to_string(micros / kMicrosPerMilli); }

}  // namespace

ZrChildResult CrashRun::runOp(ZrStressOp op, int j, const std::vector<ZrDeviceState>& states,
                              const Faults& f, const KillPlan& plan, bool countCommands) {
  if (countCommands) m_sim->clearJournal();
  int aimed = -1;
  if (plan.aimAtAdd >= 0) {
    ccisim::Fault hang = ccisim::Fault::hang("raidcom", kAddLdev, kAimedHangMillis, false);
    hang.skip = plan.aimAtAdd;
    aimed = m_sim->addFault(hang);
  }
  ZrJobProcess child;
  const bool started = child.start(
      [&] {
        ZrFileSyncRecorder flushes("");
        std::unique_ptr<ZrReadOnlyFrom> readOnly;
        if (f.readOnly && zrPrivateMounts()) {
          readOnly.reset(new ZrReadOnlyFrom(flushes, f.flushFrom, m_intentReal));
        } else if (f.flushFrom >= 0) {
          flushes.failFrom(f.flushFrom, m_intentReal);
        }
        ZrCallWatch watch(readOnly ? static_cast<ZrFileSync&>(*readOnly) : flushes, m_intentReal);
        watch.anchorAt(plan.kill ? plan.anchor.event : -1);
        watch.stopAfterIntentFlush(plan.stopAtFlush);
        if (countCommands) watch.countCommands([&] { return int(m_sim->journal().size()); });
        ZrScopedFileSync installed(&watch);
        m_job->setStates(states, j);
        m_job->setOnLog([&] { watch.event(); }, j);
        m_job->setOnReturn([&](int result) {
          zrChildHandBack(watch.atReturn() + "R " + std::to_string(result) + " " +
                          std::to_string(watch.intentFlushes()) + "\n" +
                          zrStatesText(m_job->states(j)));
        });
        std::unique_ptr<FiredWatch> aim(aimed >= 0 ? new FiredWatch(*m_sim, aimed) : nullptr);
        watch.start();
        m_job->run(op, j);
        return std::string();
      },
      false, nullptr);
  if (!started) return ZrChildResult();
  return child.finish(
      kZrStressJobTimeoutMs,
      [&](const std::string& line) -> std::optional<ZrJobProcess::Clock::time_point> {
        const auto now = ZrJobProcess::Clock::now();
        if (plan.stopAtFlush >= 0 || plan.aimAtAdd >= 0)
          return line == "A" ? std::optional(now) : std::nullopt;
        if (!plan.kill || line != (plan.anchor.event < 0 ? "S" : "A")) return std::nullopt;
        return now + std::chrono::microseconds(plan.anchor.afterMicros);
      });
}

ZrChildResult CrashRun::runKind(const CrashKind& kind, const Start& start, const Faults& f,
                                const KillPlan& plan, ZrChildResult* beside) {
  applyFaults(f);
  ZrJobProcess second;
  const bool both = kind.twist == Twist::kTwoInstallations && startSecondMap(start, second);
  const ZrChildResult r = runOp(kind.op, start.job, start.states, f, plan);
  // The second installation's job is a child of this process too: waited
  // for before any orphan is reaped.
  if (both) *beside = second.finish(kZrStressJobTimeoutMs);
  m_sim->clearFaults();
  return r;
}

bool CrashRun::cleanRun(ZrStressOp op, Start& s, std::vector<ZrDeviceState>& after) {
  const ZrChildResult r = runOp(op, s.job, s.states, Faults(), KillPlan(), true);
  const ZrCallReport call = zrReadCallReport(r.text);
  int result = 1;
  std::string flushes;
  if (!r.exited || !zrReadOpPayload(call.payload, &result, &after, &flushes) || result != 0)
    return false;
  s.seconds = static_cast<double>(call.durationMicros) / 1e6;
  s.intentFlushes = std::atoi(flushes.c_str());
  s.endFlushes = zrEndFlushes(call.commandsAtFlush, call.commandsAtReturn);
  return true;
}

KillPlan CrashRun::planKill(const CrashKind& kind, const Start& start, const Faults& f, int turn,
                            std::string& where) {
  KillPlan plan;
  if (administratorKind(kind)) {
    // The last add: the S-VOLs made before it spend the next recovery's
    // budget.
    plan.aimAtAdd = static_cast<int>(start.states.size()) - 1;
    where += " killed right after the array carried out add " + std::to_string(plan.aimAtAdd + 1) +
             " of " + std::to_string(start.states.size());
    return plan;
  }
  if (kind.twist == Twist::kEndFlush || kind.twist == Twist::kTakeOverFails) {
    if (start.endFlushes.empty()) {
      fail(where + ": the clean call has no flush after its last command");
      return plan;
    }
    // The last flush first: the hand-over's, where the host has not yet
    // got what the record hands it.
    const size_t count = start.endFlushes.size();
    const size_t n = count - 1 - static_cast<size_t>(turn) % count;
    plan.stopAtFlush = start.endFlushes[n];
    where += " killed right after intent flush " + std::to_string(plan.stopAtFlush) + " (flush " +
             std::to_string(n + 1) + " of the " + std::to_string(count) + " of its end)";
    return plan;
  }
  // The rehearsal: the same call from the same state with the same faults.
  restore(start);
  ZrChildResult beside;
  const ZrCallReport rehearsal = zrReadCallReport(runKind(kind, start, f, plan, &beside).text);
  int left = 0;
  zrReapOrphans(2000, &left);
  const int64_t call = rehearsal.durationMicros > 0 ? rehearsal.durationMicros
                                                    : static_cast<int64_t>(start.seconds * 1e6);
  const bool stretched = kind.twist == Twist::kReadOnlyEnd && !m_endWeighted;
  const int64_t last = stretched ? call * kReadOnlyStretch : call;
  const int64_t first = m_endWeighted ? static_cast<int64_t>(call * (1 - kEndShare)) : 0;
  std::uniform_int_distribution<int64_t> at(first, std::max(first, last - 1));
  const int64_t kill = at(m_random);
  plan.kill = true;
  plan.anchor = zrKillAnchor(rehearsal.eventMicros, kill);
  where += " killed at " + millis(kill) + " ms of " + millis(call) + " (rehearsed; " +
           (plan.anchor.event < 0 ? std::string("from its start")
                                  : "event " + std::to_string(plan.anchor.event + 1) + " of " +
                                        std::to_string(rehearsal.eventMicros.size())) +
           " + " + std::to_string(plan.anchor.afterMicros) + " us)";
  return plan;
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
    fail(where + ": the other host's map failed: " + r.text);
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
    fail(where + ": the job on other devices failed: " + r.text);
  const int lost = zrObjectsAdded(objects(), stored, {}).total();
  t.storedLost += lost;
  m_goal.storedLost += lost;
  if (lost > 0) {
    fail(where + ": the job on other devices removed " + std::to_string(lost) +
         " object(s) the host stores");
  }
}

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
          for (ZrStressOp o : zrStressOps()) {
            if (static_cast<int>(o) < static_cast<int>(from) || result != 0) continue;
            const std::set<int> mapped = zrMappedLdevs(m_job->states(job));
            result = m_job->run(o, job);
            if (result != 0) failed = zrStressOpName(o);
            if (o == ZrStressOp::kMap)
              zrChildHandBack("M " + zrIdsText(zrMappedLdevs(m_job->states(job))) + "\n");
            const std::set<int> left =
                o == ZrStressOp::kUnmap && result == 0
                    ? zrSvolsLeft(zrStressLoad(m_arrayDir), kZrStressSerial, mapped)
                    : std::set<int>();
            if (!left.empty())
              zrChildHandBack("N the unmap reported success with S-VOL(s) " + zrIdsText(left) +
                              " still associated or presented\n");
          }
        }
        return "R " + std::to_string(result) + " " + failed + " " + (refused ? "1" : "0") + "\n" +
               zrStatesText(m_job->states(job));
      },
      kZrStressJobTimeoutMs);
}

ZrChildResult CrashRun::runRetried(const CrashKind& kind, const Start& start, const Faults& f,
                                   KillContext& c, CrashTally& t) {
  const int target = takeOverTarget(start, f);
  const ZrChildResult retry = zrRunChild(
      [&] {
        m_job->setStates(start.states, start.job);
        std::unique_ptr<ZrSelectionHeld> held;
        if (kind.twist == Twist::kDeferredLock || kind.twist == Twist::kTakeOverFails)
          held.reset(new ZrSelectionHeld(kSelectionHoldMillis));
        if (f.refusedDevice >= 0)
          m_job->device(f.refusedDevice, start.job).object().failOn(kRefusedCall);
        const int result = m_job->run(ZrStressOp::kMap, start.job);
        held.reset();
        return "R " + std::to_string(result) + "\n" + zrStatesText(m_job->states(start.job));
      },
      kZrStressJobTimeoutMs);
  int left = 0;
  zrReapOrphans(2000, &left);
  int result = 1;
  std::vector<ZrDeviceState> states = start.states;
  const bool read = retry.exited && zrReadOpPayload(retry.text, &result, &states);
  if (!read || (result != 0 && f.refusedDevice < 0))
    fail(c.where + ": the host's map retry failed (result " + std::to_string(result) + ")");
  if (f.refusedDevice >= 0) {
    // Taken over: still there and associated after the retry (a recovery
    // would have removed it).
    const bool taken = !zrSvolsLeft(zrStressLoad(m_arrayDir), kZrStressSerial, {target}).empty();
    c.where += target < 0 ? ", no S-VOL of the device on record"
                          : ", S-VOL " + std::to_string(target) +
                                (taken ? " taken over" : " recovered before the retry's take-over");
    if (target >= 0) c.nextMayFailOn.insert(target);
  }
  // The administrator, while the host keeps the retry's S-VOLs mapped.
  if (m_administrator) administer(c, t, succeeded(ZrStressOp::kMap, states));
  runOtherDevices(zrStoredObjects(zrStressLoad(m_arrayDir), kZrStressSerial,
                                  succeeded(ZrStressOp::kMap, states)),
                  c.where, t);
  const ZrChildResult next = runNextJob(ZrStressOp::kMap, true, states, start.job);
  if (f.refusedDevice >= 0) judgeTakeOver(target, next, c.where);
  return next;
}

ZrChildResult CrashRun::runAfterOtherJob(const Start& start, KillContext& c, CrashTally& t) {
  runOtherDevices(zrStoredObjects(zrStressLoad(m_arrayDir), kZrStressSerial, start.states),
                  c.where + ", the job on other devices first", t);
  if (m_administrator) administer(c, t, start.states);
  return runNextJob(ZrStressOp::kMap, false, start.states, start.job);
}

}  // namespace zr_crash
