// Recovery of what ended jobs made, and take-over of their targets.
//
// Every intent record names one job's objects on one array: the pairs it
// added to a snapshot group, or the S-VOLs it created. Whose each object is
// is decided by one rule (zrhds_handler::judgeEntry, HDSIntentProof.h), in
// full before the first changing command; the commands follow its verdict.
//
// Recovery runs after the login of every operation but the snap (which
// runs in the application's quiesce window). Each record of this array and
// of the job's resource group whose job has ended is taken under the locks
// a live job would take, each tried once (the S-VOL selection lock is
// waited for when an entry is one of the job's snapshots'), and reloaded:
//  - what the running job's devices store, or a live record names, leaves
//    the record and stays on the array;
//  - what is gone leaves the record;
//  - what is provably the ended job's is removed (a group's new pairs,
//    never split; an S-VOL: dissociated, its LU paths in the recorded host
//    groups removed, deleted) and leaves the record;
//  - anything else is left, logged (level 1) with the commands an
//    administrator would run, and stays on record.
// Entries handed to the host as their job ended (stored) are the host's
// while it may keep them; the host keeps only what a device's stored
// metadata names. A job of their snapshot whose metadata does not name
// them, or a prepare of their source in a group of its own prefix (a pair
// never split), judges them never kept: they are recovered as any other.
// A never-split pair handed over in a group of another prefix may be kept
// under another subclient: it is left and reported. The rest waits for a
// job of its snapshot, without a word.
// Records set aside (they could not be brought up to date) are never
// recovered: what they name may be the host's. They are reported once per
// call, and nothing they name is chosen for a new object.
// The jobs of one exported call spend at most kRecoveryCommandBudget array
// commands on recovery together; what is left waits for a later job.
//
// Take-over: a map whose snapshot the array already associates with a
// target that a record names settles that record first, under the S-VOL
// selection lock and the array's resource lock: a running job's entry is
// never taken (the map fails naming the record); an ended job's entry is
// judged as a recovery would judge it (the job's own map record from
// before is no bar), marked stored and saved before the host is told, and
// the origin it proves (NEWDEV when the ended job made it) goes into the
// device's map record, so that the host's unmap deletes it as its own. A
// record set aside gives a target its origin only when it proves it the
// ended job's; otherwise the map refuses the target naming the record. At
// the call's end a take-over stands only where the device's map record
// names the target: elsewhere the mark is taken back durably, and the entry
// is recovered as before; an entry of a record set aside that the host now
// keeps leaves that record.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "array/HDSParseLdev.h"
#include "handler/HDSAdminLines.h"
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
using zrhds_handler::Verdict;

// The array commands one call spends on recovery at most; entries past it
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
constexpr short kMapRecordIds[] = {HDS_METADATA_SNAP_MAP_FIRST, HDS_METADATA_SNAP_MAP};
// The operations that prepare their sources in a new snapshot.
constexpr int kPrepareOperations[] = {1, 4};

// One named lock of the machine, tried once: a lock held means a live job
// works there, and the record waits for a later job.
bool tryOnce(ZrNamedMutex& lock) { return lock.isValid() && lock.lock(0) != 0; }

zrhds_admin::SvolEntry svolEntryOf(const ZRHDSIntentRecord& r, const ZRHDSIntentEntry& e) {
  return {r.path, e.ldev, e.label, e.pvol, e.mu, e.capacity};
}

// What an entry's verdict asks of the array before anything is read.
Verdict firstLook(const ZRHDSIntentRecord& r, const ZRHDSIntentEntry& e, const IntentContext& c) {
  return zrhds_handler::judgeEntry(r, e, ArrayView{}, c);
}

