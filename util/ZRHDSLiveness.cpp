#include "util/ZRHDSLiveness.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "host/CNqError.h"

namespace {

// The proofs of a directory lie in a hidden directory of it, one file per
// process: "<token>.lock".
const char kProofDir[] = ".zrlive";
const char kSuffix[] = ".lock";
constexpr mode_t kProofDirMode = 0700;
constexpr size_t kTokenLength = 16;
// A proof whose file a judge removed before this process locked it is made
// again; a judge removes it at most once per try.
constexpr int kMakeTries = 5;

// A proof this process holds: the directory (device and inode) and the
// descriptor whose lock proves the process alive.
struct Proof {
  dev_t dev;
  ino_t ino;
  int fd;
};

struct Proofs {
  std::mutex mu;
  pid_t pid = 0;  // the process the token was drawn for
  std::string token;
  std::vector<Proof> held;
  std::vector<int> jobs;  // the descriptors of the jobs' proofs
};

Proofs& proofs();

// The table is locked across fork, so a child never inherits it half
// changed; the child lets its parent's proofs go (closing its copies of
// the descriptors releases nothing the parent holds) and draws a token of
// its own when it needs one.
void beforeFork() { proofs().mu.lock(); }
void afterForkInParent() { proofs().mu.unlock(); }
void afterForkInChild() {
  Proofs& p = proofs();
  for (const Proof& proof : p.held) ::close(proof.fd);
  p.held.clear();
  for (int fd : p.jobs) ::close(fd);
  p.jobs.clear();
  p.token.clear();
  p.pid = 0;
  p.mu.unlock();
}

// The table goes with the plug-in; the descriptors stay open with the
// process, whose proofs they are.
Proofs& proofs() {
  static Proofs table;
  static const bool forkSafe =
      ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
  (void)forkSafe;
  return table;
}

std::string newToken() {
  std::random_device device;
  const unsigned long long value = (static_cast<unsigned long long>(device()) << 32) ^ device();
  char text[kTokenLength + 1];
  std::snprintf(text, sizeof text, "%016llx", value);
  return text;
}

// Under the table's lock.
const std::string& tokenLocked(Proofs& p) {
  if (p.pid != ::getpid() || p.token.empty()) {
    p.token = newToken();
    p.pid = ::getpid();
  }
  return p.token;
}

std::string fileOf(const std::string& token) { return token + kSuffix; }

// The proof directory of the directory open at dirFd (made when make is
// set): a directory of the effective user that no one else may write, never
// reached through a link. -1 when there is none.
int openProofDir(int dirFd, bool make) {
  if (make && ::mkdirat(dirFd, kProofDir, kProofDirMode) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(dirFd, kProofDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
                  (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// hasEnded in the proof directory, without the table's lock (the caller
// knows token is not its own).
bool endedOther(int dirFd, const std::string& token) {
  const std::string name = fileOf(token);
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat locked, there;
  bool ended =
      ::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Removed only while the name still holds the file whose lock was taken:
  // a judge that removed it first may have let its maker make it anew.
  if (ended && ::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    ended = sameFile(locked, there) && ::unlinkat(dirFd, name.c_str(), 0) == 0;
  }
  ::close(fd);
  return ended;
}

// The proofs in the proof directory of processes that ended go.
void sweep(int dirFd, const std::string& own) {
  const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (d == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> tokens;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != kTokenLength + sizeof(kSuffix) - 1) continue;
    const std::string token = name.substr(0, kTokenLength);
    if (ZRHDSLiveness::isToken(token) && token != own) tokens.push_back(token);
  }
  ::closedir(d);
  for (const std::string& token : tokens) endedOther(dirFd, token);
}

// Makes and locks this process's proof file; -1 with *error.
int makeProof(int dirFd, const std::string& token, std::string* error) {
  const std::string name = fileOf(token);
  for (int attempt = 0; attempt < kMakeTries; ++attempt) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) break;
    struct stat st;
    // A judge may hold the lock for a moment (it saw the file before this
    // process locked it); it removes the file, and the proof is made anew.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink > 0)
      return fd;
    ::close(fd);
  }
  if (error != nullptr) *error = CNqError::FromErrno(errno, "make " + name).AsString();
  return -1;
}

}  // namespace

namespace ZRHDSLiveness {

std::string ownToken() {
  Proofs& p = proofs();
  std::lock_guard<std::mutex> g(p.mu);
  return tokenLocked(p);
}

bool isToken(const std::string& text) {
  return text.size() == kTokenLength &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool proveIn(int dirFd, std::string* error) {
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) {
    if (error != nullptr) *error = CNqError::FromErrno(errno, "stat the directory").AsString();
    return false;
  }
  Proofs& p = proofs();
  std::lock_guard<std::mutex> g(p.mu);
  const std::string token = tokenLocked(p);
  for (const Proof& proof : p.held)
    if (proof.dev == dir.st_dev && proof.ino == dir.st_ino) return true;
  const int proofDir = openProofDir(dirFd, true);
  if (proofDir < 0) {
    if (error != nullptr)
      *error = CNqError::FromErrno(errno, std::string("open ") + kProofDir).AsString();
    return false;
  }
  sweep(proofDir, token);
  const int fd = makeProof(proofDir, token, error);
  ::close(proofDir);
  if (fd < 0) return false;
  p.held.push_back({dir.st_dev, dir.st_ino, fd});
  return true;
}

bool hasEnded(int dirFd, const std::string& token) {
  if (!isToken(token) || token == ownToken()) return false;
  const int proofDir = openProofDir(dirFd, false);
  if (proofDir < 0) return errno == ENOENT;  // no process ever proved its life here
  const bool ended = endedOther(proofDir, token);
  ::close(proofDir);
  return ended;
}

JobProof::JobProof(int dirFd, std::string* error) : m_token(newToken()), m_pid(::getpid()) {
  m_proofDir = openProofDir(dirFd, true);
  if (m_proofDir < 0) {
    if (error != nullptr)
      *error = CNqError::FromErrno(errno, std::string("open ") + kProofDir).AsString();
    return;
  }
  // Made under the table's lock, so that a fork sees it in the table.
  Proofs& p = proofs();
  std::lock_guard<std::mutex> g(p.mu);
  m_fd = makeProof(m_proofDir, m_token, error);
  if (m_fd >= 0) p.jobs.push_back(m_fd);
}

JobProof::~JobProof() {
  if (m_pid != ::getpid()) return;
  if (m_fd >= 0) {
    // Gone first: a judge that finds no file knows the job ended.
    ::unlinkat(m_proofDir, fileOf(m_token).c_str(), 0);
    Proofs& p = proofs();
    std::lock_guard<std::mutex> g(p.mu);
    p.jobs.erase(std::remove(p.jobs.begin(), p.jobs.end(), m_fd), p.jobs.end());
    ::close(m_fd);
  }
  if (m_proofDir >= 0) ::close(m_proofDir);
}

}  // namespace ZRHDSLiveness
