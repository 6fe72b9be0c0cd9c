// The array's resource-group lock, shared by every job of this machine.
//
// Holders are counted per installation of the plug-in (ZRHDSHolderCount:
// by proof of life, with the scope each holder needs) and held on the
// machine as well (util/ZRHDSMachineHolds.h), so that installations with
// directories of their own see each other's holders. Every look at or
// change of the count happens while the named mutex
// ZR_HDS_LOCK_RESOURCE_GROUP is held, and every decision about the array's
// lock also inside the machine's section of the array. Both are given back
// for each pause of the poll, so other jobs are not held up while a foreign
// lock is waited out.
//
// A lock of this login on this host is shared with the live holders of
// this installation, or of another installation of this machine; it is
// taken over only from a holder that is provably gone (one of this machine
// took it, and none is left), never on the name match alone: another host
// that reports the same name holds it for all this machine can tell, and
// it is waited for as a foreign lock.
//
// The recovery's take (tryLockResource) tries the mutex and the section
// once, looks at the array's status once and never pauses. It shares only
// with holders of its own installation (whose records it knows), never
// with a job of another installation: a lock held elsewhere is no lock for
// it, and the records wait for a later job.
//
// Each operation decides from one listing what to do (lockStepFor,
// unlockStepFor: pure, tested in rows) and then carries that out:
//   lock:   share the live holders' lock | poll the array's status | take,
//           share, take over or refuse;
//   unlock: leave a share (to the other holders of this installation or of
//           another) | release the array's lock (when this login on this
//           host holds it) and leave.
// A handler that cannot release its share (its unlock failed on every try)
// gives its holding up when it is destroyed; the machine still notes the
// lock as taken here, so the next job takes it over from the holder that is
// gone instead of sharing a lock that nobody will release.
//
// What the machine cannot tell counts as "perhaps": a job of another
// installation that may share the lock keeps it locked at the unlock, and
// keeps the recovery from taking it. The machine's file of the array
// refused (a link, another user's, a FIFO...) fails the lock, and an unlock
// that needs the file, with an error and a level-1 line naming the file and
// what is wrong; the unlock then leaves the array's lock as it is.
#include <map>
#include <string>

#include "handler/HDSCommandHandler.h"
#include "handler/HDSCommandHandlerInternal.h"
#include "host/NqSleep.h"
#include "util/ZRHDSHolderCount.h"
#include "util/ZRHDSLock.h"
#include "util/ZRHDSMachineHolds.h"

namespace zrhds_handler {

bool lockedByThisLogin(const ResourceGroupInfo& group, const std::string& user,
                       const std::string& cciHost) {
  return group.lockStatus == kResourceLocked && group.lockOwner == user &&
         group.lockHost == cciHost;
}

LockStep lockStepFor(const std::map<std::string, ResourceGroupInfo>& groups,
                     const std::string& group, const std::string& user, const std::string& cciHost,
                     const LockHoldersHere& here) {
  const auto it = groups.find(group);
  if (it == groups.end()) return LockStep::kNotListed;
  const ResourceGroupInfo& g = it->second;
  if (g.lockStatus == kResourceUnlocked) return LockStep::kTake;
  if (lockedByThisLogin(g, user, cciHost)) {
    if (here.otherInstallation) return LockStep::kShare;
    return here.leftByGoneHolder ? LockStep::kTakeOver : LockStep::kWait;
  }
  if (g.lockStatus == kResourceLocked) return LockStep::kWait;
  return LockStep::kUnknown;
}

UnlockStep unlockStepFor(const std::map<std::string, ResourceGroupInfo>& groups,
                         const std::string& group) {
  const auto it = groups.find(group);
  if (it == groups.end()) return UnlockStep::kNotListed;
  if (it->second.lockStatus == kResourceUnlocked) return UnlockStep::kAlreadyUnlocked;
  if (it->second.lockStatus == kResourceLocked) return UnlockStep::kLocked;
  return UnlockStep::kUnknown;
}

bool releasesAllGroups(const std::map<std::string, ResourceGroupInfo>& groups,
                       const std::string& group, const std::string& user,
                       const std::string& cciHost, bool anyHolderWide) {
  if (anyHolderWide) return true;
  for (const auto& entry : groups) {
    if (entry.first != group && lockedByThisLogin(entry.second, user, cciHost)) return true;
  }
  return false;
}

}  // namespace zrhds_handler

