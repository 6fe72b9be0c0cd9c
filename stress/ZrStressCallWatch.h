#pragma once
// The one call a crash run's child makes, as that process sees it: its
// start, its events (each log line of the job's devices, each durable
// flush) and its return, handed back through the child's pipe as they
// happen (the lines ZrCallReport reads, ZrStressCrashRules.h). The rig
// takes a kill's time from there: from the call's start or one of its
// events, or at one of its flushes in the intent directory, where the
// process stops itself for the rig to kill it.
//
// Testing only: the watch is the process's flush (host/testing/
// ZrFileSyncRecorder.h swaps it in), installed in a forked child of the rig
// for the one call; the plug-in's own flush is the real one.
//
// Thread-safety: events may come from any thread of the call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/ZrSafeFile.h"

class ZrCallWatch : public ZrFileSync {
 public:
  // inner: the flush each flush goes to; intentDir: the intent directory
  // as a flush's descriptor names it.
  ZrCallWatch(ZrFileSync& inner, std::string intentDir)
      : m_inner(inner), m_intentDir(std::move(intentDir)) {}
  // "A" is handed back at the event-th event (0 the first; -1: never).
  void anchorAt(int event) { m_anchor = event; }
  // Right after its n-th flush in the intent directory (0 the first) the
  // process hands "A" back and stops (SIGSTOP) until the rig kills it.
  void stopAfterIntentFlush(int n) { m_stopAt = n; }
  // Asked at each intent flush and at the return: the commands the call
  // has sent so far (null: not asked).
  void countCommands(std::function<int()> commands) { m_commands = std::move(commands); }

  // The call starts now ("S").
  void start();
  // One event of the call (a log line of its devices).
  void event();
  int sync(int fd) override;
  // At the call's return: the "T" and "F" lines.
  std::string atReturn();
  int intentFlushes() const { return m_intentFlushes; }

 private:
  void noteEvent();  // REQUIRES: m_mu held

  ZrFileSync& m_inner;
  std::string m_intentDir;
  int m_anchor = -1;
  int m_stopAt = -1;
  std::function<int()> m_commands;
  std::mutex m_mu;
  std::chrono::steady_clock::time_point m_start;
  std::vector<int64_t> m_events;
  std::vector<int> m_commandsAtFlush;
  int m_intentFlushes = 0;
};
