/*
 * Plants objects of other jobs, hosts and administrators on the simulated array and later checks
 * that the crash run's jobs left them as planted. zrObjectSet turns an array's state into key sets
 * of pairs, defined LDEVs and LU paths; zrObjectsBeyond, zrObjectsJoined and zrObjectsAdded
 * compare and merge such snapshots, and zrDecoysOf turns the objects named in a set into decoys
 * that record each object's identifying fields. zrPlantStandingDecoys adds fixed decoys once,
 * zrPlantKillDecoys adds LDEVs at ids that intent records name but the array lacks, and
 * zrDecoysTouched reports each decoy whose recorded fields no longer match. The two counters read
 * the intent store for the run's tallies.
 */
#include "stress/ZrStressDecoys.h"

#include <cstdlib>
#include <filesystem>

#include "util/ZRHDSIntentRecord.h"

namespace fs = std::filesystem;

namespace {

// Names that no job of this host and subclient chooses: another subclient
// (9) of this host, and another host (0x2A) with its own subclient (12).
const char kOtherJobGroup[] = "QB_9_5_1F_5F5E1000";
const char kOtherHostGroup[] = "QB_12_5_2A_5F5E1000";
const char kOtherHostLabel[] = "QB_SVOL_otherhost";
const char kOtherJobLabel[] = "QB_SVOL_otherjob";
const char kOtherHostName[] = "otherhost_hg";
const char kOtherHostWwn[] = "210000e08b0256aa";
const char kPort[] = "CL1-A";
constexpr int kOtherHostGid = 2;
constexpr int kOtherHostSvol = 1000;  // in the job's S-VOL range (CUs 2-3), taken
constexpr int kPool = 5;
constexpr uint64_t kSourceBlocks = 2097152;
constexpr int64_t kSplitTime = 1600000000;

// Builds a pair that is already split (PSUS) in pool kPool, with a fixed split time and the
// caller's sequence number; the S-VOL is left at its default unless the caller sets it.
ccisim::SnapPair splitPair(const std::string& group, int pvol, int mu, uint64_t seq) {
  ccisim::SnapPair p;
  p.group = group;
  p.pvol = pvol;
  p.mu = mu;
  p.poolId = kPool;
  p.state = "PSUS";
  p.splitTime = kSplitTime;
  p.seq = seq;
  return p;
}

// Capacity is in the same block units as the intent entries' capacities, which zrPlantKillDecoys
// passes straight through.
ccisim::Ldev volume(int id, const std::string& label, uint64_t blocks) {
  ccisim::Ldev l;
  l.id = id;
  l.capacity = blocks;
  l.attrs = {"CVS", "VVOL"};
  l.label = label;
  return l;
}

ZrDecoy ldevDecoy(const std::string& what, const ccisim::Ldev& l) {
  ZrDecoy d;
  d.what = what;
  d.ldev = l.id;
  d.label = l.label;
  d.capacity = l.capacity;
  return d;
}

ZrDecoy pairDecoy(const std::string& what, const ccisim::SnapPair& p) {
  ZrDecoy d;
  d.what = what;
  d.group = p.group;
  d.pvol = p.pvol;
  d.mu = p.mu;
  d.svol = p.svol;
  d.state = p.state;
  return d;
}

// The case is chosen by the decoy's fields: no port and an LDEV id of zero or more means an LDEV,
// which holds while it is defined with the same label and capacity; a port means an LU path, which
// holds while port, host group and LUN exist and the LUN still maps the recorded LDEV; anything
// else is a pair.
bool decoyHolds(const ccisim::Array& a, const ZrDecoy& d) {
  if (d.ldev >= 0 && d.port.empty()) {
    const ccisim::Ldev l = a.ldev(d.ldev);
    return l.defined && l.label == d.label && l.capacity == d.capacity;
  }
  if (!d.port.empty()) {
    const auto port = a.ports.find(d.port);
    if (port == a.ports.end()) return false;
    const auto g = port->second.hostGroups.find(d.gid);
    if (g == port->second.hostGroups.end()) return false;
    const auto lun = g->second.luns.find(d.lun);
    return lun != g->second.luns.end() && lun->second == d.ldev;
  }
  // A pair is found by group, P-VOL and MU; a changed state or S-VOL counts as touched, and so
  // does a pair that is gone.
  for (const ccisim::SnapPair& p : a.pairs) {
    if (p.group == d.group && p.pvol == d.pvol && p.mu == d.mu) {
      return p.state == d.state && p.svol == d.svol;
    }
  }
  return false;
}

}  // namespace

// A missing array gives an empty set. The LDEVs are loaded before they are read, and only defined
// ones count, so an undefined entry at an id is not an object.
ZrObjectSet zrObjectSet(const ccisim::State& s, const std::string& serial) {
  ZrObjectSet o;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return o;
  for (const ccisim::SnapPair& p : a->pairs) o.pairs.insert(std::make_tuple(p.group, p.pvol, p.mu));
  a->loadLdevs();
  for (const auto& l : a->ldevs)
    if (l.second.defined) o.ldevs.insert(l.first);
  for (const auto& port : a->ports)
    for (const auto& g : port.second.hostGroups)
      for (const auto& lun : g.second.luns)
        o.paths.insert(std::make_tuple(port.first, g.first, lun.first));
  return o;
}

