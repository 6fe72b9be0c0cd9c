// The namespace and installation runs (ZrStressSharing.h); the parent
// directory run is in ZrStressPrivateDirs.cpp.
#include "stress/ZrStressSharing.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/ZRPlatformInfo.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressPause.h"
#include "stress/ZrStressRig.h"
#include "util/ZRHDSIntentRecord.h"
#include "util/ZRHDSMachineHolds.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSources = 8;
constexpr int kOtherFirstLdev = kZrStressFirstLdev + 4;  // the recovering job's devices
constexpr int kOtherSubclient = 8;
constexpr int kSampleEvery = 9;  // the short run: every 9th cell
// Jobs side by side, each in a pid namespace of its own, on devices of
// their own; the full run's rounds (the short run: one).
constexpr int kContendingJobs = 4;
constexpr int kContendingDevices = 2;
constexpr int kFullContendingRounds = 6;
constexpr int kInstallationSampleEvery = 7;
// Rounds of both installations mapping at once (the short run: one per
// worker).
constexpr int kFullConcurrentRounds = 60;

// ---- namespaces ----

enum class Layout { kLiveJobInOwn, kRecovererInOwn, kBothInOwn };
const Layout kLayouts[] = {Layout::kLiveJobInOwn, Layout::kRecovererInOwn, Layout::kBothInOwn};

std::string layoutName(Layout l) {
  static const char* const names[] = {"live job in its own pid namespace",
                                      "recovering job in its own pid namespace",
                                      "each in its own pid namespace"};
  return names[static_cast<int>(l)];
}

bool liveInOwn(Layout l) { return l != Layout::kRecovererInOwn; }
bool recovererInOwn(Layout l) { return l != Layout::kLiveJobInOwn; }

// The live job's clean prepare, snap and map give where each starts and
// the commands it sends.
const std::vector<ZrStressOp> kCleanOps = {ZrStressOp::kPrepare, ZrStressOp::kSnap,
                                           ZrStressOp::kMap};

struct NamespaceCell {
  ZrStressOp op = ZrStressOp::kPrepare;
  Layout layout = Layout::kLiveJobInOwn;
  ZrPosition at;
  bool judgedDead = false;
  std::vector<std::string> failures;
};

// The record files of the intent directory (the live job's, at its stop).
std::vector<std::string> recordFiles(const std::string& dir) {
  std::vector<ZRHDSIntentRecord> records;
  ZRHDSIntentStore(dir + "/intent").list(kZrStressSerial, records, nullptr, nullptr);
  std::vector<std::string> out;
  for (const ZRHDSIntentRecord& r : records) out.push_back(r.path);
  return out;
}

bool logNamesRecovery(const std::string& log, const std::vector<std::string>& records) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const std::string& r : records)
      if (line.find("Recovering the record [" + r + "]") != std::string::npos) return true;
  }
  return false;
}

void runNamespaceCell(NamespaceCell& cell, ccisim::Fixture& sim, const std::string& dir,
                      const ZrCleanRun& clean) {
  const ZrStart& start = clean.starts.at(cell.op);
  zrStressRestoreDir(start.saved, dir);
  ZrStressJobSpec live;
  live.logFile = dir + "/logs/live.log";
  ZrStressJobSpec other;
  other.firstLdev = kOtherFirstLdev;
  other.subclient = kOtherSubclient;
  other.logFile = dir + "/logs/recover.log";
  std::error_code ec;
  fs::remove(other.logFile, ec);
  ZrHeldJob held;
  if (!zrHoldJobAt(sim, live, cell.op, start.states, cell.at, liveInOwn(cell.layout), held,
                   &cell.failures))
    return;
  const std::vector<std::string> records = recordFiles(dir);
  const ZrWorld before = zrWorldOf(dir);
  sim.clearJournal();
  // Another job of the host on its own devices: its start recovers what
  // dead jobs left.
  std::string why;
  ZrJobProcess recoverer;
  if (!recoverer.start(
          [&] { return zrRunOpText(other, ZrStressOp::kReconcile, zrFreshStates(other)); },
          recovererInOwn(cell.layout), &why)) {
    cell.failures.push_back("the recovering job could not start: " + why);
  } else {
    recoverer.finish(kZrStressJobTimeoutMs);
  }
  cell.judgedDead = logNamesRecovery(other.logFile, records);
  zrJudgeOthersRun(before, zrWorldOf(dir), sim.journal(), before.objects, "the live job's",
                   &cell.failures);
  zrFinishHeldJob(held, start.devices, dir, &cell.failures);
}

