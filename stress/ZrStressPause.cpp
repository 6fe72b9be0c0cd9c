/*
 * Runs stress jobs in child processes, holds one of them still at a chosen command, and judges
 * what another job's run does to it. zrCleanRun runs a job's operations one after the other and
 * records each start and journal; zrPausePositions picks from each journal the commands a job may
 * be held at. zrHoldJobAt arms a one-shot hang with zrHangAt, waits with zrAwaitHang and then
 * stops the child, and zrFinishHeldJob resumes it and compares its devices with the clean run's.
 * zrWorldOf snapshots the array so zrJudgeOthersRun can compare before and after another run, and
 * ZrCellTable folds the workers' cell rows into one table.
 */
#include "stress/ZrStressPause.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/ZRPlatformInfo.h"

namespace {

// How long the simulator holds the job's tool after the command's effect:
// long enough for the rig to see the command in the journal and stop the
// job before it sends the next one.
constexpr int kHangMillis = 3000;
// How often zrAwaitHang looks at the fault's fired count.
constexpr int kPollMillis = 5;
// How long the pid-namespace probe is given to finish.
constexpr int kStopWaitMillis = 2000;

using Clock = std::chrono::steady_clock;

int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A journal entry with no words never matches.
bool isSessionVerb(const ccisim::JournalEntry& e, const char* verb) {
  return !e.argv.empty() && e.argv[0] == verb;
}

// Sent while the job holds a lock every job waits for: the login's, or the
// array resource lock's decision.
bool underSharedLock(const ccisim::JournalEntry& e) {
  // Tools other than raidcom, entries with no words, and the login and logout all count as shared,
  // so only raidcom commands remain candidates.
  if (e.tool != "raidcom" || e.argv.empty() || e.argv[0] == "-login" || e.argv[0] == "-logout")
    return true;
  // A second word "resource" marks a command on the array's resource lock.
  return e.argv.size() >= 2 && e.argv[1] == "resource";
}

}  // namespace

std::vector<ZrPosition> zrPausePositions(const std::vector<ccisim::JournalEntry>& journal) {
  // first starts at journal.size() to mean no login seen, and last at 0, so a journal without a
  // login or a logout gives no positions; with the login at 2 and the logout at 9, entries 3 to 8
  // are candidates.
  size_t first = journal.size(), last = 0;
  for (size_t i = 0; i < journal.size(); ++i) {
    // Only the first login is kept, while last moves on to the final logout.
    if (isSessionVerb(journal[i], "-login") && first == journal.size()) first = i;
    if (isSessionVerb(journal[i], "-logout")) last = i;
  }
  std::vector<ZrPosition> out;
  for (size_t i = first + 1; i < last; ++i) {
    if (underSharedLock(journal[i])) continue;
    ZrPosition p;
    // The index is the entry's place in a journal cleared before the run, which zrHangAt uses as
    // its skip count.
    p.index = static_cast<int>(i);
    p.tool = journal[i].tool;
    p.line = journal[i].line();
    out.push_back(p);
  }
  return out;
}

int zrHangAt(ccisim::Fixture& sim, const ZrPosition& at) {
  ccisim::Fault f = ccisim::Fault::hang("", "", kHangMillis, false);
  // Skipping at.index invocations and firing once means that with index 5 the invocations at 0 to
  // 4 pass and the one at 5 is held.
  f.skip = at.index;
  f.times = 1;
  // The returned id is what zrAwaitHang polls.
  return sim.addFault(f);
}