namespace {

using zrhds_handler::LockStep;
using zrhds_handler::UnlockStep;
using ZRHDSMachineHolds::Others;
using ZRHDSMachineHolds::Section;

constexpr int kScopeByName = ZRHDSHolderCount::kScopeByName;
constexpr int kScopeAllGroups = ZRHDSHolderCount::kScopeAllGroups;
constexpr int kErrorLockMutex = 7;
constexpr int kDefaultStatusPolls = 50;
constexpr unsigned long kPollPauseMillis = ZR_HDS_DEFAULT_LOCK_TIME_OUT * 1000ul;
// The machine's section is held for one decision and one array command.
constexpr int64_t kSectionWaitMillis = ZR_HDS_DEFAULT_LOCK_TIME_OUT * 1000;
const char kMutexFailure[] = "Failed to acquire resource group lock.";

int scopeOf(bool allGroups) { return allGroups ? kScopeAllGroups : kScopeByName; }

std::string holderName(const std::string& serial) {
  return std::string(ZR_HDS_LOCK_RESOURCE_GROUP) + "_" + serial;
}

Others otherInstallationHolds(const std::string& serial) {
  return ZRHDSMachineHolds::otherInstallationsHoldLock(serial);
}

// What the machine knows of the holders of a lock of this login and host,
// when no holder of this installation is left (inside the section).
zrhds_handler::LockHoldersHere holdersHere(const std::string& serial, const Section& section) {
  zrhds_handler::LockHoldersHere here;
  if (!section.entered()) return here;
  here.otherInstallation = otherInstallationHolds(serial) == Others::kSome;
  here.leftByGoneHolder = section.lockTakenHere() &&
                          ZRHDSMachineHolds::othersHold(
                              serial, ZRHDSMachineHolds::Kind::kResourceLock) == Others::kNone;
  return here;
}

}  // namespace

bool ZRHDSCommandHandler::lockResource(bool allGroups) {
  return lockResourceWithin(allGroups, false);
}

bool ZRHDSCommandHandler::tryLockResource(bool allGroups) {
  return lockResourceWithin(allGroups, true);
}

bool ZRHDSCommandHandler::lockResourceWithin(bool allGroups, bool once) {
  static const char* const kFn = "lockResource";
  // Held already, at least as wide as asked: nothing is counted.
  if (m_bIsResourceLocked && (!allGroups || m_bResourceLockAllGroups)) return true;
  if (m_pLogger == nullptr || !m_pImplementer) return fail(kErrorLockMutex, kMutexFailure);
  ZRHDSLock mutex(*m_pLogger);
  const bool taken = once ? mutex.tryLock(ZR_HDS_LOCK_RESOURCE_GROUP)
                          : mutex.lock(ZR_HDS_LOCK_RESOURCE_GROUP, 0);
  if (!taken) return failResourceMutex(kFn);
  if (m_bIsResourceLocked) return widenOwnResourceLock();
  const ZRHDSMachineHolds::NoticeScope notices(
      [this](const std::string& line) { logMessage(1, kFn, "%s", line.c_str()); });

  const int scope = scopeOf(allGroups);
  bool shared = false;
  if (!shareWithLiveHolders(scope, once, shared)) return false;
  if (shared) return true;

  HDSRaidqryInfo cciHost;
  if (m_pImplementer->getCCIRaidqryInfo(cciHost) != 0) {
    logMessage(2, kFn, "Failed to get raidqry information.");
    return copyImplementerError();
  }
  Section section(m_pSnapOptions->baseSerialNum, once ? 0 : kSectionWaitMillis);
  if (!section.usable()) {
    logMessage(1, kFn, "%s", section.problem().c_str());
    return fail(kErrorLockMutex, section.problem());
  }
  if (!section.entered()) return failResourceMutex(kFn);
  LockStep step = LockStep::kNotListed;
  ResourceGroupInfo last;
  if (!pollResourceLock(mutex, section, scope, cciHost.hostName, once, step, last, shared))
    return false;
  if (shared) return true;
  if (once && step != LockStep::kTake && step != LockStep::kTakeOver) {
    if (zrhds_handler::lockedByThisLogin(last, m_pSnapOptions->userName, cciHost.hostName)) {
      logMessage(1, kFn,
                 "Resource-[%s] is locked by User-[%s] in Host-[%s] for a holder this job cannot "
                 "prove gone: it is not taken for the recovery.",
                 ZR_HDS_META_RESOURCE, last.lockOwner.c_str(), last.lockHost.c_str());
    }
    return false;
  }
  return takeResourceLock(step, last, allGroups, section, cciHost.hostName);
}

