/*
 * Sets up and checks a stress rig around one simulated array. zrStressMakeArray wipes a work
 * directory, links the simulator binary under each CCI tool name, fills the array through
 * ccisim::Fixture and points this process's environment into the directory; zrStressUseHostDir
 * then repoints only the host-owned locations for another installation. ZrStressJob installs a
 * compressed clock, opens a ZrTestHost on the simulator state, gives each job a contiguous range
 * of host device indices and calls plug-in exports over those ranges. The counting functions read
 * a loaded ccisim::State back, and the text line format and fork helpers carry device states and
 * results between processes.
 */
#include "stress/ZrStressRig.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/ZRPlatformInfo.h"
#include "host/ZrPaths.h"
#include "testhost/ZrArrayReport.h"
#include "testhost/ZrPluginLoader.h"
#include "testhost/ZrSimOSUtil.h"
#include "util/ZRHDSHolderCount.h"
#include "util/ZRHDSIntentRecord.h"

namespace fs = std::filesystem;

namespace {

// Passed both to the test host's configuration and to the fixture's HORCM set-up, so the two agree
// on the host name.
const char kHostName[] = "mahost01";
const char kPort[] = "CL1-A";
const char kHolderPrefix[] = "zrholders_";
const char kHolderSuffix[] = ".list";
// LDEV of the command device, which zrStressMakeArray maps as LUN 5 of host group 0 rather than in
// the sources' host group.
constexpr int kCommandDeviceLdev = 2047;
// The settings every job of the rig runs with (besides the defaults).
const char kBusRefreshDelayKey[] = "nZRHDSMapUnmapSystemBusRefreshDelayInSecs";
const char kCommandTimeoutKey[] = "nZRHDSCCICommandTimeoutInSec";
const char kCommandTimeout[] = "30";
const char* const kToolNames[] = {"raidcom",      "raidqry",       "raidscan",
                                  "pairsyncwait", "horcmstart.sh", "horcmshutdown.sh"};
// The parts of a work directory that a job changes.
const char* const kSavedParts[] = {"cci/state", "etc", "locks", "tmp", "intent", "settings.ini"};

// Percent-encodes only '%' and the three characters that would break the tab-separated,
// newline-ended state lines, as two uppercase hex digits: a tab becomes "%09" and '%' becomes
// "%25". Encoding '%' itself is what lets unescape reverse the result without ambiguity.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '\n' || c == '\t' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Decodes "%XX" only when two characters follow the '%'; otherwise the '%' is copied as it stands.
// For example, "a%09b" gives 'a', a tab and 'b'.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// std::getline drops a trailing empty field, so "a\t" gives one field, and an empty line gives no
// fields at all.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

}  // namespace

// The order must match the enum's values: runFrom skips by comparing enum values while walking
// this list.
const std::vector<ZrStressOp>& zrStressOps() {
  static const std::vector<ZrStressOp> ops = {
      ZrStressOp::kPrepare, ZrStressOp::kSnap,      ZrStressOp::kMap,   ZrStressOp::kUnmap,
      ZrStressOp::kRevert,  ZrStressOp::kReconcile, ZrStressOp::kDelete};
  return ops;
}

std::string zrStressOpName(ZrStressOp op) {
  static const char* const names[] = {"prepare", "snap",      "map",   "unmap",
                                      "revert",  "reconcile", "delete"};
  // Indexed by the enum's value, so this array, the one in zrStressOpExport and the one in
  // zrStressOpStatus must all keep the enum's order.
  return names[static_cast<int>(op)];
}

std::string zrStressOpExport(ZrStressOp op) {
  static const char* const names[] = {
      "zrso_prepareDevices", "zrso_snapDevices",    "zrso_mapSnaps",   "zrso_unmapSnaps",
      "zrso_revertSnaps",    "zrso_reconcileSnaps", "zrso_deleteSnaps"};
  return names[static_cast<int>(op)];
}

int zrStressOpStatus(ZrStressOp op) {
  // prepared, created, mapped, unmapped, reverted, (as before), deleted
  static const int statuses[] = {1, 5, 12, 14, 22, -1, 20};
  return statuses[static_cast<int>(op)];
}

