/*
 * ZrCallWatch stands in for the process's flush and timestamps the call as it runs. start()
 * records the start time and hands back "S". Each event() and each sync() adds the microseconds
 * since that start to m_events, and the event numbered by the anchor hands back "A". A flush whose
 * descriptor lies in the intent directory also records the command count and can stop the process.
 * atReturn() turns what was gathered into the "T" and "F" lines; all state sits under m_mu.
 */
#include "stress/ZrStressCallWatch.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include "stress/ZrStressChild.h"

namespace {

// What descriptor fd names.
std::string targetOf(int fd) {
  // readlink does not NUL-terminate, so only n bytes are kept; a failed lookup gives "", which
  // matches no intent directory.
  char target[PATH_MAX] = {0};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void ZrCallWatch::start() {
  std::lock_guard<std::mutex> g(m_mu);
  m_start = std::chrono::steady_clock::now();
  zrChildHandBack("S\n");
}

void ZrCallWatch::noteEvent() {
  const auto since = std::chrono::steady_clock::now() - m_start;
  m_events.push_back(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  // The first event is index 0, so anchorAt(0) hands "A" back at the first event; -1 never
  // matches.
  if (static_cast<int>(m_events.size()) - 1 == m_anchor) zrChildHandBack("A\n");
}

void ZrCallWatch::event() {
  std::lock_guard<std::mutex> g(m_mu);
  noteEvent();
}

int ZrCallWatch::sync(int fd) {
  const std::string target = targetOf(fd);
  // Appending "/" keeps a sibling such as "<intentDir>2" out: only the directory itself or a path
  // under it counts.
  const bool intent = target == m_intentDir || target.rfind(m_intentDir + "/", 0) == 0;
  // The path lookup and the real flush run before the lock is taken; the flush still counts as an
  // event afterwards, intent or not.
  const int rc = m_inner.sync(fd);
  std::lock_guard<std::mutex> g(m_mu);
  noteEvent();
  if (!intent) return rc;
  if (m_commands) m_commandsAtFlush.push_back(m_commands());
  // The post-increment compares the count before this flush, so stopAfterIntentFlush(0) stops at
  // the first intent flush and -1 never stops.
  if (m_intentFlushes++ == m_stopAt) {
    zrChildHandBack("A\n");
    ::raise(SIGSTOP);
  }
  return rc;
}

std::string ZrCallWatch::atReturn() {
  std::lock_guard<std::mutex> g(m_mu);
  const auto took = std::chrono::steady_clock::now() - m_start;
  std::string text =
      "T " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  for (int64_t e : m_events) text += " " + std::to_string(e);
  // -1 in the "F" line means no command counter was given.
  text += "\nF " + std::to_string(m_commands ? m_commands() : -1);
  for (int c : m_commandsAtFlush) text += " " + std::to_string(c);
  return text + "\n";
}
