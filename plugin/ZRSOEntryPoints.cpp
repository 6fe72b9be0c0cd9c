// The grouped operations: create, post-create, revert, delete, map, unmap
// and reconcile. Each checks its arguments, marks its devices pending,
// groups them by control host, runs each group here or remotely and folds
// the devices' statuses into its result.
#include <string>

#include "plugin/ZRSOFrame.h"
#include "plugin/zrso_api.h"
#include "remote/HDSRemoteMessages.h"
#include "util/HDSCLIUtils.h"

using zrso_frame::format;
using zrso_frame::GroupRunner;
using zrso_frame::guarded;

namespace {

// One member of the family of grouped operations.
struct Member {
  // Name of the exported entry point. It starts every log line, fills the "%s" of the failure
  // format, and is handed to the guard and to the refusal checks.
  const char* function;
  const char* startLog;  // "%d": the count
  int pendingStatus;     // 0: none
  // Takes the function name for "%s" and the control host id for "%d". It reaches the group loop
  // through rulesOf.
  const char* failureFormat;
  // Error code used everywhere in a call: by the guard, by the repeated-device and shared-name
  // refusals, by the group loop, and on devices whose metadata cannot be read.
  int code;
  // Status that endCall folds the devices' statuses against. Delete also sets it directly on
  // devices that have nothing on the array.
  int successStatus;
  const char* endLog;  // "%d": the count
};

const Member kCreate = {"zrso_snapDevices",
                        "Starting to Create [%d] Snapshot(s)/Clone(s)",
                        ZRSO::SNAP_STATUS_CREATE_PENDING,
                        "%s: Failed to Create Snap for the Control Host [%d]",
                        ZR_HDS_ERR_CREATE,
                        ZRSO::SNAP_STATUS_CREATED,
                        "Completed Create snapshot(s)/clone(s). Count [%d]"};
// Differs from kCreate only in its function name, so remote creates log and fail with create's
// wording and code. Its entry point runs the post-create worker with CREATE_REMOTE_SNAPS, and it
// has no queue-marker wait.
const Member kCreateRemote = {"zrso_createRemoteSnaps",
                              kCreate.startLog,
                              ZRSO::SNAP_STATUS_CREATE_PENDING,
                              kCreate.failureFormat,
                              ZR_HDS_ERR_CREATE,
                              ZRSO::SNAP_STATUS_CREATED,
                              kCreate.endLog};
// Shares create's pending status, success status and error code. Only its messages and its extra
// wait step set it apart.
const Member kPostCreate = {"zrso_postSnapDevices",
                            "Starting Post-Create operation for [%d] Snapshot(s)/Clone(s)",
                            ZRSO::SNAP_STATUS_CREATE_PENDING,
                            "%s: Failed to Post-Create Snap for the Control Host [%d]",
                            ZR_HDS_ERR_CREATE,
                            ZRSO::SNAP_STATUS_CREATED,
                            "Completed Post-Create snapshot(s)/clone(s). Count [%d]"};
const Member kRevert = {"zrso_revertSnaps",
                        "Starting to Revert [%d] Snapshot(s)/Clone(s)",
                        ZRSO::SNAP_STATUS_REVERT_PENDING,
                        "%s: Failed to Revert Snap for the Control Host [%d]",
                        ZR_HDS_ERR_REVERT,
                        ZRSO::SNAP_STATUS_REVERTED,
                        "Completed Reverting snapshot(s)/clone(s). Count [%d]"};
const Member kDelete = {"zrso_deleteSnaps",
                        "Starting to Delete [%d] Snapshot(s)/Clone(s)",
                        ZRSO::SNAP_STATUS_DELETE_PENDING,
                        "%s: Failed to Delete Snap for the Control Host [%d]",
                        ZR_HDS_ERR_DELETE,
                        ZRSO::SNAP_STATUS_DELETED,
                        "Completed Deleting snapshot(s)/clone(s). Count [%d]"};
// Copies every field of kDelete except the function name. kDelete is defined earlier in this unit,
// so its fields are already initialised when these copies are made.
const Member kDeleteRemote = {"zrso_deleteRemoteSnaps",
                              kDelete.startLog,
                              kDelete.pendingStatus,
                              kDelete.failureFormat,
                              kDelete.code,
                              kDelete.successStatus,
                              kDelete.endLog};
const Member kMap = {"zrso_mapSnaps",
                     "Starting to Map [%d] Snapshot(s)/Clone(s)",
                     ZRSO::SNAP_STATUS_MAP_PENDING,
                     "%s: Failed to Map Snaps for the Control Host [%d]",
                     ZR_HDS_ERR_MAP,
                     ZRSO::SNAP_STATUS_MAPPED,
                     "Completed Mapping snapshot(s)/clone(s). Count [%d]"};
const Member kUnmap = {"zrso_unmapSnaps",
                       "Starting to Unmap [%d] Snapshot(s)/Clone(s)",
                       ZRSO::SNAP_STATUS_UNMAP_PENDING,
                       "%s: Failed to Unmap Snaps for the Control Host [%d]",
                       ZR_HDS_ERR_UNMAP,
                       ZRSO::SNAP_STATUS_UNMAPPED,
                       "Completed Unmapping snapshot(s)/clone(s). Count [%d]"};
// Both statuses are 0. Grouping is passed 0 explicitly, and reconcileSnaps derives its result from
// the failed-device count instead of calling endCall.
const Member kReconcile = {"zrso_reconcileSnaps",
                           "Going to Reconcile [%d] Snapshot(s)/Clone(s)",
                           0,
                           "%s: Failed to Reconcile Snaps for the Control Host [%d]",
                           ZR_HDS_ERR_RECONCILE,
                           0,
                           "Completed Reconcile operation for snapshot(s)/clone(s). Count [%d]"};

// goOnAfterLocalFailure defaults to false. Only unmap and reconcile pass true, so a failing local
// group does not stop their loop.
zrso_frame::LoopRules rulesOf(const Member& m, bool goOnAfterLocalFailure = false) {
  return zrso_frame::LoopRules{m.function, m.failureFormat, m.code, goOnAfterLocalFailure};
}

// Groups, runs and folds: the frame after the argument check and start log.
int groupRunAndFold(const Member& m, ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util,
                    const GroupRunner& runner) {
  SnapGroupMap groups;
  // Takes the member's pending status and fills groups keyed by control host.
  zrso_frame::groupByControlHost(snaps, count, m.pendingStatus, groups);
  // The loop result is dropped here; the outcome is read back from the device statuses in endCall.
  zrso_frame::runGroupLoop(rulesOf(m), runner, groups, snaps[0], count, util);
  snaps[0]->log(1, m.function, m.endLog, count);
  return zrso_frame::endCall(snaps, count, m.successStatus);
}

int runMember(const Member& m, ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util,
              const GroupRunner& runner) {
  // Must come first: snaps[0] is dereferenced for logging right after these checks. Any refusal
  // returns 1 before a device is marked pending.
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  snaps[0]->log(1, m.function, m.startLog, count);
  return groupRunAndFold(m, snaps, count, util, runner);
}

// Same order as runMember, plus one extra step between the start log and the grouping.
int postSnapDevices(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  const Member& m = kPostCreate;
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  snaps[0]->log(1, m.function, m.startLog, count);
  // A nonzero return from the commit wait ends the call with 1 before grouping, so no device is
  // marked pending and no end log is written.
  if (WaitForQMarkerCommit(snaps, count, util) != 0) return 1;
  return groupRunAndFold(m, snaps, count, util,
                         zrso_frame::basicRunner(hds_PostCreateWorker, POST_CREATE_SNAPS));
}

// Delete: a device joins its group only when its stored metadata names a
// snapshot on the array; one with nothing to delete is deleted at once.
int deleteSnaps(const Member& m, ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util,
                bool needSnapMu) {
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  ZRSO::SnapInfo* first = snaps[0];
  first->log(1, m.function, m.startLog, count);
  SnapGroupMap groups;
  for (short i = 0; i < count; ++i) {
    ZRSO::SnapInfo* device = snaps[i];
    ZRHDSMetadataInfo info;
    info.initialize();
    // The device is set pending before its metadata is read. If the lookup fails, it stays pending
    // and endCall counts it as not deleted.
    device->setStatus(m.pendingStatus);
    std::string refusal;
    if (ZRHDSCLIUtils::getInfoFromUniqueMetadata(device, info, false, &refusal) == 0) {
      // The device stays pending and counts as not deleted: say why.
      zrso_frame::recordUnlessErrored(
          device, m.code,
          format("%s: Failed to get snap related info from metadata. %s", m.function,
                 refusal.c_str()),
          first, m.function);
      continue;
    }
    // With nothing on the array the device counts as deleted without running the worker. Example:
    // a remote delete (needSnapMu false) with baseSerialNo set and snapMu empty is grouped; a
    // local delete of the same device is marked deleted here.
    if (info.baseSerialNo.empty() || (needSnapMu && info.snapMu.empty())) {
      device->setStatus(m.successStatus);
      continue;
    }
    // Delete builds its groups by hand rather than through groupByControlHost, because it must
    // skip the devices handled above.
    groups[device->getControlHostId()].push_back(device);
  }
  // Default rules apply, so the first failing local group is not followed by the remaining groups.
  zrso_frame::runGroupLoop(rulesOf(m), zrso_frame::basicRunner(hds_DeleteWorker, DELETE_SNAPS),
                           groups, first, count, util);
  first->log(1, m.function, m.endLog, count);
  return zrso_frame::endCall(snaps, count, m.successStatus);
}

// Records a failed pre- or post-step of map and unmap on device, unless it
// holds an error already.
void recordStepFailure(const Member& m, ZRSO::SnapInfo* device, ZRSO::SnapInfo* first,
                       const char* what) {
  // Produces messages such as "zrso_mapSnaps: Failed to perform pre-Map procedures.".
  zrso_frame::recordUnlessErrored(
      device, m.code, format("%s: Failed to perform %s.", m.function, what), first, m.function);
}

int mapSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  const Member& m = kMap;
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  if (zrso_frame::refuseSharedSnapNames(snaps, count, m.code, m.function)) return 1;
  ZRSO::SnapInfo* first = snaps[0];
  first->log(1, m.function, m.startLog, count);
  SnapGroupMap groups;
  zrso_frame::groupByControlHost(snaps, count, m.pendingStatus, groups);
  ZRMapInitiatorParams params;
  // The pre-step is run against the last device. Its failure is therefore recorded on that device,
  // not on the first.
  ZRSO::SnapInfo* last = snaps[count - 1];
  // Passes false for map and true for unmap. On failure the call returns 1 after grouping has
  // already run, and no group is started.
  if (ZRHDSCLIUtils::PrepareToMapUnmap(last, util, false, params) == 0) {
    // The pre-map step recorded its reason on the device it was handed.
    recordStepFailure(m, last, first, "pre-Map procedures");
    return 1;
  }
  // Captures params by reference, so the local worker sees what PrepareToMapUnmap filled in. The
  // same params go to mapUnmapRunner for remote groups.
  auto local = [&params](SnapGroup& group, short size, ZRSO::ZROSUtil* u) {
    return hds_MapWorker(group, size, u, params);
  };
  const zrso_frame::LoopResult loop = zrso_frame::runGroupLoop(
      rulesOf(m), zrso_frame::mapUnmapRunner(local, MAP_SNAPS, params), groups, first, count, util);
  // The post-map step runs only when the loop completed. Its failure is recorded on the first
  // device and returns 1, skipping the end log and endCall.
  if (loop.completed && ZRHDSCLIUtils::FinishPostMap(snaps, count, util, params) == 0) {
    recordStepFailure(m, first, first, "post-Map procedures");
    return 1;
  }
  first->log(1, m.function, m.endLog, count);
  return zrso_frame::endCall(snaps, count, m.successStatus);
}

int unmapSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  const Member& m = kUnmap;
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  if (zrso_frame::refuseSharedSnapNames(snaps, count, m.code, m.function)) return 1;
  ZRSO::SnapInfo* first = snaps[0];
  first->log(1, m.function, m.startLog, count);
  SnapGroupMap groups;
  zrso_frame::groupByControlHost(snaps, count, m.pendingStatus, groups);
  ZRMapInitiatorParams params;
  ZRSO::SnapInfo* last = snaps[count - 1];
  if (ZRHDSCLIUtils::PrepareToMapUnmap(last, util, true, params) == 0) {
    recordStepFailure(m, last, first, "pre-Unmap procedures");
    return 1;
  }
  auto local = [&params](SnapGroup& group, short size, ZRSO::ZROSUtil* u) {
    return hds_UnmapWorker(group, size, u, params);
  };
  // A failing local group does not keep the other groups mapped.
  const zrso_frame::LoopResult loop = zrso_frame::runGroupLoop(
      rulesOf(m, true), zrso_frame::mapUnmapRunner(local, UNMAP_SNAPS, params), groups, first,
      count, util);
  // The post-unmap step is skipped only when a remote group failed. Unlike map, its failure is
  // recorded but the call still folds the statuses through endCall.
  if (!loop.remoteFailed && !ZRHDSCLIUtils::FinishPostUnmap(snaps, count, util, params)) {
    recordStepFailure(m, first, first, "post-Unmap procedures");
  }
  first->log(1, m.function, m.endLog, count);
  return zrso_frame::endCall(snaps, count, m.successStatus);
}

int reconcileSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  const Member& m = kReconcile;
  if (validateInputParams(snaps, count, util) == 0) return 1;
  if (zrso_frame::refuseRepeatedDevices(snaps, count, m.code, m.function)) return 1;
  ZRSO::SnapInfo* first = snaps[0];
  first->log(1, m.function, m.startLog, count);
  SnapGroupMap groups;
  // Passing 0 leaves the devices' statuses as they are while grouping.
  zrso_frame::groupByControlHost(snaps, count, 0, groups);
  // A failed remote group ends the loop; it and the groups after it count as
  // failed, as every failed local group does.
  const zrso_frame::LoopResult loop = zrso_frame::runGroupLoop(
      rulesOf(m, true), zrso_frame::basicRunner(hds_ReconcileWorker, RECONCILE_SNAPS), groups,
      first, count, util);
  first->log(1, m.function, m.endLog, count);
  // Returns 0 when no device failed, 2 when some did and 1 when all did. Example: count 4 with 1
  // failed gives 2; with 4 failed it gives 1.
  if (loop.failedDevices == 0) return 0;
  return loop.failedDevices < count ? 2 : 1;
}

}  // namespace

extern "C" {

int zrso_snapDevices(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  // Each exported call runs its work inside guarded, which receives the same function name and
  // error code that the work itself records on failure.
  return guarded(kCreate.function, snaps, count, kCreate.code, [&] {
    return runMember(kCreate, snaps, count, util,
                     zrso_frame::basicRunner(hds_CreateWorker, CREATE_SNAPS));
  });
}

int zrso_createRemoteSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kCreateRemote.function, snaps, count, kCreateRemote.code, [&] {
    // Goes through runMember, so unlike zrso_postSnapDevices it does not wait for the queue-marker
    // commit.
    return runMember(kCreateRemote, snaps, count, util,
                     zrso_frame::basicRunner(hds_PostCreateWorker, CREATE_REMOTE_SNAPS));
  });
}