void zrFinishReport(const std::string& report, const std::string& text, std::ostream& out) {
  out << text;
  // The temporary stream opens in append mode and is closed at the end of the statement; if the
  // file cannot be opened, the write is silently skipped and out still gets the text.
  if (!report.empty()) std::ofstream(report, std::ios::app) << text;
}

std::string zrStressStatePath(const std::string& dir) { return dir + "/cci/state/ccisim.state"; }

// Each variable is overwritten (third argument 1). The etc and cci/bin paths end in a slash,
// unlike the others.
void zrStressUseDir(const std::string& dir) {
  ::setenv("ZRHOST_SETTINGS_FILE", (dir + "/settings.ini").c_str(), 1);
  ::setenv("ZRHOST_LOCK_DIR", (dir + "/locks").c_str(), 1);
  ::setenv("ZRHOST_LOG_DIR", (dir + "/logs").c_str(), 1);
  ::setenv("ZRHOST_TEMP_DIR", (dir + "/tmp").c_str(), 1);
  ::setenv("ZRHOST_HORCM_ETC_DIR", (dir + "/etc/").c_str(), 1);
  ::setenv("ZRHOST_CCI_DIR", (dir + "/cci/bin/").c_str(), 1);
  ::setenv("ZRHOST_INTENT_DIR", (dir + "/intent").c_str(), 1);
  ::setenv("CCISIM_STATE", zrStressStatePath(dir).c_str(), 1);
}

void zrStressUseHostDir(const std::string& dir, const std::string& hostDir) {
  // The array-side locations come from dir first; the host-owned ones set below then replace them
  // with hostDir's.
  zrStressUseDir(dir);
  std::error_code ec;
  for (const char* sub : {"locks", "logs", "tmp", "intent"})
    fs::create_directories(fs::path(hostDir) / sub, ec);
  // owner_all with the default replace option leaves the directory at mode 0700; errors from these
  // calls are ignored.
  fs::permissions(fs::path(hostDir) / "locks", fs::perms::owner_all, ec);
  fs::permissions(fs::path(hostDir) / "intent", fs::perms::owner_all, ec);
  ::setenv("ZRHOST_SETTINGS_FILE", (hostDir + "/settings.ini").c_str(), 1);
  ::setenv("ZRHOST_LOCK_DIR", (hostDir + "/locks").c_str(), 1);
  ::setenv("ZRHOST_LOG_DIR", (hostDir + "/logs").c_str(), 1);
  ::setenv("ZRHOST_TEMP_DIR", (hostDir + "/tmp").c_str(), 1);
  ::setenv("ZRHOST_INTENT_DIR", (hostDir + "/intent").c_str(), 1);
  // Runs after ZRHOST_SETTINGS_FILE points into hostDir, so the delay is written to this host's
  // own settings store.
  ZRPlatformInfo().setRegString("~Tessavon", kBusRefreshDelayKey, "0");
}

ZrStressJobSpec zrStressBecomeSecond(const std::string& dir, const std::string& own,
                                     int subclient) {
  zrStressUseHostDir(dir, own);
  ZRPlatformInfo().setRegString("~Tessavon", kCommandTimeoutKey, kCommandTimeout);
  // Every field except subclient and logFile keeps the ZrStressJobSpec defaults, so this job works
  // on the rig's default sources.
  ZrStressJobSpec plan;
  plan.subclient = subclient;
  plan.logFile = own + "/logs/job.log";
  return plan;
}

