#include "util/ZRHDSHolderCount.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "host/ZRPlatformInfo.h"
#include "host/ZrNamedMutex.h"
#include "host/ZrPaths.h"
#include "host/ZrSafeFile.h"
#include "util/ZRHDSLiveness.h"
#include "util/ZRHDSProcessIdentity.h"

namespace {

const char* const kSection = "~Tessavon";
// How long one call waits for the list's mutex: the list is held only for a
// read and a rewrite, so only a stopped process holds it longer.
constexpr unsigned long kListLockMillis = 30000;
// A list is a few lines per holder; anything far larger is not ours.
constexpr size_t kMaxListBytes = 1 << 20;

uint64_t newToken() {
  static thread_local std::mt19937_64 gen(std::random_device{}() ^
                                          (static_cast<uint64_t>(::getpid()) << 32));
  uint64_t t = 0;
  while (t == 0) t = gen();
  return t;
}

}  // namespace

struct ZRHDSHolderCount::Holder {
  long pid = 0;
  uint64_t start = 0;
  int scope = 0;
  uint64_t token = 0;
  std::string live;  // the holder process's liveness token ("" in an older entry)
};

namespace {

using Holders = std::vector<ZRHDSHolderCount::Holder>;

// An entry of the calling process: one that names its liveness token.
bool isOwn(const ZRHDSHolderCount::Holder& h, const std::string& self) {
  return !h.live.empty() && h.live == self;
}

// The lock directory, open for the proofs of life for one call.
class LockDir {
 public:
  LockDir() : m_fd(::open(ZrPaths::lockDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~LockDir() {
    if (m_fd >= 0) ::close(m_fd);
  }
  LockDir(const LockDir&) = delete;
  LockDir& operator=(const LockDir&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Whether the holder of an entry still runs: its proof of life, or (an
// entry without one) its process, of this boot.
bool stillHolds(const ZRHDSHolderCount::Holder& h, bool sameBoot, const LockDir& dir) {
  if (!h.live.empty()) return dir.fd() < 0 || !ZRHDSLiveness::hasEnded(dir.fd(), h.live);
  return sameBoot && h.start != 0 && ZRHDSProcessIdentity::startTimeOf(h.pid) == h.start;
}

}  // namespace

ZRHDSHolderCount::ZRHDSHolderCount(const std::string& name, const std::string& mirrorKey)
    : m_sName(name), m_sMirrorKey(mirrorKey) {}

ZRHDSHolderCount::~ZRHDSHolderCount() {
  if (!m_vTokens.empty()) dropOwn(nullptr);
}

std::string ZRHDSHolderCount::listPath(const std::string& name) {
  return ZrPaths::lockDir() + "/zrholders_" + ZrPaths::safeFileName(name) + ".list";
}

// Reads the list, drops dead holders, runs change on the live ones, writes
// the list back when it changed and brings the mirror key and the machine's
// holding up to date. proveOwn: the process proves its life in the lock
// directory first (it is about to add an entry).
template <class Change>
int ZRHDSHolderCount::update(Change change, int* liveAfter, bool proveOwn) {
  m_sError.clear();
  m_sMachineProblem.clear();
  // An addition must be seen on the machine: not while its file is refused.
  if (proveOwn && !m_sMachineSerial.empty()) {
    m_sMachineProblem = ZRHDSMachineHolds::problemOf(m_sMachineSerial);
    if (!m_sMachineProblem.empty()) {
      m_sError = m_sMachineProblem;
      return 1;
    }
  }
  ZrNamedMutex mutex(("ZR_HDS_HOLDERS_" + m_sName).c_str());
  if (!mutex.isValid()) {
    m_sError = mutex.lastError();
    return 1;
  }
  if (mutex.lock(kListLockMillis) == 0) {
    m_sError = "the holder list of " + m_sName + " stays locked by another process";
    return 1;
  }
  const std::string path = listPath(m_sName);
  std::string text, error;
  bool missing = false;
  if (!ZrSafeFile::readRegular(path, &text, kMaxListBytes, &error, &missing) && !missing) {
    m_sError = error;
    return 1;
  }
  ZrSafeFile::removeStaleTemporaries(path);
  const LockDir dir;
  if (proveOwn && (dir.fd() < 0 || !ZRHDSLiveness::proveIn(dir.fd(), &error))) {
    m_sError = "this process cannot prove its life in the lock directory: " + error;
    return 1;
  }

  // "boot <id>" then "<pid> <start> <scope> <token> <live>" per holder.
  std::istringstream in(text);
  std::string line;
  Holders holders;
  bool sameBoot = false;
  bool pruned = false;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string first;
    row >> first;
    if (first == "boot") {
      std::string id;
      row >> id;
      sameBoot = id == ZRHDSProcessIdentity::currentBootId();
      continue;
    }
    Holder h;
    h.pid = std::strtol(first.c_str(), nullptr, 10);
    const bool read = static_cast<bool>(row >> h.start >> h.scope >> h.token);
    row >> h.live;
    if (!read || h.pid <= 0 || (!h.live.empty() && !ZRHDSLiveness::isToken(h.live)) ||
        !stillHolds(h, sameBoot, dir)) {
      pruned = true;
      continue;
    }
    holders.push_back(h);
  }

  const size_t before = holders.size();
  if (change(holders) != 0) return 1;
  if (pruned || holders.size() != before || missing) {
    std::string out = "boot " + ZRHDSProcessIdentity::currentBootId() + "\n";
    for (const Holder& h : holders) {
      out += std::to_string(h.pid) + " " + std::to_string(h.start) + " " + std::to_string(h.scope) +
             " " + std::to_string(h.token) + (h.live.empty() ? "" : " " + h.live) + "\n";
    }
    if (!ZrSafeFile::replaceAtomically(path, out, 0600, &error)) {
      m_sError = error;
      return 1;
    }
  }
  const int count = static_cast<int>(holders.size());
  if (liveAfter != nullptr) *liveAfter = count;
  if (!m_sMachineSerial.empty()) {
    const std::string self = ZRHDSLiveness::ownToken();
    bool own = false;
    for (const Holder& h : holders) own = own || isOwn(h, self);
    // A file refused after an addition's check: the holding is not seen by
    // other installations, which then cannot prove this holder gone either.
    ZRHDSMachineHolds::setHeld(m_sMachineSerial, m_eMachineKind, own, nullptr);
  }
  if (!m_sMirrorKey.empty()) {
    ZRPlatformInfo settings;
    int stored = 0;
    if ((settings.getRegInt(kSection, m_sMirrorKey.c_str(), &stored) == 0 || stored != count) &&
        settings.setRegInt(kSection, m_sMirrorKey.c_str(), count) != 0) {
      m_sError = "failed to write the settings key " + m_sMirrorKey;
      return 1;
    }
  }
  return 0;
}

int ZRHDSHolderCount::add(int scope, int* liveAfter) {
  if (scope != kScopeByName && scope != kScopeAllGroups) {
    m_sError = "invalid holder scope " + std::to_string(scope);
    return 1;
  }
  const uint64_t start = ZRHDSProcessIdentity::own().startTime;
  if (start == 0) {
    m_sError = "cannot read the start time of this process";
    return 1;
  }
  const uint64_t token = newToken();
  int rc = update(
      [&](Holders& holders) {
        Holder h;
        h.pid = static_cast<long>(::getpid());
        h.start = start;
        h.scope = scope;
        h.token = token;
        h.live = ZRHDSLiveness::ownToken();
        holders.push_back(h);
        return 0;
      },
      liveAfter, true);
  if (rc == 0) m_vTokens.push_back(token);
  return rc;
}

int ZRHDSHolderCount::remove(int* liveAfter, int* widestScopeBefore) {
  const std::string self = ZRHDSLiveness::ownToken();
  int widest = 0;
  uint64_t removed = 0;
  int rc = update(
      [&](Holders& holders) {
        int own = -1;     // the latest entry of this object
        int narrow = -1;  // the process's narrowest entry
        size_t ownRank = 0;
        for (size_t i = 0; i < holders.size(); ++i) {
          const Holder& h = holders[i];
          if (h.scope > widest) widest = h.scope;
          if (!isOwn(h, self)) continue;
          for (size_t t = 0; t < m_vTokens.size(); ++t) {
            if (m_vTokens[t] == h.token && (own < 0 || t >= ownRank)) {
              own = static_cast<int>(i);
              ownRank = t;
            }
          }
          if (narrow < 0 || h.scope <= holders[static_cast<size_t>(narrow)].scope) {
            narrow = static_cast<int>(i);
          }
        }
        const int pick = own >= 0 ? own : narrow;
        if (pick >= 0) {
          removed = holders[static_cast<size_t>(pick)].token;
          holders.erase(holders.begin() + pick);
        }
        return 0;
      },
      liveAfter);
  if (rc == 0) {
    forgetToken(removed);
    if (widestScopeBefore != nullptr) *widestScopeBefore = widest;
  }
  return rc;
}

int ZRHDSHolderCount::dropOwn(int* liveAfter) {
  const std::string self = ZRHDSLiveness::ownToken();
  int rc = update(
      [&](Holders& holders) {
        Holders kept;
        for (const Holder& h : holders) {
          bool own = false;
          for (uint64_t t : m_vTokens) own = own || (isOwn(h, self) && h.token == t);
          if (!own) kept.push_back(h);
        }
        holders.swap(kept);
        return 0;
      },
      liveAfter);
  if (rc == 0) m_vTokens.clear();
  return rc;
}

void ZRHDSHolderCount::shareOnMachine(const std::string& serial, ZRHDSMachineHolds::Kind kind) {
  m_sMachineSerial = serial;
  m_eMachineKind = kind;
}

ZRHDSMachineHolds::Others ZRHDSHolderCount::othersOnMachine() const {
  return ZRHDSMachineHolds::othersHold(m_sMachineSerial, m_eMachineKind);
}

void ZRHDSHolderCount::forgetToken(uint64_t token) {
  for (size_t t = 0; t < m_vTokens.size(); ++t) {
    if (m_vTokens[t] == token) {
      m_vTokens.erase(m_vTokens.begin() + static_cast<long>(t));
      return;
    }
  }
}

int ZRHDSHolderCount::live(int* count, int* widestScope) {
  int widest = 0;
  int rc = update(
      [&](Holders& holders) {
        for (const Holder& h : holders)
          if (h.scope > widest) widest = h.scope;
        return 0;
      },
      count);
  if (rc == 0 && widestScope != nullptr) *widestScope = widest;
  return rc;
}
