// Helpers shared by the handler's operation files. Internal to handler/.
#ifndef ZR_HANDLER_HDSCOMMANDHANDLERINTERNAL_H
#define ZR_HANDLER_HDSCOMMANDHANDLERINTERNAL_H

#include <cctype>
#include <map>
#include <string>

#include "records/HDSRecords.h"

namespace zrhds_handler {

// Section of the plug-in's settings.
constexpr const char kSettingsSection[] = "~Tessavon";

// The text upper-cased (names and WWNs are compared so).
inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Key of a snapshot pair within one group: LDEV "-" MU (for example 256-3).
inline std::string pairKey(const std::string& ldev, const std::string& mu) {
  return ldev + "-" + mu;
}
inline std::string pairKey(const HDSSnapshotGroupInfo& row) {
  return pairKey(row.ldevId, row.muNumber);
}

// LDEV attribute flags (HDSLdevInfo::volAttr) that the handler tests.
constexpr int kLdevAttrUndefined = 0x1;  // the id holds no LDEV
constexpr int kLdevAttrGad = 0x100000;   // part of a GAD pair
// Kinds refused as a snapshot source: CMD, LUSE, ALUN, VVOL, POOL, ENCD,
// SYSD, TSE, QRD, JNL, CLUN.
constexpr int kLdevAttrRefusedSource =
    0x2 | 0x8 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x2000 | 0x4000 | 0x20000 | 0x40000 | 0x80000;

// VOL_TYPE (blanks removed) of an id that holds no LDEV.
constexpr const char kVolTypeUndefined[] = "NOTDEFINED";

// ---- Resource-group lock decisions (HDSCommandHandlerLock.cpp) ----------
// Lock statuses of the resource-group listing.
constexpr const char kResourceLocked[] = "Locked";
constexpr const char kResourceUnlocked[] = "Unlocked";

// What this machine knows of the holders of a lock of this login on this
// host, when no holder of this installation is left
// (util/ZRHDSMachineHolds.h).
struct LockHoldersHere {
  // A job of another installation of this machine holds a share of it.
  bool otherInstallation = false;
  // A holder of this machine took it and has not released it, and no
  // holder is left on the machine: it was left by a holder that is gone.
  bool leftByGoneHolder = false;
};
// What one status listing tells the lock step to do with the group.
enum class LockStep : int {
  kNotListed,  // the group is not in the listing: ask again
  kTake,       // "Unlocked": lock it
  kShare,      // locked by this login on this host for another installation here: share it
  kTakeOver,   // locked by this login on this host, left by a holder that is gone: hold it
  kWait,       // locked by another user or host, or by this login and host for a holder
               // this machine does not know (another host of the same name): pause, ask again
  kUnknown,    // any other status: ask again at once
};
// What the last holder's unlock does with the group.
enum class UnlockStep : int {
  kNotListed,        // refuse: no status to judge
  kAlreadyUnlocked,  // leave without a command
  kLocked,           // release it when this login on this host holds it
  kUnknown,          // refuse: unknown status
};

// The group is "Locked" by user as CCI reports this host (cciHost).
bool lockedByThisLogin(const ResourceGroupInfo& group, const std::string& user,
                       const std::string& cciHost);
// A lock of this login on this host is taken over only from a holder that
// is provably gone, never on the name match alone.
LockStep lockStepFor(const std::map<std::string, ResourceGroupInfo>& groups,
                     const std::string& group, const std::string& user, const std::string& cciHost,
                     const LockHoldersHere& here);
UnlockStep unlockStepFor(const std::map<std::string, ResourceGroupInfo>& groups,
                         const std::string& group);
// The release names no group (all groups of the user) when any holder took
// all groups, or another group is locked by this login on this host.
bool releasesAllGroups(const std::map<std::string, ResourceGroupInfo>& groups,
                       const std::string& group, const std::string& user,
                       const std::string& cciHost, bool anyHolderWide);

}  // namespace zrhds_handler

// ---- Deletion plan (HDSCommandHandlerDelete.cpp) ------------------------
#include <set>
#include <vector>

namespace zrhds_handler {

// What the deletion of one group's requested pairs does, decided from the
// group's listing alone.
struct DeletePlan {
  std::vector<HDSSnapshotGroupInfo> unrequestedInPair;  // need the group-delete override
  HDSSnapshotGroupInfo restoring;  // a requested pair in RCPY (ldevId "" none): refused
  std::set<std::string> listed;    // requested pairs the listing shows
  std::set<std::string> toClear;   // requested pairs whose snapshot data is cleared first
  std::vector<HDSSnapshotGroupInfo> keptData;  // requested pairs whose state keeps their data
  std::vector<HDSSnapshotGroupInfo> keptBySetting;  // ... kept by nZRHDSDoNotDeleteSnapShotData
};

// Why row (a listing by P-VOL) shows that the pair of snap's record
// belongs to another group than the record names; "" when it does not.
std::string storedPairRefusal(const ZRHDSSnapInfo& snap, const HDSSnapshotGroupInfo& row);

// The plan for rows (the group's listing) and the requested pair keys;
// keepData: no snapshot data is cleared. Pure.
DeletePlan planGroupDeletion(const std::vector<HDSSnapshotGroupInfo>& rows,
                             const std::vector<std::string>& requested, bool keepData);

}  // namespace zrhds_handler

// ---- Shared by the S-VOL, host-group and LUN-path operations ------------
#include <vector>

#include "array/HDSCommandImplementer.h"

namespace zrhds_handler {

// The pre-snap host group of the job: "QB_PSHG_" + the array id (the virtual
// serial) on a virtual storage machine, else "QB_PRE_SNAP_HOST_GROUP".
inline std::string preSnapHostGroupName(const ZRHDSSnapOptions& options) {
  return options.isVSM ? ZR_HDS_PRE_SNAP_HOST_GROUP_VSM_PREFIX + options.arrayId
                       : std::string(ZR_HDS_PRE_SNAP_HOST_GROUP);
}

// Splits a host-group text at its last "-" into port and host group; a text
// without "-" gives the whole text as both.
inline void splitHostGroupText(const std::string& text, std::string& port, std::string& hostGroup) {
  const size_t dash = text.rfind('-');
  port = dash == std::string::npos ? text : text.substr(0, dash);
  hostGroup = dash == std::string::npos ? text : text.substr(dash + 1);
}

}  // namespace zrhds_handler

// ---- Intent records (HDSCommandHandlerIntent.cpp) -----------------------
#include "util/ZRHDSIntentRecord.h"

namespace ZRSO {
class SnapInfo;
}  // namespace ZRSO

namespace zrhds_handler {

// How long a step waits for a machine-wide lock outside ZRHDSLock (the
// call's end, an unprepare, the choice of new LDEV ids): as long as a job
// waits for a named lock.
constexpr unsigned long kNamedLockWaitMillis =
    static_cast<unsigned long>(ZR_HDS_DEFAULT_LOCK_TIME_OUT) * ZR_HDS_MAX_LOCK_RETRY_COUNT * 1000ul;

// Whether the snap map record id (65 or 68; 0: either) of device names the
// S-VOL ldev: the host keeps it once the call returns.
bool mapRecordNames(ZRSO::SnapInfo* device, int id, const std::string& ldev);
// Whether the device's stored metadata (id: the record that names it, 0
// for an S-VOL: either map record) names the record's entry.
bool metadataNames(ZRSO::SnapInfo* device, int id, const ZRHDSIntentRecord& record,
                   const ZRHDSIntentEntry& entry);

}  // namespace zrhds_handler

#endif  // ZR_HANDLER_HDSCOMMANDHANDLERINTERNAL_H
