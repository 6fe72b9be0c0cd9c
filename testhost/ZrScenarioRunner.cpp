/*
 * Drives one scenario end to end. run creates the compressed clock, then setUp makes a fresh work
 * directory, points the host's fixed locations into it through environment variables, links the
 * CCI tool names to the simulator, builds the simulated arrays and opens the test host with one
 * device per scenario device. Each step applies array changes, metadata copies and faults, calls
 * the export, reports what changed and checks its expectation. After the last step the final
 * expectation, invariants over array and device states, and leftover intent records are checked
 * before the verdict is printed; array state is read back from the simulator's state file.
 */
#include "testhost/ZrScenarioRunner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/ZRPlatformInfo.h"
#include "host/ZrPaths.h"
#include "host/testing/ZrFakeClock.h"
#include "testhost/ZrArrayReport.h"

namespace fs = std::filesystem;

namespace {

// Marker file that identifies a directory made by this runner, so a later run may delete it.
const char kMarker[] = ".zrtesthost-workdir";
// Each of these names becomes a link to the same simulator binary in cci/bin.
const char* const kToolNames[] = {"raidcom",      "raidqry",       "raidscan",
                                  "pairsyncwait", "horcmstart.sh", "horcmshutdown.sh"};

// Empties and recreates the work directory; an existing directory is deleted only when it holds
// the marker or is empty, otherwise set-up fails with an error and nothing is removed.
bool freshDir(const std::string& dir, std::string* error) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::exists(fs::path(dir) / kMarker, ec) && !fs::is_empty(dir, ec)) {
      *error = dir + " exists and is not a test host work directory";
      return false;
    }
    fs::remove_all(dir, ec);
  }
  for (const char* sub : {"cci/bin", "cci/state", "etc", "locks", "logs", "tmp"})
    fs::create_directories(fs::path(dir) / sub, ec);
  // Written on every run, so the next run is allowed to delete this directory.
  std::ofstream(fs::path(dir) / kMarker) << "made by zrtesthost; removed on the next run\n";
  if (ec) *error = "cannot make " + dir + ": " + ec.message();
  return !ec;
}

// Builds one array in the fixture: resource groups, pools and LDEVs first, then ports with their
// host groups, WWNs and LUNs that name those LDEVs, then remote pairs, copy groups and the command
// device.
void buildArray(ccisim::Fixture& f, const ZrArraySpec& a, const std::string& user,
                const std::string& password) {
  f.addArray(a.serial, a.model, a.micro);
  f.addUser(user, password);
  for (const auto& rg : a.resourceGroups)
    f.addResourceGroup(a.serial, rg.name, rg.id, rg.vSerial, rg.vModel);
  for (const ccisim::Pool& p : a.pools) f.addPool(a.serial, p);
  for (const ccisim::Ldev& l : a.ldevs) f.addLdev(a.serial, l);
  for (const ZrPortSpec& p : a.ports) {
    f.addPort(a.serial, p.name, p.wwn, p.type);
    for (const ZrHostGroupSpec& g : p.hostGroups) {
      f.addHostGroup(a.serial, p.name, g.gid, g.name);
      for (const std::string& w : g.wwns) {
        f.addHostGroupWwn(a.serial, p.name, g.gid, w);
        // Each host-group WWN is also logged in on the port, so the initiator is both registered
        // and logged in.
        f.addLoginWwn(a.serial, p.name, w);
      }
      for (const auto& lun : g.luns) f.addLun(a.serial, p.name, g.gid, lun.first, lun.second);
    }
  }
  for (const ccisim::RemotePair& p : a.remotePairs) f.addRemotePair(a.serial, p);
  for (const ccisim::CopyGroup& g : a.copyGroups) f.addCopyGroup(a.serial, g);
  if (!a.commandDevicePath.empty()) {
    const int ldev =
        a.commandDeviceLdev >= 0 ? a.commandDeviceLdev : ccisim::maxLdevForModel(a.model);
    f.addCommandDevice(a.commandDevicePath, a.serial, ldev);
  }
}