std::unique_ptr<ccisim::Fixture> zrStressMakeArray(const std::string& dir, int sources,
                                                   std::string* error) {
  std::error_code ec;
  // The whole directory is removed first, so nothing from an earlier run survives.
  fs::remove_all(dir, ec);
  for (const char* sub : {"cci/bin", "cci/state", "etc", "locks", "logs", "tmp"})
    fs::create_directories(fs::path(dir) / sub, ec);
  fs::permissions(fs::path(dir) / "locks", fs::perms::owner_all, ec);
  if (ec) {
    *error = "cannot make " + dir + ": " + ec.message();
    return nullptr;
  }
  // The environment must point here before the settings store is written below.
  zrStressUseDir(dir);
  const std::string tools = zrInstalledOrBuilt("ccisim", ccisim::ccisimBinaryInBuild());
  for (const char* tool : kToolNames) {
    // Every tool name becomes a symlink to the one simulator binary; a name that already exists
    // makes create_symlink fail and aborts set-up.
    fs::create_symlink(tools, fs::path(dir) / "cci/bin" / tool, ec);
    if (ec) {
      *error = "cannot link " + std::string(tool) + ": " + ec.message();
      return nullptr;
    }
  }
  std::unique_ptr<ccisim::Fixture> sim;
  try {
    // Fixture construction and every add call sit inside the try, so any exception becomes *error
    // and a null result.
    sim.reset(new ccisim::Fixture(dir + "/cci/state"));
    ccisim::Fixture& f = *sim;
    f.setStrictHorcm(false, kHostName);
    f.addArray(kZrStressSerial);
    f.addUser(kZrStressUser, kZrStressPassword);
    ccisim::Pool ti;
    // Pool id 5 is the one that addDevices names as SMCONFIG_NAME_TI_POOL_NAME_FOR_SVOLS.
    ti.id = 5;
    ti.name = "TIPOOL01";
    ti.usage = 12;
    f.addPool(kZrStressSerial, ti);
    ccisim::Pool dp;
    dp.id = 6;
    dp.name = "DPPOOL01";
    dp.pt = "HDP";
    dp.usage = 40;
    f.addPool(kZrStressSerial, dp);
    f.addPort(kZrStressSerial, kPort, "50060e8007dd3300");
    f.addHostGroup(kZrStressSerial, kPort, 0, "1A-G00");
    f.addHostGroup(kZrStressSerial, kPort, kZrStressHostGroup, "mahost01_hg");
    f.addHostGroupWwn(kZrStressSerial, kPort, kZrStressHostGroup, kZrStressInitiator);
    f.addLoginWwn(kZrStressSerial, kPort, kZrStressInitiator);
    // Source i is LDEV kZrStressFirstLdev + i, created in pool 6 and labelled "src_i", and it is
    // exposed as LUN i in the host's host group; with 4 sources that gives LDEVs 256 to 259 on
    // LUNs 0 to 3.
    for (int i = 0; i < sources; ++i) {
      f.addSourceLdev(kZrStressSerial, kZrStressFirstLdev + i, kZrStressSourceBlocks, 6,
                      "src_" + std::to_string(i));
      f.addLun(kZrStressSerial, kPort, kZrStressHostGroup, i, kZrStressFirstLdev + i);
    }
    f.addLun(kZrStressSerial, kPort, 0, 5, kCommandDeviceLdev);
    f.addCommandDevice("/dev/sdc", kZrStressSerial, kCommandDeviceLdev);
  } catch (const std::exception& e) {
    *error = std::string("array set-up: ") + e.what();
    return nullptr;
  }
  ZRPlatformInfo settings;
  // A nonzero return from setRegString counts as failure.
  if (settings.setRegString("~Tessavon", kBusRefreshDelayKey, "0") != 0) {
    *error = "cannot write the settings store";
    return nullptr;
  }
  return sim;
}

void zrStressSaveDir(const std::string& dir, const std::string& copy) {
  std::error_code ec;
  // Clears any earlier copy so that parts missing from dir are also missing from the copy.
  fs::remove_all(copy, ec);
  fs::create_directories(copy, ec);
  for (const char* part : kSavedParts) {
    const fs::path from = fs::path(dir) / part;
    if (!fs::exists(from, ec)) continue;
    // Creates the parent first, since "cci/state" needs "cci" to exist in the copy. Copy errors
    // are ignored.
    fs::create_directories((fs::path(copy) / part).parent_path(), ec);
    fs::copy(from, fs::path(copy) / part, fs::copy_options::recursive, ec);
  }
}

void zrStressRestoreDir(const std::string& copy, const std::string& dir) {
  std::error_code ec;
  for (const char* part : kSavedParts) {
    const fs::path to = fs::path(dir) / part;
    // The part is removed even when the copy lacks it, so after a restore dir holds exactly the
    // parts that existed when it was saved.
    fs::remove_all(to, ec);
    const fs::path from = fs::path(copy) / part;
    if (fs::exists(from, ec)) fs::copy(from, to, fs::copy_options::recursive, ec);
  }
  // Sets locks back to mode 0700, as zrStressMakeArray left it.
  fs::permissions(fs::path(dir) / "locks", fs::perms::owner_all, ec);
}

