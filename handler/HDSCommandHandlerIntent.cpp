// The job's intent records: what it is about to create on the array (the
// pairs of a snapshot group, S-VOLs) is recorded durably before the command
// that creates it; when the job ends, entries the devices' stored metadata
// names, or whose objects are gone again, are dropped, and the rest stays
// for the next job on the array, which recovers it once this process ended.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "array/HDSParseLdev.h"
#include "handler/HDSAdminLines.h"
#include "handler/HDSCommandHandler.h"
#include "handler/HDSCommandHandlerInternal.h"
#include "host/ZRSOSnapInfo.h"
#include "host/ZrNamedMutex.h"
#include "util/HDSCLIUtils.h"
#include "util/ZRHDSLiveness.h"

namespace {

using zrhds_handler::pairKey;

using Log = std::function<void(int level, const std::string& text)>;

// A record that could not be brought up to date may still name what the
// host stores now: out of recovery's reach it goes, set aside for an
// administrator, or else removed (what it still named, left, is logged).
// false when it stays within reach (a file system that takes no rename and
// no removal).
bool putOutOfReach(ZRHDSIntentStore& store, const ZRHDSIntentRecord& record,
                   const std::string& error, const std::vector<ZRHDSIntentEntry>& left,
                   const Log& log) {
  std::string why, ignored;
  bool gone = false;
  if (store.setAside(record, &why, &gone)) {
    log(1, gone ? "Failed to update the record [" + record.path + "]: " + error +
                      ". It is removed already."
                : zrhds_admin::recordSetAside(record.path, error));
    if (!gone) return true;
  } else {
    // A removal whose flush failed has still taken the file away (a reload
    // finds nothing: gone, as told through the store's own directory).
    ZRHDSIntentRecord probe = record;
    std::string unread;
    const bool removed =
        store.remove(record, &ignored) || (!store.reload(probe, &unread) && unread.empty());
    log(2, "Failed to update the record [" + record.path + "]: " + error +
               "; it could not be set aside (" + why + ")" +
               (removed ? " and is removed."
                        : " nor removed: a later job takes what it names for a failed job's."));
    if (!removed) return false;
  }
  for (const ZRHDSIntentEntry& e : left) {
    log(1, "The record [" + record.path + "] named " +
               (e.ldev.empty() ? "a pair in SnapshotGroup-[" + record.group : "S-VOL-[" + e.ldev) +
               "] for P-VOL-[" + e.pvol + "] MU-[" + e.mu + "] of [" + e.device +
               "]: no record names it now. The README's section after a crash tells how to "
               "find it.");
  }
  return true;
}

// What the job's end knows of one entry of a record: the device whose
// stored metadata it was written into (null: none) and that metadata's id,
// and whether its object is gone from the array.
struct HandedEntry {
  ZRSO::SnapInfo* device = nullptr;
  int metadata = 0;
  bool gone = false;
};

// The job's end of one record, run as the call ends, before its devices'
// statuses are folded: the entries that the devices' stored metadata names
// now go to the host (ZRHDSIntentStore::handOver), its gone ones are
// dropped, and the rest stay to be recovered. A record that can be neither
// brought up to date nor put out of recovery's reach would have a later
// job remove what the host stores: the devices it hands over are not done.
void handOverRecord(ZRHDSIntentStore& store, ZRHDSIntentRecord& record,
                    const std::vector<HandedEntry>& entries, ZRSO::SnapInfo* logger) {
  static const char kFn[] = "ZRHDSCommandHandler::closeIntents";
  const bool group = record.kind == ZRHDSIntentRecord::Kind::kGroup;
  std::vector<bool> stored(record.entries.size(), false), gone(record.entries.size(), false);
  std::vector<ZRHDSIntentEntry> left;
  for (size_t k = 0; k < record.entries.size() && k < entries.size(); ++k) {
    const HandedEntry& h = entries[k];
    stored[k] = h.device != nullptr &&
                zrhds_handler::metadataNames(h.device, h.metadata, record, record.entries[k]);
    gone[k] = h.gone;
    if (!stored[k] && !gone[k]) left.push_back(record.entries[k]);
  }
  const Log log = [&](int level, const std::string& text) {
    if (logger != nullptr) logger->log(level, kFn, "%s", text.c_str());
  };
  std::string error;
  if (!store.handOver(record, stored, gone, &error)) {
    if (putOutOfReach(store, record, error, left, log)) return;
    const std::string text = "The record [" + record.path +
                             "] of what the job made could not be updated (" + error +
                             "): the device is not reported done.";
    for (size_t k = 0; k < stored.size(); ++k) {
      if (!stored[k]) continue;
      ZRSO::SnapInfo* device = entries[k].device;
      // Nothing the host keeps names what the record leaves to a recovery.
      if (entries[k].metadata != 0) device->setMetadata(entries[k].metadata, "");
      SetError(device, group ? ZR_HDS_ERR_PREPARE : ZR_HDS_ERR_MAP, text.c_str());
      device->setStatus(group ? ZRSO::SNAP_STATUS_PREPARE_PENDING : ZRSO::SNAP_STATUS_MAP_PENDING);
    }
    return;
  }
  if (!left.empty()) {
    log(1, "The record [" + record.path + "] keeps [" + std::to_string(left.size()) +
               "] object(s) that no stored metadata names.");
  }
}

ZRHDSIntentRecord newRecord(const ZRHDSSnapOptions& options, ZRHDSIntentRecord::Kind kind) {
  ZRHDSIntentRecord r;
  r.kind = kind;
  r.serial = options.baseSerialNum;
  r.resourceGroup = options.resourceGroup;
  r.job = ZRHDSProcessIdentity::own();
  return r;
}

}  // namespace

