/*
 * ZrJobProcess forks a child that runs a body of this program and gets its text back through a
 * pipe. With a pid namespace, the child unshares and forks the job, waits for it and exits with
 * its exit code, so m_child is the waiter and m_job the job. A second pipe carries one "P <pid>"
 * or "E ..." line that tells the rig the job's id. finish() reads the text pipe while polling for
 * the child's end and passes each line to the watch, which can set a kill time, and a timeout also
 * ends the child. The /proc helpers list processes so that the job's tree can be noted before a
 * kill and its orphans reaped afterwards.
 */
#include "stress/ZrStressChild.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "array/HDSFileWrite.h"

namespace fs = std::filesystem;

namespace {

// The polling interval of finish() and of zrReapOrphans().
constexpr int kPollMillis = 5;
constexpr int kStopWaitMillis = 2000;
// The exit codes of a namespace that could not be made.
constexpr int kExitNoNamespace = 3;
// Also the waiter's exit code when the job could not be forked or did not exit normally.
constexpr int kExitNoProc = 4;

using Clock = ZrJobProcess::Clock;

// The pipe a child hands its text back through (-1: none).
int g_handBackFd = -1;

int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void handBack(int fd, const std::string& text) {
  std::string why;
  // A failed write is ignored; the child has no other way to report it.
  HDSFile::writeAll(fd, text, why);
}

std::string readLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    // One byte at a time, so nothing past the first newline is consumed; EOF or an error returns
    // whatever part of the line was read, "" when none.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// The process's own mounts, then a /proc of its pid namespace.
bool mountOwnProc() {
  // Making every mount private first keeps the new /proc from propagating back into the rig's
  // mount namespace.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// "<pid> (<name>) <state> <ppid> ...": the name may hold blanks, so the
// rest is read after the last ')'.
bool readStat(const std::string& pid, ZrProcessEntry& out) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // For "123 (a b) S 1 ...", name becomes "a b", state 'S' and ppid 1; a vanished process leaves
  // stat empty and gives false.
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.pid = std::atoi(pid.c_str());
  out.name = stat.substr(open + 1, close - open - 1);
  std::string state;
  std::istringstream rest(stat.substr(close + 1));
  rest >> state >> out.ppid;
  out.state = state.empty() ? ' ' : state[0];
  return true;
}

// The state letter of a process ('T' stopped), ' ' when it is gone.
char stateOf(pid_t pid) {
  ZrProcessEntry e;
  return readStat(std::to_string(pid), e) ? e.state : ' ';
}

const ZrProcessEntry* find(const std::vector<ZrProcessEntry>& table, int pid) {
  for (const ZrProcessEntry& e : table)
    if (e.pid == pid) return &e;
  return nullptr;
}

}  // namespace

std::vector<ZrProcessEntry> zrProcessTable() {
  std::vector<ZrProcessEntry> out;
  std::error_code ec;
  // The error_code form keeps an unreadable /proc from throwing; the table is then empty.
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries such as "123" are processes; "self" and the like are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ZrProcessEntry p;
    if (readStat(name, p)) out.push_back(p);
  }
  return out;
}

std::vector<ZrProcessEntry> zrDescendants(const std::vector<ZrProcessEntry>& table, int root) {
  std::vector<ZrProcessEntry> out;
  // A stack walk: for root 10 and the table {11 parent 10, 12 parent 11}, the result is 11 then
  // 12; root is skipped even when it appears as a child.
  std::vector<int> parents = {root};
  while (!parents.empty()) {
    const int parent = parents.back();
    parents.pop_back();
    for (const ZrProcessEntry& e : table) {
      if (e.ppid != parent || e.pid == root) continue;
      out.push_back(e);
      parents.push_back(e.pid);
    }
  }
  return out;
}

ZrJobProcess::~ZrJobProcess() {
  if (!m_finished && m_child > 0) {
    kill();
    finish(0);
  }
  if (m_textFd >= 0) ::close(m_textFd);
}