std::string ZrDeviceObjects::text() const {
  // The states are included only when there are any. For example: "2 pair(s) PSUS,PAIR, 1
  // S-VOL(s), 1 LU path(s)", or "0 pair(s), 0 S-VOL(s), 0 LU path(s)".
  return std::to_string(pairs) + " pair(s)" + (states.empty() ? "" : " " + states) + ", " +
         std::to_string(svols) + " S-VOL(s), " + std::to_string(lunPaths) + " LU path(s)";
}

std::string ZrArrayObjects::text() const {
  return std::to_string(pairs) + " pairs, " + std::to_string(groups) + " groups, " +
         std::to_string(svols) + " S-VOLs, " + std::to_string(lunPaths) + " LU paths, " +
         std::to_string(hostGroups) + " host groups";
}

ccisim::State zrStressLoad(const std::string& dir) {
  ccisim::State s;
  // Load errors are not reported; the caller gets whatever loadState left in a default-constructed
  // State.
  ZrSimOSUtil::loadState(zrStressStatePath(dir), s, nullptr);
  return s;
}

ZrDeviceObjects zrDeviceObjects(const ccisim::State& s, int sourceLdev) {
  ZrDeviceObjects o;
  const ccisim::Array* a = s.array(kZrStressSerial);
  // When the rig's array is missing, every count is zero.
  if (a == nullptr) return o;
  for (const ccisim::SnapPair& p : a->pairs) {
    if (p.pvol != sourceLdev) continue;
    ++o.pairs;
    o.states += (o.states.empty() ? "" : ",") + p.state;
    // A pair with no S-VOL, or with an S-VOL whose LDEV is not defined, still counts as a pair and
    // adds its state, but adds no S-VOL and no LU paths.
    if (p.svol < 0 || !a->ldev(p.svol).defined) continue;
    ++o.svols;
    for (const auto& port : a->ports)
      for (const auto& g : port.second.hostGroups)
        for (const auto& lun : g.second.luns) o.lunPaths += lun.second == p.svol ? 1 : 0;
  }
  return o;
}

ZrArrayObjects zrArrayObjects(const ccisim::State& s) {
  ZrArrayObjects o;
  const ccisim::Array* a = s.array(kZrStressSerial);
  if (a == nullptr) return o;
  std::vector<std::string> groups;
  for (const ccisim::SnapPair& p : a->pairs) {
    ++o.pairs;
    bool known = false;
    // Groups are made distinct by a linear scan of the groups seen so far; the pairs' order does
    // not matter.
    for (const std::string& g : groups) known = known || g == p.group;
    if (!known) groups.push_back(p.group);
  }
  o.groups = static_cast<int>(groups.size());
  // The LDEV table is loaded before it is read below.
  a->loadLdevs();
  for (const auto& l : a->ldevs)
    o.svols += l.second.defined && l.second.label.rfind(kZrStressSvolPrefix, 0) == 0 ? 1 : 0;
  for (const auto& port : a->ports) {
    o.hostGroups += static_cast<int>(port.second.hostGroups.size());
    for (const auto& g : port.second.hostGroups)
      o.lunPaths += static_cast<int>(g.second.luns.size());
  }
  return o;
}

std::set<int> zrStressIntentLdevs(const std::string& dir) {
  std::vector<ZRHDSIntentRecord> records;
  // Listing errors are ignored, so an unreadable or missing store yields an empty set.
  ZRHDSIntentStore(dir + "/intent").list(kZrStressSerial, records, nullptr, nullptr);
  std::set<int> named;
  for (const ZRHDSIntentRecord& r : records)
    for (const ZRHDSIntentEntry& e : r.entries)
      if (!e.ldev.empty()) named.insert(std::atoi(e.ldev.c_str()));
  return named;
}