namespace zrhds_handler {

bool mapRecordNames(ZRSO::SnapInfo* device, int id, const std::string& ldev) {
  if (device == nullptr || ldev.empty()) return false;
  for (short record : {HDS_METADATA_SNAP_MAP_FIRST, HDS_METADATA_SNAP_MAP}) {
    if (id != 0 && id != record) continue;
    ZRHDSMetadataInfo md;
    md.initialize();
    if (ZRHDSCLIUtils::getInfoFromHostGroupMetadata(device, record, md) != 0 &&
        md.snapLdevId == ldev) {
      return true;
    }
  }
  return false;
}

bool metadataNames(ZRSO::SnapInfo* device, int id, const ZRHDSIntentRecord& record,
                   const ZRHDSIntentEntry& entry) {
  if (!entry.ldev.empty()) return mapRecordNames(device, id, entry.ldev);
  if (device == nullptr || id != HDS_METADATA_UNIQUE) return false;
  ZRHDSMetadataInfo md;
  md.initialize();
  return ZRHDSCLIUtils::getInfoFromUniqueMetadata(device, md, false) != 0 &&
         md.snapshotGroup == record.group && md.baseDevNo == entry.pvol &&
         (entry.mu.empty() || md.snapMu == entry.mu);
}

}  // namespace zrhds_handler

