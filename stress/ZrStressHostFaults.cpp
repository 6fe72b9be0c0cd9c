#include "stress/ZrStressHostFaults.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "records/HDSConstants.h"
#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressDecoys.h"
#include "stress/ZrStressPause.h"

namespace {

const char kThrown[] = "thrown by the host object's log (fault matrix)";
const char kInjected[] = "injected by the fault matrix";
const char kEsxName[] = "esx01";
const char kEsxInitiator[] = "210000e08b0e5c01";
const char kEsxHostGroupName[] = "esx01_hg";
constexpr int kEsxHostGroup = 2;
const char kVmwareDisk[] = "[datastore1] vmware/";
const char kSelectionSetting[] = "SMCONFIG_NAME_CREATE_VVOLS_FOR_HTI";
const char kTargetKey[] = "22LI";
const char kSpareLabel[] = "spare";
// V-VOLs to select: in the job's S-VOL CUs (2-3), clear of the ids it creates.
constexpr int kFirstVvol = 768;
constexpr int kRefusingDevice = 1;  // the device whose host refuses its record
// How long the first installation's add ldev is held while the second maps.
constexpr int kHeldAddMillis = 1500;
// How long a map is held at its logout before it is killed there (the kill
// comes at once), and how long another job holds the S-VOL selection at
// most as the retry starts.
constexpr int kHeldLogoutMillis = 30000;
constexpr int kSelectionHoldMillis = 300;

const int kMapRecords[] = {HDS_METADATA_SNAP_MAP_FIRST, HDS_METADATA_SNAP_MAP};

template <class Values>
std::string joined(const Values& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// One layout's run on job 0 of a cell's child, and what it found.
class LayoutRun {
 public:
  LayoutRun(ZrStressJob& job, ccisim::Fixture& sim, const std::string& dir)
      : m_job(job), m_sim(sim), m_dir(dir) {
    for (int i = 0; i < job.plan().count; ++i) m_all.push_back(i);
    m_paths = zrArrayObjects(zrStressLoad(dir)).lunPaths;
  }

  std::vector<std::string> failures;
  ZrStressJob& job() { return m_job; }
  ccisim::Fixture& sim() { return m_sim; }
  const std::string& dir() const { return m_dir; }
  const std::vector<int>& all() const { return m_all; }
  FakeSnapInfo& object(int i) { return m_job.host().device(static_cast<size_t>(i)).object(); }

  // Calls op on devices (every device when empty); true when it returned
  // want, and (want 0) every device has op's status.
  bool step(const std::string& title, ZrStressOp op, int want, std::vector<int> devices = {},
            bool esx = false);
  // Calls op on every device, whatever it returns.
  int callAll(ZrStressOp op) { return call(op, m_all, false); }
  // The call is refused before any command: result 1, a code and a text on
  // each device, no command sent.
  void refused(const std::string& title, ZrStressOp op, const std::vector<int>& devices);
  // The sources as VMware disks of an ESX host the host serves.
  void serveEsx();
  // count V-VOLs the job may select, the first named with a trailing '*'
  // when starFirst; every device selects rather than creates.
  void plantVvols(int count, bool starFirst);
  // Device's S-VOL as its map record names it: id (-1: none) and label.
  std::pair<int, std::string> mappedTarget(int device);
  // When the id of target is free: an LDEV there with target's label, as
  // another job of a host that reuses snap names makes it; a decoy.
  void plantAtFreedId(const std::pair<int, std::string>& target);
  // No map record names an LDEV.
  void noRecordNamesAnLdev(const std::string& when);
  // Every LDEV labelled as the job's and every V-VOL whose label changed is
  // named by a map record or by a kept intent record of the job.
  void labelledAreNamed(const std::string& when);
  // The job's deletion left nothing of it (see the header); keptByRecord:
  // but for the LDEVs (and their LU paths) a kept intent record names,
  // which wait for the recovery once the job's process has ended.
  void leftNothing(bool keptByRecord = false);

 private:
  std::set<int> namedByRecords();
  int call(ZrStressOp op, const std::vector<int>& devices, bool esx);
  std::string firstError(const std::vector<int>& devices);

  ZrStressJob& m_job;
  ccisim::Fixture& m_sim;
  std::string m_dir;
  std::vector<int> m_all;
  int m_paths = 0;                     // LU paths before the map
  std::map<int, std::string> m_vvols;  // planted V-VOL -> its own label
  std::vector<ZrDecoy> m_decoys;
};

int LayoutRun::call(ZrStressOp op, const std::vector<int>& devices, bool esx) {
  ZrTestHost& host = m_job.host();
  for (int i : devices) {
    ZrHostDevice& d = host.device(static_cast<size_t>(i));
    d.object().setSourceDevicePathText(esx ? kVmwareDisk + d.plan().name + ".vmdk"
                                           : d.plan().sourcePath);
    d.object().setHostIdentifierText(esx ? kEsxName : "");
  }
  bool found = false;
  const int result = host.call(zrStressOpExport(op), devices, &found);
  for (int i : devices) {
    ZrHostDevice& d = host.device(static_cast<size_t>(i));
    d.object().setSourceDevicePathText(d.plan().sourcePath);
    d.object().setHostIdentifierText("");
  }
  return found ? result : -1;
}

std::string LayoutRun::firstError(const std::vector<int>& devices) {
  for (int i : devices) {
    const FakeSnapInfo& o = object(i);
    if (o.errorCode() != 0)
      return " (device " + std::to_string(i) + ": " + std::to_string(o.errorCode()) + " " +
             o.errorText() + ")";
  }
  return "";
}

bool LayoutRun::step(const std::string& title, ZrStressOp op, int want, std::vector<int> devices,
                     bool esx) {
  if (devices.empty()) devices = m_all;
  const int result = call(op, devices, esx);
  const std::string what = title + ": " + zrStressOpExport(op) + " of devices " + joined(devices);
  if (result != want) {
    failures.push_back(what + " returned " + std::to_string(result) + ", not " +
                       std::to_string(want) + firstError(devices));
    return false;
  }
  for (int i : devices) {
    const int status = object(i).getStatus();
    if (want == 0 && status != zrStressOpStatus(op)) {
      failures.push_back(what + " left device " + std::to_string(i) + " in status " +
                         std::to_string(status));
      return false;
    }
  }
  return true;
}

void LayoutRun::refused(const std::string& title, ZrStressOp op, const std::vector<int>& devices) {
  const size_t commands = m_sim.journal().size();
  if (!step(title, op, 1, devices)) return;
  for (int i : devices) {
    if (object(i).errorCode() == 0 || object(i).errorText().empty())
      failures.push_back(title + ": device " + std::to_string(i) + " has no error of its own");
  }
  if (m_sim.journal().size() != commands)
    failures.push_back(title + ": " + std::to_string(m_sim.journal().size() - commands) +
                       " command(s) sent before the refusal");
}

void LayoutRun::serveEsx() {
  m_sim.addHostGroup(kZrStressSerial, kZrStressPort, kEsxHostGroup, kEsxHostGroupName);
  m_sim.addHostGroupWwn(kZrStressSerial, kZrStressPort, kEsxHostGroup, kEsxInitiator);
  m_sim.addLoginWwn(kZrStressSerial, kZrStressPort, kEsxInitiator);
  m_job.host().util().setEsxHost(kEsxName, {kEsxInitiator});
}

void LayoutRun::plantVvols(int count, bool starFirst) {
  for (int i = 0; i < count; ++i) {
    ccisim::Ldev l;
    l.id = kFirstVvol + i;
    l.capacity = kZrStressSourceBlocks;
    l.attrs = {"CVS", "HDP", "VVOL"};
    l.label = kSpareLabel + std::to_string(l.id) + (starFirst && i == 0 ? "*" : "");
    m_sim.addLdev(kZrStressSerial, l);
    m_vvols[l.id] = l.label;
  }
  for (int i : m_all) object(i).setSnapConfigIntValue(kSelectionSetting, 0);
}

std::pair<int, std::string> LayoutRun::mappedTarget(int device) {
  const std::string id = zrRecordValue(object(device).metadata(HDS_METADATA_SNAP_MAP), kTargetKey);
  if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) {
    failures.push_back("the map recorded no S-VOL for device " + std::to_string(device));
    return {-1, ""};
  }
  const ccisim::State s = zrStressLoad(m_dir);
  return {std::atoi(id.c_str()), s.array(kZrStressSerial)->ldev(std::atoi(id.c_str())).label};
}

void LayoutRun::plantAtFreedId(const std::pair<int, std::string>& target) {
  const ccisim::State s = zrStressLoad(m_dir);
  if (target.first < 0 || s.array(kZrStressSerial)->ldev(target.first).defined) return;
  ccisim::Ldev l;
  l.id = target.first;
  l.capacity = kZrStressSourceBlocks;
  l.attrs = {"CVS", "VVOL"};
  l.label = target.second;
  m_sim.addLdev(kZrStressSerial, l);
  ZrDecoy d;
  d.what = "another job's LDEV " + std::to_string(l.id) + " [" + l.label + "] at a freed S-VOL id";
  d.ldev = l.id;
  d.label = l.label;
  d.capacity = l.capacity;
  m_decoys.push_back(d);
}

std::set<int> LayoutRun::namedByRecords() {
  std::set<int> named = zrStressIntentLdevs(m_dir);
  for (int i : m_all) {
    for (int id : kMapRecords) {
      const std::string v = zrRecordValue(object(i).metadata(id), kTargetKey);
      if (!v.empty()) named.insert(std::atoi(v.c_str()));
    }
  }
  return named;
}

void LayoutRun::noRecordNamesAnLdev(const std::string& when) {
  for (int i : m_all) {
    for (int id : kMapRecords) {
      const std::string v = zrRecordValue(object(i).metadata(id), kTargetKey);
      if (!v.empty())
        failures.push_back(when + ": record " + std::to_string(id) + " of device " +
                           std::to_string(i) + " still names LDEV " + v);
    }
  }
}

void LayoutRun::labelledAreNamed(const std::string& when) {
  const std::set<int> named = namedByRecords();
  const ccisim::State s = zrStressLoad(m_dir);
  const ccisim::Array* a = s.array(kZrStressSerial);
  a->loadLdevs();
  for (const auto& l : a->ldevs) {
    const auto vvol = m_vvols.find(l.first);
    const bool relabelled = vvol != m_vvols.end() && l.second.label != vvol->second;
    const bool ours = l.second.defined && l.second.label.rfind(kZrStressSvolPrefix, 0) == 0;
    if ((relabelled || ours) && named.count(l.first) == 0)
      failures.push_back(when + ": LDEV " + std::to_string(l.first) + " is labelled [" +
                         l.second.label + "] and no record names it" +
                         (relabelled ? " (its own name: [" + vvol->second + "])" : ""));
  }
}

void LayoutRun::leftNothing(bool keptByRecord) {
  const ccisim::State s = zrStressLoad(m_dir);
  const ccisim::Array* a = s.array(kZrStressSerial);
  if (a == nullptr) return;
  const std::set<int> kept = keptByRecord ? zrStressIntentLdevs(m_dir) : std::set<int>();
  for (int i : m_all) {
    const ZrDeviceObjects o = zrDeviceObjects(s, m_job.plan().firstLdev + i);
    if (o.pairs != 0)
      failures.push_back("after the delete device " + std::to_string(i) + " keeps " + o.text());
  }
  std::set<int> left = kept;
  for (const ZrDecoy& d : m_decoys) left.insert(d.ldev);
  a->loadLdevs();
  for (const auto& l : a->ldevs) {
    if (l.second.defined && left.count(l.first) == 0 &&
        l.second.label.rfind(kZrStressSvolPrefix, 0) == 0)
      failures.push_back("after the delete LDEV " + std::to_string(l.first) + " keeps the label [" +
                         l.second.label + "]");
  }
  for (const auto& v : m_vvols) {
    if (a->ldev(v.first).label != v.second)
      failures.push_back("after the delete V-VOL " + std::to_string(v.first) + " is labelled [" +
                         a->ldev(v.first).label + "], not its own [" + v.second + "]");
  }
  int paths = zrArrayObjects(s).lunPaths;
  for (const auto& port : a->ports)
    for (const auto& g : port.second.hostGroups)
      for (const auto& lun : g.second.luns) paths -= kept.count(lun.second) != 0 ? 1 : 0;
  if (paths != m_paths)
    failures.push_back("after the delete the array holds " + std::to_string(paths) + " LU paths, " +
                       std::to_string(m_paths) + " before the map");
  for (const std::string& d : zrDecoysTouched(s, kZrStressSerial, m_decoys))
    failures.push_back("touched: " + d);
  noRecordNamesAnLdev("after the delete");
}

// ---- the layouts ----

// A job of a second installation of the plug-in (ZrStressRig.h
// zrStressBecomeSecond) on the cell's array: each step runs in a child.
class SecondInstallation {
 public:
  explicit SecondInstallation(const std::string& dir) : m_dir(dir), m_own(dir + "/second") {
    std::error_code ec;
    std::filesystem::remove_all(m_own, ec);
  }
  // Starts op from the job's states in job (after ready(), when given).
  bool start(ZrJobProcess& job, ZrStressOp op, const std::function<void()>& ready = nullptr) {
    return job.start(
        [this, op, ready] {
          ZrStressJob second(zrStressBecomeSecond(m_dir, m_own, kSecondSubclient));
          std::string error;
          if (!second.open(&error)) return std::string("R 1\n");
          if (ready) ready();
          if (m_states.empty()) m_states = second.states();
          return zrRunOpPayload(second, m_states, op);
        },
        false, nullptr);
  }
  // The end of a job start() began; true when op returned 0.
  bool finish(ZrJobProcess& job) {
    int result = 1;
    std::vector<ZrDeviceState> states;
    if (!zrReadOpPayload(job.finish(kZrStressJobTimeoutMs).text, &result, &states)) return false;
    m_states = states;
    return result == 0;
  }
  bool run(ZrStressOp op) {
    ZrJobProcess job;
    return start(job, op) && finish(job);
  }
  const std::vector<ZrDeviceState>& states() const { return m_states; }