bool ZrJobProcess::start(const std::function<std::string()>& body, bool ownPidNamespace,
                         std::string* why) {
  int text[2], ids[2];
  if (::pipe2(text, O_CLOEXEC) != 0) return false;
  if (::pipe2(ids, O_CLOEXEC) != 0) {
    ::close(text[0]);
    ::close(text[1]);
    return false;
  }
  m_started = Clock::now();
  m_child = ::fork();
  if (m_child == 0) {
    ::close(text[0]);
    ::close(ids[0]);
    if (!ownPidNamespace) {
      handBack(ids[1], "P " + std::to_string(::getpid()) + "\n");
      ::close(ids[1]);
      g_handBackFd = text[1];
      handBack(text[1], body());
      ::_exit(0);
    }
    // A new pid namespace applies only to processes forked afterwards, so the job is forked again
    // and becomes its namespace's first process.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      handBack(ids[1], std::string("E unshare: ") + std::strerror(errno) + "\n");
      ::_exit(kExitNoNamespace);
    }
    // The pid fork returns here is the id in the rig's namespace, so the rig can signal the job by
    // it.
    const pid_t job = ::fork();
    if (job == 0) {
      ::close(ids[1]);
      // A failed /proc mount exits before the body runs, handing back no text.
      if (!mountOwnProc()) ::_exit(kExitNoProc);
      g_handBackFd = text[1];
      handBack(text[1], body());
      ::_exit(0);
    }
    ::close(text[1]);
    handBack(ids[1], job < 0 ? std::string("E fork\n") : "P " + std::to_string(job) + "\n");
    ::close(ids[1]);
    int status = 0;
    // The waiter passes the job's exit code on as its own, so the rig's waitpid on m_child sees
    // the job's result.
    if (job > 0) ::waitpid(job, &status, 0);
    ::_exit(job > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kExitNoProc);
  }
  ::close(text[1]);
  ::close(ids[1]);
  m_textFd = text[0];
  // Blocks until the child writes its first line; a child that ends without writing one yields ""
  // by EOF.
  const std::string line = m_child > 0 ? readLine(ids[0]) : "E fork";
  ::close(ids[0]);
  // Any line other than "P <pid>", including "", means no job was started.
  if (line.rfind("P ", 0) != 0) {
    if (why != nullptr) *why = line;
    if (m_child > 0) finish(0);
    return false;
  }
  m_job = static_cast<pid_t>(std::atoi(line.c_str() + 2));
  return true;
}

