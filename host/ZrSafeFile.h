#pragma once
// Opening, reading and replacing files that must be what they claim to be:
// plain regular files reached without following a final symbolic link and
// without blocking on a FIFO or device. Shared by every host file that other
// users or crashed writers could tamper with (the settings store, lock and
// holder files, HORCM instance files, kept command output).
//
// Thread-safety: plain functions over the file system; no shared state.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ZrSafeFile {

// open(2) with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC added; anything but a
// regular file is closed again and refused. O_NONBLOCK is cleared on the
// descriptor returned. -1 with *error set (and errno kept) on failure;
// *error names the path. A refused non-regular file sets errno to EINVAL.
int openRegular(const std::string& path, int flags, mode_t mode, std::string* error);
// As openRegular, but the descriptor keeps O_NONBLOCK (enough for flock and
// saves a system call on hot paths such as the named locks).
int openRegularNonblocking(const std::string& path, int flags, mode_t mode, std::string* error);

// ---- files that must be this user's alone ----
// Why a file or directory, as fstat shows it, could be changed by a user
// other than the effective one: "" when it cannot, else "is owned by another
// user" or "is writable by group or others". rootToo: root's counts as the
// effective user's own.
std::string sharedWithOthers(const struct stat& st, bool rootToo);
// openRegular for a file that must be the effective user's (or root's) alone
// although other users may reach its directory: a symbolic link, a
// directory, a FIFO or another file that is not regular at path, a file
// another user owns or may write, and one with more than one link (another
// name may be another user's file, which a write here would change) are
// refused, never written. -1 with *problem: what, path, " is refused: " and
// what is wrong.
int openPrivateFile(const std::string& path, const std::string& what, int flags, mode_t mode,
                    std::string* problem);
// What openPrivateFile refuses in an open file (fstat's st), "" when
// nothing: sharedWithOthers (root's counts) or more than one link. A
// removed file (no link) is not refused here.
std::string privateFileProblem(const struct stat& st);

// Reads the whole regular file into *content, at most maxBytes (0: no
// limit); a larger file is refused. false with *error on failure; *missing
// (when given) is true when the file does not exist.
bool readRegular(const std::string& path, std::string* content, size_t maxBytes, std::string* error,
                 bool* missing = nullptr);

// Whether a replacement must survive a crash of the machine.
enum class Durability {
  kAtomicOnly,  // atomic for every reader; after a machine crash either version, or an empty file
  kDurable,     // also flushed: the temporary before the rename, the directory after it
};

// Replaces path atomically with content: a temporary file with an
// unpredictable name beside it (path + ".tmp.XXXXXX", or with a writer tag
// path + ".tmp." + writerTag + ".XXXXXX", so that a reader can tell whose
// it is without trusting path's own name), written, given mode
// (kDurable: flushed to the disk) and renamed over path (kDurable: then the
// directory flushed, so that the rename itself survives). A final symbolic
// link at path is replaced, never followed. false with *error on failure
// (path unchanged, except when only the directory's flush failed: the new
// content is then in place, but a crash may still lose it).
bool replaceAtomically(const std::string& path, const std::string& content, mode_t mode,
                       std::string* error, Durability durability = Durability::kAtomicOnly,
                       const std::string& writerTag = "");

// Appends text to the existing regular file at path and flushes the file,
// so that the addition outlives a crash of the machine (a crash during the
// write may keep a first part of it). false with *error on failure; what
// part of the text reached the file is then cut off again, so that the next
// append starts where this one did.
bool appendDurably(const std::string& path, const std::string& text, std::string* error);

// Removes the file at path (a missing one counts as removed) and flushes its
// directory, so that the removal outlives a crash of the machine. false with
// *error on failure.
bool removeDurably(const std::string& path, std::string* error);

// Flushes the directory dir, so that the names created, renamed or removed
// in it survive a crash of the machine. false with *error on failure.
bool flushDirectory(const std::string& dir, std::string* error);

// ---- entries of a directory held open ----
// The functions above, for the entry `name` of the directory open at dirFd
// (AT_FDCWD: name is a path), reached through the descriptor: a directory
// moved or replaced since it was opened never takes the call elsewhere.
// `shown` is the path errors name.
int openRegularAt(int dirFd, const std::string& name, int flags, mode_t mode, std::string* error,
                  const std::string& shown);
bool readRegularAt(int dirFd, const std::string& name, std::string* content, size_t maxBytes,
                   std::string* error, bool* missing, const std::string& shown);
bool replaceAtomicallyAt(int dirFd, const std::string& name, const std::string& content,
                         mode_t mode, std::string* error, Durability durability,
                         const std::string& writerTag, const std::string& shown);
bool appendDurablyAt(int dirFd, const std::string& name, const std::string& text,
                     std::string* error, const std::string& shown);
bool removeDurablyAt(int dirFd, const std::string& name, std::string* error,
                     const std::string& shown);
// Renames entry from to to within the directory, then flushes it (a failed
// flush is not reported: the rename itself happened). false with *error
// (errno kept) when the rename failed.
bool renameAt(int dirFd, const std::string& from, const std::string& to, std::string* error,
              const std::string& shown);

// ---- private directories ----
// A directory that only this process's user may change, checked as ssh
// checks its files: every directory on its path (symbolic links followed,
// each link and its target's path checked too) is owned by root or the
// effective user and writable by neither group nor others, except a sticky
// one whose next entry is root's or the effective user's; dir itself is the
// effective user's and writable by nobody else. What is missing is made
// through descriptors (mkdirat, then opened without following a link,
// checked with fstat, its mode set with fchmod: dir 0700, parents 0755),
// nothing under a path that is refused. Returns a close-on-exec descriptor
// of dir, or -1 with *problem naming it as what (for example "intent
// directory") and the path that is refused.
int openPrivateDirectory(const std::string& dir, const std::string& what, std::string* problem);
// "" when openPrivateDirectory accepts dir (the descriptor is closed again),
// else why not.
std::string privateDirectoryProblem(const std::string& dir, const std::string& what);

// Removes every temporary file of replaceAtomically left beside path by a
// writer that died before its rename. Only safe while the caller holds the
// writers' lock of path.
void removeStaleTemporaries(const std::string& path);

// Creates dir with mode and its missing parents with 0755 through
// descriptors (each made directory is opened without following a link and
// its mode set with fchmod, so the umask does not apply and a link put in
// its place is never followed). Existing parts are used as they are. true
// when dir exists as a directory afterwards.
bool makeDirectories(const std::string& dir, mode_t mode);

}  // namespace ZrSafeFile

// The flush of a durable replacement, one seam so that tests see what is
// flushed and when (host/testing/ZrFileSyncRecorder.h swaps it). The default
// is fsync(2).
class ZrFileSync {
 public:
  virtual ~ZrFileSync();
  // 0 when everything written to fd is on the disk, else -1 with errno.
  virtual int sync(int fd) = 0;
  // The flush in force.
  static ZrFileSync& get();
};
