// Recovery of what a dead job made: after the login (of every operation but
// the snap, which runs in the application's quiesce window), each intent
// record of this array whose process has ended is taken under the locks a
// live job would take, each tried once without waiting, and what it names
// is removed only when it is provably that job's (zrhds_handler::
// provenDeadJobs, decided in full before the first changing command):
//  - a snapshot group's pairs: the recorded P-VOLs' pairs in the recorded
//    group, never split (PAIR or COPY: no snapshot data, so no host has
//    used them), at the recorded MU; without an MU, the pairs that are not
//    among the group's pairs before the job and that nobody else names;
//  - an S-VOL: the LDEV at a recorded id that carries the recorded label
//    and capacity, is no source, is associated with nothing or with the
//    recorded snapshot only, and has LU paths only in the host groups the
//    record names; it is dissociated, taken out of them and deleted.
// Anything else is left, logged (level 1) with the commands an administrator
// would run, and its record kept. What the running job or a live record
// names is not the dead job's: its entries are dropped and the object left.
// One job spends at most kRecoveryCommandBudget commands on it; what is left
// waits for a later job.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "array/HDSParseLdev.h"
#include "handler/HDSCommandHandler.h"
#include "handler/HDSCommandHandlerInternal.h"
#include "handler/HDSIntentProof.h"
#include "host/ZRSOSnapInfo.h"
#include "host/ZrNamedMutex.h"
#include "util/HDSCLIUtils.h"
#include "util/ZRHDSLock.h"

namespace {

using zrhds_handler::IntentContext;
using zrhds_handler::Proof;

// The array commands one job spends on recovery at most; entries past it
// wait for a later job. Costs below are what each step may send.
constexpr int kRecoveryCommandBudget = 64;
constexpr int kListingCost = 1;
// A change whose outcome only the array's command status and listings tell.
constexpr int kCheckedChangeCost = ZR_HDS_CHECKED_COMMAND_COST;
// An LU path's deletion: its exit code tells.
constexpr int kPathDeletionCost = 1;
// An LDEV's deletion: its release from the job's resource group (a query
// and three changes) and the checked deletion.
constexpr int kLdevDeletionCost = 4 + kCheckedChangeCost;
// The array's resource lock: its status, this host's name and the lock;
// its status and the unlock to give it back.
constexpr int kResourceLockCost = 5;
// Ids one LDEV listing may span ("-cnt" of the array).
constexpr long kMaxListedIds = 65280;
// The snap map records (metadata ids) that name a device's S-VOL.
constexpr short kMapRecordIds[] = {65, 68};

// One named lock of the machine, tried once: a lock held means a live job
// works there, and the record waits for a later job.
bool tryOnce(ZrNamedMutex& lock) { return lock.isValid() && lock.lock(0) != 0; }

// Whether a record hands over an S-VOL that this job's devices name. Such an
// entry leaves its record only with a job of its devices, and once they have
// released the S-VOL nothing names it any more: a record that missed that job
// would hold its id for good. Leaving needs no command, so it is worth the
// wait a map makes for the lock every rewrite of an S-VOL record takes.
bool namesHandedSvols(const std::vector<ZRHDSIntentRecord*>& records,
                      const IntentContext& context) {
  for (const ZRHDSIntentRecord* r : records) {
    for (const ZRHDSIntentEntry& e : r->entries) {
      if (e.stored && context.hostSvols.count(e.ldev) != 0) return true;
    }
  }
  return false;
}

}  // namespace

bool ZRHDSCommandHandler::RecoveryBudget::spend(int commands) {
  if (commands > left) return false;
  left -= commands;
  return true;
}

std::string ZRHDSCommandHandler::adminLogin() const {
  return m_pImplementer ? m_pImplementer->adminLogin() : "";
}

std::string ZRHDSCommandHandler::adminCommandOptions() const {
  return m_pImplementer ? m_pImplementer->adminOptions() : "";
}

