// Take-over of targets that intent records name (the rule: the header of
// HDSCommandHandlerRecovery.cpp): a map's targets that the array already
// associates with the job's snapshots are settled with the records that
// name them before the host takes them, and at the call's end each
// take-over stands only where the device's map record names the target.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "handler/HDSCommandHandler.h"
#include "handler/HDSCommandHandlerInternal.h"
#include "handler/HDSIntentProof.h"
#include "host/ZRSOSnapInfo.h"
#include "host/ZrNamedMutex.h"
#include "util/HDSCLIUtils.h"
#include "util/ZRHDSLock.h"

namespace {

using zrhds_handler::ArrayView;
using zrhds_handler::IntentContext;
using zrhds_handler::Proof;

constexpr char kTakeOverFn[] = "checkAlreadyCreatedTargets";
constexpr char kCallEndFn[] = "ZRHDSCommandHandler::closeIntents";

// One target taken over, as its record and device stand at the call's end.
struct TakenTarget {
  std::string ldev;
  ZRSO::SnapInfo* device;
  bool kept = false;  // the device's map record names it
};

void logTo(ZRSO::SnapInfo* logger, int level, const std::string& text) {
  if (logger != nullptr) logger->log(level, kCallEndFn, "%s", text.c_str());
}

// The device of a target that the record set aside still names after all:
// the host must not keep it, nothing the host keeps names it, and the
// device is not reported done.
void refuseKept(const TakenTarget& t, const std::string& path, const std::string& error) {
  for (int id : {HDS_METADATA_SNAP_MAP_FIRST, HDS_METADATA_SNAP_MAP}) {
    if (zrhds_handler::mapRecordNames(t.device, id, t.ldev)) t.device->setMetadata(id, "");
  }
  const std::string text = "S-VOL-" + t.ldev + " is named by the record " + path +
                           " set aside, which could not be updated (" + error +
                           "): the device is not reported done.";
  ZRHDSCLIUtils::SetError(t.device, ZR_HDS_ERR_MAP, text.c_str());
  t.device->setStatus(ZRSO::SNAP_STATUS_MAP_PENDING);
}

// The call's end of the take-overs from one record: a record set aside
// lets go of what the host keeps now; an ended job's record takes the mark
// back from what the host does not keep, so that it is recovered as
// before. A mark that cannot be taken back leaves the entry to the next
// job of its snapshot, which finds the host does not keep it.
void settleTakeOvers(ZRHDSIntentStore store, const std::string& path, bool aside,
                     std::vector<TakenTarget> targets, ZRSO::SnapInfo* logger) {
  bool change = false;
  for (TakenTarget& t : targets) {
    t.kept = zrhds_handler::mapRecordNames(t.device, 0, t.ldev);
    change = change || t.kept == aside;
  }
  if (!change) return;
  std::string error = "the S-VOL selection lock stays taken";
  ZrNamedMutex selection(ZR_HDS_LOCK_SVOL_SELECTION);
  ZRHDSIntentRecord record;
  record.path = path;
  bool written = false;
  if (selection.isValid() && selection.lock(zrhds_handler::kNamedLockWaitMillis) != 0 &&
      store.reload(record, &error)) {
    std::vector<ZRHDSIntentEntry> left;
    for (ZRHDSIntentEntry& e : record.entries) {
      bool kept = false, ours = false;
      for (const TakenTarget& t : targets) {
        if (t.ldev != e.ldev) continue;
        ours = true;
        kept = t.kept;
      }
      if (ours && aside && kept) continue;  // the host's now
      if (ours && !aside && !kept) e.stored = false;
      left.push_back(e);
    }
    written = store.rewrite(record, left, &error);
  } else if (error.empty()) {
    written = true;  // gone: there is nothing left to change
  }
  if (written) return;
  for (const TakenTarget& t : targets) {
    if (aside && t.kept) {
      refuseKept(t, path, error);
    } else if (!aside && !t.kept) {
      logTo(logger, 2,
            "Failed to take back the take-over of S-VOL-[" + t.ldev + "] in the record [" + path +
                "] (" + error + "): the next job of its snapshot recovers it.");
    }
  }
}

}  // namespace

bool ZRHDSCommandHandler::takeOverTargets(const std::vector<TargetTaken>& targets) {
  std::map<std::string, const TargetTaken*> byId;
  for (const TargetTaken& t : targets) byId[t.snap->snapLdevId] = &t;
  std::vector<ZRHDSIntentRecord> all = recordsNamingObjects(), naming;
  for (const ZRHDSIntentRecord& r : all) {
    for (const ZRHDSIntentEntry& e : r.entries) {
      if (e.ldev.empty() || byId.count(e.ldev) == 0) continue;
      naming.push_back(r);
      break;
    }
  }
  if (naming.empty()) return true;
  // Under the locks a recovery takes, so that none acts on a record meanwhile.
  ZRHDSLock selection(*m_pLogger, ZR_HDS_LOCK_SVOL_SELECTION, 0);
  if (!selection.isLocked()) {
    logMessage(2, kTakeOverFn,
               "Unable to acquire lock-[%s]. Failed to take the S-VOLs of a record.",
               ZR_HDS_LOCK_SVOL_SELECTION);
    return fail(10, "Unable to acquire lock on S-VOLs.");
  }
  const bool lockedBefore = m_bIsResourceLocked;
  if (!lockedBefore && !lockResource(true)) return false;
  bool ok = true;
  for (size_t r = 0; ok && r < naming.size(); ++r) ok = takeOverRecord(naming[r], byId, all);
  const SavedError taken = saveError();
  if (!lockedBefore) unlockResource(true);
  restoreError(taken);
  return ok;
}