// The result of loadState is ignored, so a read that fails yields a default-constructed State.
ccisim::State loadOrEmpty(const std::string& path) {
  ccisim::State s;
  ZrSimOSUtil::loadState(path, s, nullptr);
  return s;
}

}  // namespace

ZrScenarioRunner::ZrScenarioRunner(const ZrScenario& scenario, const ZrRunOptions& options,
                                   std::ostream& out)
    : m_scenario(scenario), m_options(options), m_out(out) {}

// Must run after run() has created m_clock, since the host's clock scale is taken from it below.
bool ZrScenarioRunner::setUp(std::string* error) {
  const std::string dir = fs::absolute(m_options.workDir).lexically_normal().string();
  if (!freshDir(dir, error)) return false;
  // Every fixed location of the host and the plug-in goes into the work
  // directory; the tools find their state beside their own directory.
  ::setenv("ZRHOST_SETTINGS_FILE", (dir + "/settings.ini").c_str(), 1);
  ::setenv("ZRHOST_LOCK_DIR", (dir + "/locks").c_str(), 1);
  ::setenv("ZRHOST_LOG_DIR", (dir + "/logs").c_str(), 1);
  ::setenv("ZRHOST_TEMP_DIR", (dir + "/tmp").c_str(), 1);
  ::setenv("ZRHOST_HORCM_ETC_DIR", (dir + "/etc/").c_str(), 1);
  ::setenv("ZRHOST_CCI_DIR", (dir + "/cci/bin/").c_str(), 1);
  ::setenv("ZRHOST_INTENT_DIR", (dir + "/intent").c_str(), 1);
  // The state file lies inside the directory the fixture below is given, cci/state.
  m_statePath = dir + "/cci/state/ccisim.state";
  ::setenv("CCISIM_STATE", m_statePath.c_str(), 1);

  // A simulator path from the options wins; otherwise the installed or built binary is used.
  const std::string sim = m_options.ccisim.empty()
                              ? zrInstalledOrBuilt("ccisim", ccisim::ccisimBinaryInBuild())
                              : m_options.ccisim;
  for (const char* tool : kToolNames) {
    std::error_code ec;
    fs::create_symlink(sim, fs::path(dir) / "cci/bin" / tool, ec);
    if (ec) {
      *error = "cannot link " + std::string(tool) + " to " + sim + ": " + ec.message();
      return false;
    }
  }
  // Fixture and array errors arrive as exceptions and become the set-up error.
  try {
    m_sim.reset(new ccisim::Fixture(dir + "/cci/state"));
    m_sim->setStrictHorcm(false, m_scenario.hostName);
    for (const ZrArraySpec& a : m_scenario.arrays)
      buildArray(*m_sim, a, m_scenario.user, m_scenario.password);
  } catch (const std::exception& e) {
    *error = std::string("array set-up: ") + e.what();
    return false;
  }

  ZRPlatformInfo settings;
  for (const auto& section : m_scenario.settings) {
    for (const auto& kv : section.second) {
      // Each scenario setting is written as a string under its section; the first one that cannot
      // be written stops set-up.
      if (settings.setRegString(section.first.c_str(), kv.first.c_str(), kv.second.c_str()) != 0) {
        *error = "cannot write setting " + kv.first;
        return false;
      }
    }
  }

  ZrTestHostConfig config;
  config.pluginPath = m_options.pluginPath;
  config.statePath = m_statePath;
  config.hostName = m_scenario.hostName;
  config.initiators = m_scenario.initiators;
  config.hostNumber = m_scenario.hostNumber;
  config.esxName = m_scenario.esxName;
  config.esxInitiators = m_scenario.esxInitiators;
  config.remoteAgents = m_scenario.remoteAgents;
  config.remoteProgram = m_options.program;
  config.clockScale = m_clock->scale();
  m_host.reset(new ZrTestHost(config));
  if (!m_host->open(error)) return false;

  // Read after the arrays are built, so each device's source path resolves against them.
  const ccisim::State state = loadOrEmpty(m_statePath);
  for (const ZrScenarioDevice& d : m_scenario.devices) {
    ZrDeviceSpec plan;
    plan.name = d.name;
    plan.sourcePath = ZrSimOSUtil::devicePath(state, d.serial, d.ldev);
    plan.arrayDetails = zrArrayDetailsText(d.serial, m_scenario.user, m_scenario.password);
    plan.controlHostId = d.controlHostId;
    // snapIds are 1-based in the order devices are added: the third device gets 3.
    plan.snapId = static_cast<int>(m_host->deviceCount()) + 1;
    plan.replicationType = d.replicationType;
    plan.replicationEnabled = d.replicationEnabled;
    plan.postSnapEnabled = d.postSnapEnabled;
    // Job-wide config comes first and a device's own entries override keys of the same name.
    plan.configTexts = m_scenario.jobTexts;
    plan.configInts = m_scenario.jobInts;
    for (const auto& kv : d.configTexts) plan.configTexts[kv.first] = kv.second;
    for (const auto& kv : d.configInts) plan.configInts[kv.first] = kv.second;
    // The host's database: a record per array, and one per virtual storage
    // machine (its virtual serial, on the physical array that holds it).
    for (const ZrArraySpec& a : m_scenario.arrays) {
      // Every device gets a binding for every array, not only its own; a physical array's binding
      // carries an empty physical serial.
      ZrArrayBinding& b = plan.arrays[a.serial];
      b.details = zrArrayDetailsText(a.serial, m_scenario.user, m_scenario.password);
      b.controlHostId = a.controlHostId;
      b.configTexts[SMCONFIG_NAME_HDS_PHYSICAL_ARRAY_SERIAL_ID] = "";
      for (const auto& rg : a.resourceGroups) {
        if (rg.vSerial.empty() || rg.vSerial == a.serial) continue;
        // A virtual storage machine gets a binding keyed virtual/physical, e.g. vSerial 412399 in
        // array 412345 gives "412399/412345" with physical serial 412345; a group with no virtual
        // serial, or one equal to the array's, gets none.
        ZrArrayBinding& v = plan.arrays[rg.vSerial + "/" + a.serial];
        v.details = zrArrayDetailsText(rg.vSerial, m_scenario.user, m_scenario.password);
        v.controlHostId = a.controlHostId;
        v.configTexts[SMCONFIG_NAME_HDS_PHYSICAL_ARRAY_SERIAL_ID] = a.serial;
      }
    }
    plan.values[ZRSO::GET_VALUE_SUBCLINET_ID] = m_scenario.subclientId;
    plan.values[ZRSO::GET_SNAP_ACTION_FLAGS] = 0;
    // The job's client mounts its own snapshots (no proxy).
    plan.values[ZRSO::GET_VALUE_SOURCE_CLIENT_ID] = m_scenario.clientId;
    plan.values[ZRSO::GET_VALUE_PROXY_CLIENT_ID] = 0;
    plan.values[ZRSO::GET_VALUE_MOUNT_HOST_ID] = m_scenario.mountHostId;
    plan.values[ZRSO::GET_VALUE_VOL_HOLACRE_ID] = 1;
    m_host->addDevice(plan);
  }
  return true;
}