void ZRHDSCommandHandler::recoverDeadJobs() {
  std::vector<ZRHDSIntentRecord> all;
  std::vector<std::string> setAside;
  if (!readRecordsToRecover(all, setAside)) return;
  // What records set aside name may be the host's: as a live job's.
  std::vector<ZRHDSIntentRecord> named = all, aside = readSetAside(setAside);
  named.insert(named.end(), aside.begin(), aside.end());
  IntentContext context = recoveryContext(named);
  std::vector<ZRHDSIntentRecord*> groups, svols;
  for (ZRHDSIntentRecord& r : all) {
    // A running job hands its record over as it ends: from then on what
    // this job's devices name leaves it, as from a dead job's.
    if (!m_oIntentStore.isDead(r)) {
      dropEntriesTheHostNames(r, context, "recoverDeadJobs");
    } else if (toRecover(r)) {
      (r.kind == ZRHDSIntentRecord::Kind::kGroup ? groups : svols).push_back(&r);
    }
  }
  if (groups.empty() && svols.empty()) return;
  const SavedError saved = saveError();
  // The jobs of one exported call share one budget.
  ZRHDSIntentCallScope::Shared* call = ZRHDSIntentCallScope::shared();
  RecoveryBudget budget{kRecoveryCommandBudget - (call != nullptr ? call->recoverySpent : 0)};
  for (ZRHDSIntentRecord* r : groups) recoverGroupRecord(*r, context, budget);
  if (!svols.empty()) recoverSvolRecords(svols, context, budget);
  if (call != nullptr) call->recoverySpent = kRecoveryCommandBudget - budget.left;
  restoreError(saved);
}

bool ZRHDSCommandHandler::readRecordsToRecover(std::vector<ZRHDSIntentRecord>& all,
                                               std::vector<std::string>& setAside) {
  static const char kFn[] = "recoverDeadJobs";
  std::vector<std::string> unreadable;
  std::string error;
  if (!m_oIntentStore.list(m_pSnapOptions->baseSerialNum, all, &unreadable, &error, &setAside)) {
    logMessage(1, kFn, "The intent records cannot be read: %s", error.c_str());
    return false;
  }
  for (const std::string& why : unreadable) {
    logMessage(1, kFn,
               "An intent record cannot be read (%s): an administrator checks what it names and "
               "removes the file.",
               why.c_str());
  }
  reportSetAside(setAside);
  return true;
}

bool ZRHDSCommandHandler::toRecover(const ZRHDSIntentRecord& r) {
  static const char kFn[] = "recoverDeadJobs";
  if (r.resourceGroup != m_pSnapOptions->resourceGroup) {
    logMessage(0, kFn, "The record [%s] is of resource group [%s]: left for a job of it.",
               r.path.c_str(), r.resourceGroup.c_str());
    return false;
  }
  // A record of entries handed to the host only waits for the jobs of
  // their devices: nothing in it is recovered, so nothing is said of it.
  const bool handedOnly = std::all_of(r.entries.begin(), r.entries.end(),
                                      [](const ZRHDSIntentEntry& e) { return e.stored; });
  if (!handedOnly) {
    logMessage(1, kFn, "Recovering the record [%s] of a job that ended (process %ld).",
               r.path.c_str(), r.job.pid);
  }
  return true;
}

void ZRHDSCommandHandler::reportSetAside(const std::vector<std::string>& paths) {
  ZRHDSIntentCallScope::Shared* call = ZRHDSIntentCallScope::shared();
  if (paths.empty() || (call != nullptr && call->asideReported)) return;
  if (call != nullptr) call->asideReported = true;
  logMessage(1, "recoverDeadJobs",
             "[%d] intent record(s) were set aside when they could not be brought up to date "
             "(the first: [%s]): they may name objects the host stores. An administrator checks "
             "what each names and removes its file.",
             static_cast<int>(paths.size()), paths.front().c_str());
}

