/*
 * Decides the crash run's rules from plain values: where a kill lands relative to a rehearsal's
 * events, which intent flushes come after a call's last command, what a child's line-based
 * hand-back says, and which goals a run missed. zrReadCallReport's eventMicros feed zrKillAnchor,
 * its commandsAtFlush and commandsAtReturn feed zrEndFlushes, and its started and returned flags
 * feed zrKilledMidCall. No state is shared between calls.
 */
#include "stress/ZrStressCrashRules.h"

#include <sstream>

ZrKillAnchor zrKillAnchor(const std::vector<int64_t>& eventMicros, int64_t atMicros) {
  ZrKillAnchor a;
  // Keeps the last event at or before atMicros, stopping at the first later one since events are
  // in order: events {100, 300, 700} at 450 give event 1 and afterMicros 150; at 50, event -1 and
  // afterMicros 50.
  for (size_t i = 0; i < eventMicros.size() && eventMicros[i] <= atMicros; ++i)
    a.event = static_cast<int>(i);
  a.afterMicros = atMicros - (a.event < 0 ? 0 : eventMicros[static_cast<size_t>(a.event)]);
  // A negative atMicros before any event would give a negative offset; it is clamped to the call's
  // start.
  if (a.afterMicros < 0) a.afterMicros = 0;
  return a;
}

std::vector<int> zrEndFlushes(const std::vector<int>& commandsAtFlush, int commandsAtReturn) {
  std::vector<int> out;
  for (size_t i = 0; i < commandsAtFlush.size(); ++i) {
    // A flush with all the call's commands already sent counts as its end: {0, 2, 3, 3} with 3
    // commands gives indices 2 and 3.
    if (commandsAtFlush[i] >= commandsAtReturn) out.push_back(static_cast<int>(i));
  }
  return out;
}

namespace {

template <class T>
std::vector<T> numbersAfter(const std::string& line) {
  std::vector<T> out;
  // Skips the one-letter tag; reading stops at the first token that does not parse as T.
  std::istringstream in(line.substr(1));
  T v;
  while (in >> v) out.push_back(v);
  return out;
}

}  // namespace

ZrCallReport zrReadCallReport(const std::string& text) {
  ZrCallReport r;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut off by the kill
    const std::string line = text.substr(at, end - at);
    if (line.rfind("R ", 0) == 0) {
      r.returned = true;
      // The payload runs from the R line to the text's end, so lines after it are never read as
      // report lines.
      r.payload = text.substr(at);
      break;
    }
    if (line == "S") {
      r.started = true;
    } else if (line == "A") {
      r.anchored = true;
    } else if (line.rfind("T ", 0) == 0) {
      r.eventMicros = numbersAfter<int64_t>(line);
      // The first number is the duration and the rest are events; an empty T line leaves
      // durationMicros at -1.
      if (!r.eventMicros.empty()) {
        r.durationMicros = r.eventMicros.front();
        r.eventMicros.erase(r.eventMicros.begin());
      }
    } else if (line.rfind("F ", 0) == 0) {
      r.commandsAtFlush = numbersAfter<int>(line);
      if (!r.commandsAtFlush.empty()) {
        r.commandsAtReturn = r.commandsAtFlush.front();
        r.commandsAtFlush.erase(r.commandsAtFlush.begin());
      }
    } else {
      r.notes.push_back(line);
    }
    at = end + 1;
  }
  return r;
}

bool zrKilledMidCall(bool killed, const ZrCallReport& report) {
  return killed && report.started && !report.returned;
}

std::vector<std::string> zrCrashGoalMisses(const ZrCrashGoal& g) {
  std::vector<std::string> out;
  // Integer form of midCall < kills / 2: 3 mid-call of 7 kills misses (6 < 7), 4 of 7 meets it.
  if (g.midCall * 2 < g.kills)
    out.push_back("fewer than half the kills mid-call (" + std::to_string(g.midCall) + " of " +
                  std::to_string(g.kills) + ")");
  if (g.handOverWindow > 0) out.push_back(std::to_string(g.handOverWindow) + " in the hand-over's");
  if (g.beyondWindows > 0) out.push_back(std::to_string(g.beyondWindows) + " beyond the windows");
  if (g.namedByNothing > 0) out.push_back(std::to_string(g.namedByNothing) + " named by no record");
  if (g.doubleClaims > 0)
    out.push_back(std::to_string(g.doubleClaims) + " LDEV(s) claimed by two jobs");
  if (g.unmapsLeaving > 0)
    out.push_back(std::to_string(g.unmapsLeaving) +
                  " unmap(s) reporting success with the S-VOL left");
  // The label's window, stored losses and unfollowable lines count as misses only with the
  // administrator.
  if (!g.administrator) return out;
  if (g.labelWindow > 0)
    out.push_back(std::to_string(g.labelWindow) + " in the label's window after the administrator");
  if (g.storedLost > 0)
    out.push_back(std::to_string(g.storedLost) + " stored object(s) removed or dissociated");
  if (g.unfollowable > 0)
    out.push_back(std::to_string(g.unfollowable) + " line(s) that cannot be followed as written");
  return out;
}