ZrRunOutcome ZrScenarioRunner::run() {
  const auto start = std::chrono::steady_clock::now();
  ZrRunOutcome outcome;
  m_out << "scenario: " << m_scenario.name << " (" << m_scenario.devices.size() << " devices, "
        << m_scenario.steps.size() << " steps)\n";
  // A positive clock scale from the options overrides the scenario's.
  const int scale = m_options.clockScale > 0 ? m_options.clockScale : m_scenario.clockScale;
  m_clock.reset(new ZrCompressedClock(scale));
  ZrScopedClock clock(m_clock.get());
  std::string error;
  // A set-up failure skips every step and the final checks; the outcome then carries only the
  // error and the time.
  if (!setUp(&error)) {
    outcome.setupError = error;
  } else {
    m_out << "plug-in: "
          << fs::path(m_host->plugin().path()).lexically_proximate(fs::current_path()).string()
          << "\n";
    if (!m_host->plugin().missing().empty()) {
      m_out << "  not exported:";
      for (const std::string& n : m_host->plugin().missing()) m_out << " " << n;
      m_out << "\n";
    }
    m_out << "work directory: " << m_options.workDir << "\n";
    if (m_clock->scale() > 1)
      m_out << "host clock: waits of a second or more pass " << m_clock->scale()
            << " times faster\n";
    // Steps run in order whatever earlier steps did, each appending one outcome.
    for (size_t i = 0; i < m_scenario.steps.size(); ++i) runStep(i, outcome);

    const ccisim::State end = loadOrEmpty(m_statePath);
    std::vector<int> none;
    // No call devices and result -1, so neither the result nor the shared status applies;
    // per-device entries, array counts and host devices are still checked.
    outcome.finalFailures = zrCheckExpectation(m_scenario.final, -1, *m_host, none, end);
    std::vector<ZrDeviceState> states;
    for (size_t i = 0; i < m_host->deviceCount(); ++i) states.push_back(m_host->device(i).state());
    for (const std::string& f : zrInvariantFailures(end, states))
      outcome.finalFailures.push_back(f);
    // Every job of a scenario ends: what it made is on record in the
    // devices' metadata or gone, so no intent record stays (hidden entries
    // are the plug-in's own, no records).
    std::error_code ec;
    // If the intent directory cannot be opened, ec is set and the loop runs zero times.
    for (const auto& e : fs::directory_iterator(ZrPaths::intentDir(), ec)) {
      const std::string name = e.path().filename().string();
      if (name[0] != '.') outcome.finalFailures.push_back("intent record left: " + name);
    }
    m_out << "final checks: " << (outcome.finalFailures.empty() ? "held" : "FAILED") << "\n";
    for (const std::string& f : outcome.finalFailures) m_out << "  - " << f << "\n";
  }
  // The time covers set-up, every step and the final checks.
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m_out << outcome.verdict() << "\n";
  return outcome;
}