// A lock command that failed may have been carried out all the same (its
// tool failed or timed out after the array acted): one listing tells, and a
// lock of this login then is this job's to hold and give back.
bool ZRHDSCommandHandler::lockedAfterAll(const std::string& group, const std::string& cciHost) {
  std::map<std::string, ResourceGroupInfo> groups;
  const bool ours = m_pImplementer->getResourceGroupInfo(groups, false) == 0 &&
                    groups.count(group) != 0 &&
                    zrhds_handler::lockedByThisLogin(groups.at(group), m_pSnapOptions->userName,
                                                     cciHost);
  if (ours) {
    logMessage(1, "lockResource",
               "The lock command of Resource-[%s] failed, but the array shows it locked by this "
               "login: the job holds it.",
               group.c_str());
  }
  return ours;
}

bool ZRHDSCommandHandler::failResourceMutex(const char* method) {
  logMessage(2, method, "Failed to acquire resource group lock-[%s]", ZR_HDS_LOCK_RESOURCE_GROUP);
  return fail(kErrorLockMutex, kMutexFailure);
}

// Shares the lock of the live holders of this installation (widening it
// first when they hold less than this job needs); nothing is asked of the
// array otherwise. once (the recovery): not while a job of another
// installation shares it too (false, the error pair untouched).
bool ZRHDSCommandHandler::shareWithLiveHolders(int scope, bool once, bool& shared) {
  static const char* const kFn = "lockResource";
  shared = false;
  int count = 0;
  int widest = 0;
  if (!liveResourceLockHolders(kFn, count, widest)) return false;
  if (count < 1) return true;
  if (once && otherInstallationHolds(m_pSnapOptions->baseSerialNum) != Others::kNone) {
    logMessage(1, kFn,
               "The array's lock is shared with a job of another installation of this machine, "
               "or may be: it is not taken for the recovery.");
    return false;
  }
  if (scope > widest &&
      m_pImplementer->lockUnlockResourceGroup(ZR_HDS_META_RESOURCE, false, true) != 0) {
    logMessage(2, kFn, "Failed to lock the resource-[%s]", ZR_HDS_META_RESOURCE);
    return copyImplementerError();
  }
  logMessage(1, kFn, "Array resource lock count-[%d]", count);
  shared = true;
  return addResourceLockHolder(scope > widest ? scope : widest, false);
}

// Polls the group's status until it can be taken or taken over, at most the
// configured number of times; step and last say what the last listing
// showed. shared: another job of this machine took the lock during a pause
// and this handler shares it now.
bool ZRHDSCommandHandler::pollResourceLock(ZRHDSLock& mutex, Section& section, int scope,
                                           const std::string& cciHost, bool once, LockStep& step,
                                           ResourceGroupInfo& last, bool& shared) {
  static const char* const kFn = "lockResource";
  const std::string group = ZR_HDS_META_RESOURCE;
  const int polls = once ? 1 : readSetting("nZRHDSSnapArrayLockRetryCount", kDefaultStatusPolls);
  std::map<std::string, ResourceGroupInfo> groups;
  for (int attempt = 1; attempt <= polls; ++attempt) {
    groups.clear();
    if (m_pImplementer->getResourceGroupInfo(groups, false) != 0) return copyImplementerError();
    step = zrhds_handler::lockStepFor(groups, group, m_pSnapOptions->userName, cciHost,
                                      holdersHere(m_pSnapOptions->baseSerialNum, section));
    if (step != LockStep::kNotListed) last = groups.at(group);
    if (step == LockStep::kTake || step == LockStep::kTakeOver || step == LockStep::kShare)
      return true;
    if (step == LockStep::kNotListed) {
      logMessage(1, kFn, "Failed to get status of resource group-[%s]. Retry count-[%d]",
                 group.c_str(), attempt);
    } else if (step == LockStep::kUnknown) {
      logMessage(1, kFn,
                 "Resource-[%s] has unknown Status-[%s] with User-[%s] from Host-[%s], lock retry "
                 "Count-[%d].",
                 group.c_str(), last.lockStatus.c_str(), last.lockOwner.c_str(),
                 last.lockHost.c_str(), attempt);
    } else {
      logMessage(1, kFn,
                 "Resource-[%s] is locked by User-[%s] from Host-[%s], lock retry Count-[%d].",
                 group.c_str(), last.lockOwner.c_str(), last.lockHost.c_str(), attempt);
      if (once) return true;
      section.leave();
      mutex.unlock();
      NQSLEEP(kPollPauseMillis);
      if (!mutex.lock(ZR_HDS_LOCK_RESOURCE_GROUP, 0)) return failResourceMutex(kFn);
      // Another job of this machine may have taken the lock meanwhile.
      if (!shareWithLiveHolders(scope, false, shared)) return false;
      if (shared) return true;
      if (!section.enter(kSectionWaitMillis)) {
        if (section.usable()) return failResourceMutex(kFn);
        logMessage(1, kFn, "%s", section.problem().c_str());
        return fail(kErrorLockMutex, section.problem());
      }
    }
  }
  return true;
}