int zrso_postSnapDevices(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kPostCreate.function, snaps, count, kPostCreate.code,
                 [&] { return postSnapDevices(snaps, count, util); });
}

int zrso_revertSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kRevert.function, snaps, count, kRevert.code, [&] {
    return runMember(kRevert, snaps, count, util,
                     zrso_frame::basicRunner(hds_RevertWorker, REVERT_SNAPS));
  });
}

int zrso_deleteSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  // True requires a snapshot MU in the metadata; without one the device is marked deleted without
  // running the worker.
  return guarded(kDelete.function, snaps, count, kDelete.code,
                 [&] { return deleteSnaps(kDelete, snaps, count, util, true); });
}

int zrso_deleteRemoteSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  // The partner side may hold a snapshot group without a snapshot MU.
  return guarded(kDeleteRemote.function, snaps, count, kDeleteRemote.code,
                 [&] { return deleteSnaps(kDeleteRemote, snaps, count, util, false); });
}

int zrso_mapSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kMap.function, snaps, count, kMap.code,
                 [&] { return mapSnaps(snaps, count, util); });
}

int zrso_unmapSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kUnmap.function, snaps, count, kUnmap.code,
                 [&] { return unmapSnaps(snaps, count, util); });
}

int zrso_reconcileSnaps(ZRSO::SnapInfo** snaps, short count, ZRSO::ZROSUtil* util) {
  return guarded(kReconcile.function, snaps, count, kReconcile.code,
                 [&] { return reconcileSnaps(snaps, count, util); });
}

}  // extern "C"
