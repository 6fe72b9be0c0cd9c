#include "util/ZRHDSMachineHolds.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "host/CNqError.h"
#include "host/EvDebug.h"
#include "host/ZrClock.h"
#include "host/ZrPaths.h"
#include "host/ZrSafeFile.h"

namespace {

using ZRHDSMachineHolds::Others;

// The bytes of the file: the sections, the login's holders, and the
// resource lock's holders, a byte per installation from kLockBase on.
constexpr off_t kSectionByte = 0;
constexpr off_t kLoginByte = 1;
constexpr off_t kNewLdevIdsByte = 2;
constexpr off_t kLockBase = 16;
constexpr off_t kInstallationSpan = off_t(1) << 30;
// The bytes of the directory that witness login holdings, one per file.
constexpr uint64_t kWitnessSpan = uint64_t(1) << 40;
// The pauses of a wait for a section (it is held for one decision and one
// array command at most).
constexpr int64_t kMaxPauseMillis = 4;
// How often an enter follows a file replaced under it before giving up.
constexpr int kReopenRounds = 3;
constexpr mode_t kFileMode = 0600;
const char kTakenMark[] = "taken\n";
const char kWhat[] = "holders file";

// The open file of one array in this process and what it holds there.
struct Entry {
  int fd = -1;
  bool login = false;
  off_t lockByte = -1;  // -1: no share of the resource lock
  int dirFd = -1;       // the file's directory, which witnesses the login
  // Files removed from the path since this process held them, kept open
  // while other processes hold them.
  std::vector<int> removed;
};

struct Table {
  std::mutex mu;
  std::map<std::string, Entry> files;  // by path
  std::set<int> sections;              // the descriptors of open sections
  std::atomic<unsigned> forks{0};      // bumped in a forked child
};

Table& table();

// Locked across fork; a child holds nothing (closing its copies of the
// descriptors releases nothing its parent holds, and keeps nothing held for
// the child's life once the parent lets go or dies).
void beforeFork() { table().mu.lock(); }
void afterForkInParent() { table().mu.unlock(); }
void afterForkInChild() {
  Table& t = table();
  for (auto& f : t.files) {
    Entry& e = f.second;
    for (int fd : e.removed) ::close(fd);
    if (e.fd >= 0) ::close(e.fd);
    if (e.dirFd >= 0) ::close(e.dirFd);
  }
  for (int fd : t.sections) ::close(fd);
  t.files.clear();
  t.sections.clear();
  t.forks.fetch_add(1, std::memory_order_relaxed);
  t.mu.unlock();
}

// The table goes with the plug-in; the descriptors stay open with the
// process, whose holdings they are.
Table& table() {
  static Table files;
  static const bool forkSafe =
      ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
  (void)forkSafe;
  return files;
}

unsigned forkCount() { return table().forks.load(std::memory_order_relaxed); }

// This installation's byte: its lock directory's device and inode.
off_t installationByte() {
  struct stat st;
  if (::stat(ZrPaths::lockDir().c_str(), &st) != 0) return kLockBase;
  const uint64_t key = (static_cast<uint64_t>(st.st_dev) * 1000003u) ^ st.st_ino;
  return kLockBase + static_cast<off_t>(key % static_cast<uint64_t>(kInstallationSpan));
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The directory's byte that witnesses the login of the file at path: of
// its name (FNV-1a), the same in every process and build.
off_t witnessByte(const std::string& path) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : path.substr(path.rfind('/') + 1)) h = (h ^ c) * 1099511628211ull;
  return static_cast<off_t>(h % kWitnessSpan);
}

int recordLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (::fcntl(fd, command, &fl) != 0) return -1;
  return command == F_OFD_GETLK ? fl.l_type : 0;
}

// Whether another open file description locks a byte of [start, start+length).
Others lockedByOthers(int fd, off_t start, off_t length) {
  if (length <= 0) return Others::kNone;
  const int type = recordLock(fd, F_OFD_GETLK, F_WRLCK, start, length);
  if (type < 0) return Others::kUnknown;
  return type == F_UNLCK ? Others::kNone : Others::kSome;
}