std::string cellLine(const NamespaceCell& c) {
  std::string line = zrStressOpName(c.op) + "\t" + layoutName(c.layout) + "\t" +
                     std::to_string(c.at.index) + " " + c.at.line + "\t" +
                     (c.judgedDead ? "d" : "-");
  for (const std::string& f : c.failures) line += "\t" + f;
  return line;
}

// Jobs in pid namespaces of their own run their life cycles side by side,
// each on its devices, and wait for each other's named locks: every one
// ends every operation well and the array is as before.
void runContendingCell(NamespaceCell& cell, const std::string& dir, const ZrStart& start) {
  zrStressRestoreDir(start.saved, dir);
  const ZrWorld before = zrWorldOf(dir);
  std::vector<std::unique_ptr<ZrJobProcess>> jobs;
  for (int k = 0; k < kContendingJobs; ++k) {
    ZrStressJobSpec plan;
    plan.firstLdev = kZrStressFirstLdev + k * kContendingDevices;
    plan.count = kContendingDevices;
    plan.subclient = kOtherSubclient + k;
    plan.logFile = dir + "/logs/contending" + std::to_string(k) + ".log";
    jobs.emplace_back(new ZrJobProcess);
    std::string why;
    if (!jobs.back()->start(
            [plan] {
              ZrStressJob job(plan);
              std::string failed = "-", error;
              const int result = job.open(&error) ? job.runFrom(ZrStressOp::kPrepare, &failed) : 1;
              return "R " + std::to_string(result) + " " + failed + "\n";
            },
            true, &why))
      cell.failures.push_back("job " + std::to_string(k) + " could not start: " + why);
  }
  for (size_t k = 0; k < jobs.size(); ++k) {
    const ZrChildResult r = jobs[k]->finish(kZrStressJobTimeoutMs);
    if (!r.exited || r.text.rfind("R 0", 0) != 0)
      cell.failures.push_back("job " + std::to_string(k) + " failed: " + r.text);
  }
  if (zrWorldOf(dir).objects != before.objects)
    cell.failures.push_back("the array is not as before the life cycles");
}

int namespaceWorker(const ZrSharingOptions& o, int w, const std::string& dir) {
  std::unique_ptr<ccisim::Fixture> sim = zrStartWorker(dir, kSources);
  if (!sim) return 2;
  std::ofstream cells(dir + "/cells.txt");
  ZrStressJobSpec plan;
  plan.logFile = dir + "/logs/live.log";
  ZrCleanRun clean;
  if (!zrCleanRun(*sim, dir, plan, kCleanOps, clean, cells)) return 1;
  int index = 0, sampled = 0;
  for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kMap}) {
    for (Layout layout : kLayouts) {
      for (const ZrPosition& at : clean.positions[op]) {
        const int n = index++;
        if (!o.full && n % kSampleEvery != 0) continue;
        if (sampled++ % o.workers != w) continue;
        NamespaceCell cell;
        cell.op = op;
        cell.layout = layout;
        cell.at = at;
        sim->clearFaults();
        runNamespaceCell(cell, *sim, dir, clean);
        cells << cellLine(cell) << "\n";
        cells.flush();
      }
    }
  }
  const int rounds = o.full ? kFullContendingRounds : 1;
  for (int round = 0; round < rounds; ++round) {
    if (sampled++ % o.workers != w) continue;
    NamespaceCell cell;
    cell.at.line = "life cycles side by side";
    sim->clearFaults();
    runContendingCell(cell, dir, clean.starts[ZrStressOp::kPrepare]);
    cells << "contending\t" << kContendingJobs << " jobs, each in its own pid namespace\t" << round
          << "\t-";
    for (const std::string& f : cell.failures) cells << "\t" << f;
    cells << "\n";
  }
  return 0;
}

// ---- installations ----

// The second installation's directories under the worker's.
std::string otherInstallation(const std::string& dir) { return dir + "/second"; }

struct InstallationCell {
  ZrPosition killedAt;  // the first installation's map
  ZrPosition heldAt;    // the second's
  std::vector<std::string> failures;
  bool nextJobOk = false;
  bool waited = false;  // the second held the choice of new ids: it went on first
};

// Whether another process holds this machine's choice of new LDEV ids of
// the array (the shared HORCM directory's holders file).
bool holdsNewLdevIds() {
  ZRHDSMachineHolds::Section probe(kZrStressSerial, 0, ZRHDSMachineHolds::SectionKind::kNewLdevIds);
  return !probe.entered() && probe.usable();
}

