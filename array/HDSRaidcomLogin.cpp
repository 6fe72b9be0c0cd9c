// Login and logout with a per-array holder count shared by every process of
// the machine and changed only under "RAIDCOM_LOGIN_LOCK".
//
// Count rules:
//  - login(false) adds one holder; only the first live holder runs the CCI
//    login, and a refused CCI login gives its holding back.
//  - login(true) (the array ended the login, exit 202) runs the CCI login
//    again and leaves the holders alone: they are the same.
//  - logout() removes one holder; the last live one runs the CCI logout.
//    Exit 202 of the logout command means the array had already ended the
//    login.
//  - A holder whose process died no longer counts (ZRHDSHolderCount, by its
//    proof of life, in whatever pid namespace it runs), so a killed job
//    never keeps the login, the instance and its file for good; a holding
//    whose logout failed before it counted down goes with the implementer
//    object (loginHolding), so a long-lived process never keeps it either.
//  - The instance is shared with every installation of the plug-in on the
//    machine (each counts its own holders): a holding is also held on the
//    machine (util/ZRHDSMachineHolds.h), and the last holder of this
//    installation runs no CCI logout while a process of another holds one,
//    or may hold one as far as this machine can tell: a login left up
//    harms no one, one ended under another job does.
//  - The machine's file of the array is refused (a link, another user's, a
//    FIFO...): the job fails at its first use of it, with an error and a
//    level-1 line that name the file and what is wrong. So does a lock
//    directory that is refused, at the job's first login lock.
//    The settings key "sZRHDSRaidcomLockCount_<serial>" mirrors the number
//    of live holders.
// The password is never logged or put into an error text; the user name
// appears only in the two failure logs that name the login.
#include <atomic>

#include "array/HDSRaidcomImplementer.h"
#include "array/HDSShellQuote.h"
#include "host/ZRPlatformInfo.h"
#include "host/ZRSOSnapInfo.h"
#include "util/ZRHDSHolderCount.h"
#include "util/ZRHDSLock.h"
#include "util/ZRHDSMachineHolds.h"

namespace {

const char* const kSection = "~Tessavon";
constexpr int kExitLoginExpired = ZR_HDS_EXIT_LOGIN_EXPIRED;
const char* const kForceRemoveKey = "nZRHDSForceRemoveHorcmFile";

// True exactly while this process runs the CCI login command.
std::atomic<bool> g_bLoginInProcess{false};

bool isPrepareType(int type) { return type >= 1 && type <= 4; }

std::string countKeyOf(const std::string& serial) { return "sZRHDSRaidcomLockCount_" + serial; }

// The holders of the CCI login of one array.
ZRHDSHolderCount loginHolders(const std::string& serial) {
  return ZRHDSHolderCount("RAIDCOM_LOGIN_" + serial, countKeyOf(serial));
}

}  // namespace

std::string ZRHDSRaidcomImplementer::loginCountKey() const {
  return countKeyOf(m_oSnapOptions.baseSerialNum);
}

ZRHDSHolderCount& ZRHDSRaidcomImplementer::loginHolding() {
  if (!m_pLoginHolding) {
    m_pLoginHolding.reset(new ZRHDSHolderCount("RAIDCOM_LOGIN_" + m_oSnapOptions.baseSerialNum,
                                               loginCountKey()));
    m_pLoginHolding->shareOnMachine(m_oSnapOptions.baseSerialNum, ZRHDSMachineHolds::Kind::kLogin);
  }
  return *m_pLoginHolding;
}

int ZRHDSRaidcomImplementer::failLoginLock(const ZRHDSLock& lock, int code, const std::string& text,
                                           const char* function, const char* line) {
  return failLogged(code, lock.problem().empty() ? text : lock.problem(), function, "%s", line);
}

int ZRHDSRaidcomImplementer::refuseHoldersFile(int code, const std::string& problem,
                                               const char* function) {
  logMessage(1, function, "%s", problem.c_str());
  setErrorCodeString(code, problem);
  return 1;
}

int ZRHDSRaidcomImplementer::liveLoginHolders(int& count) {
  static const char* const kFn = "ZRHDSRaidcomImplementer::liveLoginHolders";
  const std::string& serial = m_oSnapOptions.baseSerialNum;
  const ZRHDSMachineHolds::NoticeScope notices(
      [this](const std::string& line) { logMessage(1, kFn, "%s", line.c_str()); });
  const std::string problem = ZRHDSMachineHolds::problemOf(serial);
  if (!problem.empty()) return refuseHoldersFile(ZR_HDS_ERR_LOGIN, problem, kFn);
  ZRHDSHolderCount holders = loginHolders(serial);
  int widest = 0;
  if (holders.live(&count, &widest) != 0) {
    return failLogged(ZR_HDS_ERR_LOGIN, "Failed to get login count.", kFn,
                      "Failed to get login count. [%s]", holders.lastError().c_str());
  }
  // The instance file is never rewritten under another installation's
  // login, nor under one this machine cannot rule out.
  if (count == 0 && ZRHDSMachineHolds::othersHold(serial, ZRHDSMachineHolds::Kind::kLogin) !=
                        ZRHDSMachineHolds::Others::kNone) {
    count = 1;
  }
  return 0;
}

