#pragma once
// ZRHDSProcessIdentity: which process did something, told apart from a
// later process that reuses its id: the process id, the process's start
// time (clock ticks since boot), the machine's boot id and the process's
// liveness token (util/ZRHDSLiveness.h). Machine-wide records (holder
// lists, intent records) carry it. Whether the process still runs is told
// by its token's proof where the record has a token (in any pid namespace);
// a record written before records carried one is judged by isLive().
//
// Thread-safety: plain values; the functions read /proc only, and own()
// reads this process's start time once, safely from any thread.
#include <cstdint>
#include <string>

struct ZRHDSProcessIdentity {
  long pid = 0;
  uint64_t startTime = 0;
  std::string bootId;
  std::string token;  // "" in a record written before tokens were kept

  // This process (a forked child gets its own identity).
  static ZRHDSProcessIdentity own();
  // The machine's boot id ("-" when it cannot be read).
  static std::string currentBootId();
  // Start time of pid; 0 when the process is gone or a zombie.
  static uint64_t startTimeOf(long pid);

  // The process still runs, as told by its id in this pid namespace: same
  // boot, same id and the same start time. Only for records without a token.
  bool isLive() const;
  bool operator==(const ZRHDSProcessIdentity& o) const {
    return pid == o.pid && startTime == o.startTime && bootId == o.bootId && token == o.token;
  }
};