// Whether a record holds an entry that this job's snapshots decide (one
// handed to the host that a job of its snapshot meets). Such an entry
// leaves its record only with a job of its snapshot: a record that missed
// that job would hold it for good. So the S-VOL selection lock, which
// every rewrite of an S-VOL record takes, is waited for.
bool decidedByThisJob(const std::vector<ZRHDSIntentRecord*>& records,
                      const IntentContext& context) {
  for (const ZRHDSIntentRecord* r : records) {
    for (const ZRHDSIntentEntry& e : r->entries) {
      if (e.stored && firstLook(*r, e, context).proof != Proof::kHanded) return true;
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

zrhds_admin::Access ZRHDSCommandHandler::adminAccess() const {
  if (!m_pImplementer) return {};
  return {m_pImplementer->adminLogin(), m_pImplementer->adminOptions()};
}

std::string ZRHDSCommandHandler::groupPrefix() const {
  return m_pSnapOptions->snapshotGroup + "_" + m_pSnapOptions->pool + "_";
}

void ZRHDSCommandHandler::recoverDeadJobs() {
  std::vector<ZRHDSIntentRecord> all;
  std::vector<std::string> setAside;
  if (!readRecordsToRecover(all, setAside)) return;
  // What records set aside name may be the host's: as a live job's.
  std::vector<ZRHDSIntentRecord> named = all, aside = readSetAside(setAside);
  named.insert(named.end(), aside.begin(), aside.end());
  const IntentContext context = recoveryContext(named);
  std::vector<ZRHDSIntentRecord*> groups, svols;
  for (ZRHDSIntentRecord& r : all) {
    // A running job hands its record over as it ends: from then on what
    // this job's devices name leaves it, as from a dead job's.
    if (!m_oIntentStore.isDead(r)) {
      dropEntriesTheHostHas(r, context, "recoverDeadJobs");
    } else if (toRecover(r, context)) {
      (r.kind == ZRHDSIntentRecord::Kind::kGroup ? groups : svols).push_back(&r);
    }
  }
  if (groups.empty() && svols.empty()) return;
  const SavedError saved = saveError();
  // The jobs of one exported call share one budget.
  ZRHDSCallScope::Shared* call = ZRHDSCallScope::shared();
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
    logMessage(1, kFn, "%s", zrhds_admin::unreadableRecord(why).c_str());
  }
  reportSetAside(setAside);
  return true;
}

bool ZRHDSCommandHandler::toRecover(const ZRHDSIntentRecord& r, const IntentContext& context) {
  static const char kFn[] = "recoverDeadJobs";
  if (r.resourceGroup != m_pSnapOptions->resourceGroup) {
    logMessage(0, kFn, "The record [%s] is of resource group [%s]: left for a job of it.",
               r.path.c_str(), r.resourceGroup.c_str());
    return false;
  }
  // Entries handed to the host that wait for the jobs of their snapshots,
  // or that the host has, need no recovery: nothing is said of them.
  bool act = false, say = false;
  for (const ZRHDSIntentEntry& e : r.entries) {
    const Proof proof = firstLook(r, e, context).proof;
    act = act || proof != Proof::kHanded;
    say = say || !(e.stored && (proof == Proof::kHanded || proof == Proof::kHosts));
  }
  if (say) {
    logMessage(1, kFn, "Recovering the record [%s] of a job that ended (process %ld).",
               r.path.c_str(), r.job.pid);
  }
  return act;
}

void ZRHDSCommandHandler::reportSetAside(const std::vector<std::string>& paths) {
  ZRHDSCallScope::Shared* call = ZRHDSCallScope::shared();
  if (paths.empty() || (call != nullptr && call->asideReported)) return;
  if (call != nullptr) call->asideReported = true;
  logMessage(1, "recoverDeadJobs", "%s",
             zrhds_admin::setAsideRecords(static_cast<int>(paths.size()), paths.front()).c_str());
}

zrhds_handler::IntentContext ZRHDSCommandHandler::recoveryContext(
    const std::vector<ZRHDSIntentRecord>& records, const std::string& except) {
  using zrhds_handler::groupPairKey;
  using zrhds_handler::groupPvolKey;
  IntentContext c;
  for (const ZRHDSSnapInfo& snap : *m_pSnaps) {
    c.sources.insert(snap.baseDevNo);
    c.jobSources.insert(zrhds_handler::sourceKey(snap.baseDevNo, snap.sourceDevice));
    // S-VOLs that this job's devices have on record are the host's.
    std::string named;
    for (short id : kMapRecordIds) {
      ZRHDSMetadataInfo md;
      md.initialize();
      std::string refusal;
      if (ZRHDSCLIUtils::getInfoFromHostGroupMetadata(snap.snapInfo, id, md, &refusal) != 0) {
        if (!md.snapLdevId.empty()) c.hostSvols.insert(md.snapLdevId);
        if (named.empty()) named = md.snapLdevId;
      } else if (!refusal.empty()) {
        named = zrhds_handler::kUnreadableMapRecord;
      }
    }
    if (!snap.snapMu.empty()) {
      c.jobSnapshots[zrhds_handler::pairKey(snap.baseDevNo, snap.snapMu)] = {
          snap.sourceDevice, snap.snapshotGroup, named};
    }
    if (snap.snapshotGroup.empty()) continue;
    c.hostPvols.insert(groupPvolKey(snap.snapshotGroup, snap.baseDevNo));
    if (snap.snapMu.empty()) {
      c.hostWithoutMu.insert(groupPvolKey(snap.snapshotGroup, snap.baseDevNo));
    } else {
      c.namedPairs.insert(groupPairKey(snap.snapshotGroup, snap.baseDevNo, snap.snapMu));
    }
  }
  const int* prepares = std::end(kPrepareOperations);
  if (std::find(std::begin(kPrepareOperations), prepares, m_nOperationType) != prepares) {
    c.preparePrefix = groupPrefix();
  }
  for (const ZRHDSIntentRecord& r : records) {
    if (!except.empty() && r.path == except) continue;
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

bool ZRHDSCommandHandler::dropEntriesTheHostHas(ZRHDSIntentRecord& record,
                                                const IntentContext& context, const char* method) {
  std::vector<bool> settled(record.entries.size(), false);
  bool toJudge = false, dropped = false;
  for (size_t k = 0; k < record.entries.size(); ++k) {
    const ZRHDSIntentEntry& e = record.entries[k];
    const Proof proof = firstLook(record, e, context).proof;
    settled[k] = e.stored && proof == Proof::kHosts;
    dropped = dropped || settled[k];
    toJudge = toJudge || (!settled[k] && proof != Proof::kHanded);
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
  if (!dropEntriesTheHostHas(record, context, kFn)) return;
  std::vector<HDSSnapshotGroupInfo> rows;
  if (!budget.spend(kListingCost)) {
    logMessage(1, kFn, "%s", zrhds_admin::budgetSpent(record.path).c_str());
    return;
  }
  if (m_pImplementer->getSnapshotGroupList(rows, record.group, false) != 0) {
    logMessage(1, kFn, "SnapshotGroup-[%s] cannot be listed: the record [%s] stays.",
               record.group.c_str(), record.path.c_str());
    return;
  }
  ArrayView view;
  view.listed = true;
  view.pairs = &rows;
  std::vector<bool> settled(record.entries.size(), false);
  for (size_t k = 0; k < record.entries.size(); ++k) {
    const Verdict v = zrhds_handler::judgeEntry(record, record.entries[k], view, context);
    settled[k] = recoverGroupEntry(record, v, budget);
  }
  keepRemainingEntries(record, settled, kFn);
}

bool ZRHDSCommandHandler::recoverGroupEntry(const ZRHDSIntentRecord& record, const Verdict& v,
                                            RecoveryBudget& budget) {
  static const char kFn[] = "recoverGroupRecord";
  if (v.proof == Proof::kNothingThere || v.proof == Proof::kHosts) return true;
  if (v.proof == Proof::kNotProven) {
    for (const HDSSnapshotGroupInfo* row : v.pairs) {
      const zrhds_admin::PairEntry pair{record.path, record.group, row->ldevId, row->muNumber,
                                        row->status};
      logMessage(1, kFn, "%s", zrhds_admin::leftPair(pair, v).c_str());
    }
    return false;
  }
  if (v.proof != Proof::kProven) return false;
  for (const HDSSnapshotGroupInfo* row : v.pairs) {
    if (!budget.spend(kCheckedChangeCost)) return false;
    if (m_pImplementer->deleteSnapshot(row->ldevId, row->muNumber) != 0) return false;
    logMessage(1, kFn,
               "Removed pair LDEV-[%s] MU-[%s] of SnapshotGroup-[%s] of a job that ended%s.",
               row->ldevId.c_str(), row->muNumber.c_str(), record.group.c_str(),
               v.neverKept ? " (handed to the host, never kept)" : "");
  }
  return true;
}

void ZRHDSCommandHandler::recoverSvolRecords(const std::vector<ZRHDSIntentRecord*>& records,
                                             const IntentContext& context, RecoveryBudget& budget) {
  static const char kFn[] = "recoverSvolRecords";
  ZRHDSLock selection(*m_pLogger);
  const bool held = decidedByThisJob(records, context)
                        ? selection.lock(ZR_HDS_LOCK_SVOL_SELECTION, 0)
                        : selection.tryLock(ZR_HDS_LOCK_SVOL_SELECTION);
  if (!held) {
    logMessage(1, kFn,
               "S-VOLs are being chosen by another job: [%d] record(s) wait for a later job.",
               static_cast<int>(records.size()));
    return;
  }
  // Entries the host has need no command: they leave first.
  std::vector<ZRHDSIntentRecord*> toJudge;
  for (ZRHDSIntentRecord* r : records) {
    std::string error;
    if (m_oIntentStore.reload(*r, &error) && dropEntriesTheHostHas(*r, context, kFn)) {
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
                                            const IntentContext& context,
                                            std::map<std::string, HDSLdevInfo>& out) {
  long first = -1, last = -1;
  for (const ZRHDSIntentEntry& e : record.entries) {
    if (firstLook(record, e, context).proof != Proof::kNeedsListing) continue;
    const long id = std::strtol(e.ldev.c_str(), nullptr, 10);
    if (first < 0 || id < first) first = id;
    last = std::max(last, id);
  }
  const long count = last - first + 1;
  if (first < 0) return true;
  if (count > kMaxListedIds) return false;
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
    logMessage(1, kFn, "%s", zrhds_admin::budgetSpent(record.path).c_str());
    return;
  }
  if (!listRecordedLdevs(record, context, listed)) {
    logMessage(1, kFn, "The LDEVs of the record [%s] cannot be listed: the record stays.",
               record.path.c_str());
    return;
  }
  std::vector<bool> settled(record.entries.size(), false);
  for (size_t k = 0; k < record.entries.size(); ++k) {
    settled[k] = recoverSvolEntry(record, record.entries[k], listed, context, budget);
  }
  keepRemainingEntries(record, settled, kFn);
}

bool ZRHDSCommandHandler::recoverSvolEntry(const ZRHDSIntentRecord& record,
                                           const ZRHDSIntentEntry& e,
                                           const std::map<std::string, HDSLdevInfo>& listed,
                                           const IntentContext& context, RecoveryBudget& budget) {
  static const char kFn[] = "recoverSvolRecord";
  const auto found = listed.find(e.ldev);
  ArrayView view;
  view.listed = true;
  view.ldev = found == listed.end() ? nullptr : &found->second;
  Verdict v = zrhds_handler::judgeEntry(record, e, view, context);
  std::vector<HDSSnapshotGroupInfo> pairs;
  if (v.proof == Proof::kNeedsPairs) {
    const int cost = kListingCost + kCheckedChangeCost +
                     kPathDeletionCost * static_cast<int>(view.ldev->ports.size()) +
                     kLdevDeletionCost;
    if (budget.left < cost) {
      logMessage(1, kFn, "%s", zrhds_admin::budgetSpent(record.path, e.ldev).c_str());
      return false;
    }
    budget.spend(kListingCost);
    if (m_pImplementer->getSnapshotGroupList(pairs, e.ldev, true) != 0) {
      logMessage(1, kFn, "The pairs of LDEV-[%s] cannot be listed: the record [%s] keeps it.",
                 e.ldev.c_str(), record.path.c_str());
      return false;
    }
    view.pairs = &pairs;
    v = zrhds_handler::judgeEntry(record, e, view, context);
  }
  switch (v.proof) {
    case Proof::kNothingThere:
    case Proof::kHosts:
      return true;
    case Proof::kProven:
      return removeDeadJobSvol(e, *view.ldev, !pairs.empty(), v.neverKept, budget);
    case Proof::kNotProven:
      logMessage(1, kFn, "%s",
                 zrhds_admin::leftSvol(adminAccess(), svolEntryOf(record, e), v).c_str());
      return false;
    default:
      return false;
  }
}

// Dissociates the proven S-VOL from the recorded snapshot, removes its LU
// paths (all in host groups the record names) and deletes it.
bool ZRHDSCommandHandler::removeDeadJobSvol(const ZRHDSIntentEntry& entry, const HDSLdevInfo& ldev,
                                            bool associated, bool neverKept,
                                            RecoveryBudget& budget) {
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
  logMessage(1, kFn, "Removed S-VOL-[%s] [%s] of a job that ended%s, with its [%d] LU path(s).",
             entry.ldev.c_str(), entry.label.c_str(),
             neverKept ? " (handed to the host, never kept)" : "",
             static_cast<int>(ldev.ports.size()));
  return true;
}