// Carries out the poll's last step: lock, share a lock of this login on
// this host with a job of another installation, take over one that a
// holder that is gone left, or refuse. REQUIRES: the section entered.
bool ZRHDSCommandHandler::takeResourceLock(LockStep step, const ResourceGroupInfo& last,
                                           bool allGroups, Section& section,
                                           const std::string& cciHost) {
  static const char* const kFn = "lockResource";
  const std::string group = ZR_HDS_META_RESOURCE;
  const int scope = scopeOf(allGroups);
  if (step == LockStep::kTake) {
    // Noted before the lock is asked for: a job killed between the lock and
    // a note after it would leave the array's lock to an administrator. A
    // note of a lock that was never taken only lets a later job of this
    // machine take over a lock of this user and host name that no holder
    // here keeps.
    if (section.entered() && !section.noteLockTaken(true)) {
      logMessage(1, kFn,
                 "This machine could not note that it holds the lock of Resource-[%s]: should "
                 "every job here die holding it, an administrator releases it as the README's "
                 "section after a crash tells.",
                 group.c_str());
    }
    const SavedError before = saveError();
    if (m_pImplementer->lockUnlockResourceGroup(group, false, allGroups) != 0) {
      copyImplementerError();
      if (!lockedAfterAll(group, cciHost)) {
        logMessage(2, kFn, "Failed to lock the resource-[%s]", group.c_str());
        return false;
      }
      restoreError(before);
    }
    return addResourceLockHolder(scope, true);
  }
  if (step == LockStep::kTakeOver || step == LockStep::kShare) {
    logMessage(1, kFn,
               "Resource-[%s] is already locked by User-[%s] in Host-[%s]. No need to re-lock.",
               group.c_str(), last.lockOwner.c_str(), last.lockHost.c_str());
    logMessage(1, kFn,
               step == LockStep::kShare
                   ? "It is shared with a job of another installation of this machine."
                   : "It was left by a holder of this machine that is gone.");
    // The lock may name the group alone; a job that needs all groups locks
    // them.
    if (allGroups && m_pImplementer->lockUnlockResourceGroup(group, false, true) != 0) {
      logMessage(2, kFn, "Failed to lock the resource-[%s]", group.c_str());
      return copyImplementerError();
    }
    return addResourceLockHolder(scope, false);
  }
  if (step == LockStep::kNotListed) {
    logMessage(2, kFn, "Failed to get status of resource-[%s]", group.c_str());
    return fail(ZR_HDS_ERR_ARRAY_COMMAND, "Failed to get status of resource group-" + group);
  }
  logMessage(2, kFn, "Failed to lock Resource-[%s] with Status-[%s], User-[%s], Host-[%s].",
             group.c_str(), last.lockStatus.c_str(), last.lockOwner.c_str(),
             last.lockHost.c_str());
  return fail(ZR_HDS_ERR_ARRAY_COMMAND, "Failed to lock Resource Group-" + group + " with Status-" +
                                            last.lockStatus + ", User-" + last.lockOwner +
                                            ", Host-" + last.lockHost);
}

bool ZRHDSCommandHandler::liveResourceLockHolders(const char* method, int& count, int& widest) {
  ZRHDSHolderCount& holders = resourceLockHolders();
  if (holders.live(&count, &widest) == 0) return true;
  logMessage(2, method, "Failed to read the holders of the resource lock: %s",
             holders.lastError().c_str());
  return fail(kErrorLockMutex, kMutexFailure);
}