bool zrAwaitHang(ccisim::Fixture& sim, int faultId, int timeoutMs) {
  const auto start = Clock::now();
  // On time-out it returns false and the fault stays registered.
  while (millisSince(start) < timeoutMs) {
    if (sim.fault(faultId).fired > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
  return false;
}

bool zrCanMakePidNamespace(std::string* why) {
  ZrJobProcess probe;
  // The probe child asks for a pid namespace of its own and only returns "ok"; a failed start
  // leaves its reason in why.
  if (!probe.start([] { return std::string("ok"); }, true, why)) return false;
  const ZrChildResult r = probe.finish(kStopWaitMillis);
  // Any other outcome (not exited within 2 s, or other text) gets the fixed reason below.
  if (r.exited && r.text == "ok") return true;
  if (why != nullptr) *why = "no /proc of its own could be mounted in a new pid namespace";
  return false;
}

// ---- jobs in processes of their own, and what they leave ----

namespace {

const char kCommandTimeoutKey[] = "nZRHDSCCICommandTimeoutInSec";
const char kCommandTimeout[] = "30";
// A job that waits for a lock a held job holds gives up after one attempt
// (5 s) instead of fifty.
const char kLockRetriesKey[] = "nZRHDSSnapLockRetryCount";
const char kLockRetries[] = "1";
const char kMetaResource[] = "meta_resource";

// Lines that zrStateFromLine rejects are dropped, so a child that printed nothing yields no
// states.
std::vector<ZrDeviceState> statesOfText(const std::string& text) {
  std::vector<ZrDeviceState> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ZrDeviceState s;
    if (zrStateFromLine(line, s)) out.push_back(s);
  }
  return out;
}

}  // namespace

void zrSetRigSettings() {
  ZRPlatformInfo settings;
  settings.setRegString("~Tessavon", kCommandTimeoutKey, kCommandTimeout);
  settings.setRegString("Tessavon", kLockRetriesKey, kLockRetries);
}

std::unique_ptr<ccisim::Fixture> zrStartWorker(const std::string& dir, int sources) {
  // Becomes the subreaper first so that orphans of killed or stopped jobs are adopted by this
  // worker.
  zrBecomeSubreaper();
  std::string error;
  // The error text is dropped; a null fixture is the only signal.
  std::unique_ptr<ccisim::Fixture> sim = zrStressMakeArray(dir, sources, &error);
  if (sim) zrSetRigSettings();
  return sim;
}

std::vector<ZrDeviceState> zrFreshStates(const ZrStressJobSpec& plan) {
  ZrJobProcess p;
  // The job opens in a child without a pid namespace of its own; a failed start or open both give
  // an empty vector.
  if (!p.start(
          [&] {
            ZrStressJob job(plan);
            std::string error;
            return job.open(&error) ? zrStatesText(job.states()) : std::string();
          },
          false, nullptr))
    return {};
  return statesOfText(p.finish(kZrStressJobTimeoutMs).text);
}

std::string zrRunOpText(const ZrStressJobSpec& plan, ZrStressOp op,
                        const std::vector<ZrDeviceState>& states) {
  ZrStressJob job(plan);
  std::string error;
  // A job that cannot open still answers with a result line of 1, so the parent reads a failure
  // instead of no result.
  if (!job.open(&error)) return "R 1\n";
  return zrRunOpPayload(job, states, op);
}

bool zrRunOp(const ZrStressJobSpec& plan, ZrStressOp op, const std::vector<ZrDeviceState>& states,
             bool ownPidNamespace, std::vector<ZrDeviceState>* after) {
  ZrJobProcess p;
  if (!p.start([&] { return zrRunOpText(plan, op, states); }, ownPidNamespace, nullptr))
    return false;
  const ZrChildResult r = p.finish(kZrStressJobTimeoutMs);
  // result starts at 1, so an unreadable payload never reads as success; *after is only written
  // when the payload was read.
  int result = 1;
  std::vector<ZrDeviceState> read;
  if (!r.exited || !zrReadOpPayload(r.text, &result, &read)) return false;
  if (after != nullptr) *after = read;
  // The states are handed back even when the operation returned nonzero.
  return result == 0;
}

ZrWorld zrWorldOf(const std::string& dir) {
  ZrWorld w;
  // With no array of the rig's serial the world stays empty.
  const ccisim::State s = zrStressLoad(dir);
  const ccisim::Array* a = s.array(kZrStressSerial);
  if (a == nullptr) return w;
  for (const ccisim::SnapPair& p : a->pairs)
    w.objects.insert("pair " + p.group + " " + std::to_string(p.pvol) + " " + std::to_string(p.mu) +
                     " " + std::to_string(p.svol));
  a->loadLdevs();
  for (const auto& l : a->ldevs)
    if (l.second.defined)
      w.objects.insert("ldev " + std::to_string(l.first) + " " + l.second.label + " " +
                       std::to_string(l.second.capacity));
  for (const auto& port : a->ports)
    for (const auto& g : port.second.hostGroups)
      for (const auto& lun : g.second.luns)
        w.objects.insert("path " + port.first + " " + std::to_string(g.first) + " " +
                         std::to_string(lun.first) + " " + std::to_string(lun.second));
  const auto meta = a->resourceGroups.find(kMetaResource);
  // lockStatus stays empty when there is no meta_resource group.
  if (meta != a->resourceGroups.end()) w.lockStatus = meta->second.lockStatus;
  for (const auto& i : s.instances)
    w.loggedIn = w.loggedIn || (i.second.serial == kZrStressSerial && i.second.loggedIn);
  return w;
}

bool zrCleanRun(ccisim::Fixture& sim, const std::string& dir, const ZrStressJobSpec& plan,
                const std::vector<ZrStressOp>& ops, ZrCleanRun& clean, std::ostream& cells) {
  // The states are threaded through: each operation starts from the states the previous one
  // returned.
  std::vector<ZrDeviceState> states = zrFreshStates(plan);
  for (ZrStressOp op : ops) {
    ZrStart& s = clean.starts[op];
    s.saved = dir + ".before." + zrStressOpName(op);
    s.states = states;
    // The work directory is copied before each operation so that a later cell can restore exactly
    // this start.
    zrStressSaveDir(dir, s.saved);
    // Clearing the journal makes this operation's indexes start at 0, which zrPausePositions and
    // zrHangAt rely on.
    sim.clearJournal();
    if (!zrRunOp(plan, op, states, false, &states)) {
      cells << "setup\tclean " << zrStressOpName(op) << " failed\n";
      return false;
    }
    // These device objects are the reference zrFinishHeldJob compares a held job's result with.
    s.devices = zrDevicesOf(dir, plan);
    clean.positions[op] = zrPausePositions(sim.journal());
  }
  return true;
}

bool zrHoldJobAt(ccisim::Fixture& sim, const ZrStressJobSpec& plan, ZrStressOp op,
                 const std::vector<ZrDeviceState>& states, const ZrPosition& at,
                 bool ownPidNamespace, ZrHeldJob& held, std::vector<std::string>* failures) {
  held.plan = plan;
  held.op = op;
  // The fault is armed before the child starts, so the job cannot pass the command first.
  const int fault = zrHangAt(sim, at);
  std::string why;
  if (!held.job.start([&] { return zrRunOpText(plan, op, states); }, ownPidNamespace, &why)) {
    failures->push_back("the job could not start: " + why);
    return false;
  }
  if (!zrAwaitHang(sim, fault, kZrStressJobTimeoutMs)) {
    failures->push_back("the job never reached command " + std::to_string(at.index) + " (" +
                        at.line + ")");
    // A job that never arrives is killed and reaped, so no child is left running.
    held.job.kill();
    held.job.finish(0);
    return false;
  }
  // The hang keeps the tool busy for 3 s after the command's effect, so the stop lands before the
  // job sends its next command.
  held.job.stop();
  return true;
}

std::vector<ZrDeviceObjects> zrDevicesOf(const std::string& dir, const ZrStressJobSpec& plan) {
  const ccisim::State s = zrStressLoad(dir);
  std::vector<ZrDeviceObjects> out;
  // The plan's devices are count consecutive LDEVs starting at firstLdev.
  for (int i = 0; i < plan.count; ++i) out.push_back(zrDeviceObjects(s, plan.firstLdev + i));
  return out;
}

void zrFinishHeldJob(ZrHeldJob& held, const std::vector<ZrDeviceObjects>& clean,
                     const std::string& dir, std::vector<std::string>* failures) {
  held.job.resume();
  const ZrChildResult r = held.job.finish(kZrStressJobTimeoutMs);
  int result = 1;
  std::vector<ZrDeviceState> states;
  if (!r.exited || !zrReadOpPayload(r.text, &result, &states)) {
    failures->push_back(r.timedOut ? "the held job hung" : "the held job gave no result");
    return;
  }
  // A negative success status means only the error code is checked.
  const int success = zrStressOpStatus(held.op);
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].errorCode != 0 || (success >= 0 && states[i].status != success))
      failures->push_back("the held job's device " + std::to_string(i) + " ended with status " +
                          std::to_string(states[i].status) + ", error " +
                          std::to_string(states[i].errorCode) + " " + states[i].errorText);
  }
  if (result != 0) failures->push_back("the held job's " + zrStressOpName(held.op) + " failed");
  const std::vector<ZrDeviceObjects> now = zrDevicesOf(dir, held.plan);
  // Devices are compared by index up to the shorter of the two lists.
  for (size_t i = 0; i < clean.size() && i < now.size(); ++i) {
    if (!(now[i] == clean[i]))
      failures->push_back("the held job's device " + std::to_string(i) + " holds " + now[i].text() +
                          "; a clean run leaves " + clean[i].text());
  }
}