std::vector<std::string> zrStressIdleFailures(const ccisim::State& s,
                                              const std::vector<ZrDeviceState>& devices) {
  std::vector<std::string> out = zrInvariantFailures(s, devices);
  const std::string dir = ZrPaths::lockDir();
  const std::string prefix = kHolderPrefix, suffix = kHolderSuffix;
  std::error_code ec;
  // With the error_code overload, a missing lock directory gives an empty range instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string file = e.path().filename().string();
    // Takes only names of the form prefix + at least one character + suffix: "zrholders_pool.list"
    // gives "pool", and "zrholders_.list" is skipped.
    if (file.rfind(prefix, 0) != 0 || file.size() <= prefix.size() + suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string name =
        file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    ZRHDSHolderCount holders(name);
    int live = 0, scope = 0;
    // An unreadable list and a list with live holders are both reported as failures; a readable
    // list with no live holders adds nothing.
    if (holders.live(&live, &scope) != 0)
      out.push_back("holder list " + name + " unreadable: " + holders.lastError());
    else if (live != 0)
      out.push_back("holder list " + name + " has " + std::to_string(live) + " live holder(s)");
  }
  return out;
}

// ---- jobs ----

ZrStressJob::ZrStressJob(const ZrStressJobSpec& plan) : m_spec(plan) {}

ZrStressJob::~ZrStressJob() {
  // The host goes first, while the scoped clock is still installed; m_clock is declared before
  // m_scoped, so it outlives the scoped clock that holds its raw pointer.
  m_host.reset();
  m_scoped.reset();
}

namespace {

// The CUs (hexadecimal) the job's S-VOLs are made in: from the first CU above
// the sources, one more than the job needs ("2-3" for up to 256 sources from
// LDEV 256), so that the sources never take the S-VOLs' room.
std::string svolCuRange(int firstLdev, int count) {
  constexpr int kLdevsPerCu = 256;
  // CU numbers below 2 are never used. Worked example: firstLdev 256 and count 300 give first =
  // (256 + 300 + 255) / 256 = 3 and last = 3 + 2 = 5, which prints as "3-5".
  const int first = std::max(2, (firstLdev + count + kLdevsPerCu - 1) / kLdevsPerCu);
  const int last = first + std::max(1, (count + kLdevsPerCu - 1) / kLdevsPerCu);
  char text[32];
  // Printed in uppercase hex, so CU 10 is written "A".
  std::snprintf(text, sizeof(text), "%X-%X", first, last);
  return text;
}

}  // namespace

bool ZrStressJob::open(std::string* error) {
  // The clock and its scope are installed before the host is made, so the host and plug-in run on
  // compressed time from the start.
  m_clock.reset(new ZrCompressedClock(m_spec.clockScale));
  m_scoped.reset(new ZrScopedClock(m_clock.get()));
  ZrTestHostConfig config;
  // CCISIM_STATE comes from zrStressUseDir; when it is unset the host gets an empty state path.
  config.statePath = ::getenv("CCISIM_STATE") != nullptr ? ::getenv("CCISIM_STATE") : "";
  config.hostName = kHostName;
  config.initiators = {m_spec.initiator};
  config.hostNumber = m_spec.hostNumber;
  config.clockScale = m_spec.clockScale;
  config.logFile = m_spec.logFile;
  m_host.reset(new ZrTestHost(config));
  if (!m_host->open(error)) return false;
  // Makes job 0. Until open succeeds m_jobs is empty, and every job lookup through at() throws.
  addDevices(m_spec);
  return true;
}

int ZrStressJob::addJob(const ZrStressJobSpec& plan) {
  addDevices(plan);
  // addDevices has just appended the job, so its number is the last index.
  return static_cast<int>(m_jobs.size()) - 1;
}

