#pragma once
// ZRHDSIntentFiles: the directory of an intent store (util/ZRHDSIntentRecord.h),
// held open. It is checked and opened at the store's first call
// (ZrSafeFile::openPrivateDirectory: made 0700 when missing, refused when
// another user could change it or a directory above it), and every later
// call of the store, and of its copies, reaches the files through that one
// descriptor (openat, renameat, unlinkat): a directory moved or replaced
// meanwhile never takes a job's records elsewhere. The proofs of life of
// the records' writers (util/ZRHDSLiveness.h) lie in it beside them.
//
// A file is named by the path the store gave it (the directory's path, "/"
// and the file name); only the name after the last "/" is used.
//
// Thread-safety: the descriptor is opened once, under a mutex; the calls
// are plain system calls on it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ZrSafeFile.h"
#include "util/ZRHDSLiveness.h"

class ZRHDSIntentFiles {
 public:
  // dir "": ZrPaths::intentDir() as it reads at the first call.
  explicit ZRHDSIntentFiles(std::string dir);
  ~ZRHDSIntentFiles();
  ZRHDSIntentFiles(const ZRHDSIntentFiles&) = delete;
  ZRHDSIntentFiles& operator=(const ZRHDSIntentFiles&) = delete;

  // The directory's path.
  std::string directory() const;
  // The descriptor, opened at the first call; -1 with *error (which names
  // the path) while the directory is refused.
  int descriptor(std::string* error);

  // ZrSafeFile's calls (replaceAtomically, appendDurably, removeDurably,
  // readRegular) on the file path names; false with *error.
  bool replace(const std::string& path, const std::string& text, ZrSafeFile::Durability durability,
               const std::string& writerTag, std::string* error);
  bool append(const std::string& path, const std::string& text, std::string* error);
  bool remove(const std::string& path, std::string* error);
  bool read(const std::string& path, std::string* text, size_t maxBytes, std::string* error,
            bool* missing);
  // Removes the file without a flush; true when it is gone.
  bool unlinkOnly(const std::string& path);
  // Renames from to to (both paths of this directory), flushed; false with
  // *error, and *gone true when from was not there.
  bool rename(const std::string& from, const std::string& to, std::string* error, bool* gone);
  // The names the directory holds; false with *error.
  bool names(std::vector<std::string>& out, std::string* error);

  // This process's proof of life in the directory (ZRHDSLiveness::proveIn).
  bool proveLife(std::string* error);
  // A proof of life of one job in the directory (ZRHDSLiveness::JobProof);
  // null with *error when it cannot be made.
  std::shared_ptr<ZRHDSLiveness::JobProof> proveJob(std::string* error);
  // The process of token has provably ended (ZRHDSLiveness::hasEnded); a
  // directory that cannot be opened proves nothing.
  bool hasEnded(const std::string& token);

 private:
  std::string m_sDir;
  mutable std::mutex m_mu;
  int m_fd = -1;
};