 private:
  static constexpr int kSecondSubclient = 15;
  std::string m_dir, m_own;
  std::vector<ZrDeviceState> m_states;
};

// An unmap that reported success leaves no S-VOL its map records named.
void unmapLeavesNothing(LayoutRun& r, const std::string& whose, const std::set<int>& mapped) {
  const std::set<int> left = zrSvolsLeft(zrStressLoad(r.dir()), kZrStressSerial, mapped);
  if (!left.empty())
    r.failures.push_back(whose + " unmap reported success with S-VOL(s) " + joined(left) +
                         " still associated or presented");
}

// Two installations sharing the HORCM instance map at once with new
// S-VOLs: the first's first add ldev is held (before its effect) while the
// second maps, so that both choose the same lowest free ids. No LDEV may be
// named by both installations' map records, and an unmap that reports
// success leaves none of its S-VOLs.
void twoInstallations(LayoutRun& r) {
  SecondInstallation second(r.dir());
  if (!second.run(ZrStressOp::kPrepare) || !second.run(ZrStressOp::kSnap)) {
    r.failures.push_back("the second installation's prepare or snap failed");
    return;
  }
  const int held =
      r.sim().addFault(ccisim::Fault::hang("raidcom", "add ldev", kHeldAddMillis, true));
  ZrJobProcess beside;
  second.start(beside, ZrStressOp::kMap,
               [&] { zrAwaitHang(r.sim(), held, kZrStressJobTimeoutMs); });
  const bool mapped = r.step("map held in its add while the second maps", ZrStressOp::kMap, 0);
  const bool secondMapped = second.finish(beside);
  r.sim().clearFaults();
  if (!secondMapped) r.failures.push_back("the second installation's map failed");
  const std::set<int> own = zrMappedLdevs(r.job().states());
  const std::set<int> other = zrMappedLdevs(second.states());
  std::set<int> both;
  for (int id : own)
    if (other.count(id) != 0) both.insert(id);
  if (!both.empty())
    r.failures.push_back("LDEV(s) " + joined(both) + " named by both installations' map records");
  if (mapped && r.step("unmap", ZrStressOp::kUnmap, 0)) unmapLeavesNothing(r, "the first's", own);
  if (secondMapped && second.run(ZrStressOp::kUnmap))
    unmapLeavesNothing(r, "the second installation's", other);
  if (!second.run(ZrStressOp::kDelete))
    r.failures.push_back("the second installation's delete failed");
  if (r.step("delete", ZrStressOp::kDelete, 0)) r.leftNothing();
}

void esx(LayoutRun& r, bool selected) {
  r.serveEsx();
  if (selected) r.plantVvols(static_cast<int>(r.all().size()), false);
  if (!r.step("two-pass map", ZrStressOp::kMap, 0, {}, true)) return;
  const std::pair<int, std::string> first = r.mappedTarget(0);
  if (!r.step("two-pass unmap", ZrStressOp::kUnmap, 0, {}, true)) return;
  r.noRecordNamesAnLdev("after the two-pass unmap");
  r.plantAtFreedId(first);
  if (r.step("delete", ZrStressOp::kDelete, 0)) r.leftNothing();
}

void blankName(LayoutRun& r) {
  for (int i : r.all()) r.object(i).setSnapName("dev " + std::to_string(kZrStressFirstLdev + i));
  r.sim().addFault(ccisim::Fault::fail("raidcom", "map snapshot", 1, kInjected));
  r.step("map whose association fails", ZrStressOp::kMap, 1);
  r.sim().clearFaults();
  if (r.step("unmap", ZrStressOp::kUnmap, 0) && r.step("delete", ZrStressOp::kDelete, 0))
    r.leftNothing();
}

void refusedRecord(LayoutRun& r) {
  const int count = static_cast<int>(r.all().size());
  // One spare: a retry finds V-VOLs only when the failed map gave them back.
  r.plantVvols(count + 1, false);
  r.object(kRefusingDevice).failOn("setMetadata");
  r.step("map whose record cannot be written", ZrStressOp::kMap, 1);
  r.labelledAreNamed("after the failed map");
  r.object(kRefusingDevice).clearFail("setMetadata");
  if (r.step("map again", ZrStressOp::kMap, 0) && r.step("unmap", ZrStressOp::kUnmap, 0) &&
      r.step("delete", ZrStressOp::kDelete, 0))
    r.leftNothing();
}

void starName(LayoutRun& r) {
  // Enough only when the selection passes over the one the record cannot name.
  r.plantVvols(static_cast<int>(r.all().size()) + 1, true);
  if (r.step("map", ZrStressOp::kMap, 0) && r.step("unmap", ZrStressOp::kUnmap, 0) &&
      r.step("delete", ZrStressOp::kDelete, 0))
    r.leftNothing();
}

void retriedMap(LayoutRun& r, bool selected) {
  // No spare: the retry finds V-VOLs only when it gave the failed map's back.
  if (selected) r.plantVvols(static_cast<int>(r.all().size()), false);
  r.sim().addFault(ccisim::Fault::fail("raidcom", "map snapshot", 1, kInjected));
  r.step("map whose association fails", ZrStressOp::kMap, 1);
  r.sim().clearFaults();
  if (!r.step("map again", ZrStressOp::kMap, 0)) return;
  r.labelledAreNamed("after the map again");
  if (r.step("unmap", ZrStressOp::kUnmap, 0) && r.step("delete", ZrStressOp::kDelete, 0))
    r.leftNothing();
}

void sharedSnapId(LayoutRun& r) {
  for (int i : r.all()) r.object(i).setSnapId(0);
  const int last = r.all().back();
  if (!r.step("map", ZrStressOp::kMap, 0) ||
      !r.step("unmap of the last", ZrStressOp::kUnmap, 0, {last}))
    return;
  if (!r.step("unmap of every device", ZrStressOp::kUnmap, 0)) return;
  r.noRecordNamesAnLdev("after the unmap");
  if (r.step("delete", ZrStressOp::kDelete, 0)) r.leftNothing();
}

void sharedSnapName(LayoutRun& r) {
  const std::string own = r.object(1).snapName();
  r.object(1).setSnapName(r.object(0).snapName());
  r.refused("map of two devices of one name", ZrStressOp::kMap, {0, 1});
  r.object(1).setSnapName(own);
  if (!r.step("map", ZrStressOp::kMap, 0)) return;
  r.object(1).setSnapName(r.object(0).snapName());
  r.refused("unmap of two devices of one name", ZrStressOp::kUnmap, {0, 1});
  r.object(1).setSnapName(own);
  if (r.step("unmap", ZrStressOp::kUnmap, 0) && r.step("delete", ZrStressOp::kDelete, 0))
    r.leftNothing();
}

// The call's last log line is its end work's when the call keeps an intent
// record: a run without the throw counts the lines.
void throwAtEnd(LayoutRun& r) {
  ZrStressJob& job = r.job();
  r.object(kRefusingDevice).failOn("setMetadata");
  const std::string saved = r.dir() + ".layout";
  zrStressSaveDir(r.dir(), saved);
  const ZrChildResult counted = zrRunChild(
      [&] {
        const int before = zrStressLogLines(job);
        r.step("map counted", ZrStressOp::kMap, 1);
        return std::to_string(zrStressLogLines(job) - before);
      },
      kZrStressJobTimeoutMs);
  zrStressRestoreDir(saved, r.dir());
  const int lines = std::atoi(counted.text.c_str());
  if (!counted.exited || lines <= 0) {
    r.failures.push_back("the map without the throw gave no log count");
    return;
  }
  int fired = 0;
  zrStressThrowFromLog(job, lines - 1, &fired);
  r.step("map whose host object throws at its end", ZrStressOp::kMap, 1);
  zrStressThrowFromLog(job, -1, nullptr);
  if (fired == 0) r.failures.push_back("the host object's log was not reached at the call's end");
  r.labelledAreNamed("after the throw");
  r.object(kRefusingDevice).clearFail("setMetadata");
  if (r.step("delete", ZrStressOp::kDelete, 0)) r.leftNothing(true);
}

// The map is killed at its logout, its S-VOLs made, associated and
// presented and its record not handed over; the host retries it with the
// S-VOL selection held (so that the retry takes the dead job's S-VOLs over
// rather than recover them) and refuses one device's map record. After the
// host's unmap and delete, that device's S-VOL is gone, or the delete
// failed naming it.
void takeOverRefused(LayoutRun& r) {
  const int held =
      r.sim().addFault(ccisim::Fault::hang("raidcom", "-logout", kHeldLogoutMillis, true));
  ZrJobProcess killed;
  const std::vector<ZrDeviceState> before = r.job().states();
  killed.start([&] { return zrRunOpPayload(r.job(), before, ZrStressOp::kMap); }, false, nullptr);
  const bool reached = zrAwaitHang(r.sim(), held, kZrStressJobTimeoutMs);
  killed.kill();
  killed.finish(0);
  r.sim().clearFaults();
  const int target = zrRecordedSvol(r.dir() + "/intent", kZrStressSerial,
                                    r.job().plan().firstLdev + kRefusingDevice);
  if (!reached || target < 0) {
    r.failures.push_back("the map never reached its logout with an S-VOL on record");
    return;
  }
  r.object(kRefusingDevice).failOn("setMetadata");
  {
    ZrSelectionHeld selection(kSelectionHoldMillis);
    r.step("map retried, the device's record refused", ZrStressOp::kMap, 1);
  }
  r.object(kRefusingDevice).clearFail("setMetadata");
  if (zrSvolsLeft(zrStressLoad(r.dir()), kZrStressSerial, {target}).empty())
    r.failures.push_back("S-VOL " + std::to_string(target) + " was not taken over by the retry");
  const bool done = r.callAll(ZrStressOp::kUnmap) == 0 && r.callAll(ZrStressOp::kDelete) == 0;
  const ccisim::Ldev l = zrStressLoad(r.dir()).array(kZrStressSerial)->ldev(target);
  bool named = false;
  std::string error;
  for (int i : r.all()) {
    named = named || zrNamesId(r.object(i).errorText(), target);
    if (error.empty() && r.object(i).errorCode() != 0) error = r.object(i).errorText();
  }
  if (l.defined && (done || !named))
    r.failures.push_back("S-VOL " + std::to_string(target) + " [" + l.label +
                         "] is left after the host's unmap and delete, which " +
                         (done ? "reported success" : "failed without naming it: " + error));
}

const struct {
  const char* name;
  void (*run)(LayoutRun&);
} kLayouts[] = {
    {"esxCreated", [](LayoutRun& r) { esx(r, false); }},
    {"esxSelected", [](LayoutRun& r) { esx(r, true); }},
    {"blankName", blankName},
    {"refusedRecord", refusedRecord},
    {"starName", starName},
    {"retriedMapCreated", [](LayoutRun& r) { retriedMap(r, false); }},
    {"retriedMapSelected", [](LayoutRun& r) { retriedMap(r, true); }},
    {"sharedSnapId", sharedSnapId},
    {"sharedSnapName", sharedSnapName},
    {"throwAtEnd", throwAtEnd},
    {"twoInstallations", twoInstallations},
    {"takeOverRefused", takeOverRefused},
};

}  // namespace

const std::vector<std::string>& zrStressLayouts() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& layout : kLayouts) out.push_back(layout.name);
    return out;
  }();
  return names;
}

std::vector<std::string> zrRunStressLayout(const std::string& layout, ZrStressJob& job,
                                           const std::vector<ZrDeviceState>& states,
                                           ccisim::Fixture& sim, const std::string& dir) {
  job.setStates(states);
  LayoutRun r(job, sim, dir);
  for (const auto& l : kLayouts) {
    if (layout != l.name) continue;
    l.run(r);
    return r.failures;
  }
  return {"no layout " + layout};
}

int zrStressLogLines(ZrStressJob& job) { return job.host().device(0).object().callCount("log"); }

void zrStressThrowFromLog(ZrStressJob& job, int position, int* fired) {
  ZrHostDevice& first = job.host().device(0);
  if (position < 0) {
    first.setOnLog(nullptr);
    return;
  }
  first.setOnLog([n = 0, position, fired]() mutable {
    if (n++ < position) return;
    if (fired != nullptr) ++*fired;
    throw std::runtime_error(kThrown);
  });
}