// Only LDEVs are filtered by ignore; every new pair and path counts. Example: LDEVs {1,2} before,
// {1,2,3,4} now, ignore {4}: ldevs is 1.
ZrObjectCounts zrObjectsAdded(const ZrObjectSet& before, const ZrObjectSet& now,
                              const std::set<int>& ignore) {
  const ZrObjectSet added = zrObjectsBeyond(before, now);
  ZrObjectCounts c;
  c.pairs = static_cast<int>(added.pairs.size());
  for (int l : added.ldevs) c.ldevs += ignore.count(l) == 0 ? 1 : 0;
  c.paths = static_cast<int>(added.paths.size());
  return c;
}

ZrObjectSet zrObjectsJoined(const ZrObjectSet& a, const ZrObjectSet& b) {
  ZrObjectSet o = a;
  o.pairs.insert(b.pairs.begin(), b.pairs.end());
  o.ldevs.insert(b.ldevs.begin(), b.ldevs.end());
  o.paths.insert(b.paths.begin(), b.paths.end());
  return o;
}

// A set difference by key only: objects removed since before do not appear, and an object whose
// key is unchanged is never reported even if its other fields changed.
ZrObjectSet zrObjectsBeyond(const ZrObjectSet& before, const ZrObjectSet& now) {
  ZrObjectSet o;
  for (const auto& p : now.pairs) {
    if (before.pairs.count(p) == 0) o.pairs.insert(p);
  }
  for (int l : now.ldevs) {
    if (before.ldevs.count(l) == 0) o.ldevs.insert(l);
  }
  for (const auto& p : now.paths) {
    if (before.paths.count(p) == 0) o.paths.insert(p);
  }
  return o;
}

// Only objects still present in s and named in objects become decoys; an LDEV must also be
// defined. The whose text prefixes each description.
std::vector<ZrDecoy> zrDecoysOf(const ccisim::State& s, const std::string& serial,
                                const ZrObjectSet& objects, const std::string& whose) {
  std::vector<ZrDecoy> decoys;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return decoys;
  for (const ccisim::SnapPair& p : a->pairs) {
    if (objects.pairs.count(std::make_tuple(p.group, p.pvol, p.mu)) == 0) continue;
    decoys.push_back(
        pairDecoy(whose + " pair " + std::to_string(p.pvol) + " MU " + std::to_string(p.mu), p));
  }
  a->loadLdevs();
  for (const auto& l : a->ldevs) {
    if (!l.second.defined || objects.ldevs.count(l.first) == 0) continue;
    decoys.push_back(ldevDecoy(whose + " LDEV " + std::to_string(l.first), l.second));
  }
  for (const auto& port : a->ports) {
    for (const auto& g : port.second.hostGroups) {
      for (const auto& lun : g.second.luns) {
        if (objects.paths.count(std::make_tuple(port.first, g.first, lun.first)) == 0) continue;
        ZrDecoy d;
        d.what = whose + " LU path " + port.first + "-" + std::to_string(g.first) + " LUN " +
                 std::to_string(lun.first);
        d.port = port.first;
        d.gid = g.first;
        d.lun = lun.first;
        // A path decoy records the LDEV its LUN maps now, so a later remap of the LUN counts as
        // touched.
        d.ldev = lun.second;
        decoys.push_back(d);
      }
    }
  }
  return decoys;
}

std::vector<ZrDecoy> zrDecoysOfNewObjects(const ccisim::State& before, const ccisim::State& after,
                                          const std::string& serial, const std::string& whose) {
  return zrDecoysOf(after, serial,
                    zrObjectsBeyond(zrObjectSet(before, serial), zrObjectSet(after, serial)),
                    whose);
}

// Pairs, then LDEVs, then paths, each in set order and joined with ", "; an empty set gives an
// empty text.
std::string zrObjectsText(const ZrObjectSet& o) {
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
  for (const auto& p : o.pairs)
    add("pair " + std::get<0>(p) + " " + std::to_string(std::get<1>(p)) + " MU " +
        std::to_string(std::get<2>(p)));
  for (int l : o.ldevs) add("LDEV " + std::to_string(l));
  for (const auto& p : o.paths)
    add("LU path " + std::get<0>(p) + "-" + std::to_string(std::get<1>(p)) + " LUN " +
        std::to_string(std::get<2>(p)));
  return text;
}