// Both installations prepare and snap the same sources, each its own
// group (as two installations backing up one machine's devices); then the
// clean maps of each give the positions.
struct TwoInstallations {
  ZrStart first, second;  // the map's start of each
  std::vector<ZrPosition> firstMap, secondMap;
  std::string saved;                   // the work directory before the maps
  std::set<std::string> secondGroups;  // the second installation's snapshot groups
};

std::set<std::string> groupsOf(const ZrWorld& w) {
  std::set<std::string> out;
  for (const std::string& o : w.objects) {
    if (o.rfind("pair ", 0) == 0) out.insert(o.substr(5, o.find(' ', 5) - 5));
  }
  return out;
}

bool setUpInstallations(ccisim::Fixture& sim, const std::string& dir, TwoInstallations& two,
                        std::ostream& cells) {
  ZrStressJobSpec first, second;
  first.logFile = dir + "/logs/first.log";
  second.logFile = otherInstallation(dir) + "/logs/second.log";
  second.subclient = kOtherSubclient;
  std::vector<ZrDeviceState> a = zrFreshStates(first), b;
  for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap}) {
    if (!zrRunOp(first, op, a, false, &a)) {
      cells << "setup\tthe first installation's " << zrStressOpName(op) << " failed\n";
      return false;
    }
  }
  const std::set<std::string> firstGroups = groupsOf(zrWorldOf(dir));
  zrStressUseHostDir(dir, otherInstallation(dir));
  b = zrFreshStates(second);
  bool ok = true;
  for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap})
    ok = ok && zrRunOp(second, op, b, false, &b);
  zrStressUseDir(dir);
  if (!ok) {
    cells << "setup\tthe second installation's prepare or snap failed\n";
    return false;
  }
  for (const std::string& g : groupsOf(zrWorldOf(dir)))
    if (firstGroups.count(g) == 0) two.secondGroups.insert(g);
  two.saved = dir + ".before.maps";
  zrStressSaveDir(dir, two.saved);
  zrStressSaveDir(otherInstallation(dir), two.saved + ".second");
  two.first.states = a;
  two.second.states = b;
  for (int k = 0; k < 2; ++k) {
    const bool isSecond = k == 1;
    zrStressRestoreDir(two.saved, dir);
    zrStressRestoreDir(two.saved + ".second", otherInstallation(dir));
    if (isSecond) zrStressUseHostDir(dir, otherInstallation(dir));
    sim.clearJournal();
    ZrStart& s = isSecond ? two.second : two.first;
    std::vector<ZrDeviceState> after;
    ok = zrRunOp(isSecond ? second : first, ZrStressOp::kMap, s.states, false, &after);
    (isSecond ? two.secondMap : two.firstMap) = zrPausePositions(sim.journal());
    zrStressUseDir(dir);
    if (!ok) {
      cells << "setup\tthe clean map of installation " << k + 1 << " failed\n";
      return false;
    }
  }
  return true;
}

void runInstallationCell(InstallationCell& cell, ccisim::Fixture& sim, const std::string& dir,
                         const TwoInstallations& two) {
  zrStressRestoreDir(two.saved, dir);
  zrStressRestoreDir(two.saved + ".second", otherInstallation(dir));
  ZrStressJobSpec first, second;
  first.logFile = dir + "/logs/first.log";
  second.logFile = otherInstallation(dir) + "/logs/second.log";
  second.subclient = kOtherSubclient;
  // The first installation's map dies at its command.
  ZrHeldJob killed;
  if (!zrHoldJobAt(sim, first, ZrStressOp::kMap, two.first.states, cell.killedAt, false, killed,
                   &cell.failures))
    return;
  killed.job.kill();
  killed.job.finish(0);
  int left = 0;
  zrReapOrphans(2000, &left);
  sim.clearFaults();
  const ZrWorld afterKill = zrWorldOf(dir);
  // The second maps and is held at its command.
  zrStressUseHostDir(dir, otherInstallation(dir));
  ZrHeldJob held;
  const bool holding = zrHoldJobAt(sim, second, ZrStressOp::kMap, two.second.states, cell.heldAt,
                                   false, held, &cell.failures);
  zrStressUseDir(dir);
  if (!holding) return;
  // Held while it chooses and adds new LDEVs, the second holds this
  // machine's choice of new ids, which the first's map waits for (as it
  // must): the second goes on first then.
  cell.waited = holdsNewLdevIds();
  if (cell.waited) {
    zrStressUseHostDir(dir, otherInstallation(dir));
    zrFinishHeldJob(held, {}, dir, &cell.failures);
    zrStressUseDir(dir);
  }
  const ZrWorld before = zrWorldOf(dir);
  // What the second made in its map so far, and the pairs of its groups.
  std::set<std::string> protect;
  for (const std::string& o : before.objects) {
    const bool made = afterKill.objects.count(o) == 0;
    const bool ownPair =
        o.rfind("pair ", 0) == 0 && two.secondGroups.count(o.substr(5, o.find(' ', 5) - 5)) != 0;
    if (made || ownPair) protect.insert(o);
  }
  // The first installation's next job: the map again.
  sim.clearJournal();
  std::vector<ZrDeviceState> after;
  cell.nextJobOk = zrRunOp(first, ZrStressOp::kMap, two.first.states, false, &after);
  zrJudgeOthersRun(before, zrWorldOf(dir), sim.journal(), protect, "the second installation's",
                   &cell.failures);
  if (cell.waited) return;
  zrStressUseHostDir(dir, otherInstallation(dir));
  zrFinishHeldJob(held, {}, dir, &cell.failures);
  zrStressUseDir(dir);
}