// What the host and the array do before the call: changes behind the
// plug-in's back, metadata the host copies between its objects, faults.
void ZrScenarioRunner::applyActions(const ZrScenarioStep& step) {
  // For each pair whose P-VOL is the change's LDEV, setPairState rewrites its state and removePair
  // drops it; pairs of other LDEVs, and every pair for any other kind, are kept. An unknown serial
  // makes the change do nothing.
  for (const ZrArrayChange& c : step.arrayChanges) {
    m_sim->update([&](ccisim::State& s) {
      ccisim::Array* a = s.array(c.serial);
      if (a == nullptr) return;
      std::vector<ccisim::SnapPair> kept;
      for (ccisim::SnapPair& p : a->pairs) {
        if (p.pvol == c.ldev && c.kind == "setPairState") p.state = c.state;
        if (p.pvol != c.ldev || c.kind != "removePair") kept.push_back(p);
      }
      a->pairs.swap(kept);
    });
    m_out << "      behind the plug-in's back: " << c.kind << " LDEV " << c.ldev
          << (c.state.empty() ? "" : " " + c.state) << " on " << c.serial << "\n";
  }
  for (const ZrMetadataCopy& c : step.metadataCopies) {
    ZrDeviceState from = m_host->device(static_cast<size_t>(c.from)).state();
    ZrHostDevice& to = m_host->device(static_cast<size_t>(c.to));
    ZrDeviceState target = to.state();
    // Without ids every source entry overwrites the target's; target entries the source lacks
    // stay.
    if (c.ids.empty()) {
      for (const auto& kv : from.metadata) target.metadata[kv.first] = kv.second;
    }
    // With ids, ids[k] is stored under as[k] when as reaches k, and an id the source lacks is
    // erased from the target: ids [6, 71] with as [82, 71] store 6 under 82 and 71 under 71.
    for (size_t k = 0; k < c.ids.size(); ++k) {
      auto it = from.metadata.find(c.ids[k]);
      const int id = k < c.as.size() ? c.as[k] : c.ids[k];
      if (it != from.metadata.end())
        target.metadata[id] = it->second;
      else
        target.metadata.erase(id);
    }
    to.setState(target);
    m_out << "      the host copies metadata of "
          << m_host->device(static_cast<size_t>(c.from)).plan().name << " to " << to.plan().name
          << "\n";
  }
  // Clearing comes before adding, so a step can replace earlier faults; without clearFaults,
  // faults from earlier steps stay.
  if (step.clearFaults) m_sim->clearFaults();
  for (const ccisim::Fault& f : step.faults) m_sim->addFault(f);
}

