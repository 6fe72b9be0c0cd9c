// Private directories (ZrSafeFile::openPrivateDirectory): the path checked
// the way ssh checks its files, and what is missing made through
// descriptors, so that no other user can move the directory away, put a
// link in its place or have a mode set on a file of theirs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "host/CNqError.h"
#include "host/ZrSafeFile.h"

namespace ZrSafeFile {

namespace {

constexpr mode_t kParentMode = 0755;
constexpr mode_t kPrivateMode = 0700;
// Links followed on one path at most (the kernel's own limit for a lookup).
constexpr int kMaxLinks = 40;

bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }
bool othersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// The components of path, in order ("" and "." left out).
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// One check of a directory on the way: what it names and why it is refused.
struct Refusal {
  std::string what, dir;
  std::string operator()(const std::string& path, const std::string& why) const {
    return what + " " + dir + " is refused: " + path + " " + why;
  }
};

// Walks dir's path from "/" (links followed, each link and the path of its
// target checked on the way): every directory is owned by root or the
// effective user and writable by no one else unless it is sticky and the
// entry below it is root's or the user's. resolved: the deepest directory
// that exists, free of links; missing: the components below it that do not
// exist. "" when the path is accepted, else why not.
std::string walkPath(const std::string& dir, const Refusal& refuse, std::string& resolved,
                     std::vector<std::string>& missing) {
  std::vector<std::string> todo = componentsOf(absolute(dir));
  std::vector<std::string> stack(todo.rbegin(), todo.rend());
  resolved = "/";
  struct stat at;
  if (::lstat("/", &at) != 0) return CNqError::FromErrno(errno, "stat /").AsString();
  if (!trustedOwner(at.st_uid)) return refuse("/", "is owned by another user");
  int links = 0;
  while (!stack.empty()) {
    const std::string name = stack.back();
    stack.pop_back();
    if (name == "..") {
      resolved = parentOf(resolved);
      if (::lstat(resolved.c_str(), &at) != 0)
        return CNqError::FromErrno(errno, "stat " + resolved).AsString();
      continue;
    }
    const std::string next = joined(resolved, name);
    struct stat st;
    const bool exists = ::lstat(next.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return CNqError::FromErrno(errno, "stat " + next).AsString();
    // Another user may change any entry of a directory it may write, and
    // of a sticky one the entries it owns: no entry on the path is another
    // user's (one to be made here will be the effective user's).
    const bool sticky = (at.st_mode & S_ISVTX) != 0;
    if (othersMayWrite(at.st_mode) && !sticky)
      return refuse(resolved, "is writable by group or others");
    if (exists && !trustedOwner(st.st_uid)) return refuse(next, "is owned by another user");
    if (!exists) {
      missing.assign(stack.rbegin(), stack.rend());
      missing.insert(missing.begin(), name);
      for (const std::string& m : missing)
        if (m == "..") return refuse(next, "does not exist");
      return "";
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0 || ++links > kMaxLinks) return refuse(next, "is a link that cannot be followed");
      const std::string to(target, static_cast<size_t>(n));
      const std::vector<std::string> parts = componentsOf(to);
      stack.insert(stack.end(), parts.rbegin(), parts.rend());
      if (to[0] == '/') {
        resolved = "/";
        ::lstat("/", &at);
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return refuse(next, "is not a directory");
    resolved = next;
    at = st;
  }
  return "";
}

// Makes (or opens) the directory name in the directory open at parent: its
// own descriptor, never through a link; a directory this call made gets
// mode. -1 with *why when it is not a directory of the effective user.
int makeOne(int parent, const std::string& name, mode_t mode, const std::string& shown,
            std::string* why) {
  const bool made = ::mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    if (why != nullptr) *why = CNqError::FromErrno(errno, "mkdir " + shown).AsString();
    return -1;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (why != nullptr) *why = shown + " is not a directory";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid() || (made && ::fchmod(fd, mode) != 0)) {
    if (why != nullptr) *why = shown + " is owned by another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string sharedWithOthers(const struct stat& st, bool rootToo) {
  if (st.st_uid != ::geteuid() && !(rootToo && trustedOwner(st.st_uid)))
    return "is owned by another user";
  if (othersMayWrite(st.st_mode)) return "is writable by group or others";
  return "";
}

int openPrivateDirectory(const std::string& dir, const std::string& what, std::string* problem) {
  const Refusal refuse{what, dir};
  std::string resolved, why;
  std::vector<std::string> missing;
  why = dir.empty() ? what + " is not set" : walkPath(dir, refuse, resolved, missing);
  int fd =
      why.empty() ? ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0 && why.empty()) why = CNqError::FromErrno(errno, "open " + resolved).AsString();
  for (size_t i = 0; fd >= 0 && i < missing.size(); ++i) {
    resolved = joined(resolved, missing[i]);
    const bool last = i + 1 == missing.size();
    const int next = makeOne(fd, missing[i], last ? kPrivateMode : kParentMode, resolved, &why);
    ::close(fd);
    fd = next;
    if (fd < 0) why = refuse(resolved, "cannot be made: " + why);
  }
  struct stat st;
  if (fd >= 0) {
    const std::string shared =
        ::fstat(fd, &st) != 0 ? "is owned by another user" : sharedWithOthers(st, false);
    if (!shared.empty()) why = what + " " + dir + " " + shared;
  }
  if (!why.empty()) {
    if (fd >= 0) ::close(fd);
    if (problem != nullptr) *problem = why;
    return -1;
  }
  return fd;
}

std::string privateDirectoryProblem(const std::string& dir, const std::string& what) {
  std::string problem;
  const int fd = openPrivateDirectory(dir, what, &problem);
  if (fd >= 0) ::close(fd);
  return problem;
}

bool makeDirectories(const std::string& dir, mode_t mode) {
  const std::vector<std::string> parts = componentsOf(absolute(dir));
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
    // What exists is used as it is (links followed); what is missing is made.
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT)
      next = makeOne(fd, parts[i], i + 1 == parts.size() ? mode : kParentMode, parts[i], nullptr);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace ZrSafeFile