void ZrStressJob::addDevices(const ZrStressJobSpec& plan) {
  Devices job;
  // The job's devices take the next host indices. After a first job of 4 devices, a second job
  // starts at index 4.
  job.first = m_host->deviceCount();
  job.count = plan.count;
  m_jobs.push_back(job);
  ccisim::State state;
  // The state is read only to resolve each source LDEV's device path.
  ZrSimOSUtil::loadState(m_host->config().statePath, state, nullptr);
  for (int i = 0; i < plan.count; ++i) {
    ZrDeviceSpec d;
    d.name = "dev" + std::to_string(plan.firstLdev + i);
    d.sourcePath = ZrSimOSUtil::devicePath(state, kZrStressSerial, plan.firstLdev + i);
    d.arrayDetails = zrArrayDetailsText(kZrStressSerial, kZrStressUser, kZrStressPassword);
    // Snap ids follow the global device index plus 1, so they stay distinct across jobs: index 4
    // gets snap id 5.
    d.snapId = static_cast<int>(job.first) + i + 1;
    d.configTexts["SMCONFIG_NAME_TI_POOL_NAME_FOR_SVOLS"] = "5";
    // Always computed from job 0's plan, so every job of this host shares one S-VOL CU range.
    d.configTexts["SMCONFIG_NAME_CU_RANGE_FOR_SVOLS"] = svolCuRange(m_spec.firstLdev, m_spec.count);
    d.configInts["SMCONFIG_NAME_CREATE_VVOLS_FOR_HTI"] = 1;
    d.configInts["SMCONFIG_NAME_HDS_DISABLE_GAD_OPERATION"] = 1;
    d.arrays[kZrStressSerial].details = d.arrayDetails;
    d.values[ZRSO::GET_VALUE_SUBCLINET_ID] = plan.subclient;
    d.values[ZRSO::GET_SNAP_ACTION_FLAGS] = 0;
    d.values[ZRSO::GET_VALUE_SOURCE_CLIENT_ID] = 101;
    d.values[ZRSO::GET_VALUE_PROXY_CLIENT_ID] = 0;
    d.values[ZRSO::GET_VALUE_MOUNT_HOST_ID] = 101;
    d.values[ZRSO::GET_VALUE_VOL_HOLACRE_ID] = 1;
    m_host->addDevice(d);
  }
}

int ZrStressJob::run(ZrStressOp op, int job) {
  const Devices& j = m_jobs.at(static_cast<size_t>(job));
  std::vector<int> devices;
  // Revert acts on the job's first device only; every other operation acts on all of the job's
  // devices.
  const int count = op == ZrStressOp::kRevert ? 1 : j.count;
  for (int i = 0; i < count; ++i) devices.push_back(static_cast<int>(j.first) + i);
  bool found = false;
  const int result = m_host->call(zrStressOpExport(op), devices, &found);
  // An export the host cannot find counts as result 1, so a missing export is never read as
  // success.
  return found ? result : 1;
}

int ZrStressJob::runFrom(ZrStressOp from, std::string* failed, int job) {
  for (ZrStressOp op : zrStressOps()) {
    // Skips operations earlier than `from`. For example, from kMap runs map, unmap, revert,
    // reconcile and delete.
    if (static_cast<int>(op) < static_cast<int>(from)) continue;
    const int result = run(op, job);
    if (result != 0) {
      if (failed != nullptr) *failed = zrStressOpName(op);
      return result;
    }
  }
  return 0;
}

void ZrStressJob::setOnReturn(std::function<void(int)> onReturn) {
  m_host->setOnReturn(std::move(onReturn));
}

void ZrStressJob::setOnLog(std::function<void()> onLog, int job) {
  const Devices& j = m_jobs.at(static_cast<size_t>(job));
  // Each device of the job gets its own copy of the same callback.
  for (int i = 0; i < j.count; ++i) m_host->device(j.first + i).setOnLog(onLog);
}

ZrHostDevice& ZrStressJob::device(int i, int job) {
  return m_host->device(m_jobs.at(static_cast<size_t>(job)).first + static_cast<size_t>(i));
}

std::vector<ZrDeviceState> ZrStressJob::states(int job) const {
  const Devices& j = m_jobs.at(static_cast<size_t>(job));
  std::vector<ZrDeviceState> out;
  for (int i = 0; i < j.count; ++i) out.push_back(m_host->device(j.first + i).state());
  return out;
}

void ZrStressJob::setStates(const std::vector<ZrDeviceState>& states, int job) {
  const Devices& j = m_jobs.at(static_cast<size_t>(job));
  // Extra states beyond the job's device count are ignored; if there are fewer states, the
  // remaining devices keep their current state.
  for (size_t i = 0; i < states.size() && i < static_cast<size_t>(j.count); ++i)
    m_host->device(j.first + i).setState(states[i]);
}

// ---- device states as text ----

