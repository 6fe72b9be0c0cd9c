/*
 * Reads the host's device records, its intent records and the simulated array's state to tell
 * which array objects the host stores, which S-VOLs are still associated or presented, and how
 * leftover objects relate to the intent records. Device record values are read with zrRecordValue
 * and accepted only as plain digits. namedBy merges a serial's listed and set-aside intent records
 * into one Named summary, which the counting functions compare with a leftover ZrObjectSet.
 * ZrReadOnlyFrom makes an intent directory read-only after a given number of its flushes, and
 * ZrSelectionHeld holds the S-VOL selection mutex on its own thread for a bounded time.
 */
#include "stress/ZrStressCrashChecks.h"

#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "host/testing/ScopedTempDir.h"
#include "records/HDSConstants.h"
#include "util/ZRHDSIntentRecord.h"

namespace {

// Metadata ids of the device records the run reads.
constexpr int kUniqueRecord = 6;
// Each device has two records whose 22LI value may name a mapped S-VOL, and every reader below
// checks both.
const int kMapRecords[] = {65, 68};
const char kEntryEnd[] = "**";

}  // namespace

// A key counts only at the record's start or right after "**", so a key hidden inside a longer one
// is skipped. For example, in "13L:9**3L:7" the key 3L is first found at 1 and rejected, then
// found at 7 after "**", giving "7". A missing key gives "", which number() rejects.
std::string zrRecordValue(const std::string& record, const std::string& key) {
  const std::string head = key + ":";
  size_t at = 0;
  while ((at = record.find(head, at)) != std::string::npos) {
    if (at == 0 || (at >= 2 && record.compare(at - 2, 2, kEntryEnd) == 0)) {
      const size_t begin = at + head.size();
      const size_t end = record.find(kEntryEnd, begin);
      return record.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    at += head.size();
  }
  return std::string();
}

namespace {

std::string recordOf(const ZrDeviceState& d, int id) {
  const auto it = d.metadata.find(id);
  return it == d.metadata.end() ? std::string() : it->second;
}

// Signs, spaces and empty text are refused, so a missing or malformed value never reads as 0.
bool number(const std::string& text, int& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::atoi(text.c_str());
  return true;
}

// Each LUN that presents one of the ldevs is added as a (port, host group, LUN) tuple.
void addPathsOf(const ccisim::Array& a, const std::set<int>& ldevs, ZrObjectSet& out) {
  for (const auto& port : a.ports)
    for (const auto& g : port.second.hostGroups)
      for (const auto& lun : g.second.luns)
        if (ldevs.count(lun.second) != 0)
          out.paths.insert(std::make_tuple(port.first, g.first, lun.first));
}

// What the intent records of the serial name, kept and set aside.
struct Named {
  // Filled from entries with no ldev but a numeric pvol, keyed by the record's group.
  std::set<std::pair<std::string, int>> groupPvols;
  std::map<int, bool> ldevs;                          // id -> its add marked made
  std::set<std::pair<std::string, int>> handedPvols;  // by entries handed to the host
  std::set<int> handedLdevs;
};

// Set-aside records are read from their files and parsed; a file that does not parse is skipped.
Named namedBy(const std::string& intentDir, const std::string& serial) {
  std::vector<ZRHDSIntentRecord> records;
  std::vector<std::string> aside;
  ZRHDSIntentStore(intentDir).list(serial, records, nullptr, nullptr, &aside);
  for (const std::string& path : aside) {
    ZRHDSIntentRecord r;
    if (ZRHDSIntentRecord::parse(zrReadFile(path), r, nullptr)) records.push_back(r);
  }
  Named n;
  for (const ZRHDSIntentRecord& r : records) {
    for (const ZRHDSIntentEntry& e : r.entries) {
      int id = 0;
      if (e.ldev.empty() && number(e.pvol, id)) {
        n.groupPvols.insert({r.group, id});
        if (e.stored) n.handedPvols.insert({r.group, id});
      }
      if (number(e.ldev, id)) {
        // The made flag is ORed, so one entry marking the add made is enough whatever the order of
        // the entries.
        n.ldevs[id] = n.ldevs[id] || e.made;
        if (e.stored) n.handedLdevs.insert(id);
      }
    }
  }
  return n;
}

}  // namespace

// Devices without either map record add nothing.
std::set<int> zrMappedLdevs(const std::vector<ZrDeviceState>& devices) {
  std::set<int> out;
  for (const ZrDeviceState& d : devices) {
    for (int id : kMapRecords) {
      int svol = 0;
      if (number(zrRecordValue(recordOf(d, id), "22LI"), svol)) out.insert(svol);
    }
  }
  return out;
}

// An S-VOL is left when it is still the S-VOL of a pair or still presented through a LUN; with no
// array of that serial the set is empty.
std::set<int> zrSvolsLeft(const ccisim::State& s, const std::string& serial,
                          const std::set<int>& ldevs) {
  std::set<int> left;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return left;
  for (const ccisim::SnapPair& p : a->pairs)
    if (ldevs.count(p.svol) != 0) left.insert(p.svol);
  ZrObjectSet paths;
  addPathsOf(*a, ldevs, paths);
  for (const auto& path : paths.paths) {
    // The tuples come from this array's own maps, so each at() finds its entry.
    const auto& g = a->ports.at(std::get<0>(path)).hostGroups.at(std::get<1>(path));
    left.insert(g.luns.at(std::get<2>(path)));
  }
  return left;
}

// Gives the ldev of the first entry that has one and whose pvol text equals the pvol in decimal,
// or -1 when no entry matches.
int zrRecordedSvol(const std::string& intentDir, const std::string& serial, int pvol) {
  std::vector<ZRHDSIntentRecord> records;
  ZRHDSIntentStore(intentDir).list(serial, records, nullptr, nullptr);
  for (const ZRHDSIntentRecord& r : records)
    for (const ZRHDSIntentEntry& e : r.entries)
      if (!e.ldev.empty() && e.pvol == std::to_string(pvol)) return std::atoi(e.ldev.c_str());
  return -1;
}

// A match counts only when no digit touches it on either side. For id 12 in "ldev 120, 12", the
// hit at 5 is followed by '0' and rejected, and the hit at 10 returns true.
bool zrNamesId(const std::string& text, int id) {
  const std::string word = std::to_string(id);
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]))) &&
        (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))))
      return true;
  }
  return false;
}

