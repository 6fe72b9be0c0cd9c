// The command scripts of the CCI implementer (S-VOL labels, the undo of a
// creation) in the temporary directory: a script is made private (0600)
// while it is written and run, and gets 0700 when it is kept on purpose
// (after a failure, for inspection, or when command output is kept). While
// it is in flight its job holds a shared lock (flock) on it, which the
// kernel drops with the job however it ends. A script still at 0600 whose
// lock is free and whose process (the first part of its name) is gone was
// left by a job that died while it ran; the next script run removes it. A
// job in another pid namespace, whose process id means nothing here, keeps
// its script by its lock.
#ifndef ZR_ARRAY_HDSSCRIPTFILES_H
#define ZR_ARRAY_HDSSCRIPTFILES_H

#include <sys/types.h>

#include <string>

namespace HDSScriptFiles {

// The mode of a script while it is written and run, and of one kept.
constexpr mode_t kInFlightMode = 0600;
constexpr mode_t kKeptMode = 0700;

// Removes from dir every script (a name "<pid>_<tid>_<time>_<index>_<token>_script")
// that is a regular file of this user, still in flight (kInFlightMode),
// whose lock no job holds and whose process no longer exists. Returns how
// many it removed.
int removeOrphans(const std::string& dir);

// Locks the script open at fd as in flight (the lock goes with the
// description: keep a descriptor of it open while the script is in
// flight). false when the lock could not be taken or the script was
// removed before it was locked (make another).
bool lockInFlight(int fd);

// A script in flight: kept (kKeptMode) when the guard goes, unless it was
// removed first (done()). lockFd: a descriptor of its locked description,
// closed with the guard.
class InFlight {
 public:
  InFlight(std::string path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  // The script is gone (or was never made): nothing to keep.
  void done() { m_path.clear(); }

 private:
  std::string m_path;
  int m_lockFd;
};

}  // namespace HDSScriptFiles

#endif  // ZR_ARRAY_HDSSCRIPTFILES_H
