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
// file's section (an exclusive record lock on its first byte).
//
// Thread-safety: every function may be called from any thread; a forked
// child holds nothing of its parent's.
#include <cstdint>
#include <string>

namespace ZRHDSMachineHolds {

enum class Kind { kLogin, kResourceLock };

// The file of an array.
std::string pathOf(const std::string& serial);
// This process holds kind of the array from now on (held), or no longer.
// false with *error when the file cannot be used.
bool setHeld(const std::string& serial, Kind kind, bool held, std::string* error);

// What other processes of the machine hold.
enum class Others { kNone, kSome, kUnknown };
// Another process holds kind (for kResourceLock: of any installation).
Others othersHold(const std::string& serial, Kind kind);
// A process of another installation holds a share of the resource lock.
Others otherInstallationsHoldLock(const std::string& serial);

// The section of the array's resource lock decisions: entered by the
// constructor, waiting up to waitMillis (0: one try); left by the
// destructor or leave(). Inside it, noteLockTaken and lockLeftByHolder.
class Section {
 public:
  Section(const std::string& serial, int64_t waitMillis);
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  bool entered() const { return m_fd >= 0; }
  // false when the file cannot be opened at all (nothing of the machine
  // is then known, and nothing noted).
  bool usable() const { return m_bUsable; }
  // Enters again (after leave), waiting as the constructor does.
  bool enter(int64_t waitMillis);
  void leave();
  // A holder of this machine took the array's lock (true) or released it,
  // or found it released or another's (false); flushed. false when it could
  // not be written.
  bool noteLockTaken(bool taken);
  // The array's lock was taken here and not released since.
  bool lockTakenHere() const;

 private:
  std::string m_sPath;
  int m_fd = -1;
  bool m_bUsable = true;
};

}  // namespace ZRHDSMachineHolds
