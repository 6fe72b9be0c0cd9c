#pragma once
// The rig's one runner of child processes. A job runs in a child forked
// from the measuring process (optionally in a pid namespace of its own), so
// that a crash, a hang or a kill of the job never takes the measuring
// process with it; the child runs a body of this program, not another
// program (host/ZrProcess.h runs programs, and is what the plug-in's jobs
// use for their tools).
//
// What the child hands back travels through one pipe: the body's result at
// its end, and before that whatever it hands back at once
// (zrChildHandBack), which arrives even when the child is killed
// afterwards. The waiting side reads the pipe as it fills, so that a full
// pipe never blocks the child, and may be told line by line when to kill
// the child (ZrJobProcess::Watch). A child killed that way is frozen
// first, so that the processes it started are noted with their parents
// (ZrChildResult::treeAtKill) before the kill leaves them orphaned.
//
// Thread-safety: one thread; one object per child.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A process as /proc shows it.
struct ZrProcessEntry {
  int pid = 0;
  int ppid = 0;
  std::string name;
  char state = ' ';  // 'Z' zombie, 'T' stopped, ...
};
// Every process of the machine this process can see.
std::vector<ZrProcessEntry> zrProcessTable();
// The descendants of root in table, root excluded.
std::vector<ZrProcessEntry> zrDescendants(const std::vector<ZrProcessEntry>& table, int root);

// The result of waiting for a child.
struct ZrChildResult {
  bool exited = false;    // ran to its end and exited 0
  bool signaled = false;  // died of a signal (crash or kill)
  int signal = 0;
  bool timedOut = false;  // killed after the time limit
  bool killed = false;    // killed when the watch said so
  std::string text;
  double seconds = 0;
  // When killed: the child's descendants just before the kill.
  std::vector<ZrProcessEntry> treeAtKill;
};

class ZrJobProcess {
 public:
  using Clock = std::chrono::steady_clock;
  // Told each line the child hands back, as it arrives (without its
  // newline): the moment to kill the child at, or nothing to change that.
  using Watch = std::function<std::optional<Clock::time_point>(const std::string& line)>;

  ZrJobProcess() = default;
  ~ZrJobProcess();  // a child still running is killed and waited for
  ZrJobProcess(const ZrJobProcess&) = delete;
  ZrJobProcess& operator=(const ZrJobProcess&) = delete;

  // Runs body in a new process (ownPidNamespace: in a pid namespace and
  // mount namespace of its own, /proc mounted afresh); its text comes back
  // with finish(). false with *why when the process or namespace could not
  // be made.
  bool start(const std::function<std::string()>& body, bool ownPidNamespace, std::string* why);
  // The job's process id as this process sees it.
  pid_t pid() const { return m_job; }
  void stop();
  void resume();
  void kill();
  // Waits for the job's end (killed after timeoutMs, or when watch says).
  ZrChildResult finish(int timeoutMs, const Watch& watch = nullptr);

 private:
  enum class Read { kData, kNothing, kEnd };
  // Reads what the pipe holds within waitMillis, telling watch each whole
  // line; a kill time it gives goes into *killAt when earlier.
  Read readSome(int waitMillis, const Watch& watch, Clock::time_point* killAt);
  // Freezes the job, notes its descendants, kills it.
  void killNoting(ZrChildResult& r);

  pid_t m_child = -1;  // the process this one waits for
  pid_t m_job = -1;    // the job (m_child itself, or its child in a namespace)
  int m_textFd = -1;
  std::string m_text;
  size_t m_watched = 0;  // how much of m_text the watch has seen
  Clock::time_point m_started;
  bool m_finished = false;
};

// Runs body in a child and waits for it (timeoutMs: the time limit).
ZrChildResult zrRunChild(const std::function<std::string()>& body, int timeoutMs);
// In the body of a child: hands text back at once, ahead of what the body
// returns (it arrives even when the child is killed afterwards).
void zrChildHandBack(const std::string& text);

// This process adopts the orphans of its jobs (the tools a killed job
// started), so that they can be waited for and counted.
void zrBecomeSubreaper();
// Waits up to graceMs for every remaining child of this process (orphans
// included); returns how many were alive at the start, *left how many were
// still alive at the end (those are killed). *names lists those, each with
// its state and its parent, and (from atKill, the tree noted at a kill) its
// parent before the kill left it to this process.
int zrReapOrphans(int graceMs, int* left, std::string* names = nullptr,
                  const std::vector<ZrProcessEntry>& atKill = {});
// One process of such a list: "<pid> (<name>) <state>, parent <ppid>
// (<name>)", the parent taken from atKill when it names the process.
std::string zrOrphanText(const ZrProcessEntry& now, const std::vector<ZrProcessEntry>& table,
                         const std::vector<ZrProcessEntry>& atKill);
// The live (not zombie) child processes of a process.
std::vector<int> zrChildrenOf(int parent);
