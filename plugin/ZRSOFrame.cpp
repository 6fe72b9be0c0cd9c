// The operation frame shared by the exported functions.
#include "plugin/ZRSOFrame.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "host/EvDebug.h"
#include "remote/HDSRemoteTransport.h"
#include "util/HDSCLIUtils.h"

namespace zrso_frame {

// vsnprintf stops at kMessageSize - 1 bytes and terminates the buffer, so an overlong text comes
// back cut short instead of overrunning it.
std::string format(const char* fmt, ...) {
  char buffer[kMessageSize] = {0};
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
  va_end(ap);
  return std::string(buffer);
}

void logText(ZRSO::SnapInfo* device, int level, const char* function, const std::string& text) {
  // Handing text through "%s" keeps any percent signs in it from being read as format directives;
  // with a null device the text is dropped.
  if (device != nullptr) device->log(level, function, "%s", text.c_str());
}

void appendMetadataEntry(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += ':';
  text += value;
  // An entry for key "1S" and value "123" appends "1S:123**".
  text += "**";
}

int recordedError(ZRSO::SnapInfo* device, std::string* text) {
  if (device == nullptr) return 0;
  int code = 0;
  char buffer[kMessageSize] = {0};
  // The host is granted 2047 bytes of the 2048-byte buffer, so a terminator always fits; a device
  // with no error leaves code at 0.
  device->getError(&code, buffer, kErrorTextCapacity);
  if (text != nullptr) *text = buffer;
  return code;
}

void recordUnlessErrored(ZRSO::SnapInfo* device, int code, const std::string& text,
                         ZRSO::SnapInfo* logDevice, const char* function) {
  // An earlier code on the device wins; the new text then reaches only logDevice's log at level 0.
  if (recordedError(device) == 0) {
    SetError(device, code, text.c_str());
  } else {
    logText(logDevice, 0, function, text);
  }
}

namespace {

std::string snapNameOf(ZRSO::SnapInfo* device) {
  char name[kMessageSize] = {0};
  // One byte is held back from the length given to the host, and the last byte is zeroed below, so
  // the name stays terminated even when the host fills it; a failed lookup counts as the empty
  // name.
  short length = static_cast<short>(sizeof(name) - 1);
  if (device->getSnapName(name, &length) != 0) name[0] = '\0';
  name[sizeof(name) - 1] = '\0';
  return name;
}

}  // namespace

bool refuseSharedSnapNames(ZRSO::SnapInfo** snaps, short count, int code, const char* function) {
  std::map<std::string, std::vector<short>> places;
  // The map collects each name's array places in order; for names A, B, A it holds A -> {0, 2} and
  // B -> {1}.
  for (short i = 0; i < count; ++i) places[snapNameOf(snaps[i])].push_back(i);
  bool refused = false;
  for (const auto& name : places) {
    // A name held by one device passes; for a shared name every holder gets the error, the first
    // one included.
    if (name.second.size() < 2) continue;
    std::string list;
    // For the example above this builds "0, 2".
    for (short i : name.second) list += (list.empty() ? "" : ", ") + std::to_string(i);
    const std::string text = format(
        "%s: The devices [%s] of this call share the snap name [%s]; their OS devices could "
        "not be told apart. Nothing was done.",
        function, list.c_str(), name.first.c_str());
    for (short i : name.second) {
      logText(snaps[i], 2, function, text);
      SetError(snaps[i], code, text.c_str());
    }
    refused = true;
  }
  return refused;
}

bool refuseRepeatedDevices(ZRSO::SnapInfo** snaps, short count, int code, const char* function) {
  std::set<ZRSO::SnapInfo*> seen;
  bool refused = false;
  for (short i = 0; i < count; ++i) {
    // insert fails only for a pointer seen before, so the first appearance passes and each later
    // one records the error on that same object.
    if (seen.insert(snaps[i]).second) continue;
    const std::string name = snapNameOf(snaps[i]);
    const std::string text =
        format("%s: The device object of snap [%s] is handed more than once in one call. Nothing "
               "was done.",
               function, name.c_str());
    logText(snaps[i], 2, function, text);
    SetError(snaps[i], code, text.c_str());
    refused = true;
  }
  return refused;
}

int endCall(ZRSO::SnapInfo** snaps, short count, int successStatus) {
  // Closing first matters: it can strip a device's success, which must happen before
  // getReturnStatus folds the statuses into the result.
  ZRHDSCallScope::closeNow();
  return getReturnStatus(snaps, count, successStatus);
}

void groupByControlHost(ZRSO::SnapInfo** snaps, short count, int pendingStatus,
                        SnapGroupMap& groups) {
  for (short i = 0; i < count; ++i) {
    // A pendingStatus of 0 leaves each device's status as it is.
    if (pendingStatus != 0) snaps[i]->setStatus(pendingStatus);
    // Array order is kept inside each group, so group.front() is that host's first device in the
    // call.
    groups[snaps[i]->getControlHostId()].push_back(snaps[i]);
  }
}

void onException(const char* function, ZRSO::SnapInfo** snaps, short count, int code,
                 const char* what) noexcept {
  // The outer catch keeps a throw from format or the debug log from leaving this noexcept
  // function, which would call std::terminate.
  try {
    const std::string text =
        format("%s: Unexpected failure [%s]", function, what != nullptr ? what : "");
    EvDebug::DebugLvl(function, -1, "%s", text.c_str());
    // A null array still gets the debug log, but no device gets an error.
    if (snaps == nullptr) return;
    bool logged = false;
    for (short i = 0; i < count; ++i) {
      ZRSO::SnapInfo* device = snaps[i];
      if (device == nullptr) continue;
      // Each device on its own: one host object that throws again must not
      // keep the others from getting their error. The error goes first, so
      // a device whose log throws still carries it.
      try {
        if (code != 0 && recordedError(device) == 0) SetError(device, code, text.c_str());
        if (!logged) {
          // When this log throws, logged stays false and the next device tries to log the text.
          logText(device, 2, function, text);
          logged = true;
        }
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

GroupOutcome runGroup(const GroupRunner& runner, SnapGroup& group, short count,
                      ZRSO::ZROSUtil* util) {
  ZRSO::SnapInfo* rep = group.front();
  std::string mediaAgent;
  ZRHDSCLIUtils::getRemoteMAName(rep, mediaAgent);
  // With no remote media agent for the representative the group runs here, with count narrowed to
  // the group's size.
  if (mediaAgent.empty()) {
    return runner.local(group, static_cast<short>(group.size()), util) == 0
               ? GroupOutcome::kDone
               : GroupOutcome::kLocalFailure;
  }
  std::string request;
  std::string response;
  // A runner without all three remote steps cannot serve a remote group, so the representative
  // gets a remote-execution error.
  if (!runner.buildRequest || !runner.exchange || !runner.readResponse) {
    SetError(rep, ZR_HDS_ERR_REMOTE_EXECUTION,
             format("No remote execution for media agent [%s].", mediaAgent.c_str()).c_str());
    return GroupOutcome::kRemoteFailure;
  }
  // Unlike the other steps, buildRequest reports success as 1.
  if (runner.buildRequest(rep, request) != 1) return GroupOutcome::kRemoteFailure;
  if (runner.exchange(rep, count, util, mediaAgent, runner.messageId, request, response) != 0) {
    return GroupOutcome::kRemoteFailure;
  }
  // Only 1 fails; 2 (partly done) counts as kDone, leaving the partial results to the devices'
  // statuses.
  return runner.readResponse(rep, response) == 1 ? GroupOutcome::kRemoteFailure
                                                 : GroupOutcome::kDone;
}

LoopResult runGroupLoop(const LoopRules& rules, const GroupRunner& runner, SnapGroupMap& groups,
                        ZRSO::SnapInfo* first, short count, ZRSO::ZROSUtil* util) {
  LoopResult result;
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    SnapGroup& group = it->second;
    const GroupOutcome outcome = runGroup(runner, group, count, util);
    if (outcome == GroupOutcome::kDone) continue;
    result.completed = false;
    result.failedDevices += static_cast<int>(group.size());
    if (outcome == GroupOutcome::kLocalFailure) {
      recordUnlessErrored(group.front(), rules.code,
                          format(rules.failureFormat, rules.function, it->first), first,
                          rules.function);
      // The representative gets the error, with first only logging it when one is already held;
      // goOnAfterLocalFailure counts the group and moves on.
      if (rules.goOnAfterLocalFailure) continue;
    } else {
      result.remoteFailed = true;
    }
    // The loop ends here: the groups after this one are never reached.
    for (auto rest = std::next(it); rest != groups.end(); ++rest) {
      // With groups of 2, 3 and 4 devices and the first failing, failedDevices becomes 2 + 3 + 4 =
      // 9.
      result.failedDevices += static_cast<int>(rest->second.size());
    }
    break;
  }
  return result;
}

}  // namespace zrso_frame