zrhds_handler::IntentContext ZRHDSCommandHandler::recoveryContext(
    const std::vector<ZRHDSIntentRecord>& records) {
  using zrhds_handler::groupPairKey;
  using zrhds_handler::groupPvolKey;
  IntentContext c;
  for (const ZRHDSSnapInfo& snap : *m_pSnaps) {
    c.sources.insert(snap.baseDevNo);
    // S-VOLs that this job's devices have on record are the host's.
    for (short id : kMapRecordIds) {
      ZRHDSMetadataInfo md;
      md.initialize();
      if (ZRHDSCLIUtils::getInfoFromHostGroupMetadata(snap.snapInfo, id, md) != 0 &&
          !md.snapLdevId.empty()) {
        c.hostSvols.insert(md.snapLdevId);
        c.namedSvols.insert(md.snapLdevId);
      }
    }
    if (snap.snapshotGroup.empty()) continue;
    c.hostPvols.insert(groupPvolKey(snap.snapshotGroup, snap.baseDevNo));
    if (snap.snapMu.empty()) {
      c.hostWithoutMu.insert(groupPvolKey(snap.snapshotGroup, snap.baseDevNo));
    } else {
      c.namedPairs.insert(groupPairKey(snap.snapshotGroup, snap.baseDevNo, snap.snapMu));
    }
  }
  for (const ZRHDSIntentRecord& r : records) {
    const bool live = ZRHDSIntentStore::isSetAside(r.path) || !m_oIntentStore.isDead(r);
    for (const ZRHDSIntentEntry& e : r.entries) {
      c.sources.insert(e.pvol);
      if (!live) continue;
      if (!e.ldev.empty()) {
        c.namedSvols.insert(e.ldev);
      } else if (e.mu.empty()) {
        c.liveWithoutMu.insert(groupPvolKey(r.group, e.pvol));
      } else {
        c.namedPairs.insert(groupPairKey(r.group, e.pvol, e.mu));
      }
    }
  }
  return c;
}

bool ZRHDSCommandHandler::dropEntriesTheHostNames(ZRHDSIntentRecord& record,
                                                  const IntentContext& context,
                                                  const char* method) {
  std::vector<bool> settled(record.entries.size(), false);
  bool toJudge = false, dropped = false;
  for (size_t k = 0; k < record.entries.size(); ++k) {
    const ZRHDSIntentEntry& e = record.entries[k];
    if (!e.stored) {
      toJudge = true;
      continue;
    }
    const std::string key = zrhds_handler::groupPvolKey(record.group, e.pvol);
    settled[k] =
        e.ldev.empty() ? context.hostPvols.count(key) != 0 : context.hostSvols.count(e.ldev) != 0;
    dropped = dropped || settled[k];
  }
  if (dropped) keepRemainingEntries(record, settled, method);
  return toJudge && !record.entries.empty();
}

void ZRHDSCommandHandler::recoverGroupRecord(ZRHDSIntentRecord& record,
                                             const IntentContext& context, RecoveryBudget& budget) {
  static const char kFn[] = "recoverGroupRecord";
  ZrNamedMutex lock(record.group.c_str());
  if (!tryOnce(lock)) {
    logMessage(1, kFn, "SnapshotGroup-[%s] is in use: the record [%s] waits for a later job.",
               record.group.c_str(), record.path.c_str());
    return;
  }
  std::string error;
  if (!m_oIntentStore.reload(record, &error)) return;  // another job took it meanwhile
  if (!dropEntriesTheHostNames(record, context, kFn)) return;
  std::vector<HDSSnapshotGroupInfo> rows;
  if (!budget.spend(kListingCost)) {
    logMessage(1, kFn, "The recovery's commands are spent: the record [%s] waits for a later job.",
               record.path.c_str());
    return;
  }
  if (m_pImplementer->getSnapshotGroupList(rows, record.group, false) != 0) {
    logMessage(1, kFn, "SnapshotGroup-[%s] cannot be listed: the record [%s] stays.",
               record.group.c_str(), record.path.c_str());
    return;
  }
  std::vector<bool> settled(record.entries.size(), false);
  for (size_t k = 0; k < record.entries.size(); ++k) {
    if (record.entries[k].stored) continue;  // the host's, until a job of its device
    settled[k] = recoverGroupEntry(record, record.entries[k], rows, context, budget);
  }
  keepRemainingEntries(record, settled, kFn);
}