void ZRHDSCommandHandler::dropHandedPair(ZRSO::SnapInfo* logger, const std::string& serial,
                                         const std::string& group, const std::string& pvol,
                                         const std::string& mu) {
  static const char kFn[] = "dropHandedPair";
  const auto log = [&](int level, const std::string& text) {
    if (logger != nullptr) logger->log(level, kFn, "%s", text.c_str());
  };
  ZRHDSIntentStore store;
  std::vector<ZRHDSIntentRecord> records;
  std::string error;
  if (!store.list(serial, records, nullptr, &error)) {
    log(1, "The intent records cannot be read: " + error);
    return;
  }
  for (ZRHDSIntentRecord& r : records) {
    const auto names = [&](const ZRHDSIntentEntry& e) {
      return e.stored && e.pvol == pvol && (e.mu.empty() || e.mu == mu);
    };
    if (r.kind != ZRHDSIntentRecord::Kind::kGroup || r.group != group ||
        std::none_of(r.entries.begin(), r.entries.end(), names)) {
      continue;
    }
    // The record of a group changes only under the group's lock.
    ZrNamedMutex lock(group.c_str());
    if (!lock.isValid() || lock.lock(zrhds_handler::kNamedLockWaitMillis) == 0 ||
        !store.reload(r, &error)) {
      log(1, "The record [" + r.path + "] keeps Pair LDEV-[" + pvol + "] MU-[" + mu +
                 "] of SnapshotGroup-[" + group + "]: it could not be taken (" + error + ").");
      continue;
    }
    std::vector<ZRHDSIntentEntry> left;
    for (const ZRHDSIntentEntry& e : r.entries)
      if (!names(e)) left.push_back(e);
    if (left.size() != r.entries.size() && !store.rewrite(r, left, &error)) {
      log(1, "The record [" + r.path + "] keeps Pair LDEV-[" + pvol + "] MU-[" + mu +
                 "] of SnapshotGroup-[" + group + "] (" + error + ").");
    }
  }
}

bool ZRHDSCommandHandler::openGroupIntent(bool reused, const std::set<std::string>& existingKeys) {
  static const char kFn[] = "openGroupIntent";
  OpenIntent open;
  open.record = newRecord(*m_pSnapOptions, ZRHDSIntentRecord::Kind::kGroup);
  open.record.group = m_pSnapOptions->snapshotGroup;
  open.record.reused = reused;
  open.record.existingKeys.assign(existingKeys.begin(), existingKeys.end());
  for (size_t i = 0; i < m_pSnaps->size(); ++i) {
    ZRHDSIntentEntry e;
    e.pvol = (*m_pSnaps)[i].baseDevNo;
    e.device = (*m_pSnaps)[i].sourceDevice;
    open.record.entries.push_back(e);
    OpenEntry state;
    state.owner = i;
    open.state.push_back(state);
  }
  std::string error;
  if (!nameJobProof(open.record, &error) || !m_oIntentStore.save(open.record, &error)) {
    logMessage(2, kFn, "Failed to record SnapshotGroup-[%s] before adding pairs to it: %s",
               open.record.group.c_str(), error.c_str());
    return fail(ZR_HDS_ERR_PREPARE, "Failed to record the snapshot group " + open.record.group +
                                        " before adding pairs to it.");
  }
  m_vIntents.push_back(open);
  return true;
}

bool ZRHDSCommandHandler::noteGroupMus() {
  if (m_vIntents.empty() || m_vIntents.back().record.kind != ZRHDSIntentRecord::Kind::kGroup ||
      !m_vIntents.back().record.reused) {
    return true;
  }
  OpenIntent& open = m_vIntents.back();
  ZRHDSIntentRecord noted = open.record;
  for (size_t k = 0; k < noted.entries.size(); ++k) {
    const ZRHDSSnapInfo& snap = (*m_pSnaps)[open.state[k].owner];
    if (snap.snapshotGroup == noted.group) noted.entries[k].mu = snap.snapMu;
  }
  std::string error;
  if (m_oIntentStore.save(noted, &error)) {
    open.record = noted;
    return true;
  }
  logMessage(2, "noteGroupMus", "Failed to record the MUs of the new pairs in [%s]: %s",
             open.record.path.c_str(), error.c_str());
  return fail(ZR_HDS_ERR_PREPARE,
              "Failed to record the MUs of the new pairs in the record " + open.record.path + ".");
}