void ZrScenarioRunner::runStep(size_t index, ZrRunOutcome& outcome) {
  const ZrScenarioStep& step = m_scenario.steps[index];
  ZrStepOutcome o;
  o.title = step.title;
  // An empty list means every device the host has at this point.
  std::vector<int> devices = step.devices;
  if (devices.empty())
    for (size_t i = 0; i < m_host->deviceCount(); ++i) devices.push_back(static_cast<int>(i));
  // An out-of-range index marks the step as run but failed, so the verdict becomes FAILED rather
  // than INCOMPLETE, and nothing is called.
  for (int i : devices) {
    if (static_cast<size_t>(i) < m_host->deviceCount()) continue;
    o.ran = true;
    o.failures.push_back("device " + std::to_string(i) + " does not exist: the host has " +
                         std::to_string(m_host->deviceCount()));
  }
  if (!o.failures.empty()) {
    m_out << "\n[" << index + 1 << "/" << m_scenario.steps.size() << "] " << step.title
          << ": NOT RUN\n";
    for (const std::string& f : o.failures) m_out << "      - " << f << "\n";
    outcome.steps.push_back(o);
    return;
  }
  m_out << "\n[" << index + 1 << "/" << m_scenario.steps.size() << "] " << step.title << ": "
        << step.call << " on " << devices.size() << " device(s) ..." << std::endl;

  // The actions come before the "before" snapshots, so the report and change list show only what
  // the call did.
  applyActions(step);
  const ccisim::State before = loadOrEmpty(m_statePath);
  std::vector<ZrDeviceState> statesBefore;
  for (size_t i = 0; i < m_host->deviceCount(); ++i)
    statesBefore.push_back(m_host->device(i).state());
  const int remoteBefore = m_host->remoteRequests();
  const size_t commandsBefore = ccisim::readJournal(m_sim->journalPath()).size();
  // Devices at or past this count after the call are the ones the call created.
  const size_t devicesBefore = m_host->deviceCount();
  bool found = false;
  // A VMware disk's path names it so; the host identifier is the ESX host.
  if (step.esx) {
    for (int i : devices) {
      ZrHostDevice& d = m_host->device(static_cast<size_t>(i));
      d.object().setSourceDevicePathText("[datastore1] vmware/" + d.plan().name + ".vmdk");
      d.object().setHostIdentifierText(m_scenario.esxName);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  // An empty call runs nothing and gives result 0, so a step can only check state, e.g. after
  // array changes.
  o.result = step.call.empty() ? 0 : m_host->call(step.call, devices, &found);
  if (step.esx) {
    for (int i : devices) {
      ZrHostDevice& d = m_host->device(static_cast<size_t>(i));
      d.object().setSourceDevicePathText(d.plan().sourcePath);
    }
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // found stays false when the plug-in lacks the export; such a step counts as not run and skips
  // reporting and checks.
  o.ran = step.call.empty() || found;
  const ccisim::State after = loadOrEmpty(m_statePath);
  if (!o.ran) {
    m_out << "      NOT RUN: the plug-in does not export " << step.call << "\n";
    outcome.steps.push_back(o);
    return;
  }
  // Devices the host made during the call (GAD clones) are reported too.
  std::vector<int> reported = devices;
  for (size_t i = devicesBefore; i < m_host->deviceCount(); ++i) {
    reported.push_back(static_cast<int>(i));
    // New devices get a default state as their before-state, so all their stored metadata shows as
    // new; statesBefore stays indexed by device index because it already held devicesBefore
    // entries.
    statesBefore.push_back(ZrDeviceState());
  }
  report(reported, statesBefore, before, after);
  m_out << "      CCI commands run: "
        << ccisim::readJournal(m_sim->journalPath()).size() - commandsBefore;
  if (m_host->remoteRequests() != remoteBefore)
    m_out << ", remote requests: " << m_host->remoteRequests() - remoteBefore;
  m_out << "\n";
  // Expectations are checked on the call's devices; devices the call created are only reported,
  // unless a per-device entry names them.
  o.failures = zrCheckExpectation(step.expect, o.result, *m_host, devices, after);
  const int remote = m_host->remoteRequests() - remoteBefore;
  if (step.expect.remoteRequests >= 0 && remote != step.expect.remoteRequests)
    o.failures.push_back("remote requests: " + std::to_string(remote) + ", expected " +
                         std::to_string(step.expect.remoteRequests));
  o.passed = o.failures.empty();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", o.seconds);
  m_out << "      result " << o.result;
  if (step.expect.hasResult) m_out << " (expected " << step.expect.result << ")";
  m_out << " in " << took;
  m_out << " -> " << (o.passed ? "as expected" : "NOT AS EXPECTED") << "\n";
  for (const std::string& f : o.failures) m_out << "      - " << f << "\n";
  outcome.steps.push_back(o);
}

void ZrScenarioRunner::report(const std::vector<int>& devices,
                              const std::vector<ZrDeviceState>& statesBefore,
                              const ccisim::State& before, const ccisim::State& after) {
  for (int i : devices) {
    ZrHostDevice& d = m_host->device(static_cast<size_t>(i));
    const ZrDeviceState s = d.state();
    const ZrDeviceState& was = statesBefore.at(static_cast<size_t>(i));
    m_out << "      " << d.plan().name << "  status " << s.status << " " << zrStatusName(s.status);
    if (s.errorCode != 0) m_out << "  error " << s.errorCode << ": " << s.errorText;
    m_out << "\n";
    // Only what the step stored: the rest is as the previous report showed.
    for (int id : {6, 65, 68, 75, 90}) {
      auto it = s.metadata.find(id);
      if (it == s.metadata.end() || it->second.empty()) continue;
      auto old = was.metadata.find(id);
      if (old != was.metadata.end() && old->second == it->second) continue;
      std::string brief = zrMetadataBrief(it->second);
      // Without verbose, a long summary is cut to 110 characters, the three dots included.
      if (!m_options.verbose && brief.size() > 110) brief = brief.substr(0, 107) + "...";
      m_out << "          metadata " << id << ": " << brief << "\n";
    }
  }
  const std::vector<std::string> changes = zrArrayChanges(before, after);
  if (changes.empty()) m_out << "      array: no change\n";
  for (size_t k = 0; k < changes.size(); ++k)
    m_out << (k == 0 ? "      array: " : "             ") << changes[k] << "\n";
  m_out << "      host devices: " << m_host->util().visibleDevices().size() << "\n";
}
