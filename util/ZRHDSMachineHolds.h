#pragma once
// ZRHDSMachineHolds: what the processes of this machine hold of one array,
// seen by every installation of the plug-in (whatever directories it is
// configured with) and by every pid namespace that shares the HORCM
// directory, the place every job that uses the array's HORCM instance
// shares: a file per array there (ZrPaths::horcmEtcDir(),
// "zrhds_<serial>.holders", 0600).
//
// A process that holds the array's CCI login, or a share of its resource
// lock, keeps a shared record lock on that holding's byte of the file (an
// open file description lock: the kernel drops it with the process, however
// it ends). Each installation (told by its lock directory) holds the
// resource lock on a byte of its own, so that a job tells a holder of
// another installation from one of its own. The file's content says whether
// a holder of this machine took the array's resource lock and has not
// released it: with no holder left on the machine, that is the proof that
// a lock of this user and host name on the array was left by a holder that
// is gone. Decisions about the array's resource lock are made inside the
// file's section (an exclusive record lock on its first byte); the choice
// and addition of new LDEV ids inside a section of their own (another
// byte).
//
// The file is trusted as the records are (ZrSafeFile::openPrivateFile): no
// link followed, a regular file with one link, the effective user's or
// root's, writable by no one else. Anything else at the path is refused and
// never written; problemOf and Section::problem name the file and what is
// wrong. The checks are made again at every use.
//
// Removal. A process that finds the file it holds removed from the path, or
// replaced, moves its holdings to the file now at the path (a notice names
// the file) and keeps the old file open, and asks it too, for as long as
// other processes hold it: they move when they next use it. A process that
// never held the old file cannot see its holders there, so a login holding
// is also held on the file's directory (a byte of the file's own, which a
// removal leaves in place): a login held there but not in the file is
// answered kUnknown. Callers take kUnknown as "perhaps": it never ends a
// login or releases a lock that another may hold.
//
// Thread-safety: every function may be called from any thread; a Section
// object is used by one thread. A forked child holds nothing of its
// parent's: its copies of the descriptors, sections included, are closed
// at the fork (pthread_atfork), and a parent's Section left in the child is
// not entered there.
#include <cstdint>
#include <functional>
#include <string>

namespace ZRHDSMachineHolds {

enum class Kind { kLogin, kResourceLock };

// The file of an array.
std::string pathOf(const std::string& serial);
// Why the file of the array cannot be used ("" when it can): names the file
// and what is wrong. Opens it (made when missing) as every use does.
std::string problemOf(const std::string& serial);
// This process holds kind of the array from now on (held), or no longer.
// false with *error when the file cannot be used (a release always lets go
// of what this process holds).
bool setHeld(const std::string& serial, Kind kind, bool held, std::string* error);

// What other processes of the machine hold.
enum class Others { kNone, kSome, kUnknown };
// Another process holds kind (for kResourceLock: of any installation).
Others othersHold(const std::string& serial, Kind kind);
// A process of another installation holds a share of the resource lock.
Others otherInstallationsHoldLock(const std::string& serial);

// The notices of the calls of this thread (a holders file removed or
// replaced under this process) go to sink for the scope's life, the job's
// log; outside every scope to the host's debug log (level 1).
class NoticeScope {
 public:
  explicit NoticeScope(std::function<void(const std::string&)> sink);
  ~NoticeScope();
  NoticeScope(const NoticeScope&) = delete;
  NoticeScope& operator=(const NoticeScope&) = delete;

 private:
  std::function<void(const std::string&)> m_sink;
  const NoticeScope* m_pOuter;
  friend void tell(const std::string& notice);
};
// Hands notice to the innermost scope of this thread (or the debug log).
void tell(const std::string& notice);

// The kinds of section, each an exclusive lock on a byte of its own: the
// decisions about the array's resource lock, and the choice and addition of
// new LDEV ids (kept apart between every installation sharing the instance).
enum class SectionKind { kResourceLock, kNewLdevIds };

// A section of the array: entered by the constructor, waiting up to
// waitMillis (0: one try); left by the destructor or leave(). Each section
// has a file description of its own: it excludes every other taker of its
// kind, of this process too, and no other kind. Inside a kResourceLock
// section, noteLockTaken and lockTakenHere.
class Section {
 public:
  Section(const std::string& serial, int64_t waitMillis,
          SectionKind kind = SectionKind::kResourceLock);
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  // Entered by this process (never by a forked child of the one that
  // entered).
  bool entered() const;
  // false when the file cannot be used (nothing of the machine is then
  // known, and nothing noted); problem() says why.
  bool usable() const { return m_sProblem.empty(); }
  // Why the file cannot be used ("" when it can): names the file and what
  // is wrong. Set when usable() is false.
  const std::string& problem() const { return m_sProblem; }
  // Enters again (after leave), waiting as the constructor does.
  bool enter(int64_t waitMillis);
  // Lets go of the section's lock, then closes the description.
  void leave();
  // kResourceLock only (false for another kind): a holder of this machine
  // took the array's lock (true) or released it, or found it released or
  // another's (false); flushed. false when it could not be written.
  bool noteLockTaken(bool taken);
  // kResourceLock only (false for another kind): the array's lock was taken
  // here and not released since.
  bool lockTakenHere() const;

 private:
  std::string m_sPath;
  SectionKind m_eKind;
  int m_fd = -1;
  unsigned m_nForks = 0;  // the process's fork count when m_fd was opened
  std::string m_sProblem;
};

}  // namespace ZRHDSMachineHolds