bool ZRHDSCommandHandler::openSvolIntent() {
  static const char kFn[] = "openSvolIntent";
  OpenIntent open;
  open.record = newRecord(*m_pSnapOptions, ZRHDSIntentRecord::Kind::kSvols);
  for (size_t i = 0; i < m_pSnaps->size(); ++i) {
    const ZRHDSSnapInfo& snap = (*m_pSnaps)[i];
    if (snap.snapMapped) continue;
    ZRHDSIntentEntry e;
    e.ldev = snap.snapLdevId;
    e.capacity = snap.capacity;
    e.label = hdsparse::writtenLabel(snap.svolLabel);
    e.pvol = snap.baseDevNo;
    e.mu = snap.snapMu;
    e.device = snap.sourceDevice;
    // Presented nowhere yet: the host groups follow before each mapping.
    e.hostGroupsRecorded = true;
    open.record.entries.push_back(e);
    OpenEntry state;
    state.owner = i;
    open.state.push_back(state);
  }
  if (open.record.entries.empty()) return true;
  std::string error;
  if (!nameJobProof(open.record, &error) || !m_oIntentStore.save(open.record, &error)) {
    logMessage(2, kFn, "Failed to record the S-VOLs before creating them: %s", error.c_str());
    return fail(ZR_HDS_ERR_MAP, "Failed to record the S-VOLs before creating them.");
  }
  m_vIntents.push_back(open);
  return true;
}

bool ZRHDSCommandHandler::nameJobProof(ZRHDSIntentRecord& record, std::string* error) {
  if (!m_pJobProof) m_pJobProof = m_oIntentStore.proveJob(error);
  if (!m_pJobProof) return false;
  record.job.token = m_pJobProof->token();
  return true;
}

bool ZRHDSCommandHandler::noteSvolHostGroups(const std::vector<std::string>& hostGroups) {
  for (OpenIntent& open : m_vIntents) {
    if (open.record.kind != ZRHDSIntentRecord::Kind::kSvols) continue;
    bool added = false;
    for (ZRHDSIntentEntry& e : open.record.entries) {
      for (const std::string& g : hostGroups) {
        if (std::find(e.hostGroups.begin(), e.hostGroups.end(), g) != e.hostGroups.end()) continue;
        e.hostGroups.push_back(g);
        added = true;
      }
    }
    std::string error;
    if (added && !m_oIntentStore.save(open.record, &error)) {
      logMessage(2, "noteSvolHostGroups",
                 "Failed to record the host groups of the S-VOLs before presenting them: %s",
                 error.c_str());
      return fail(ZR_HDS_ERR_MAP, "Failed to record the host groups of the S-VOLs.");
    }
  }
  return true;
}

bool ZRHDSCommandHandler::markSvolMade(const std::string& ldev) {
  for (OpenIntent& open : m_vIntents) {
    if (open.record.kind != ZRHDSIntentRecord::Kind::kSvols) continue;
    for (size_t k = 0; k < open.record.entries.size(); ++k) {
      if (open.record.entries[k].ldev != ldev) continue;
      // A mark whose flush failed may be in the file all the same. Without
      // it a kill before the label leaves the LDEV to an administrator.
      m_oMarkedSvols.insert(ldev);
      std::string error;
      if (!m_oIntentStore.markMade(open.record, k, &error)) {
        logMessage(2, "markSvolMade", "Failed to record that LDEV-[%s] was made: %s", ldev.c_str(),
                   error.c_str());
        open.record.entries[k].made = true;
        return false;
      }
      return true;
    }
  }
  return true;
}

bool ZRHDSCommandHandler::unmarkSvols(const std::vector<std::string>& ldevs, bool mayBeAnothers) {
  static const char kFn[] = "unmarkSvols";
  std::set<std::string> ids;
  for (const std::string& ldev : ldevs) {
    if (m_oMarkedSvols.count(ldev) != 0) ids.insert(ldev);
  }
  if (ids.empty()) return true;
  for (size_t r = 0; r < m_vIntents.size(); ++r) {
    OpenIntent& open = m_vIntents[r];
    if (open.record.kind != ZRHDSIntentRecord::Kind::kSvols) continue;
    ZRHDSIntentRecord unmarked = open.record;
    bool changed = false;
    for (ZRHDSIntentEntry& e : unmarked.entries) {
      if (ids.count(e.ldev) == 0 || !e.made) continue;
      e.made = false;
      changed = true;
    }
    if (!changed) continue;
    std::string error;
    if (m_oIntentStore.save(unmarked, &error)) {
      open.record.entries = unmarked.entries;
      continue;
    }
    if (!mayBeAnothers) {
      logMessage(2, kFn, "Failed to update the record [%s]: %s", open.record.path.c_str(),
                 error.c_str());
      return false;
    }
    // A mark left on an LDEV that may be someone else's would have a
    // recovery delete it: the record goes out of recovery's reach, and the
    // job (which fails: its add did not work) writes it no more.
    putOutOfReach(
        m_oIntentStore, open.record, error, open.record.entries,
        [&](int level, const std::string& text) { logMessage(level, kFn, "%s", text.c_str()); });
    m_vIntents.erase(m_vIntents.begin() + static_cast<long>(r));
    --r;
  }
  for (const std::string& id : ids) m_oMarkedSvols.erase(id);
  return true;
}