bool ZRHDSCommandHandler::recoverGroupEntry(const ZRHDSIntentRecord& record,
                                            const ZRHDSIntentEntry& e,
                                            const std::vector<HDSSnapshotGroupInfo>& rows,
                                            const IntentContext& context, RecoveryBudget& budget) {
  static const char kFn[] = "recoverGroupRecord";
  const zrhds_handler::GroupProof proof = zrhds_handler::provenDeadJobs(record, e, rows, context);
  if (proof.verdict == Proof::kNothingThere || proof.verdict == Proof::kHosts) return true;
  if (proof.verdict != Proof::kProven) {
    for (const HDSSnapshotGroupInfo* row : proof.pairs) {
      logMessage(1, kFn,
                 "Pair LDEV-[%s] MU-[%s] of SnapshotGroup-[%s] (status [%s]) is not proven the "
                 "job's of record [%s] (%s) and is left. If it is, an administrator removes it: "
                 "%s; raidcom delete snapshot -ldev_id %s -mirror_id %s%s; then rm %s.",
                 row->ldevId.c_str(), row->muNumber.c_str(), record.group.c_str(),
                 row->status.c_str(), record.path.c_str(), proof.why.c_str(), adminLogin().c_str(),
                 row->ldevId.c_str(), row->muNumber.c_str(), adminCommandOptions().c_str(),
                 record.path.c_str());
    }
    return false;
  }
  for (const HDSSnapshotGroupInfo* row : proof.pairs) {
    if (!budget.spend(kCheckedChangeCost)) return false;
    if (m_pImplementer->deleteSnapshot(row->ldevId, row->muNumber) != 0) return false;
    logMessage(1, kFn, "Removed pair LDEV-[%s] MU-[%s] of SnapshotGroup-[%s] of a job that ended.",
               row->ldevId.c_str(), row->muNumber.c_str(), record.group.c_str());
  }
  return true;
}

void ZRHDSCommandHandler::recoverSvolRecords(const std::vector<ZRHDSIntentRecord*>& records,
                                             const IntentContext& context, RecoveryBudget& budget) {
  static const char kFn[] = "recoverSvolRecords";
  ZRHDSLock selection(*m_pLogger);
  const bool held = namesHandedSvols(records, context)
                        ? selection.lock(ZR_HDS_LOCK_SVOL_SELECTION, 0)
                        : selection.tryLock(ZR_HDS_LOCK_SVOL_SELECTION);
  if (!held) {
    logMessage(1, kFn,
               "S-VOLs are being chosen by another job: [%d] record(s) wait for a later job.",
               static_cast<int>(records.size()));
    return;
  }
  // Entries handed to the host need no command: those the job names leave.
  std::vector<ZRHDSIntentRecord*> toJudge;
  for (ZRHDSIntentRecord* r : records) {
    std::string error;
    if (m_oIntentStore.reload(*r, &error) && dropEntriesTheHostNames(*r, context, kFn)) {
      toJudge.push_back(r);
    }
  }
  if (toJudge.empty()) return;
  // A live job of any host that creates S-VOLs holds the array's lock, so
  // none of its half-made S-VOLs is judged.
  const bool lockedBefore = m_bIsResourceLocked;
  if (!budget.spend(kResourceLockCost) || !tryLockResource(true)) {
    logMessage(1, kFn, "The resource group cannot be locked: [%d] record(s) wait for a later job.",
               static_cast<int>(toJudge.size()));
    return;
  }
  for (ZRHDSIntentRecord* r : toJudge) recoverSvolRecord(*r, context, budget);
  if (!lockedBefore) unlockResource(true);
}

bool ZRHDSCommandHandler::listRecordedLdevs(const ZRHDSIntentRecord& record,
                                            std::map<std::string, HDSLdevInfo>& out) {
  long first = -1, last = -1;
  for (const ZRHDSIntentEntry& e : record.entries) {
    if (e.stored) continue;
    const long id = std::strtol(e.ldev.c_str(), nullptr, 10);
    if (first < 0 || id < first) first = id;
    last = std::max(last, id);
  }
  const long count = last - first + 1;
  if (first < 0 || count > kMaxListedIds) return false;
  std::vector<HDSLdevInfo> rows;
  if (m_pImplementer->getLdevSpan(static_cast<int>(first), static_cast<int>(count), rows) != 0) {
    return false;
  }
  for (HDSLdevInfo& row : rows) out[row.ldevId] = row;
  return true;
}