std::string zrStateLine(const ZrDeviceState& s) {
  // Fields are separated by tabs; only text values are escaped. For example, status 5, error 0,
  // empty text, type 2 and metadata {3: "a<tab>b"} give "5\t0\t\t2\t3=a%09b".
  std::string line = std::to_string(s.status) + "\t" + std::to_string(s.errorCode) + "\t" +
                     escape(s.errorText) + "\t" + std::to_string(s.replicationType);
  for (const auto& m : s.metadata) line += "\t" + std::to_string(m.first) + "=" + escape(m.second);
  return line;
}

bool zrStateFromLine(const std::string& line, ZrDeviceState& out) {
  const std::vector<std::string> f = splitTabs(line);
  // All four fixed fields are required; an empty error text still counts as a field because the
  // tabs around it stay.
  if (f.size() < 4) return false;
  // out is reset first. A later malformed metadata field returns false with out only partly
  // filled.
  out = ZrDeviceState();
  out.status = std::atoi(f[0].c_str());
  out.errorCode = std::atoi(f[1].c_str());
  out.errorText = unescape(f[2]);
  out.replicationType = std::atoi(f[3].c_str());
  for (size_t i = 4; i < f.size(); ++i) {
    const size_t eq = f[i].find('=');
    if (eq == std::string::npos) return false;
    out.metadata[std::atoi(f[i].substr(0, eq).c_str())] = unescape(f[i].substr(eq + 1));
  }
  return true;
}

std::string zrStatesText(const std::vector<ZrDeviceState>& states) {
  std::string text;
  // Every line, the last included, ends in "\n". getline in zrReadOpPayload therefore sees no
  // empty final line, which would fail to parse.
  for (const ZrDeviceState& s : states) text += zrStateLine(s) + "\n";
  return text;
}

std::string zrRunOpPayload(ZrStressJob& job, const std::vector<ZrDeviceState>& states,
                           ZrStressOp op) {
  // Always job 0: the states are applied, the operation runs, and the states read back reflect
  // what the plug-in stored.
  job.setStates(states);
  const int result = job.run(op);
  return "R " + std::to_string(result) + "\n" + zrStatesText(job.states());
}

bool zrReadOpPayload(const std::string& text, int* result, std::vector<ZrDeviceState>* states,
                     std::string* word) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line.rfind("R ", 0) != 0) return false;
  std::istringstream head(line.substr(2));
  head >> *result;
  // An optional word after the result, such as "R 0 timeout", is read only when the caller asks
  // for it.
  if (word != nullptr) head >> *word;
  states->clear();
  while (std::getline(in, line)) {
    ZrDeviceState s;
    // Any line that is not a state line, including an empty one, rejects the whole payload.
    if (!zrStateFromLine(line, s)) return false;
    states->push_back(s);
  }
  return true;
}

// ---- child processes ----

bool zrRunWorkers(int workers, const std::string& dir,
                  const std::function<int(int w, const std::string& workerDir)>& worker) {
  std::vector<pid_t> pids;
  for (int w = 0; w < workers; ++w) {
    const pid_t pid = ::fork();
    // The child calls _exit so that no atexit handlers run and no stdio buffers inherited from the
    // parent are flushed a second time. Only the low eight bits of the worker's return reach the
    // parent as its exit status.
    if (pid == 0) ::_exit(worker(w, dir + "/w" + std::to_string(w)));
    pids.push_back(pid);
  }
  bool ok = true;
  // Children are waited for in fork order, and every one is reaped even after an earlier failure.
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

std::vector<std::vector<std::string>> zrReadWorkerRows(int workers, const std::string& dir,
                                                       const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  for (int w = 0; w < workers; ++w) {
    // A worker whose file is missing contributes no rows; rows keep worker order, then line order.
    std::ifstream in(dir + "/w" + std::to_string(w) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      std::string x;
      while (std::getline(fields, x, '\t')) f.push_back(x);
      rows.push_back(std::move(f));
    }
  }
  return rows;
}

std::string zrOpTableHead(const std::string& first) {
  std::string head = "| " + first + " |";
  for (ZrStressOp op : zrStressOps()) head += " " + zrStressOpName(op) + " |";
  head += "\n|---|";
  // One rule cell for the first column plus one per operation. With "cell" this gives "| cell |
  // prepare | snap | map | unmap | revert | reconcile | delete |" over "|---|" followed by seven
  // "---|".
  for (size_t i = 0; i < zrStressOps().size(); ++i) head += "---|";
  return head + "\n";
}