bool ZRHDSCommandHandler::takeOverRecord(ZRHDSIntentRecord& record,
                                         const std::map<std::string, const TargetTaken*>& byId,
                                         const std::vector<ZRHDSIntentRecord>& all) {
  std::string error;
  if (!m_oIntentStore.reload(record, &error)) return true;  // recovered meanwhile
  const bool aside = ZRHDSIntentStore::isSetAside(record.path);
  const bool dead = m_oIntentStore.isDead(record);
  // Judged as a recovery would judge it, against what every other record
  // names; the job's own map record from before is no bar.
  IntentContext context = recoveryContext(all, record.path);
  context.takeOver = true;
  std::vector<TakenOver> taken;
  bool changed = false;
  for (ZRHDSIntentEntry& e : record.entries) {
    const auto it = byId.find(e.ldev);
    if (it == byId.end() || (!dead && !aside && e.stored)) continue;
    ZRHDSSnapInfo& snap = *it->second->snap;
    // The map fails for the device: the target is not taken.
    const auto refuse = [&](const std::string& whose) {
      logMessage(2, kTakeOverFn,
                 "S-VOL-[%s] of Snap[%s-MU%s] is named by the record [%s] %s: it is not taken.",
                 e.ldev.c_str(), snap.baseDevNo.c_str(), snap.snapMu.c_str(), record.path.c_str(),
                 whose.c_str());
      return fail(ZR_HDS_ERR_MAP,
                  "S-VOL-" + e.ldev + " is named by the record " + record.path + " " + whose + ".");
    };
    if (!dead) return refuse("of a running job");
    const std::vector<HDSSnapshotGroupInfo> pairs{it->second->association};
    ArrayView view;
    view.listed = true;
    view.ldev = &it->second->ldev;
    view.pairs = &pairs;
    const bool made = zrhds_handler::judgeEntry(record, e, view, context).proof == Proof::kProven;
    if (aside && !made) return refuse("set aside, which does not prove it that job's");
    if (made) {
      snap.snapOriginalState = ZR_HDS_SNAP_ORIGINAL_STATE_NEW;
      snap.snapOriginalName.clear();
    }
    logMessage(1, kTakeOverFn,
               "S-VOL-[%s] of Snap[%s-MU%s] is taken over from the record [%s] of a job "
               "that ended%s.",
               e.ldev.c_str(), snap.baseDevNo.c_str(), snap.snapMu.c_str(), record.path.c_str(),
               made ? ", which made it" : "; its origin is not known");
    TakenOver t{record.path, e.ldev, static_cast<size_t>(&snap - m_pSnaps->data()), aside, {}};
    for (const HDSLunInfo& path : it->second->ldev.ports) {
      const std::string hostGroup = path.port + "-" + path.hostGroupId;
      if (made &&
          std::find(t.hostGroups.begin(), t.hostGroups.end(), hostGroup) == t.hostGroups.end())
        t.hostGroups.push_back(hostGroup);
    }
    taken.push_back(t);
    // A record set aside is never recovered: it changes only once the host
    // keeps the target.
    changed = changed || (!aside && !e.stored);
    if (!aside) e.stored = true;
  }
  if (changed && !m_oIntentStore.save(record, &error)) {
    logMessage(2, kTakeOverFn, "Failed to update the record [%s] before taking its S-VOLs: %s",
               record.path.c_str(), error.c_str());
    return fail(ZR_HDS_ERR_MAP,
                "Failed to update the record " + record.path + " before taking its S-VOLs.");
  }
  m_vTakenOver.insert(m_vTakenOver.end(), taken.begin(), taken.end());
  return true;
}

std::vector<std::string> ZRHDSCommandHandler::takenOverHostGroups(size_t record) const {
  for (const TakenOver& t : m_vTakenOver) {
    if (t.owner == record) return t.hostGroups;
  }
  return {};
}

void ZRHDSCommandHandler::closeTakeOvers() {
  std::map<std::string, std::vector<TakenTarget>> byRecord;
  std::map<std::string, bool> aside;
  for (const TakenOver& t : m_vTakenOver) {
    if (t.owner >= m_pSnaps->size()) continue;
    byRecord[t.path].push_back({t.ldev, (*m_pSnaps)[t.owner].snapInfo});
    aside[t.path] = t.aside;
  }
  m_vTakenOver.clear();
  for (auto& record : byRecord) {
    ZRHDSCallScope::atCallEnd(
        [store = m_oIntentStore, path = record.first, setAside = aside[record.first],
         targets = record.second,
         logger = m_pLogger]() { settleTakeOvers(store, path, setAside, targets, logger); });
  }
}