namespace {

// The value after flag in a command's words ("" when none).
std::string valueOf(const ccisim::JournalEntry& e, const char* flag, size_t skip = 0) {
  // The bound keeps i + 1 + skip inside argv; with words "-ldev_id 100 200", skip 0 gives "100"
  // and skip 1 gives "200".
  for (size_t i = 0; i + 1 + skip < e.argv.size(); ++i)
    if (e.argv[i] == flag) return e.argv[i + 1 + skip];
  return "";
}

bool isChangingCommand(const ccisim::JournalEntry& e) {
  if (e.tool != "raidcom" || e.argv.size() < 2) return false;
  const std::string verb = e.argv[0];
  // An add counts only when it adds a LUN.
  return verb == "delete" || verb == "modify" || verb == "unmap" || verb == "map" ||
         (verb == "add" && e.argv[1] == "lun");
}

// The command names a protected object: an LDEV among ldevs, or a pair
// ("<P-VOL> <MU>") among pairs.
bool namesProtected(const ccisim::JournalEntry& e, const std::set<std::string>& ldevs,
                    const std::set<std::string>& pairs) {
  const std::string ldev = valueOf(e, "-ldev_id");
  // Commands other than snapshot ones are matched by their -ldev_id value alone.
  if (e.argv[1] != "snapshot") return ldevs.count(ldev) != 0;
  const std::string mu = valueOf(e, "-mirror_id");
  // Snapshot commands are matched by "<P-VOL> <MU>", and a snapshot map also by the LDEV after the
  // P-VOL.
  return pairs.count(ldev + " " + mu) != 0 ||
         (e.argv[0] == "map" && ldevs.count(valueOf(e, "-ldev_id", 1)) != 0);
}

}  // namespace