void ZRHDSCommandHandler::intentStored(size_t record, int metadataId) {
  if (record >= m_pSnaps->size()) return;
  const ZRHDSSnapInfo& snap = (*m_pSnaps)[record];
  for (OpenIntent& open : m_vIntents) {
    const bool group = open.record.kind == ZRHDSIntentRecord::Kind::kGroup;
    for (size_t k = 0; k < open.record.entries.size(); ++k) {
      const ZRHDSIntentEntry& e = open.record.entries[k];
      OpenEntry& state = open.state[k];
      if (state.owner != record) continue;
      if (group ? snap.snapshotGroup == open.record.group && snap.baseDevNo == e.pvol
                : snap.snapLdevId == e.ldev) {
        state.settled = true;
        state.stored = true;
        state.metadata = metadataId;
      }
    }
  }
}

void ZRHDSCommandHandler::forgetIntents() {
  for (const OpenIntent& open : m_vIntents) {
    std::string error;
    if (!m_oIntentStore.remove(open.record, &error)) {
      logMessage(2, "forgetIntents", "Failed to remove the record [%s]: %s",
                 open.record.path.c_str(), error.c_str());
    }
  }
  m_vIntents.clear();
}

bool ZRHDSCommandHandler::settleGroupEntries(OpenIntent& open) {
  const ZRHDSIntentRecord& r = open.record;
  std::vector<HDSSnapshotGroupInfo> rows;
  if (!m_pImplementer || m_pImplementer->getSnapshotGroupList(rows, r.group, false) != 0) {
    return false;
  }
  const std::set<std::string> existing(r.existingKeys.begin(), r.existingKeys.end());
  for (size_t k = 0; k < r.entries.size(); ++k) {
    const ZRHDSIntentEntry& e = r.entries[k];
    bool there = false;
    for (const HDSSnapshotGroupInfo& row : rows) {
      if (row.ldevId != e.pvol || existing.count(pairKey(row)) != 0) continue;
      there = there || e.mu.empty() || row.muNumber == e.mu;
    }
    if (!there) open.state[k].settled = true;
  }
  return true;
}

bool ZRHDSCommandHandler::settleSvolEntries(OpenIntent& open) {
  std::vector<std::string> ids;
  for (size_t k = 0; k < open.record.entries.size(); ++k) {
    if (!open.state[k].settled) ids.push_back(open.record.entries[k].ldev);
  }
  std::map<std::string, HDSLdevInfo> listed;
  // An id the listing does not show stays on record.
  if (!m_pImplementer || m_pImplementer->listLdevsAt(ids, listed) != 0) return false;
  for (size_t k = 0; k < open.record.entries.size(); ++k) {
    const auto it = listed.find(open.record.entries[k].ldev);
    if (it != listed.end() && it->second.volAttr == HDS_VOL_ATTR_UNDEFINED) {
      open.state[k].settled = true;
    }
  }
  return true;
}