std::string cellLine(const InstallationCell& c) {
  std::string line = std::to_string(c.killedAt.index) + " " + c.killedAt.line + "\t" +
                     std::to_string(c.heldAt.index) + " " + c.heldAt.line + "\t" +
                     (c.nextJobOk ? "ok" : "failed");
  for (const std::string& f : c.failures) line += "\t" + f;
  return line;
}

// The second installation is held where its S-VOLs are made and not yet
// associated: after its last add ldev, after each label, and after its
// first LU path.
std::vector<ZrPosition> heldPositions(const std::vector<ZrPosition>& map) {
  std::vector<ZrPosition> out;
  const ZrPosition* lastAdd = nullptr;
  const ZrPosition* firstPath = nullptr;
  for (const ZrPosition& p : map) {
    if (p.line.rfind("add ldev", 0) == 0) lastAdd = &p;
    if (p.line.rfind("modify ldev", 0) == 0) out.push_back(p);
    if (p.line.rfind("add lun", 0) == 0 && firstPath == nullptr) firstPath = &p;
  }
  if (lastAdd != nullptr) out.insert(out.begin(), *lastAdd);
  if (firstPath != nullptr) out.push_back(*firstPath);
  return out;
}

// Both installations' jobs on the same sources (the first's plan, the
// second's), each with its own log.
struct InstallationJobs {
  ZrStressJobSpec plan[2];
  const std::vector<ZrDeviceState>* from[2];
  std::string dir;
  InstallationJobs(const std::string& d, const TwoInstallations& two) : dir(d) {
    plan[0].logFile = dir + "/logs/first.log";
    plan[1].logFile = otherInstallation(dir) + "/logs/second.log";
    plan[1].subclient = kOtherSubclient;
    from[0] = &two.first.states;
    from[1] = &two.second.states;
  }
  // In a child: this process becomes installation k.
  void use(int k) const {
    if (k == 1) zrStressUseHostDir(dir, otherInstallation(dir));
  }
};

// Both maps started at once; *states gets what each left, the result the
// maps that failed.
int mapAtOnce(const InstallationJobs& jobs, std::vector<ZrDeviceState> states[2]) {
  ZrJobProcess maps[2];
  for (int k = 0; k < 2; ++k) {
    maps[k].start(
        [&jobs, k] {
          jobs.use(k);
          return zrRunOpText(jobs.plan[k], ZrStressOp::kMap, *jobs.from[k]);
        },
        false, nullptr);
  }
  int failed = 0;
  for (int k = 0; k < 2; ++k) {
    int result = 1;
    const std::string text = maps[k].finish(kZrStressJobTimeoutMs).text;
    failed += zrReadOpPayload(text, &result, &states[k]) && result == 0 ? 0 : 1;
  }
  int left = 0;
  zrReapOrphans(2000, &left);
  return failed;
}

