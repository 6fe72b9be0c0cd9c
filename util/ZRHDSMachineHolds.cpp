#include "util/ZRHDSMachineHolds.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "host/CNqError.h"
#include "host/ZrClock.h"
#include "host/ZrPaths.h"
#include "host/ZrSafeFile.h"

namespace {

// The bytes of the file: the section, the login's holders, and the
// resource lock's holders, a byte per installation from kLockBase on.
constexpr off_t kSectionByte = 0;
constexpr off_t kLoginByte = 1;
constexpr off_t kLockBase = 16;
constexpr off_t kInstallationSpan = off_t(1) << 30;
// The pauses of a wait for the section (it is held for one decision and
// one array command at most).
constexpr int64_t kMaxPauseMillis = 4;
const char kTakenMark[] = "taken\n";

// The open file of one array in this process and what it holds there.
struct Entry {
  int fd = -1;
  bool login = false;
  off_t lockByte = -1;  // -1: no share of the resource lock
};

struct Table {
  std::mutex mu;
  std::map<std::string, Entry> files;  // by path
};

Table& table();

// Locked across fork; a child holds nothing (closing its copies of the
// descriptors releases nothing its parent holds).
void beforeFork() { table().mu.lock(); }
void afterForkInParent() { table().mu.unlock(); }
void afterForkInChild() {
  Table& t = table();
  for (auto& f : t.files)
    if (f.second.fd >= 0) ::close(f.second.fd);
  t.files.clear();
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

// The file, opened for this process's own use; -1 with *error. A file of
// another user is not ours to trust.
int openFile(const std::string& path, std::string* error) {
  const int fd = ZrSafeFile::openRegular(path, O_RDWR | O_CREAT, 0600, error);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    if (error != nullptr) *error = path + " is owned by another user";
    return -1;
  }
  return fd;
}

// This installation's byte: its lock directory's device and inode.
off_t installationByte() {
  struct stat st;
  if (::stat(ZrPaths::lockDir().c_str(), &st) != 0) return kLockBase;
  const uint64_t key = (static_cast<uint64_t>(st.st_dev) * 1000003u) ^ st.st_ino;
  return kLockBase + static_cast<off_t>(key % static_cast<uint64_t>(kInstallationSpan));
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
ZRHDSMachineHolds::Others lockedByOthers(int fd, off_t start, off_t length) {
  if (length <= 0) return ZRHDSMachineHolds::Others::kNone;
  const int type = recordLock(fd, F_OFD_GETLK, F_WRLCK, start, length);
  if (type < 0) return ZRHDSMachineHolds::Others::kUnknown;
  return type == F_UNLCK ? ZRHDSMachineHolds::Others::kNone : ZRHDSMachineHolds::Others::kSome;
}

// Under the table's lock: the entry of path with its file open.
Entry* entryOf(const std::string& path, std::string* error) {
  Entry& e = table().files[path];
  if (e.fd < 0) e.fd = openFile(path, error);
  return e.fd >= 0 ? &e : nullptr;
}

}  // namespace

namespace ZRHDSMachineHolds {

std::string pathOf(const std::string& serial) {
  return ZrPaths::horcmEtcDir() + "zrhds_" + ZrPaths::safeFileName(serial) + ".holders";
}

bool setHeld(const std::string& serial, Kind kind, bool held, std::string* error) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  Entry* e = entryOf(pathOf(serial), error);
  if (e == nullptr) return false;
  const off_t byte = kind == Kind::kLogin ? kLoginByte : installationByte();
  off_t* heldByte = kind == Kind::kLogin ? nullptr : &e->lockByte;
  const bool now = kind == Kind::kLogin ? e->login : e->lockByte == byte;
  if (now == held) return true;
  // A share held for another installation of this process goes first.
  if (heldByte != nullptr && *heldByte >= 0 && *heldByte != byte)
    recordLock(e->fd, F_OFD_SETLK, F_UNLCK, *heldByte, 1);
  if (recordLock(e->fd, F_OFD_SETLK, held ? F_RDLCK : F_UNLCK, byte, 1) != 0) {
    if (error != nullptr) *error = CNqError::FromErrno(errno, "lock " + pathOf(serial)).AsString();
    return false;
  }
  if (heldByte == nullptr)
    e->login = held;
  else
    *heldByte = held ? byte : -1;
  return true;
}

Others othersHold(const std::string& serial, Kind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  Entry* e = entryOf(pathOf(serial), nullptr);
  if (e == nullptr) return Others::kUnknown;
  return kind == Kind::kLogin ? lockedByOthers(e->fd, kLoginByte, 1)
                              : lockedByOthers(e->fd, kLockBase, kInstallationSpan);
}

Others otherInstallationsHoldLock(const std::string& serial) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  Entry* e = entryOf(pathOf(serial), nullptr);
  if (e == nullptr) return Others::kUnknown;
  const off_t own = installationByte();
  const Others below = lockedByOthers(e->fd, kLockBase, own - kLockBase);
  const Others above = lockedByOthers(e->fd, own + 1, kLockBase + kInstallationSpan - own - 1);
  if (below == Others::kSome || above == Others::kSome) return Others::kSome;
  return below == Others::kUnknown || above == Others::kUnknown ? Others::kUnknown : Others::kNone;
}

Section::Section(const std::string& serial, int64_t waitMillis) : m_sPath(pathOf(serial)) {
  enter(waitMillis);
}

Section::~Section() { leave(); }

bool Section::enter(int64_t waitMillis) {
  if (m_fd >= 0) return true;
  // A file description of its own: the section excludes every other
  // taker, of this process too.
  const int fd = openFile(m_sPath, nullptr);
  m_bUsable = fd >= 0;
  if (fd < 0) return false;
  ZrClock& clock = ZrClock::get();
  const int64_t deadline = clock.monotonicMillis() + waitMillis;
  int64_t pause = 1;
  while (recordLock(fd, F_OFD_SETLK, F_WRLCK, kSectionByte, 1) != 0) {
    const int64_t left = deadline - clock.monotonicMillis();
    if (left <= 0 || (errno != EAGAIN && errno != EACCES)) {
      ::close(fd);
      return false;
    }
    clock.sleepMillis(pause < left ? pause : left);
    if (pause < kMaxPauseMillis) pause *= 2;
  }
  m_fd = fd;
  return true;
}

void Section::leave() {
  if (m_fd >= 0) ::close(m_fd);  // the lock goes with the description
  m_fd = -1;
}

bool Section::noteLockTaken(bool taken) {
  if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0) return false;
  const size_t size = sizeof(kTakenMark) - 1;
  if (taken && ::pwrite(m_fd, kTakenMark, size, 0) != static_cast<ssize_t>(size)) return false;
  return ZrFileSync::get().sync(m_fd) == 0;
}

bool Section::lockTakenHere() const {
  struct stat st;
  return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_size > 0;
}

}  // namespace ZRHDSMachineHolds