ZRHDSHolderCount& ZRHDSCommandHandler::resourceLockHolders() {
  if (!m_pResourceLockHolders) {
    m_pResourceLockHolders.reset(new ZRHDSHolderCount(holderName(m_pSnapOptions->baseSerialNum)));
    m_pResourceLockHolders->shareOnMachine(m_pSnapOptions->baseSerialNum,
                                           ZRHDSMachineHolds::Kind::kResourceLock);
  }
  return *m_pResourceLockHolders;
}

bool ZRHDSCommandHandler::widenOwnResourceLock() {
  static const char* const kFn = "lockResource";
  if (m_pImplementer->lockUnlockResourceGroup(ZR_HDS_META_RESOURCE, false, true) != 0) {
    logMessage(2, kFn, "Failed to lock the resource-[%s]", ZR_HDS_META_RESOURCE);
    return copyImplementerError();
  }
  // This handler's entry is replaced by one of the wider scope.
  int liveAfter = 0;
  int widestBefore = 0;
  if (resourceLockHolders().remove(&liveAfter, &widestBefore) != 0) {
    logMessage(2, kFn, "Failed to remove the holder of the resource lock: %s",
               resourceLockHolders().lastError().c_str());
    return fail(kErrorLockMutex, kMutexFailure);
  }
  m_bIsResourceLocked = false;
  return addResourceLockHolder(kScopeAllGroups, false);
}

bool ZRHDSCommandHandler::addResourceLockHolder(int scope, bool lockedNow) {
  static const char* const kFn = "lockResource";
  ZRHDSHolderCount& holders = resourceLockHolders();
  const bool allGroups = scope == kScopeAllGroups;
  int liveAfter = 0;
  if (holders.add(scope, &liveAfter) != 0) {
    const std::string& refused = holders.machineProblem();
    logMessage(refused.empty() ? 2 : 1, kFn, "Failed to record the holder of the resource lock: %s",
               holders.lastError().c_str());
    // Without a recorded holder nobody would release a lock taken just now.
    if (lockedNow) m_pImplementer->lockUnlockResourceGroup(ZR_HDS_META_RESOURCE, true, allGroups);
    return fail(kErrorLockMutex, refused.empty() ? std::string(kMutexFailure) : refused);
  }
  m_bIsResourceLocked = true;
  m_bResourceLockAllGroups = allGroups;
  return true;
}

bool ZRHDSCommandHandler::unlockResource(bool allGroups) {
  static const char* const kFn = "unlockResource";
  // allGroups is the caller's scope; the release follows what the holders
  // took (releaseArrayLock).
  (void)allGroups;
  if (!m_bIsResourceLocked) return true;
  if (m_pLogger == nullptr || !m_pImplementer) return fail(kErrorLockMutex, kMutexFailure);
  ZRHDSLock mutex(*m_pLogger, ZR_HDS_LOCK_RESOURCE_GROUP, 0);
  if (!mutex.isLocked()) return failResourceMutex(kFn);

  int count = 0;
  int widest = 0;
  if (!liveResourceLockHolders(kFn, count, widest)) return false;
  if (count >= 2) {
    // The array stays locked for the other holders.
    logMessage(1, kFn, "Array resource lock count-[%d]", count);
    return leaveResourceLock();
  }
  const std::string& serial = m_pSnapOptions->baseSerialNum;
  const ZRHDSMachineHolds::NoticeScope notices(
      [this](const std::string& line) { logMessage(1, kFn, "%s", line.c_str()); });
  Section section(serial, kSectionWaitMillis);
  if (!section.usable()) {
    // Whether another installation shares the lock cannot be told: it stays
    // locked, and this handler's share is given up.
    logMessage(1, kFn, "%s", section.problem().c_str());
    logMessage(1, kFn, "The array's lock stays as it is for whoever may share it.");
    leaveResourceLock();
    return fail(kErrorLockMutex, section.problem());
  }
  if (!section.entered()) return failResourceMutex(kFn);
  const Others others = otherInstallationHolds(serial);
  if (others != Others::kNone) {
    logMessage(1, kFn,
               others == Others::kSome
                   ? "A job of another installation of this machine shares the array's lock: it "
                     "stays locked for it."
                   : "This machine cannot rule out that a job of another installation shares the "
                     "array's lock: it stays locked for it.");
    return leaveResourceLock();
  }
  if (!releaseArrayLock(widest == kScopeAllGroups || m_bResourceLockAllGroups, section))
    return false;
  return leaveResourceLock();
}

