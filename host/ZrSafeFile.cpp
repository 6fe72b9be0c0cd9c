/*
 * Implements the regular-file half of ZrSafeFile. Each path function is a thin wrapper that passes
 * AT_FDCWD and the path, shown as itself, to its *At form, and the *At form does the work through
 * openat, renameat and unlinkat relative to the directory descriptor. Opens and reads go through
 * openRegularAt, which checks the opened descriptor with fstat. Durable steps flush through
 * ZrFileSync::get(), whose installed pointer is the only state shared between calls. Replacement
 * writes a temporary named name + ".tmp." [+ tag + "."] + six random letters, then renames it over
 * the name; removeStaleTemporaries deletes leftovers of the untagged shape.
 */
#include "host/ZrSafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "host/CNqError.h"

namespace ZrSafeFile {

namespace {

// Sets *error only when the caller asked for it. The errno value is taken as an argument so that
// callers who made other calls in between can pass the one they saved.
void setError(std::string* error, int err, const std::string& what) {
  if (error != nullptr) *error = CNqError::FromErrno(err, what).AsString();
}

// Tries at an unpredictable name for a new temporary file, and its letters
// (as mkstemp makes them).
constexpr int kTemporaryAttempts = 100;
constexpr int kTemporaryLetters = 6;

// Loops because write may take only part of the text, and retries after EINTR. A write that
// returns 0 ends the loop as a failure without setting errno, so replaceAtomicallyAt clears errno
// before calling.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The directory that holds name (AT_FDCWD: name's parent path), opened to
// be flushed; -1 when it cannot be.
int parentForFlush(int dirFd, const std::string& name) {
  // The descriptor is duplicated so that flushAndClose closes only its own copy and never the
  // caller's dirFd.
  if (dirFd != AT_FDCWD) return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  const size_t slash = name.rfind('/');
  // "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".".
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : name.substr(0, slash);
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Flushes the directory open at fd (-1: it could not be opened) and closes
// it; false with *error naming what on failure.
bool flushAndClose(int fd, const std::string& what, std::string* error) {
  // When fd is -1, the errno reported is the one left by the failed open or dup in parentForFlush.
  if (fd >= 0 && ZrFileSync::get().sync(fd) == 0) {
    ::close(fd);
    return true;
  }
  setError(error, errno, what);
  if (fd >= 0) ::close(fd);
  return false;
}

// Flushes the directory that holds name; false with *error (naming what the
// flush followed) on failure.
bool flushParent(int dirFd, const std::string& name, const std::string& after, std::string* error) {
  return flushAndClose(parentForFlush(dirFd, name), "flush the directory after " + after, error);
}

// A new file named prefix and six unpredictable letters; -1 on failure.
int createTemporary(int dirFd, const std::string& prefix, std::string& made) {
  // That is 62 letters; sizeof minus one leaves out the terminating NUL.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread seeds its own generator once, from random_device combined with the pid shifted
  // into the high 32 bits.
  static thread_local std::mt19937_64 gen(std::random_device{}() ^
                                          (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    made = prefix;
    for (int i = 0; i < kTemporaryLetters; ++i) made += kLetters[gen() % (sizeof(kLetters) - 1)];
    const int fd =
        ::openat(dirFd, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name collision (EEXIST) tries again. Any other error returns at once with errno
    // intact. After 100 collisions the result is -1 with errno still EEXIST.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int openRegularAt(int dirFd, const std::string& name, int flags, mode_t mode, std::string* error,
                  const std::string& shown) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOFOLLOW makes the open
  // fail on a final symbolic link.
  int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // errno is saved before the message is built and restored after, so callers such as
    // readRegularAt can still test it for ENOENT.
    int err = errno;
    setError(error, err, "open " + shown);
    errno = err;
    return -1;
  }
  struct stat st;
  // fstat runs on the descriptor, so the file checked is the one that was opened, even if the path
  // changed in the meantime.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error != nullptr) *error = "open " + shown + ": not a regular file";
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int openRegularNonblocking(const std::string& path, int flags, mode_t mode, std::string* error) {
  return openRegularAt(AT_FDCWD, path, flags, mode, error, path);
}

int openRegular(const std::string& path, int flags, mode_t mode, std::string* error) {
  int fd = openRegularNonblocking(path, flags, mode, error);
  if (fd < 0) return -1;
  // If F_GETFL fails, the descriptor is still returned, but it stays non-blocking.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::string privateFileProblem(const struct stat& st) {
  const std::string shared = sharedWithOthers(st, true);
  if (!shared.empty()) return shared;
  // For example, a file with two hard links gives "has 2 links". A count of 0 (the file was
  // removed) passes.
  if (st.st_nlink > 1) return "has " + std::to_string(st.st_nlink) + " links";
  return "";
}

int openPrivateFile(const std::string& path, const std::string& what, int flags, mode_t mode,
                    std::string* problem) {
  const int fd = openRegular(path, flags, mode, nullptr);
  // The open's errno is kept here because the fstat or lstat that follows may overwrite it.
  const int err = errno;
  struct stat st;
  std::string why;
  if (fd >= 0) {
    why = ::fstat(fd, &st) != 0 ? CNqError::FromErrno(errno, "it cannot be looked at").AsString()
                                : privateFileProblem(st);
    if (why.empty()) return fd;
    ::close(fd);
    // Adds the "it " prefix so the result reads "... is refused: it is owned by another user". An
    // fstat failure already starts with "it ".
    if (why.compare(0, 3, "it ") != 0) why = "it " + why;
  } else if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // What is at the path, said plainly (the open's error would only say
    // that it failed).
    why = S_ISLNK(st.st_mode)    ? "it is a symbolic link"
          : S_ISDIR(st.st_mode)  ? "it is a directory"
          : S_ISFIFO(st.st_mode) ? "it is a FIFO"
                                 : "it is not a regular file";
  } else {
    // This covers a missing path, where lstat fails too, and a regular file that could not be
    // opened; both use the open's saved errno.
    why = CNqError::FromErrno(err, "it cannot be opened").AsString();
  }
  if (problem != nullptr) *problem = what + " " + path + " is refused: " + why;
  // A file that was opened and then refused reports EINVAL, matching openRegular's convention.
  errno = fd >= 0 ? EINVAL : err;
  return -1;
}

bool readRegularAt(int dirFd, const std::string& name, std::string* content, size_t maxBytes,
                   std::string* error, bool* missing, const std::string& shown) {
  if (missing != nullptr) *missing = false;
  int fd = openRegularAt(dirFd, name, O_RDONLY, 0, error, shown);
  if (fd < 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    setError(error, errno, "stat " + shown);
    ::close(fd);
    return false;
  }
  // For example, with maxBytes 100, a file of size 150 is refused before any read. The loop checks
  // again because the file may grow while it is being read.
  if (maxBytes > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    if (error != nullptr) *error = "read " + shown + ": file too large";
    ::close(fd);
    return false;
  }
  std::string text;
  // text is swapped into *content only on success, so *content is unchanged after any failure.
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(error, errno, "read " + shown);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (maxBytes > 0 && text.size() > maxBytes) {
      if (error != nullptr) *error = "read " + shown + ": file too large";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  if (content != nullptr) content->swap(text);
  return true;
}

bool readRegular(const std::string& path, std::string* content, size_t maxBytes, std::string* error,
                 bool* missing) {
  return readRegularAt(AT_FDCWD, path, content, maxBytes, error, missing, path);
}

bool replaceAtomicallyAt(int dirFd, const std::string& name, const std::string& content,
                         mode_t mode, std::string* error, Durability durability,
                         const std::string& writerTag, const std::string& shown) {
  const bool durable = durability == Durability::kDurable;
  // For example, name "cfg" with writerTag "w1" gives temporaries such as "cfg.tmp.w1." plus six
  // letters; with no tag they are "cfg.tmp." plus six letters.
  const std::string tag = ".tmp." + (writerTag.empty() ? "" : writerTag + ".");
  std::string temporary;
  int fd = createTemporary(dirFd, name + tag, temporary);
  if (fd < 0) {
    setError(error, errno, "create " + shown + tag + "XXXXXX");
    return false;
  }
  // Flushed before the rename: a crash after it must never find the name
  // pointing at a file whose content was not yet written.
  errno = 0;
  // errno was cleared before this line so that a short write, which sets no errno, leaves 0 here
  // rather than a stale value.
  bool ok = writeAll(fd, content) && ::fchmod(fd, mode) == 0 &&
            (!durable || ZrFileSync::get().sync(fd) == 0);
  int err = errno;
  // close runs even after a failure, and its result counts, since close can report a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0) {
    // The rename lives in the directory: flushed after it.
    return !durable || flushParent(dirFd, name, "replacing " + shown, error);
  }
  // Prefers the errno of the close or rename, and falls back to the one saved after the write
  // sequence.
  err = errno != 0 ? errno : err;
  setError(error, err, "replace " + shown);
  ::unlinkat(dirFd, temporary.c_str(), 0);
  return false;
}

bool replaceAtomically(const std::string& path, const std::string& content, mode_t mode,
                       std::string* error, Durability durability, const std::string& writerTag) {
  return replaceAtomicallyAt(AT_FDCWD, path, content, mode, error, durability, writerTag, path);
}

bool appendDurablyAt(int dirFd, const std::string& name, const std::string& text,
                     std::string* error, const std::string& shown) {
  const int fd = openRegularAt(dirFd, name, O_WRONLY | O_APPEND, 0, error, shown);
  if (fd < 0) return false;
  struct stat before;
  const bool sized = ::fstat(fd, &before) == 0;
  const bool written = writeAll(fd, text);
  const int err = errno;
  if (written && ZrFileSync::get().sync(fd) == 0) {
    ::close(fd);
    return true;
  }
  // After a successful write the failure is the flush, so the current errno is used; otherwise the
  // saved write error is used.
  setError(error, written ? errno : err, (written ? "flush " : "append to ") + shown);
  // What part of the text reached the file goes again, so that the next
  // append starts where this one did.
  if (sized) (void)::ftruncate(fd, before.st_size);
  ::close(fd);
  return false;
}

bool appendDurably(const std::string& path, const std::string& text, std::string* error) {
  return appendDurablyAt(AT_FDCWD, path, text, error, path);
}

bool removeDurablyAt(int dirFd, const std::string& name, std::string* error,
                     const std::string& shown) {
  // A missing file counts as removed, and its directory is still flushed.
  if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    setError(error, errno, "remove " + shown);
    return false;
  }
  // The removal lives in the directory: flushed after it.
  return flushParent(dirFd, name, "removing " + shown, error);
}

bool removeDurably(const std::string& path, std::string* error) {
  return removeDurablyAt(AT_FDCWD, path, error, path);
}

bool renameAt(int dirFd, const std::string& from, const std::string& to, std::string* error,
              const std::string& shown) {
  if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0) {
    const int err = errno;
    setError(error, err, "rename " + shown);
    errno = err;
    return false;
  }
  // The rename needs no flush to hold for every reader; the flush only
  // keeps a crash of the machine from undoing it.
  std::string ignored;
  // The flush's error is discarded on purpose; only the rename decides the result.
  flushParent(dirFd, to, "renaming " + shown, &ignored);
  return true;
}

bool flushDirectory(const std::string& dir, std::string* error) {
  return flushAndClose(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                       "flush directory " + dir, error);
}

// For example, "d/cfg" scans directory "d" for the prefix "cfg.tmp.".
void removeStaleTemporaries(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // Only names exactly six characters longer than the prefix match. A tagged temporary is
    // longer, so it stays.
    if (std::strlen(e->d_name) != prefix.size() + kTemporaryLetters) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace ZrSafeFile

namespace {

class RealFileSync : public ZrFileSync {
 public:
  // Retries while fsync is interrupted by a signal; any other error returns -1 with errno.
  int sync(int fd) override {
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
  }
};

// Null selects the real fsync.
std::atomic<ZrFileSync*> g_installedSync{nullptr};

}  // namespace

ZrFileSync::~ZrFileSync() = default;

ZrFileSync& ZrFileSync::get() {
  // A function-local static, built on the first call and used whenever no test sync is installed.
  static RealFileSync real;
  ZrFileSync* s = g_installedSync.load(std::memory_order_acquire);
  return s != nullptr ? *s : real;
}

// Declared for tests only, in host/testing/ZrFileSyncRecorder.h.
ZrFileSync* zrFileSyncExchange(ZrFileSync* sync) {
  // Returns the previous flush so a test can put it back. acq_rel pairs with the acquire load in
  // get().
  return g_installedSync.exchange(sync, std::memory_order_acq_rel);
}