int ZRHDSRaidcomImplementer::ensureLoginCountKey(ZRSO::SnapInfo* logger,
                                                 const std::string& serial) {
  static const char* const kFn = "ZRHDSRaidcomImplementer::ensureLoginCountKey";
  if (logger == nullptr || serial.empty() || !HDSShell::isDecimal(serial)) return 1;
  ZRHDSLock lock(*logger, ZR_HDS_LOCK_RAIDCOM_LOGIN, 0);
  if (!lock.isLocked() && !lock.problem().empty()) {
    // Not this step's to report (its caller's error would only say that the
    // login failed): the job's login lock fails on the same directory, and
    // its error names it.
    logger->log(1, kFn, "%s", lock.problem().c_str());
    return 0;
  }
  if (!lock.isLocked()) {
    logger->log(2, kFn, "Failed to get mutex. Unable to acquire login lock.");
    return 1;
  }
  // Counting the live holders writes the key with their number when it is
  // missing or stale.
  ZRHDSHolderCount holders = loginHolders(serial);
  int count = 0, widest = 0;
  if (holders.live(&count, &widest) != 0) {
    logger->log(2, kFn, "Failed to create the login count for the array-[%s]. [%s]", serial.c_str(),
                holders.lastError().c_str());
    return 1;
  }
  return 0;
}

int ZRHDSRaidcomImplementer::login(bool force) {
  static const char* const kFn = "ZRHDSRaidcomImplementer::login";
  const std::string failText = "Failed to login into array.";
  if (m_pSnapInfo == nullptr) {
    setErrorCodeString(ZR_HDS_ERR_LOGIN, failText);
    return 1;
  }
  ZRHDSLock lock(*m_pSnapInfo, ZR_HDS_LOCK_RAIDCOM_LOGIN, 0);
  if (!lock.isLocked()) {
    return failLoginLock(lock, ZR_HDS_ERR_LOGIN, failText, kFn,
                         "Failed to get mutex. Unable to acquire login lock.");
  }

  const ZRHDSMachineHolds::NoticeScope notices(
      [this](const std::string& line) { logMessage(1, kFn, "%s", line.c_str()); });
  const std::string key = loginCountKey();
  ZRPlatformInfo settings;
  ZRHDSHolderCount& holders = loginHolding();
  bool counted = false;  // true when this call added a holder
  if (force) {
    // Same holders, new CCI login: the count is read only to be logged.
    int count = 0;
    if (settings.getRegInt(kSection, key.c_str(), &count) == 0) count = 0;
    logMessage(1, kFn, "Forced login. Login count-[%d] stays.", count);
  } else {
    int stored = 0;
    if (settings.getRegInt(kSection, key.c_str(), &stored) == 0) {
      return failLogged(ZR_HDS_ERR_LOGIN, failText, kFn, "Failed to get login count.");
    }
    if (stored < 0) logMessage(2, kFn, "Login count-[%d] is -ve. Something went wrong.", stored);
    int live = 0;
    if (holders.add(ZRHDSHolderCount::kScopeByName, &live) != 0) {
      if (!holders.machineProblem().empty())
        return refuseHoldersFile(ZR_HDS_ERR_LOGIN, holders.machineProblem(), kFn);
      return failLogged(ZR_HDS_ERR_LOGIN, failText, kFn, "Failed to set login count. [%s]",
                        holders.lastError().c_str());
    }
    counted = true;
    if (live >= 2) {
      logMessage(1, kFn, "Already logged in. Count-[%d]", live - 1);
      return 0;
    }
    // The first live holder: another process's last logout may have shut
    // the instance down and removed its file since this job initialised.
    if (!instanceStillStarted() && prepareInstanceLocked(false, false) != 0) {
      int left = 0, widest = 0;
      holders.remove(&left, &widest);
      return failLogged(ZR_HDS_ERR_LOGIN, failText, kFn,
                        "Failed to prepare the HORCM instance for the login.");
    }
  }

  auto giveBack = [&]() {
    int left = 0, widest = 0;
    if (counted && holders.remove(&left, &widest) != 0) {
      logMessage(2, kFn, "Failed to reset the login count.");
    }
  };

  bool expected = false;
  if (!g_bLoginInProcess.compare_exchange_strong(expected, true)) {
    // Another login of this process is running the CCI login right now.
    giveBack();
    return 1;
  }
  // Cleared on every way out, a throw through the host object's log included:
  // a flag left set would refuse every later login of the process.
  struct ClearOnExit {
    ~ClearOnExit() { g_bLoginInProcess = false; }
  } clearOnExit;

  int result = 0;
  const ZRHDSSnapOptions& o = m_oSnapOptions;
  if (!HDSShell::isLineSafe(o.userName) || !HDSShell::isLineSafe(o.password) ||
      o.userName.empty() || o.password.empty()) {
    logMessage(2, kFn, "Username or Password is not usable for the login.");
    result = 1;
  } else {
    std::string output;
    int exitCode = 0;
    // Two blanks in all between "-login" and the user name.
    std::string arguments = HDSShell::quote(o.userName) + " " + HDSShell::quote(o.password) +
                            getCommonParams(true, false);
    result = executeCommand("raidcom  -login ", arguments, output, exitCode);
  }
  g_bLoginInProcess = false;
  if (result != 0) {
    logMessage(2, kFn, "Failed to login using username-[%s]", o.userName.c_str());
    setErrorCodeString(ZR_HDS_ERR_LOGIN, failText);
    giveBack();
    return 1;
  }
  logMessage(1, kFn, "Successfully logged into the array-[%s]", o.baseSerialNum.c_str());
  return 0;
}

