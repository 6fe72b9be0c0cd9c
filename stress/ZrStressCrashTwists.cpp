// The crash run's twists around ownership (ZrStressCrashRun.h):
//  - two installations map at once: a second installation of the plug-in
//    (its own settings, locks, logs and intent records under second/; the
//    same HORCM instance, array and host) maps its own snapshots of the
//    same sources with new S-VOLs while the killed call runs. No LDEV may
//    be claimed by both installations' map records, what the second stored
//    stands beside the first's next job (decoys), and an unmap that reports
//    success leaves no S-VOL of its devices associated or presented;
//  - a retried map that fails after its take-over: the host refuses one
//    device's map record in the retry; after the host's delete the S-VOL
//    the dead job's record named for that device is gone, or the delete
//    failed naming it.
#include <filesystem>
#include <sstream>

#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressCrashRun.h"

namespace fs = std::filesystem;

namespace zr_crash {

namespace {

constexpr int kSecondSubclient = 15;

}  // namespace

bool CrashRun::twoInstallationsStart() {
  size_t plainMap = 0;
  for (size_t k = 0; k < crashKinds().size(); ++k) {
    if (crashKinds()[k].op == ZrStressOp::kMap && crashKinds()[k].twist == Twist::kNone)
      plainMap = k;
  }
  Start s = m_starts[plainMap];
  zrStressRestoreDir(s.saved, m_arrayDir);
  std::error_code ec;
  fs::remove_all(secondDir(), ec);
  const ZrChildResult r = zrRunChild(
      [&] {
        ZrStressJob second(zrStressBecomeSecond(m_arrayDir, secondDir(), kSecondSubclient));
        std::string error;
        if (!second.open(&error)) return "R 1 open " + error + "\n";
        for (ZrStressOp op : {ZrStressOp::kPrepare, ZrStressOp::kSnap}) {
          if (second.run(op) != 0) return "R 1 " + zrStressOpName(op) + "\n";
        }
        return "R 0 -\n" + zrStatesText(second.states());
      },
      kZrStressJobTimeoutMs);
  int result = 1;
  if (!r.exited || !zrReadOpPayload(r.text, &result, &s.secondStates) || result != 0) {
    m_out << "the second installation's prepare and snap failed: " << r.text.substr(0, 60) << "\n";
    return false;
  }
  s.saved = m_dir + "/before_map_two";
  s.secondSaved = m_dir + "/second_before_map";
  s.baseline = objects();
  zrStressSaveDir(m_arrayDir, s.saved);
  zrStressSaveDir(secondDir(), s.secondSaved);
  for (size_t k = 0; k < crashKinds().size(); ++k) {
    if (crashKinds()[k].twist == Twist::kTwoInstallations) m_starts[k] = s;
  }
  return true;
}

bool CrashRun::startSecondMap(const Start& start, ZrJobProcess& job) {
  return job.start(
      [&] {
        ZrStressJob second(zrStressBecomeSecond(m_arrayDir, secondDir(), kSecondSubclient));
        std::string error;
        if (!second.open(&error)) return std::string("R 1 open\n");
        return zrRunOpPayload(second, start.secondStates, ZrStressOp::kMap);
      },
      false, nullptr);
}

void CrashRun::noteSecondInstallation(const ZrChildResult& second, KillContext& c) {
  int result = 1;
  m_secondStates.clear();
  if (!second.exited || !zrReadOpPayload(second.text, &result, &m_secondStates)) {
    fail(c.where + ": the second installation's map gave no result");
    return;
  }
  if (result != 0) {
    std::string error;
    for (const ZrDeviceState& d : m_secondStates)
      if (error.empty() && d.errorCode != 0) error = d.errorText;
    c.where += ", the second installation's map failed (" + error + ")";
  }
  const ccisim::State s = zrStressLoad(m_arrayDir);
  const ZrObjectSet stored =
      zrStoredObjects(s, kZrStressSerial, succeeded(ZrStressOp::kMap, m_secondStates));
  // What the second made is its own: not the first's to leave or remove.
  c.otherHosts = zrObjectsJoined(
      stored, zrObjectsOfLdevs(s, kZrStressSerial, zrStressIntentLdevs(secondDir())));
  for (const ZrDecoy& d : zrDecoysOf(s, kZrStressSerial, stored, "the second installation's"))
    c.decoys.push_back(d);
}

void CrashRun::judgeSecondInstallation(const std::set<int>& ownClaims, KillContext& c) {
  std::set<int> both;
  for (int id : zrMappedLdevs(m_secondStates))
    if (ownClaims.count(id) != 0) both.insert(id);
  if (!both.empty()) {
    m_goal.doubleClaims += static_cast<int>(both.size());
    fail(c.where + ": LDEV(s) " + zrIdsText(both) + " named by both installations' map records");
  }
  const ZrChildResult r = zrRunChild(
      [&] {
        ZrStressJob second(zrStressBecomeSecond(m_arrayDir, secondDir(), kSecondSubclient));
        std::string error;
        if (!second.open(&error)) return std::string("R 1\n");
        const std::set<int> mapped = zrMappedLdevs(m_secondStates);
        second.setStates(m_secondStates);
        const int result = second.run(ZrStressOp::kUnmap);
        const std::set<int> left =
            result == 0 ? zrSvolsLeft(zrStressLoad(m_arrayDir), kZrStressSerial, mapped)
                        : std::set<int>();
        return "R " + std::to_string(result) + " " + (left.empty() ? "-" : zrIdsText(left)) + "\n";
      },
      kZrStressJobTimeoutMs);
  int left = 0;
  zrReapOrphans(2000, &left);
  if (r.text.rfind("R 0 ", 0) == 0 && r.text.compare(0, 5, "R 0 -") != 0) {
    ++m_goal.unmapsLeaving;
    fail(c.where + ": the second installation's unmap reported success with S-VOL(s) " +
         r.text.substr(4, r.text.find('\n') - 4) + " still associated or presented");
  }
}

int CrashRun::takeOverTarget(const Start& start, const Faults& f) const {
  if (f.refusedDevice < 0 || start.states.empty()) return -1;
  return zrRecordedSvol(m_intentDir, kZrStressSerial, kEightLdev + f.refusedDevice);
}

void CrashRun::judgeTakeOver(int target, const ZrChildResult& next, const std::string& where) {
  int result = 1;
  std::string failed;
  std::vector<ZrDeviceState> states;
  zrReadOpPayload(zrReadCallReport(next.text).payload, &result, &states, &failed);
  if (target < 0) {
    if (result != 0) fail(where + ": the next job failed at " + failed);
    return;
  }
  const ccisim::State s = zrStressLoad(m_arrayDir);
  const ccisim::Ldev l = s.array(kZrStressSerial)->ldev(target);
  bool named = false;
  for (const ZrDeviceState& d : states) named = named || zrNamesId(d.errorText, target);
  if (!l.defined) {
    if (result != 0) fail(where + ": the next job failed at " + failed + " with the S-VOL gone");
    return;
  }
  if (result != 0 && named) return;
  const std::set<int> left = zrSvolsLeft(s, kZrStressSerial, {target});
  fail(where + ": S-VOL " + std::to_string(target) + " [" + l.label + "] is left" +
       (left.empty() ? "" : " associated or presented") + " after the host's unmap and delete, " +
       (result == 0 ? "which reported success"
                    : "which failed at " + failed + " without naming it"));
}

}  // namespace zr_crash