// Plants one S-VOL of another host mapped through that host's own group at LUN 0, one split pair
// of another job per P-VOL from firstLdev, and one pair of another host on firstLdev. With count 4
// that is 4 + 1 + 1 + 1 = 7 decoys. The pair decoys are recorded inside the update, from the pairs
// as stored.
std::vector<ZrDecoy> zrPlantStandingDecoys(ccisim::Fixture& sim, const std::string& serial,
                                           int firstLdev, int count) {
  std::vector<ZrDecoy> decoys;
  const ccisim::Ldev svol = volume(kOtherHostSvol, kOtherHostLabel, kSourceBlocks);
  sim.addLdev(serial, svol);
  sim.addHostGroup(serial, kPort, kOtherHostGid, kOtherHostName);
  sim.addHostGroupWwn(serial, kPort, kOtherHostGid, kOtherHostWwn);
  sim.addLun(serial, kPort, kOtherHostGid, 0, kOtherHostSvol);
  sim.update([&](ccisim::State& st) {
    ccisim::Array& a = st.arrays[serial];
    int mu = a.firstSnapMu;
    for (int i = 0; i < count; ++i) {
      const ccisim::SnapPair p = splitPair(kOtherJobGroup, firstLdev + i, mu, st.nextSeq++);
      a.pairs.push_back(p);
      decoys.push_back(pairDecoy("another job's pair on P-VOL " + std::to_string(p.pvol), p));
    }
    // MU mu + 1 keeps this pair's key apart from the other job's pair on the same P-VOL at mu.
    ccisim::SnapPair other = splitPair(kOtherHostGroup, firstLdev, mu + 1, st.nextSeq++);
    other.svol = kOtherHostSvol;
    a.pairs.push_back(other);
    decoys.push_back(pairDecoy("another host's pair", other));
  });
  decoys.push_back(ldevDecoy("another host's S-VOL", svol));
  ZrDecoy path;
  path.what = "another host's LU path";
  path.port = kPort;
  path.gid = kOtherHostGid;
  path.lun = 0;
  path.ldev = kOtherHostSvol;
  decoys.push_back(path);
  return decoys;
}

// Plants at most two LDEVs, each at an id some intent entry names and the array lacks, with the
// entry's capacity: the first unlabelled, the second with another job's label. With no array or no
// such entries nothing is planted.
std::vector<ZrDecoy> zrPlantKillDecoys(ccisim::Fixture& sim, const std::string& serial,
                                       const std::string& intentDir) {
  std::vector<ZRHDSIntentRecord> records;
  ZRHDSIntentStore(intentDir).list(serial, records, nullptr, nullptr);
  const ccisim::State s = sim.load();
  const ccisim::Array* a = s.array(serial);
  std::vector<ccisim::Ldev> planted;
  for (const ZRHDSIntentRecord& r : records) {
    for (const ZRHDSIntentEntry& e : r.entries) {
      if (e.ldev.empty() || a == nullptr || planted.size() >= 2) continue;
      const int id = std::atoi(e.ldev.c_str());
      // Ids the array already defines are skipped, so no existing LDEV is overwritten.
      if (a->ldev(id).defined) continue;
      // An administrator's volume made after the crash, then one that
      // another job labelled. An unlabelled LDEV at an id whose add the
      // record marks accepted is the job's by design (its add may have
      // failed on the array after the tool returned, the kill coming before
      // the job read it back): no administrator's decoy goes there.
      if (planted.empty() && e.made) continue;
      planted.push_back(volume(id, planted.empty() ? "" : kOtherJobLabel, e.capacity));
    }
  }
  std::vector<ZrDecoy> decoys;
  for (const ccisim::Ldev& l : planted) {
    sim.addLdev(serial, l);
    decoys.push_back(ldevDecoy(l.label.empty() ? "an administrator's LDEV at a recorded id"
                                               : "another job's S-VOL at a recorded id",
                               l));
  }
  return decoys;
}

// With no array at that serial every decoy is reported as touched.
std::vector<std::string> zrDecoysTouched(const ccisim::State& s, const std::string& serial,
                                         const std::vector<ZrDecoy>& decoys) {
  std::vector<std::string> out;
  const ccisim::Array* a = s.array(serial);
  for (const ZrDecoy& d : decoys) {
    if (a == nullptr || !decoyHolds(*a, d)) out.push_back(d.what);
  }
  return out;
}

// Unreadable records count too, so a record left half-written still shows in the tally.
int zrIntentRecordCount(const std::string& intentDir, const std::string& serial) {
  std::vector<ZRHDSIntentRecord> records;
  std::vector<std::string> unreadable;
  ZRHDSIntentStore(intentDir).list(serial, records, &unreadable, nullptr);
  return static_cast<int>(records.size() + unreadable.size());
}

// Counts only the records the store lists as set aside; readable records are not included.
int zrIntentSetAsideCount(const std::string& intentDir, const std::string& serial) {
  std::vector<ZRHDSIntentRecord> records;
  std::vector<std::string> aside;
  ZRHDSIntentStore(intentDir).list(serial, records, nullptr, nullptr, &aside);
  return static_cast<int>(aside.size());
}