void zrJudgeOthersRun(const ZrWorld& before, const ZrWorld& after,
                      const std::vector<ccisim::JournalEntry>& journal,
                      const std::set<std::string>& protect, const std::string& whose,
                      std::vector<std::string>* failures) {
  std::set<std::string> ldevs, pairs;
  for (const std::string& o : protect) {
    std::istringstream in(o);
    std::string kind, a, b, c;
    in >> kind >> a >> b >> c;
    if (kind == "ldev") ldevs.insert(a);
    if (kind == "pair") pairs.insert(b + " " + c);
    // The whole line must still be present, so a changed label or capacity reads as removed or
    // changed.
    if (after.objects.count(o) == 0) failures->push_back("removed or changed " + whose + " " + o);
  }
  for (const ccisim::JournalEntry& e : journal) {
    if (isChangingCommand(e) && namesProtected(e, ldevs, pairs))
      failures->push_back("sent " + e.line() + " on " + whose + " object");
  }
  // Only a lock held before and lost after counts, and the same for the login.
  if (before.lockStatus == "Locked" && after.lockStatus != "Locked")
    failures->push_back("released " + whose + " array lock");
  if (before.loggedIn && !after.loggedIn) failures->push_back("ended " + whose + " login");
}

void ZrCellTable::read(int workers, const std::string& dir,
                       const std::function<std::string(const std::vector<std::string>&)>& key,
                       size_t markAt, const std::string& markWord, const std::string& file) {
  for (const std::vector<std::string>& f : zrReadWorkerRows(workers, dir, file)) {
    // Setup rows are kept apart, and each is added to m_failed once all rows are read.
    if (!f.empty() && f[0] == "setup") {
      m_setup.push_back(f.size() > 1 ? f[1] : "");
      continue;
    }
    if (f.size() <= markAt) continue;
    const std::string row = key(f);
    // New rows go to the end of the order unless order() placed them already.
    if (m_rows.find(row) == m_rows.end() &&
        std::find(m_order.begin(), m_order.end(), row) == m_order.end())
      m_order.push_back(row);
    Tally& t = m_rows[row];
    ++t.cells;
    // With an empty markWord the mark field is parsed as a number and summed; otherwise it adds 1
    // when it equals markWord.
    t.marked += markWord.empty() ? std::atoi(f[markAt].c_str()) : f[markAt] == markWord ? 1 : 0;
    // A row ending at its mark has no failures and holds; any further field makes the cell failed.
    if (f.size() == markAt + 1) continue;
    ++t.failed;
    ++m_failed;
    std::string line;
    // Key fields are joined by ", " and failures by "; ": fields {"swap", "7 x", "1", "gone"} with
    // markAt 2 give "swap, 7 x, 1; gone".
    for (size_t i = 0; i < f.size(); ++i) line += (i == 0 ? "" : i <= markAt ? ", " : "; ") + f[i];
    m_failures.push_back(line);
  }
  m_failed += static_cast<int>(m_setup.size());
}

std::string ZrCellTable::text(const std::string& title) const {
  // Rows named by a command's place ("<index> <line>") in its order.
  std::vector<std::string> order = m_order;
  // The sort is stable on the leading number, so rows that start with no number count as 0 and
  // keep their order.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str()) < std::atoi(b.c_str());
  });
  std::ostringstream md;
  md << "| " << m_rowHead << " | cells | " << m_markHead << " | held |\n|---|---|---|---|\n";
  int cells = 0, held = 0;
  for (const std::string& row : order) {
    const auto it = m_rows.find(row);
    // Rows placed by order() that no cell filled are left out.
    if (it == m_rows.end()) continue;
    const Tally& t = it->second;
    md << "| " << row << " | " << t.cells << " | " << t.marked << " | " << t.cells - t.failed
       << " |\n";
    cells += t.cells;
    held += t.cells - t.failed;
  }
  md << title << ": " << held << " of " << cells << " cells held\n";
  for (const std::string& s : m_setup) md << "- setup: " << s << "\n";
  for (const std::string& f : m_failures) md << "- " << f << "\n";
  return md.str();
}
