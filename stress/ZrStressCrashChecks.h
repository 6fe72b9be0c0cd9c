#pragma once
// Checks and faults of the crash run (ZrStressCrashes.cpp) that need more
// than the array: what the host's device records store, what the intent
// records on the machine name, and an intent directory that turns read-only
// at one of a job's flushes, as a file system remounted read-only after an
// I/O error does.
//
// Thread-safety: one thread; the read-only directory is for a forked child.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/ZrNamedMutex.h"
#include "host/testing/ZrLockObserverSwap.h"

#include "host/ZrSafeFile.h"
#include "host/testing/ZrFileSyncRecorder.h"
#include "sim/ccisim_fixture.h"
#include "stress/ZrStressDecoys.h"
#include "testhost/ZrTestHost.h"

// The value of key in a stored record ("key:value**..."); "" when absent.
std::string zrRecordValue(const std::string& record, const std::string& key);

// The LDEVs that the devices' map records (65 and 68) name.
std::set<int> zrMappedLdevs(const std::vector<ZrDeviceState>& devices);
// Of ldevs, those the array still has associated with a pair or presented
// by an LU path.
std::set<int> zrSvolsLeft(const ccisim::State& s, const std::string& serial,
                          const std::set<int>& ldevs);

// The S-VOL an intent record in intentDir names for the P-VOL pvol (-1:
// none).
int zrRecordedSvol(const std::string& intentDir, const std::string& serial, int pvol);

// Whether text names the decimal id as a number of its own.
bool zrNamesId(const std::string& text, int id);

// The ids joined by blanks.
std::string zrIdsText(const std::set<int>& ids);

// The LDEVs of ldevs the array defines, and their LU paths.
ZrObjectSet zrObjectsOfLdevs(const ccisim::State& s, const std::string& serial,
                             const std::set<int>& ldevs);

// The objects the devices' stored records name, as the array holds them now:
// the pairs of metadata 6 (group, P-VOL and MU), the S-VOLs of the map
// records 65 and 68, and those S-VOLs' LU paths.
ZrObjectSet zrStoredObjects(const ccisim::State& s, const std::string& serial,
                            const std::vector<ZrDeviceState>& devices);

// The S-VOLs the devices' map records name that the array has associated
// with the pair each device's metadata 6 names (group, P-VOL and MU).
std::set<int> zrAssociatedSvols(const ccisim::State& s, const std::string& serial,
                                const std::vector<ZrDeviceState>& devices);

// The objects of left that no intent record in intentDir names, kept or set
// aside: a pair whose group and P-VOL no group record names, an LDEV no S-VOL
// entry names, an LU path of such an LDEV.
int zrNamedByNothing(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                     const std::string& intentDir);

// The LDEVs of left that are unlabelled, have no LU path and are named by an
// S-VOL entry whose add is not marked made: what a kill in the one flush
// between an add and its mark leaves.
int zrLabelWindowLdevs(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                       const std::string& intentDir);

// The objects of left that intent records name only as handed to the host
// (ZRHDSIntentEntry::stored): what a kill after a job's hand-over was
// written and before its call returned leaves (the host never got them).
int zrHandedOverObjects(const ZrObjectSet& left, const ccisim::State& s, const std::string& serial,
                        const std::string& intentDir);

// A flush that, from the from-th flush under dir on, finds dir read-only:
// dir is remounted read-only in the process's own mount namespace, so that
// every later write, rename and removal there fails; that flush fails with
// EROFS (a directory's own flush is done first: what it follows is taken as
// lost with the file system's journal, or kept). The other flushes go to
// inner. Use in a forked child after zrPrivateMounts().
class ZrReadOnlyFrom : public ZrFileSync {
 public:
  ZrReadOnlyFrom(ZrFileSync& inner, int from, std::string dir)
      : m_inner(inner), m_from(from), m_dir(std::move(dir)) {}
  int sync(int fd) override;
  // Whether dir could be made read-only (false: the flush failed alone).
  bool readOnly() const { return m_readOnly; }

 private:
  ZrFileSync& m_inner;
  int m_from;
  std::string m_dir;
  int m_seen = 0;
  bool m_readOnly = false;
};

// Gives this process a mount namespace of its own whose mounts do not
// propagate, so that a read-only directory stays its own. false when that
// is not allowed (no CAP_SYS_ADMIN).
bool zrPrivateMounts();

// Another job of the machine holding the S-VOL selection while a job of
// this process starts: held until that job takes the machine's mutex of the
// array lock (its recovery has met the selection held by then), or for
// holdMillis (real time) at most.
class ZrSelectionHeld : public ZrLockObserver {
 public:
  explicit ZrSelectionHeld(int holdMillis);
  ~ZrSelectionHeld() override;
  void acquired(const ZrNamedMutex& mutex) override;
  void released(const ZrNamedMutex&) override {}

 private:
  void hold();
  void finish();

  int m_holdMillis;
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_taken = false, m_done = false;
  std::thread m_thread;
  ZrScopedLockObserver m_observer{this};
};