// Both installations map at once with new S-VOLs, from their snapshots:
// no LDEV is named by both installations' map records, and an unmap that
// reports success leaves none of its S-VOLs associated or presented. The
// mark: the maps that failed.
std::string runConcurrentMaps(int round, const std::string& dir, const TwoInstallations& two) {
  zrStressRestoreDir(two.saved, dir);
  zrStressRestoreDir(two.saved + ".second", otherInstallation(dir));
  const InstallationJobs jobs(dir, two);
  std::vector<ZrDeviceState> states[2];
  const int failed = mapAtOnce(jobs, states);
  std::string line =
      "two installations map at once\t" + std::to_string(round) + "\t" + std::to_string(failed);
  const std::set<int> claims[2] = {zrMappedLdevs(states[0]), zrMappedLdevs(states[1])};
  std::set<int> both;
  for (int id : claims[0])
    if (claims[1].count(id) != 0) both.insert(id);
  if (!both.empty())
    line += "\tLDEV(s) " + zrIdsText(both) + " named by both installations' map records";
  for (int k = 0; k < 2; ++k) {
    jobs.use(k);
    const bool unmapped = zrRunOp(jobs.plan[k], ZrStressOp::kUnmap, states[k], false, nullptr);
    zrStressUseDir(dir);
    const std::set<int> kept =
        unmapped ? zrSvolsLeft(zrStressLoad(dir), kZrStressSerial, claims[k]) : std::set<int>();
    if (!kept.empty())
      line += std::string("\tthe ") + (k == 0 ? "first" : "second") +
              " installation's unmap reported success with S-VOL(s) " + zrIdsText(kept) +
              " still associated or presented";
  }
  return line;
}

int installationWorker(const ZrSharingOptions& o, int w, const std::string& dir) {
  std::unique_ptr<ccisim::Fixture> sim = zrStartWorker(dir, kSources);
  if (!sim) return 2;
  zrStressUseHostDir(dir, otherInstallation(dir));
  zrSetRigSettings();
  zrStressUseDir(dir);
  std::ofstream cells(dir + "/cells.txt");
  TwoInstallations two;
  if (!setUpInstallations(*sim, dir, two, cells)) return 1;
  int index = 0, sampled = 0;
  for (const ZrPosition& killedAt : two.firstMap) {
    for (const ZrPosition& heldAt : heldPositions(two.secondMap)) {
      const int n = index++;
      if ((!o.full && n % kInstallationSampleEvery != 0) || sampled++ % o.workers != w) continue;
      InstallationCell cell;
      cell.killedAt = killedAt;
      cell.heldAt = heldAt;
      sim->clearFaults();
      runInstallationCell(cell, *sim, dir, two);
      cells << cellLine(cell) << "\n";
      cells.flush();
    }
  }
  std::ofstream concurrent(dir + "/concurrent.txt");
  const int rounds = o.full ? kFullConcurrentRounds : o.workers;
  for (int round = w; round < rounds; round += o.workers) {
    sim->clearFaults();
    concurrent << runConcurrentMaps(round, dir, two) << "\n";
    concurrent.flush();
  }
  return 0;
}

}  // namespace

int zrRunNamespaces(const ZrSharingOptions& o, std::ostream& out) {
  std::string why;
  if (!zrCanMakePidNamespace(&why)) {
    zrFinishReport(o.report,
                   "namespaces: skipped, no pid namespace can be made here (" + why + ")\n", out);
    return 0;
  }
  const bool setUp = zrRunWorkers(
      o.workers, o.dir, [&o](int w, const std::string& dir) { return namespaceWorker(o, w, dir); });
  ZrCellTable table("live job's operation, layout", "recovered the live job's record");
  std::vector<std::string> rows;
  for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kMap})
    for (Layout layout : kLayouts) rows.push_back(zrStressOpName(op) + ", " + layoutName(layout));
  table.order(rows);
  table.read(
      o.workers, o.dir, [](const std::vector<std::string>& f) { return f[0] + ", " + f[1]; }, 3,
      "d");
  zrFinishReport(o.report, table.text("namespaces"), out);
  return setUp ? table.failed() : (table.failed() > 0 ? table.failed() : -1);
}

int zrRunInstallations(const ZrSharingOptions& o, std::ostream& out) {
  const bool setUp = zrRunWorkers(o.workers, o.dir, [&o](int w, const std::string& dir) {
    return installationWorker(o, w, dir);
  });
  ZrCellTable table("second installation held after", "the first's next map failed");
  table.read(
      o.workers, o.dir, [](const std::vector<std::string>& f) { return f[1]; }, 2, "failed");
  zrFinishReport(o.report, table.text("installations"), out);
  ZrCellTable concurrent("maps side by side", "maps that failed");
  concurrent.read(
      o.workers, o.dir, [](const std::vector<std::string>& f) { return f[0]; }, 2, "",
      "concurrent.txt");
  zrFinishReport(o.report, concurrent.text("two installations map at once"), out);
  const int failed = table.failed() + concurrent.failed();
  return setUp ? failed : (failed > 0 ? failed : -1);
}