void ZRHDSCommandHandler::recoverSvolRecord(ZRHDSIntentRecord& record, const IntentContext& context,
                                            RecoveryBudget& budget) {
  static const char kFn[] = "recoverSvolRecord";
  std::map<std::string, HDSLdevInfo> listed;
  if (!budget.spend(kListingCost)) {
    logMessage(1, kFn, "The recovery's commands are spent: the record [%s] waits for a later job.",
               record.path.c_str());
    return;
  }
  if (!listRecordedLdevs(record, listed)) {
    logMessage(1, kFn, "The LDEVs of the record [%s] cannot be listed: the record stays.",
               record.path.c_str());
    return;
  }
  std::vector<bool> settled(record.entries.size(), false);
  for (size_t k = 0; k < record.entries.size(); ++k) {
    const ZRHDSIntentEntry& e = record.entries[k];
    if (e.stored) continue;  // the host's, until a job of its device
    const auto found = listed.find(e.ldev);
    const HDSLdevInfo* ldev = found == listed.end() ? nullptr : &found->second;
    zrhds_handler::SvolProof proof = zrhds_handler::provenDeadJobs(e, ldev, nullptr, context);
    std::vector<HDSSnapshotGroupInfo> pairs;
    if (proof.verdict == Proof::kNeedsPairs) {
      const int cost = kListingCost + kCheckedChangeCost +
                       kPathDeletionCost * static_cast<int>(ldev->ports.size()) + kLdevDeletionCost;
      if (budget.left < cost) {
        logMessage(1, kFn,
                   "The recovery's commands are spent: LDEV-[%s] of the record [%s] "
                   "waits for a later job.",
                   e.ldev.c_str(), record.path.c_str());
        continue;
      }
      budget.spend(kListingCost);
      if (m_pImplementer->getSnapshotGroupList(pairs, e.ldev, true) != 0) {
        logMessage(1, kFn, "The pairs of LDEV-[%s] cannot be listed: the record [%s] keeps it.",
                   e.ldev.c_str(), record.path.c_str());
        continue;
      }
      proof = zrhds_handler::provenDeadJobs(e, ldev, &pairs, context);
    }
    if (proof.verdict == Proof::kNothingThere || proof.verdict == Proof::kHosts) {
      settled[k] = true;
    } else if (proof.verdict == Proof::kProven) {
      settled[k] = removeDeadJobSvol(e, *ldev, !pairs.empty(), budget);
    } else {
      logUnprovenSvol(record, e, proof.why);
    }
  }
  keepRemainingEntries(record, settled, kFn);
}

void ZRHDSCommandHandler::logUnprovenSvol(const ZRHDSIntentRecord& record,
                                          const ZRHDSIntentEntry& e, const std::string& why) {
  const std::string options = adminCommandOptions();
  logMessage(1, "recoverSvolRecord",
             "LDEV-[%s] is not proven the S-VOL [%s] of %llu blocks that the record [%s] names "
             "for P-VOL-[%s] MU-[%s] (%s); it may be another's and is left. If it is that job's, "
             "an administrator removes it: %s; raidcom get ldev -ldev_id %s%s (its PORTs); "
             "raidcom unmap snapshot -ldev_id %s -mirror_id %s%s when it is associated; raidcom "
             "delete lun -port <port>-<gid> -ldev_id %s%s for each path; raidcom delete ldev "
             "-ldev_id %s%s; then rm %s.",
             e.ldev.c_str(), e.label.c_str(), static_cast<unsigned long long>(e.capacity),
             record.path.c_str(), e.pvol.c_str(), e.mu.c_str(), why.c_str(), adminLogin().c_str(),
             e.ldev.c_str(), options.c_str(), e.pvol.c_str(), e.mu.c_str(), options.c_str(),
             e.ldev.c_str(), options.c_str(), e.ldev.c_str(), options.c_str(), record.path.c_str());
}

// Dissociates the proven S-VOL from the recorded snapshot, removes its LU
// paths (all in host groups the record names) and deletes it.
bool ZRHDSCommandHandler::removeDeadJobSvol(const ZRHDSIntentEntry& entry, const HDSLdevInfo& ldev,
                                            bool associated, RecoveryBudget& budget) {
  static const char kFn[] = "removeDeadJobSvol";
  if (associated && (!budget.spend(kCheckedChangeCost) ||
                     m_pImplementer->unmapSnapshot(entry.pvol, entry.mu) != 0)) {
    return false;
  }
  for (const HDSLunInfo& path : ldev.ports) {
    if (!budget.spend(kPathDeletionCost) ||
        m_pImplementer->unmapLdevFromHostGroup(entry.ldev, path.port, path.hostGroupId) != 0) {
      return false;
    }
  }
  if (!budget.spend(kLdevDeletionCost) || m_pImplementer->deleteSvols(entry.ldev) != 0) {
    return false;
  }
  logMessage(1, kFn, "Removed S-VOL-[%s] [%s] of a job that ended, with its [%d] LU path(s).",
             entry.ldev.c_str(), entry.label.c_str(), static_cast<int>(ldev.ports.size()));
  return true;
}