void ZRHDSCommandHandler::settleIntents() {
  const int code = m_nErrorCode;
  const std::string text = m_sErrorString;
  for (OpenIntent& open : m_vIntents) {
    bool allStored = true;
    for (const OpenEntry& state : open.state) allStored = allStored && state.settled;
    if (allStored) continue;
    // Only a step that failed leaves entries unstored: ask the array
    // whether their objects are there.
    if (open.record.kind == ZRHDSIntentRecord::Kind::kGroup) {
      settleGroupEntries(open);
    } else {
      settleSvolEntries(open);
    }
  }
  m_nErrorCode = code;
  m_sErrorString = text;
}

void ZRHDSCommandHandler::closeIntents() {
  ZRSO::SnapInfo* logger = m_pLogger;
  for (OpenIntent& open : m_vIntents) {
    std::vector<HandedEntry> entries;
    for (const OpenEntry& state : open.state) {
      HandedEntry h;
      if (state.stored) h.device = (*m_pSnaps)[state.owner].snapInfo;
      h.metadata = state.metadata;
      h.gone = state.settled && !state.stored;
      entries.push_back(h);
    }
    // The job's proof goes with the last of its records' hand-overs.
    ZRHDSCallScope::atCallEnd(
        [store = m_oIntentStore, record = open.record, entries, logger,
         proof = m_pJobProof]() mutable { handOverRecord(store, record, entries, logger); });
  }
  m_vIntents.clear();
  m_pJobProof.reset();
  closeTakeOvers();
}

std::vector<ZRHDSIntentRecord> ZRHDSCommandHandler::readSetAside(
    const std::vector<std::string>& paths) {
  std::vector<ZRHDSIntentRecord> records;
  for (const std::string& path : paths) {
    ZRHDSIntentRecord r;
    r.path = path;
    if (m_oIntentStore.reload(r, nullptr)) records.push_back(r);
  }
  return records;
}

std::vector<ZRHDSIntentRecord> ZRHDSCommandHandler::recordsNamingObjects() {
  std::vector<ZRHDSIntentRecord> records;
  std::vector<std::string> paths;
  m_oIntentStore.list(m_pSnapOptions->baseSerialNum, records, nullptr, nullptr, &paths);
  const std::vector<ZRHDSIntentRecord> aside = readSetAside(paths);
  records.insert(records.end(), aside.begin(), aside.end());
  return records;
}

std::set<std::string> ZRHDSCommandHandler::idsOfIntents() {
  std::set<std::string> ids;
  std::vector<ZRHDSIntentRecord> records = recordsNamingObjects();
  for (const OpenIntent& open : m_vIntents) records.push_back(open.record);
  for (const ZRHDSIntentRecord& r : records) {
    for (const ZRHDSIntentEntry& e : r.entries) {
      if (!e.ldev.empty()) ids.insert(e.ldev);
    }
  }
  return ids;
}

void ZRHDSCommandHandler::keepRemainingEntries(ZRHDSIntentRecord& record,
                                               const std::vector<bool>& settled,
                                               const char* method) {
  std::vector<ZRHDSIntentEntry> left;
  for (size_t k = 0; k < record.entries.size(); ++k) {
    if (!settled[k]) left.push_back(record.entries[k]);
  }
  if (left.size() == record.entries.size()) {
    int handed = 0;
    for (const ZRHDSIntentEntry& e : left) handed += e.stored ? 1 : 0;
    const int unnamed = static_cast<int>(left.size()) - handed;
    if (unnamed > 0) {
      logMessage(1, method, "The record [%s] keeps [%d] object(s) that no stored metadata names.",
                 record.path.c_str(), unnamed);
    }
    if (handed > 0) {
      logMessage(0, method,
                 "The record [%s] keeps [%d] object(s) handed to the host until a "
                 "job of their devices.",
                 record.path.c_str(), handed);
    }
    return;
  }
  // The record keeps all its entries until the file holds the rest.
  std::string error;
  if (m_oIntentStore.rewrite(record, left, &error)) return;
  putOutOfReach(m_oIntentStore, record, error, left, [&](int level, const std::string& text) {
    logMessage(level, method, "%s", text.c_str());
  });
}