// This handler is the last holder of the machine: releases the array's
// lock when this login on this host holds it. true when the share may be
// given up (the lock is released, already free, or someone else's; the
// machine then no longer notes it as taken here).
bool ZRHDSCommandHandler::releaseArrayLock(bool anyHolderWide, Section& section) {
  static const char* const kFn = "unlockResource";
  const std::string group = ZR_HDS_META_RESOURCE;
  std::map<std::string, ResourceGroupInfo> groups;
  if (m_pImplementer->getResourceGroupInfo(groups, false) != 0) return copyImplementerError();
  switch (zrhds_handler::unlockStepFor(groups, group)) {
    case UnlockStep::kNotListed:
      logMessage(2, kFn, "Failed to get status of resource group-[%s].", group.c_str());
      return fail(ZR_HDS_ERR_ARRAY_COMMAND, "Failed to get status of resource group-" + group);
    case UnlockStep::kAlreadyUnlocked:
      logMessage(1, kFn, "Resource-[%s] is already unlocked.", group.c_str());
      section.noteLockTaken(false);
      return true;
    case UnlockStep::kUnknown: {
      const ResourceGroupInfo& g = groups.at(group);
      logMessage(2, kFn, "Resource-[%s] has unknown Status-[%s] with User-[%s] from Host-[%s].",
                 group.c_str(), g.lockStatus.c_str(), g.lockOwner.c_str(), g.lockHost.c_str());
      return fail(kErrorLockMutex, "Unknown status received for resource group-" + group);
    }
    case UnlockStep::kLocked:
      break;
  }
  // Only a lock of this login on this host is ours to release.
  HDSRaidqryInfo cciHost;
  if (m_pImplementer->getCCIRaidqryInfo(cciHost) != 0) {
    logMessage(2, kFn, "Failed to get raidqry information.");
    return copyImplementerError();
  }
  const std::string& user = m_pSnapOptions->userName;
  const ResourceGroupInfo& g = groups.at(group);
  if (!zrhds_handler::lockedByThisLogin(g, user, cciHost.hostName)) {
    logMessage(2, kFn,
               "Resource-[%s] is locked by User-[%s] from Host-[%s], not by this job. It is left "
               "locked.",
               group.c_str(), g.lockOwner.c_str(), g.lockHost.c_str());
    section.noteLockTaken(false);
    return true;
  }
  // The array's lock is as wide as the widest holder ever made it: a holder
  // that widened it may have left already, so other groups locked by this
  // login on this host are released with it.
  const bool releaseAll =
      zrhds_handler::releasesAllGroups(groups, group, user, cciHost.hostName, anyHolderWide);
  if (m_pImplementer->lockUnlockResourceGroup(group, true, releaseAll) != 0) {
    logMessage(2, kFn, "Failed to unlock the resource-[%s]", group.c_str());
    return copyImplementerError();
  }
  section.noteLockTaken(false);
  return true;
}

// Gives up this handler's share once the array side is settled.
bool ZRHDSCommandHandler::leaveResourceLock() {
  ZRHDSHolderCount& holders = resourceLockHolders();
  int liveAfter = 0;
  int widestBefore = 0;
  if (holders.remove(&liveAfter, &widestBefore) != 0) {
    logMessage(2, "unlockResource", "Failed to remove the holder of the resource lock: %s",
               holders.lastError().c_str());
    return fail(kErrorLockMutex, kMutexFailure);
  }
  m_bIsResourceLocked = false;
  m_bResourceLockAllGroups = false;
  return true;
}

// Taken without the mutex: the unlock may have failed for want of it, and
// the holder list keeps itself consistent. Whoever counts next sees either
// this entry (and shares the array's lock) or none (and takes the lock of
// this login and host over as a leftover); both end with the lock released.
void ZRHDSCommandHandler::dropResourceLockHolding() {
  static const char* const kFn = "~ZRHDSCommandHandler";
  int liveAfter = 0;
  ZRHDSHolderCount& holders = resourceLockHolders();
  if (holders.dropOwn(&liveAfter) != 0) {
    logMessage(2, kFn, "Failed to give up the holding of the resource lock: %s",
               holders.lastError().c_str());
  } else {
    logMessage(2, kFn,
               "The resource lock could not be released. This job's holding is given up; the "
               "next job of this machine takes the lock over once no holder is left. Holders "
               "left-[%d]",
               liveAfter);
  }
  m_bIsResourceLocked = false;
  m_bResourceLockAllGroups = false;
}