bool ZRHDSCommandHandler::takeOverTargets(const std::vector<TargetTaken>& targets) {
  static const char kFn[] = "checkAlreadyCreatedTargets";
  std::map<std::string, const TargetTaken*> byId;
  for (const TargetTaken& t : targets) byId[t.snap->snapLdevId] = &t;
  std::vector<ZRHDSIntentRecord> all, naming;
  m_oIntentStore.list(m_pSnapOptions->baseSerialNum, all, nullptr, nullptr);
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
    logMessage(2, kFn, "Unable to acquire lock-[%s]. Failed to take the S-VOLs of a record.",
               ZR_HDS_LOCK_SVOL_SELECTION);
    return fail(10, "Unable to acquire lock on S-VOLs.");
  }
  const bool lockedBefore = m_bIsResourceLocked;
  if (!lockedBefore && !lockResource(true)) return false;
  // Judged as a recovery would, but what this job's devices store is no
  // bar: the map record that names a target may be the host's from before.
  IntentContext context = recoveryContext(recordsNamingObjects());
  for (const std::string& id : context.hostSvols) context.namedSvols.erase(id);
  bool ok = true;
  for (size_t r = 0; ok && r < naming.size(); ++r) ok = takeOverRecord(naming[r], byId, context);
  const SavedError taken = saveError();
  if (!lockedBefore) unlockResource(true);
  restoreError(taken);
  return ok;
}

bool ZRHDSCommandHandler::takeOverRecord(ZRHDSIntentRecord& record,
                                         const std::map<std::string, const TargetTaken*>& byId,
                                         const IntentContext& context) {
  static const char kFn[] = "checkAlreadyCreatedTargets";
  std::string error;
  if (!m_oIntentStore.reload(record, &error)) return true;  // recovered meanwhile
  const bool dead = m_oIntentStore.isDead(record);
  bool changed = false;
  for (ZRHDSIntentEntry& e : record.entries) {
    const auto it = byId.find(e.ldev);
    if (it == byId.end() || (!dead && e.stored)) continue;
    ZRHDSSnapInfo& snap = *it->second->snap;
    if (!dead) {
      logMessage(2, kFn,
                 "S-VOL-[%s] of Snap[%s-MU%s] is named by the record [%s] of a running "
                 "job: it is not taken.",
                 e.ldev.c_str(), snap.baseDevNo.c_str(), snap.snapMu.c_str(), record.path.c_str());
      return fail(ZR_HDS_ERR_MAP, "S-VOL-" + e.ldev + " is named by the record " + record.path +
                                      " of a running job.");
    }
    // Whether the dead job made it, as a recovery would judge it.
    ZRHDSIntentEntry judged = e;
    judged.stored = false;
    const std::vector<HDSSnapshotGroupInfo> pairs{it->second->association};
    const bool made =
        zrhds_handler::provenDeadJobs(judged, &it->second->ldev, &pairs, context).verdict ==
        Proof::kProven;
    if (made) {
      snap.snapOriginalState = ZR_HDS_SNAP_ORIGINAL_STATE_NEW;
      snap.snapOriginalName.clear();
    }
    logMessage(1, kFn,
               "S-VOL-[%s] of Snap[%s-MU%s] is taken over from the record [%s] of a job "
               "that ended%s.",
               e.ldev.c_str(), snap.baseDevNo.c_str(), snap.snapMu.c_str(), record.path.c_str(),
               made ? ", which made it" : "; its origin is not known");
    changed = changed || !e.stored;
    e.stored = true;
  }
  if (!changed || m_oIntentStore.save(record, &error)) return true;
  logMessage(2, kFn, "Failed to update the record [%s] before taking its S-VOLs: %s",
             record.path.c_str(), error.c_str());
  return fail(ZR_HDS_ERR_MAP,
              "Failed to update the record " + record.path + " before taking its S-VOLs.");
}
