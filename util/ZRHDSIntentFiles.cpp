/*
 * Keeps one descriptor of the intent directory, opened on the first call, and sends every record
 * operation (replace, append, remove, read, rename, listing, proofs of life) through it by the
 * file's last path component. Each call first asks descriptor(), which checks again with fstat
 * that the open directory is still private and refuses it while it is not. When the descriptor is
 * refused, each operation returns false, null or "not ended" without touching any file.
 */
#include "util/ZRHDSIntentFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/ZrPaths.h"
#include "util/ZRHDSLiveness.h"

namespace {

const char kDirectoryWhat[] = "intent directory";
constexpr mode_t kRecordMode = 0600;

// "/d/x.intent" gives "x.intent"; a path without "/" is returned whole, and one ending in "/"
// gives "".
std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ZRHDSIntentFiles::ZRHDSIntentFiles(std::string dir) : m_sDir(std::move(dir)) {}

ZRHDSIntentFiles::~ZRHDSIntentFiles() {
  if (m_fd >= 0) ::close(m_fd);
}

// Until the first descriptor() call fixes m_sDir, an empty dir makes this read
// ZrPaths::intentDir() afresh on each call.
std::string ZRHDSIntentFiles::directory() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_sDir.empty() ? ZrPaths::intentDir() : m_sDir;
}

int ZRHDSIntentFiles::descriptor(std::string* error) {
  // The lock covers both the first open and the check, so two threads never open the directory
  // twice.
  std::lock_guard<std::mutex> g(m_mu);
  if (m_fd >= 0) {
    // Still private: a mode or owner changed since it was opened refuses
    // the directory from then on.
    struct stat st;
    // A failed fstat refuses the directory as well; m_fd stays open, so the directory passes again
    // once it is private again.
    if (::fstat(m_fd, &st) == 0 && ZrSafeFile::sharedWithOthers(st, false).empty()) return m_fd;
    if (error != nullptr)
      *error = std::string(kDirectoryWhat) + " " + m_sDir + " is no longer private";
    return -1;
  }
  // The directory is fixed from the first call on: the path as it reads now.
  if (m_sDir.empty()) m_sDir = ZrPaths::intentDir();
  std::string problem;
  // On failure m_fd stays negative, so the next call tries the open again.
  m_fd = ZrSafeFile::openPrivateDirectory(m_sDir, kDirectoryWhat, &problem);
  if (m_fd < 0 && error != nullptr) *error = problem;
  return m_fd;
}

bool ZRHDSIntentFiles::replace(const std::string& path, const std::string& text,
                               ZrSafeFile::Durability durability, const std::string& writerTag,
                               std::string* error) {
  const int fd = descriptor(error);
  return fd >= 0 && ZrSafeFile::replaceAtomicallyAt(fd, nameOf(path), text, kRecordMode, error,
                                                    durability, writerTag, path);
}

bool ZRHDSIntentFiles::append(const std::string& path, const std::string& text,
                              std::string* error) {
  const int fd = descriptor(error);
  return fd >= 0 && ZrSafeFile::appendDurablyAt(fd, nameOf(path), text, error, path);
}

bool ZRHDSIntentFiles::remove(const std::string& path, std::string* error) {
  const int fd = descriptor(error);
  return fd >= 0 && ZrSafeFile::removeDurablyAt(fd, nameOf(path), error, path);
}

bool ZRHDSIntentFiles::read(const std::string& path, std::string* text, size_t maxBytes,
                            std::string* error, bool* missing) {
  // Reset first, so that a refused directory never leaves an earlier true in *missing.
  if (missing != nullptr) *missing = false;
  const int fd = descriptor(error);
  return fd >= 0 &&
         ZrSafeFile::readRegularAt(fd, nameOf(path), text, maxBytes, error, missing, path);
}

bool ZRHDSIntentFiles::unlinkOnly(const std::string& path) {
  const int fd = descriptor(nullptr);
  // ENOENT counts as success because the file is gone either way; errno is read only after
  // unlinkat has failed.
  return fd >= 0 && (::unlinkat(fd, nameOf(path).c_str(), 0) == 0 || errno == ENOENT);
}

bool ZRHDSIntentFiles::rename(const std::string& from, const std::string& to, std::string* error,
                              bool* gone) {
  *gone = false;
  const int fd = descriptor(error);
  if (fd < 0) return false;
  if (ZrSafeFile::renameAt(fd, nameOf(from), nameOf(to), error, from)) return true;
  *gone = errno == ENOENT;
  return false;
}

bool ZRHDSIntentFiles::names(std::vector<std::string>& out, std::string* error) {
  out.clear();
  const int fd = descriptor(error);
  if (fd < 0) return false;
  // A description of its own, so that listings never share a position.
  const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (d == nullptr) {
    if (listed >= 0) ::close(listed);
    if (error != nullptr) *error = "cannot list the " + std::string(kDirectoryWhat) + " " + m_sDir;
    return false;
  }
  while (struct dirent* e = ::readdir(d)) out.push_back(e->d_name);
  ::closedir(d);
  return true;
}

bool ZRHDSIntentFiles::proveLife(std::string* error) {
  const int fd = descriptor(error);
  return fd >= 0 && ZRHDSLiveness::proveIn(fd, error);
}

std::shared_ptr<ZRHDSLiveness::JobProof> ZRHDSIntentFiles::proveJob(std::string* error) {
  const int fd = descriptor(error);
  if (fd < 0) return nullptr;
  auto proof = std::make_shared<ZRHDSLiveness::JobProof>(fd, error);
  // A proof that reports not ok is handed back as null.
  return proof->ok() ? proof : nullptr;
}

bool ZRHDSIntentFiles::hasEnded(const std::string& token) {
  const int fd = descriptor(nullptr);
  // A refused directory reports the process as not ended.
  return fd >= 0 && ZRHDSLiveness::hasEnded(fd, token);
}