Others either(Others a, Others b) {
  if (a == Others::kSome || b == Others::kSome) return Others::kSome;
  return a == Others::kUnknown || b == Others::kUnknown ? Others::kUnknown : Others::kNone;
}

// The file open at fd is still the one at path (not removed, not replaced);
// *held: what fstat says of it.
bool stillAtPath(int fd, const std::string& path, struct stat* held) {
  struct stat named;
  return ::fstat(fd, held) == 0 && held->st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         named.st_dev == held->st_dev && named.st_ino == held->st_ino;
}

// Under the table's lock: path's file opened for this process's own use
// (made when missing); -1 with *problem.
int openFile(const std::string& path, std::string* problem) {
  return ZrSafeFile::openPrivateFile(path, kWhat, O_RDWR | O_CREAT, kFileMode, problem);
}

// Under the table's lock: closes the removed files of e that no other
// process holds any more (nobody can open them again).
void dropUnheldRemoved(Entry& e) {
  std::vector<int> kept;
  for (int fd : e.removed) {
    if (lockedByOthers(fd, 0, kLockBase + kInstallationSpan) == Others::kNone)
      ::close(fd);
    else
      kept.push_back(fd);
  }
  e.removed.swap(kept);
}

// Under the table's lock: this process's holdings of e move to fresh, the
// file now at the path; the old file stays open while others hold it.
void moveHoldings(Entry& e, int fresh, const std::string& path, std::vector<std::string>& notes) {
  if (e.login) recordLock(fresh, F_OFD_SETLK, F_RDLCK, kLoginByte, 1);
  if (e.lockByte >= 0) recordLock(fresh, F_OFD_SETLK, F_RDLCK, e.lockByte, 1);
  recordLock(e.fd, F_OFD_SETLK, F_UNLCK, 0, 0);
  e.removed.push_back(e.fd);
  e.fd = fresh;
  dropUnheldRemoved(e);
  notes.push_back("The " + std::string(kWhat) + " " + path +
                  " was removed or replaced while this process had it open: its holdings there "
                  "are moved to the file now at the path, and the processes that still hold the "
                  "old file are seen through it until they move too.");
}

// Under the table's lock: the entry of path with its file open, checked
// again and still the one at the path; null with *problem when the file at
// the path is refused (this process's holdings then stay where they are).
Entry* entryOf(const std::string& path, std::string* problem, std::vector<std::string>& notes) {
  Entry& e = table().files[path];
  if (e.fd < 0) {
    e.fd = openFile(path, problem);
    return e.fd >= 0 ? &e : nullptr;
  }
  struct stat held;
  if (stillAtPath(e.fd, path, &held)) {
    const std::string why = ZrSafeFile::privateFileProblem(held);
    if (why.empty()) return &e;
    if (problem != nullptr) *problem = std::string(kWhat) + " " + path + " is refused: it " + why;
    return nullptr;
  }
  const int fresh = openFile(path, problem);
  if (fresh < 0) return nullptr;
  moveHoldings(e, fresh, path, notes);
  return &e;
}

// What other processes hold of [start, start+length) in the file and in
// the removed files this process still has open.
Others othersIn(Entry& e, off_t start, off_t length) {
  dropUnheldRemoved(e);
  Others found = lockedByOthers(e.fd, start, length);
  for (int fd : e.removed) found = either(found, lockedByOthers(fd, start, length));
  return found;
}

// Under the table's lock: the directory of e's file, opened once.
int directoryFd(Entry& e, const std::string& path) {
  if (e.dirFd < 0) e.dirFd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return e.dirFd;
}

// Runs use on the entry of the array's file under the table's lock, then
// hands out the notices it made. null entry: the file is refused.
template <class Use>
auto withEntry(const std::string& serial, std::string* problem, Use use) {
  const std::string path = ZRHDSMachineHolds::pathOf(serial);
  std::vector<std::string> notes;
  Table& t = table();
  std::unique_lock<std::mutex> g(t.mu);
  auto result = use(entryOf(path, problem, notes), path);
  g.unlock();
  for (const std::string& n : notes) ZRHDSMachineHolds::tell(n);
  return result;
}