bool ZRHDSRaidcomImplementer::instanceStillStarted() {
  if (!m_bInstanceStarted) return false;
  // Only a last logout with this setting shuts an instance down.
  int force = 0;
  readSettingInt(kForceRemoveKey, force);
  if (force > 0) return false;
  const std::string& inst = m_oSnapOptions.horcmInst;
  return HDSShell::isDecimal(inst) && inst.size() < 6 &&
         instanceFileNamesArray(std::stoi(inst), m_oSnapOptions.baseSerialNum);
}

int ZRHDSRaidcomImplementer::logout() {
  static const char* const kFn = "ZRHDSRaidcomImplementer::logout";
  const std::string failText = "Failed to logout from the array.";
  if (m_pSnapInfo == nullptr) {
    setErrorCodeString(ZR_HDS_ERR_ARRAY_COMMAND, "Failed to acquire lock during logout.");
    return 1;
  }
  ZRHDSLock lock(*m_pSnapInfo, ZR_HDS_LOCK_RAIDCOM_LOGIN, 0);
  if (!lock.isLocked()) {
    return failLogged(ZR_HDS_ERR_ARRAY_COMMAND, "Failed to acquire lock during logout.", kFn,
                      "Failed to logout, Unable to acquire login lock.");
  }

  const ZRHDSMachineHolds::NoticeScope notices(
      [this](const std::string& line) { logMessage(1, kFn, "%s", line.c_str()); });
  const std::string key = loginCountKey();
  ZRPlatformInfo settings;
  int stored = 0;
  if (settings.getRegInt(kSection, key.c_str(), &stored) == 0) {
    return failLogged(ZR_HDS_ERR_LOGIN, failText, kFn, "Failed to get login count.");
  }
  ZRHDSHolderCount& holders = loginHolding();
  int left = 0, widest = 0;
  if (holders.remove(&left, &widest) != 0) {
    return failLogged(ZR_HDS_ERR_LOGIN, failText, kFn, "Failed to set login count. [%s]",
                      holders.lastError().c_str());
  }
  if (widest == 0) logMessage(2, kFn, "Login count is -ve [%d]. Something is wrong.", 0);
  if (left >= 1) {
    logMessage(1, kFn, "Login Count-[%d]. No Logout Required.", left + 1);
    return 0;
  }
  const ZRHDSMachineHolds::Others others = holders.othersOnMachine();
  if (others == ZRHDSMachineHolds::Others::kSome) {
    logMessage(1, kFn,
               "Login Count-[1]. A job of another installation of this machine holds the login of "
               "the instance. No Logout Required.");
    return 0;
  }
  if (others == ZRHDSMachineHolds::Others::kUnknown) {
    logMessage(1, kFn,
               "Login Count-[1]. This machine cannot rule out that a job of another installation "
               "holds the login of the instance (its holders file %s cannot tell): the login is "
               "left up.",
               ZRHDSMachineHolds::pathOf(m_oSnapOptions.baseSerialNum).c_str());
    return 0;
  }

  // Run directly, not through executeCommandMain: exit 202 here means the
  // array already ended the login, and a forced login would only open a
  // session nobody closes (and would need the login lock this call holds).
  std::string output;
  int exitCode = 0;
  if (executeCommand("raidcom ", " -logout " + getCommonParams(true, false), output, exitCode) !=
      0) {
    if (exitCode != kExitLoginExpired) {
      logMessage(2, kFn, "Failed to logout from the array-[%s], logged in with username-[%s]",
                 m_oSnapOptions.baseSerialNum.c_str(), m_oSnapOptions.userName.c_str());
      return 1;
    }
    logMessage(1, kFn, "The login to the array-[%s] had already ended.",
               m_oSnapOptions.baseSerialNum.c_str());
    setErrorCodeString(0, "");
  }
  logMessage(1, kFn, "Successfully logged out from the array-[%s]",
             m_oSnapOptions.baseSerialNum.c_str());

  if (!isPrepareType(m_nOperationType)) {
    int force = 0;
    settings.getRegInt(kSection, kForceRemoveKey, &force);
    if (force > 0) {
      horcmShutdown(nullptr);
      logMessage(1, kFn, "The reg key to force remove HORCM file is set, Value-[%d]", force);
      removeHorcmFiles();
    }
  }
  return 0;
}