std::string zrIdsText(const std::set<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

ZrObjectSet zrObjectsOfLdevs(const ccisim::State& s, const std::string& serial,
                             const std::set<int>& ldevs) {
  ZrObjectSet out;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return out;
  for (int l : ldevs)
    if (a->ldev(l).defined) out.ldevs.insert(l);
  addPathsOf(*a, out.ldevs, out);
  return out;
}

// A pair counts only when the device's group (10SG), pvol (3L) and mu (13SM) name a pair that
// exists now, and an S-VOL counts only when it is among the array's current ldevs. The paths of
// the stored S-VOLs are added last.
ZrObjectSet zrStoredObjects(const ccisim::State& s, const std::string& serial,
                            const std::vector<ZrDeviceState>& devices) {
  ZrObjectSet stored;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return stored;
  const ZrObjectSet now = zrObjectSet(s, serial);
  for (const ZrDeviceState& d : devices) {
    const std::string unique = recordOf(d, kUniqueRecord);
    int pvol = 0, mu = 0;
    if (number(zrRecordValue(unique, "3L"), pvol) && number(zrRecordValue(unique, "13SM"), mu)) {
      const auto key = std::make_tuple(zrRecordValue(unique, "10SG"), pvol, mu);
      if (now.pairs.count(key) != 0) stored.pairs.insert(key);
    }
    for (int id : kMapRecords) {
      int svol = 0;
      if (number(zrRecordValue(recordOf(d, id), "22LI"), svol) && now.ldevs.count(svol) != 0)
        stored.ldevs.insert(svol);
    }
  }
  addPathsOf(*a, stored.ldevs, stored);
  return stored;
}

// An S-VOL counts only when one pair matches its device's group, pvol, mu and the S-VOL all at
// once.
std::set<int> zrAssociatedSvols(const ccisim::State& s, const std::string& serial,
                                const std::vector<ZrDeviceState>& devices) {
  std::set<int> out;
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return out;
  for (const ZrDeviceState& d : devices) {
    const std::string unique = recordOf(d, kUniqueRecord);
    int pvol = 0, mu = 0;
    if (!number(zrRecordValue(unique, "3L"), pvol) || !number(zrRecordValue(unique, "13SM"), mu))
      continue;
    for (int id : kMapRecords) {
      int svol = 0;
      if (!number(zrRecordValue(recordOf(d, id), "22LI"), svol)) continue;
      for (const ccisim::SnapPair& p : a->pairs) {
        if (p.group == zrRecordValue(unique, "10SG") && p.pvol == pvol && p.mu == mu &&
            p.svol == svol)
          out.insert(svol);
      }
    }
  }
  return out;
}

// Counts the leftover pairs, ldevs and paths that no intent record names. A path whose port, host
// group or LUN has gone is not counted.
int zrNamedByNothing(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                     const std::string& intentDir) {
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return 0;
  const Named named = namedBy(intentDir, serial);
  int nothing = 0;
  for (const auto& p : left.pairs)
    nothing += named.groupPvols.count({std::get<0>(p), std::get<1>(p)}) == 0 ? 1 : 0;
  for (int l : left.ldevs) nothing += named.ldevs.count(l) == 0 ? 1 : 0;
  for (const auto& path : left.paths) {
    const auto& port = a->ports.find(std::get<0>(path));
    if (port == a->ports.end()) continue;
    const auto g = port->second.hostGroups.find(std::get<1>(path));
    if (g == port->second.hostGroups.end()) continue;
    const auto lun = g->second.luns.find(std::get<2>(path));
    if (lun != g->second.luns.end() && named.ldevs.count(lun->second) == 0) ++nothing;
  }
  return nothing;
}

// Counts leftover ldevs that an entry names but does not mark made, and that have no label and no
// path.
int zrLabelWindowLdevs(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                       const std::string& intentDir) {
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return 0;
  const Named named = namedBy(intentDir, serial);
  int window = 0;
  for (int l : left.ldevs) {
    const auto entry = named.ldevs.find(l);
    ZrObjectSet paths;
    addPathsOf(*a, {l}, paths);
    const bool unmarked = entry != named.ldevs.end() && !entry->second;
    window += unmarked && a->ldev(l).label.empty() && paths.paths.empty() ? 1 : 0;
  }
  return window;
}

// Counts leftover pairs handed to the host, leftover ldevs handed to the host, and those ldevs'
// paths that are also left.
int zrHandedOverObjects(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                        const std::string& intentDir) {
  const ccisim::Array* a = s.array(serial);
  if (a == nullptr) return 0;
  const Named named = namedBy(intentDir, serial);
  int handed = 0;
  for (const auto& p : left.pairs)
    handed += named.handedPvols.count({std::get<0>(p), std::get<1>(p)}) != 0 ? 1 : 0;
  std::set<int> ldevs;
  for (int l : left.ldevs) {
    if (named.handedLdevs.count(l) != 0) ldevs.insert(l);
  }
  ZrObjectSet paths;
  addPathsOf(*a, ldevs, paths);
  for (const auto& path : paths.paths) handed += left.paths.count(path) != 0 ? 1 : 0;
  return handed + static_cast<int>(ldevs.size());
}

// The descriptor's path is read through /proc/self/fd. Flushes outside the directory, and the
// first m_from flushes inside it, pass through. With m_from 2, the third flush under it fails with
// EROFS, unless it is the directory's own flush, which is carried out before the mount.
int ZrReadOnlyFrom::sync(int fd) {
  char target[PATH_MAX] = {0};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  const bool under = path == m_dir || path.rfind(m_dir + "/", 0) == 0;
  if (!under || m_seen++ < m_from) return m_inner.sync(fd);
  // The directory's own flush follows a rename or removal that a file system
  // gone read-only loses with its journal: it is taken as done, and the
  // directory turns read-only after it.
  const int flushed = path == m_dir && !m_readOnly ? m_inner.sync(fd) : -1;
  // Both mounts must succeed before the directory counts as read-only; otherwise the next flush
  // tries again.
  if (!m_readOnly) {
    // A read-only mount on top of the directory: descriptors open below it
    // keep writing, but every name there is now reached read-only.
    m_readOnly =
        ::mount(m_dir.c_str(), m_dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Every flush after the limit fails with EROFS except the directory's own pre-mount flush, and
  // only when the inner sync succeeded.
  if (flushed == 0) return 0;
  errno = EROFS;
  return -1;
}

// A private mount namespace keeps the read-only bind mount inside this process; it returns false
// if either step fails.
bool zrPrivateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The constructor returns only once hold() has taken the selection mutex, so the caller's code
// runs with the selection already held.
ZrSelectionHeld::ZrSelectionHeld(int holdMillis) : m_holdMillis(holdMillis) {
  std::unique_lock<std::mutex> g(m_mu);
  m_thread = std::thread([this] { hold(); });
  m_cv.wait(g, [this] { return m_taken; });
}

ZrSelectionHeld::~ZrSelectionHeld() {
  finish();
  m_thread.join();
}

// The flag is set under m_mu so the waiting hold() cannot miss the wake-up.
void ZrSelectionHeld::finish() {
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_done = true;
  }
  m_cv.notify_all();
}

// Acquiring the resource group lock ends the hold early.
void ZrSelectionHeld::acquired(const ZrNamedMutex& mutex) {
  if (mutex.name() == ZR_HDS_LOCK_RESOURCE_GROUP) finish();
}

// The mutex is held until m_holdMillis pass or finish() is called, and it is released after m_mu
// is unlocked.
void ZrSelectionHeld::hold() {
  ZrNamedMutex selection(ZR_HDS_LOCK_SVOL_SELECTION);
  selection.lock(0);
  std::unique_lock<std::mutex> g(m_mu);
  m_taken = true;
  m_cv.notify_all();
  m_cv.wait_for(g, std::chrono::milliseconds(m_holdMillis), [this] { return m_done; });
  g.unlock();
  selection.unlock();
}