void ZrJobProcess::stop() {
  ::kill(m_job, SIGSTOP);
  const auto start = Clock::now();
  // SIGSTOP arrives asynchronously, so the state is polled for 'T' or gone for up to
  // kStopWaitMillis; the call returns either way.
  while (stateOf(m_job) != 'T' && stateOf(m_job) != ' ' && millisSince(start) < kStopWaitMillis)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ZrJobProcess::resume() { ::kill(m_job, SIGCONT); }

void ZrJobProcess::kill() {
  ::kill(m_job, SIGKILL);
  ::kill(m_job, SIGCONT);
}

void ZrJobProcess::killNoting(ZrChildResult& r) {
  // Frozen, the job starts nothing more; what it started runs on.
  ::kill(m_job, SIGSTOP);
  // One snapshot serves both the job and its descendants, so they are noted at the same moment
  // with the job first.
  const std::vector<ZrProcessEntry> table = zrProcessTable();
  if (const ZrProcessEntry* job = find(table, m_job)) r.treeAtKill.push_back(*job);
  for (const ZrProcessEntry& e : zrDescendants(table, m_job)) r.treeAtKill.push_back(e);
  kill();
  r.killed = true;
}

ZrJobProcess::Read ZrJobProcess::readSome(int waitMillis, const Watch& watch,
                                          Clock::time_point* killAt) {
  struct pollfd p = {m_textFd, POLLIN, 0};
  if (::poll(&p, 1, waitMillis) <= 0) return Read::kNothing;
  char buf[4096];
  const ssize_t n = ::read(m_textFd, buf, sizeof buf);
  // EINTR and EAGAIN count as no data; any other read error ends reading as EOF does.
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Read::kNothing : Read::kEnd;
  if (n == 0) return Read::kEnd;
  m_text.append(buf, static_cast<size_t>(n));
  // A line that is not yet complete stays unwatched in m_text until its newline arrives; m_watched
  // only moves forward.
  for (size_t end; watch && (end = m_text.find('\n', m_watched)) != std::string::npos;) {
    const std::optional<Clock::time_point> at = watch(m_text.substr(m_watched, end - m_watched));
    // Only an earlier time replaces *killAt, which starts at max, so the first time given is taken
    // and a later one is ignored.
    if (at && *at < *killAt) *killAt = *at;
    m_watched = end + 1;
  }
  return Read::kData;
}

ZrChildResult ZrJobProcess::finish(int timeoutMs, const Watch& watch) {
  ZrChildResult r;
  const auto start = Clock::now();
  bool open = m_textFd >= 0, killed = false;
  Clock::time_point killAt = Clock::time_point::max();
  int status = 0;
  for (;;) {
    const auto now = Clock::now();
    int wait = kPollMillis;
    // The wait is shortened so a kill is not late: with killAt 3 ms away, wait is 3; once it has
    // passed, wait is 0; with no kill time it stays 5.
    if (!killed && killAt != Clock::time_point::max())
      wait = static_cast<int>(std::max<int64_t>(
          0,
          std::min<int64_t>(
              wait, std::chrono::duration_cast<std::chrono::milliseconds>(killAt - now).count())));
    if (open) {
      // Once the pipe ends, the loop sleeps instead of polling it.
      open = readSome(wait, watch, &killAt) != Read::kEnd;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    // The loop ends only when the child has been reaped, which leaves its status in status.
    if (::waitpid(m_child, &status, WNOHANG) == m_child) break;
    // A kill time from the watch is checked before the time limit; a limit of 0 kills on the first
    // pass without marking timedOut.
    if (!killed && Clock::now() >= killAt) {
      killNoting(r);
      killed = true;
    } else if (!killed && millisSince(start) >= timeoutMs) {
      kill();
      killed = true;
      r.timedOut = timeoutMs > 0;
    }
  }
  // What the child wrote before its end may still be in the pipe.
  while (open && readSome(0, watch, &killAt) == Read::kData) {
  }
  m_finished = true;
  r.text = m_text;
  // exited holds only for exit code 0; in a namespace, a job killed by a signal shows up here as
  // kExitNoProc.
  r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.signaled = WIFSIGNALED(status);
  r.signal = r.signaled ? WTERMSIG(status) : 0;
  // Counted from before the fork, so the start-up time is included.
  r.seconds = static_cast<double>(millisSince(m_started)) / 1000;
  return r;
}

ZrChildResult zrRunChild(const std::function<std::string()>& body, int timeoutMs) {
  ZrJobProcess p;
  // A child that could not be started gives a default result: nothing exited, no text.
  if (!p.start(body, false, nullptr)) return ZrChildResult();
  return p.finish(timeoutMs);
}

void zrChildHandBack(const std::string& text) {
  if (g_handBackFd >= 0) handBack(g_handBackFd, text);
}

// Orphaned descendants are then reparented to this process instead of further up, so
// zrChildrenOf() and waitpid can see them.
void zrBecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::vector<int> zrChildrenOf(int parent) {
  std::vector<int> out;
  for (const ZrProcessEntry& e : zrProcessTable())
    if (e.ppid == parent && e.state != 'Z') out.push_back(e.pid);
  return out;
}

std::string zrOrphanText(const ZrProcessEntry& now, const std::vector<ZrProcessEntry>& table,
                         const std::vector<ZrProcessEntry>& atKill) {
  // For pid 50 ("raidcom", 'S') noted in atKill with parent 42 ("sh"), the text is "50 (raidcom)
  // S, parent 42 (sh) at the kill".
  std::string text = std::to_string(now.pid) + " (" + now.name + ") " + now.state + ", parent ";
  const ZrProcessEntry* before = find(atKill, now.pid);
  const int ppid = before != nullptr ? before->ppid : now.ppid;
  const ZrProcessEntry* parent = find(before != nullptr ? atKill : table, ppid);
  text += std::to_string(ppid) + (parent != nullptr ? " (" + parent->name + ")" : "");
  if (before != nullptr) return text + " at the kill";
  // The "started after the kill" note is added only when a tree was noted, since only then can
  // absence from it mean that.
  return text + (atKill.empty() ? "" : " (started after the kill)");
}

int zrReapOrphans(int graceMs, int* left, std::string* names,
                  const std::vector<ZrProcessEntry>& atKill) {
  const auto start = Clock::now();
  // The count returned is taken before any reaping, so it includes children that end during the
  // grace period.
  const int initial = static_cast<int>(zrChildrenOf(::getpid()).size());
  std::vector<int> alive;
  for (;;) {
    int status = 0;
    // Reaps every ended child, orphans included, so that zombies are not counted as alive.
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    alive = zrChildrenOf(::getpid());
    if (alive.empty() || millisSince(start) >= graceMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
  }
  if (left != nullptr) *left = static_cast<int>(alive.size());
  if (names != nullptr && !alive.empty()) {
    const std::vector<ZrProcessEntry> table = zrProcessTable();
    for (int pid : alive) {
      const ZrProcessEntry* now = find(table, pid);
      if (now != nullptr)
        *names += (names->empty() ? "" : "; ") + zrOrphanText(*now, table, atKill);
    }
  }
  // What is still running was started by the measured job: ended by its id.
  for (int pid : alive) ::kill(pid, SIGKILL);
  // A blocking wait after each SIGKILL leaves none of them as a zombie.
  for (int pid : alive) ::waitpid(pid, nullptr, 0);
  return initial;
}
