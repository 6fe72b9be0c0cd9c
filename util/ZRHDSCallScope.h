#pragma once
// ZRHDSCallScope: the end of one exported call on this thread.
//
// The call holds a scope, and work handed to atCallEnd (a job's closing of
// its records) runs when the scope ends, or when the call's end is run
// explicitly (closeNow, just before its devices' statuses are folded), so
// that no command, scan or wait of the call falls between a record's
// closing and the host keeping what the call stored. Nested scopes leave
// the work to the outermost; without a scope the work runs at once.
//
// The jobs of one call also share what the call allows them together: the
// commands they may spend on recovery, and one report of the records set
// aside.
#include <functional>
#include <vector>

class ZRHDSCallScope {
 public:
  struct Shared {
    int recoverySpent = 0;       // recovery commands the call's jobs sent
    bool asideReported = false;  // the records set aside were logged
  };
  ZRHDSCallScope();
  ~ZRHDSCallScope();
  ZRHDSCallScope(const ZRHDSCallScope&) = delete;
  ZRHDSCallScope& operator=(const ZRHDSCallScope&) = delete;
  static void atCallEnd(std::function<void()> work);
  // Runs the call's end work now, once: every item runs (work an item hands
  // in runs in turn), and what the first item that threw threw is thrown
  // again after the last. The destructor runs what was not run, stopping
  // whatever an item throws.
  void close();
  // Runs the work handed in so far now, as close() runs it: the call's end
  // (its devices' statuses are folded into its result next, and work that
  // fails a device must come first). Work handed in later runs at the
  // scope's end. Without a scope: nothing to do.
  static void closeNow();
  // This thread's call's shared state; null when no call runs (each job is
  // then a call of its own).
  static Shared* shared();

 private:
  std::vector<std::function<void()>> m_work;
  Shared m_shared;
  bool m_bOutermost;
};