thread_local const ZRHDSMachineHolds::NoticeScope* t_innermost = nullptr;

}  // namespace

namespace ZRHDSMachineHolds {

std::string pathOf(const std::string& serial) {
  return ZrPaths::horcmEtcDir() + "zrhds_" + ZrPaths::safeFileName(serial) + ".holders";
}

std::string problemOf(const std::string& serial) {
  std::string problem;
  withEntry(serial, &problem, [](Entry*, const std::string&) { return 0; });
  return problem;
}

bool setHeld(const std::string& serial, Kind kind, bool held, std::string* error) {
  const off_t byte = kind == Kind::kLogin ? kLoginByte : installationByte();
  if (!held) {
    // Let go on the description this process holds, wherever it is now.
    const std::string path = pathOf(serial);
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    Entry& e = t.files[path];
    if (kind == Kind::kLogin && e.login) {
      if (e.dirFd >= 0) recordLock(e.dirFd, F_OFD_SETLK, F_UNLCK, witnessByte(path), 1);
      if (e.fd >= 0) recordLock(e.fd, F_OFD_SETLK, F_UNLCK, kLoginByte, 1);
      e.login = false;
    } else if (kind == Kind::kResourceLock && e.lockByte >= 0) {
      if (e.fd >= 0) recordLock(e.fd, F_OFD_SETLK, F_UNLCK, e.lockByte, 1);
      e.lockByte = -1;
    }
    return true;
  }
  std::string problem;
  const bool ok = withEntry(serial, &problem, [&](Entry* e, const std::string& path) {
    if (e == nullptr) return false;
    if (kind == Kind::kLogin) {
      if (e->login) return true;
      // The directory first: a holding seen in the file alone is always
      // seen, one seen in the directory alone is only "perhaps".
      const int dir = directoryFd(*e, path);
      if (dir < 0 || recordLock(dir, F_OFD_SETLK, F_RDLCK, witnessByte(path), 1) != 0 ||
          recordLock(e->fd, F_OFD_SETLK, F_RDLCK, kLoginByte, 1) != 0) {
        problem = CNqError::FromErrno(errno, "lock " + path).AsString();
        if (dir >= 0) recordLock(dir, F_OFD_SETLK, F_UNLCK, witnessByte(path), 1);
        return false;
      }
      e->login = true;
      return true;
    }
    if (e->lockByte == byte) return true;
    // A share held for another installation of this process goes first.
    if (e->lockByte >= 0) recordLock(e->fd, F_OFD_SETLK, F_UNLCK, e->lockByte, 1);
    e->lockByte = -1;
    if (recordLock(e->fd, F_OFD_SETLK, F_RDLCK, byte, 1) != 0) {
      problem = CNqError::FromErrno(errno, "lock " + path).AsString();
      return false;
    }
    e->lockByte = byte;
    return true;
  });
  if (!ok && error != nullptr) *error = problem;
  return ok;
}

Others othersHold(const std::string& serial, Kind kind) {
  return withEntry(serial, nullptr, [&](Entry* e, const std::string& path) {
    if (e == nullptr) return Others::kUnknown;
    if (kind == Kind::kResourceLock) return othersIn(*e, kLockBase, kInstallationSpan);
    const Others inFiles = othersIn(*e, kLoginByte, 1);
    if (inFiles != Others::kNone) return inFiles;
    // Held on the directory but in no file this process can see: a holder
    // of a file removed before this process opened one (or a lock of
    // someone else's on the directory).
    const int dir = directoryFd(*e, path);
    if (dir < 0) return Others::kUnknown;
    return lockedByOthers(dir, witnessByte(path), 1) == Others::kNone ? Others::kNone
                                                                      : Others::kUnknown;
  });
}

Others otherInstallationsHoldLock(const std::string& serial) {
  const off_t own = installationByte();
  return withEntry(serial, nullptr, [&](Entry* e, const std::string&) {
    if (e == nullptr) return Others::kUnknown;
    return either(othersIn(*e, kLockBase, own - kLockBase),
                  othersIn(*e, own + 1, kLockBase + kInstallationSpan - own - 1));
  });
}

NoticeScope::NoticeScope(std::function<void(const std::string&)> sink)
    : m_sink(std::move(sink)), m_pOuter(t_innermost) {
  t_innermost = this;
}

NoticeScope::~NoticeScope() { t_innermost = m_pOuter; }

void tell(const std::string& notice) {
  if (t_innermost != nullptr && t_innermost->m_sink) {
    t_innermost->m_sink(notice);
    return;
  }
  EvDebug::DebugLvl("ZRHDSMachineHolds", 1, "%s", notice.c_str());
}

Section::Section(const std::string& serial, int64_t waitMillis, SectionKind kind)
    : m_sPath(pathOf(serial)), m_eKind(kind) {
  enter(waitMillis);
}

Section::~Section() { leave(); }

bool Section::entered() const { return m_fd >= 0 && m_nForks == forkCount(); }

bool Section::enter(int64_t waitMillis) {
  if (entered()) return true;
  m_fd = -1;
  const off_t byte = m_eKind == SectionKind::kResourceLock ? kSectionByte : kNewLdevIdsByte;
  ZrClock& clock = ZrClock::get();
  const int64_t deadline = clock.monotonicMillis() + waitMillis;
  int64_t pause = 1;
  for (int round = 0; round < kReopenRounds; ++round) {
    {
      // Opened and registered at once: a fork never finds the description
      // unregistered, and the child closes its copy.
      Table& t = table();
      std::lock_guard<std::mutex> g(t.mu);
      m_sProblem.clear();
      m_fd = openFile(m_sPath, &m_sProblem);
      if (m_fd < 0) return false;
      t.sections.insert(m_fd);
      m_nForks = t.forks.load(std::memory_order_relaxed);
    }
    while (recordLock(m_fd, F_OFD_SETLK, F_WRLCK, byte, 1) != 0) {
      const int64_t left = deadline - clock.monotonicMillis();
      if (left <= 0 || (errno != EAGAIN && errno != EACCES)) {
        leave();
        return false;
      }
      clock.sleepMillis(pause < left ? pause : left);
      if (pause < kMaxPauseMillis) pause *= 2;
    }
    // Removed or replaced meanwhile: whoever enters now locks the file now
    // at the path, so that one is the section.
    struct stat held;
    if (stillAtPath(m_fd, m_sPath, &held)) return true;
    leave();
  }
  return false;
}

void Section::leave() {
  if (m_fd < 0) return;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  // A forked child's copy was closed at the fork (the number may be
  // another file's by now); the parent lets go of the lock itself, since a
  // child that forked without the fork handlers would keep the description.
  if (m_nForks == t.forks.load(std::memory_order_relaxed)) {
    const off_t byte = m_eKind == SectionKind::kResourceLock ? kSectionByte : kNewLdevIdsByte;
    recordLock(m_fd, F_OFD_SETLK, F_UNLCK, byte, 1);
    t.sections.erase(m_fd);
    ::close(m_fd);
  }
  m_fd = -1;
}

bool Section::noteLockTaken(bool taken) {
  struct stat st;
  // Checked again before the file is cut: it must still be ours alone.
  if (m_eKind != SectionKind::kResourceLock || !entered() || ::fstat(m_fd, &st) != 0 ||
      !ZrSafeFile::privateFileProblem(st).empty() || ::ftruncate(m_fd, 0) != 0)
    return false;
  const size_t size = sizeof(kTakenMark) - 1;
  if (taken && ::pwrite(m_fd, kTakenMark, size, 0) != static_cast<ssize_t>(size)) return false;
  return ZrFileSync::get().sync(m_fd) == 0;
}

bool Section::lockTakenHere() const {
  struct stat st;
  return m_eKind == SectionKind::kResourceLock && entered() && ::fstat(m_fd, &st) == 0 &&
         st.st_size > 0;
}

}  // namespace ZRHDSMachineHolds
