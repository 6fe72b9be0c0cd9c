/*
 * Runs the load and growth stress measurements on a simulated array and writes their figures as
 * Markdown through zrFinishReport. zrRunLoad forks one child per process; each child runs repeated
 * life cycles on four devices of its own and writes "key value" lines to a file, which the parent
 * reads back after waitpid, sums and checks for leaks. zrRunGrowth runs one life cycle per size in
 * a child, and that child returns one text line per operation. The parent turns those lines into
 * tables of commands per device and seconds. Each run returns its number of failed checks.
 */
#include "stress/ZrStressRuns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "host/ZRPlatformInfo.h"
#include "stress/ZrLockTimer.h"
#include "stress/ZrStressDecoys.h"
#include "stress/ZrStressRig.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed(double v, int digits = 2) {
  char buf[32];
  // Rounds to `digits` decimals, e.g. fixed(1.236) gives "1.24" and fixed(0.5, 3) gives "0.500".
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace

int zrRunLoad(const std::string& dir, int procs, int cycles, const std::string& report,
              std::ostream& out) {
  std::string error;
  // Each child takes four consecutive devices, so the array needs procs * 4 of them.
  std::unique_ptr<ccisim::Fixture> sim = zrStressMakeArray(dir, procs * 4, &error);
  if (!sim) {
    out << error << "\n";
    return -1;
  }
  // Taken before any job runs, so the final LU path count can be compared against it.
  const ZrArrayObjects baseline = zrArrayObjects(zrStressLoad(dir));
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; ++p) {
    const pid_t pid = ::fork();
    // The parent records each child's pid and goes on forking; the child runs the block below and
    // leaves only through _exit.
    if (pid != 0) {
      pids.push_back(pid);
      continue;
    }
    ZrStressJobSpec plan;
    // Process p starts at kZrStressFirstLdev + 4p and has subclient 7 + p, e.g. p = 2 starts 8
    // past the first, so no two children share devices.
    plan.firstLdev = kZrStressFirstLdev + 4 * p;
    plan.subclient = 7 + p;
    plan.logFile = dir + "/logs/job" + std::to_string(p) + ".log";
    ZrStressJob job(plan);
    std::ofstream res(dir + "/load" + std::to_string(p) + ".txt");
    if (!job.open(&error)) {
      res << "open failed: " << error << "\n";
      ::_exit(1);
    }
    // Restored before every cycle, so each cycle starts from the states right after open, wherever
    // the previous cycle stopped.
    const std::vector<ZrDeviceState> fresh = job.states();
    // Reset so the totals count only this child's cycles.
    zrLockTimerReset();
    int failed = 0;
    for (int c = 0; c < cycles; ++c) {
      job.setStates(fresh);
      std::string op;
      if (job.runFrom(ZrStressOp::kPrepare, &op) != 0) {
        ++failed;
        res << "cycle " << c << " failed at " << op << "\n";
      }
    }
    const ZrLockTotals t = zrLockTimerTotals();
    // The parent's parser matches exactly these leading words; any other line becomes a note in
    // the report.
    res << "failures " << failed << "\nlocked " << t.heldSeconds << "\nacquisitions "
        << t.acquisitions << "\nactive " << (zrLockTimerActive() ? 1 : 0) << "\n";
    for (const auto& kv : t.byName) res << "name " << kv.first << " " << kv.second << "\n";
    res.close();
    ::_exit(0);
  }
  int failures = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was signalled or exited non-zero, e.g. the _exit(1) after a failed open, adds
    // one failure on top of any cycle failures it reported.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  const double wall = secondsSince(start);
  double locked = 0;
  long acquisitions = 0;
  // ANDed over every child's "active" value, so a single child reporting 0 marks the whole run
  // inactive.
  bool active = true;
  std::map<std::string, double> byName;
  std::vector<std::string> notes;
  for (int p = 0; p < procs; ++p) {
    std::ifstream in(dir + "/load" + std::to_string(p) + ".txt");
    std::string word;
    while (in >> word) {
      if (word == "failures") {
        int f = 0;
        in >> f;
        failures += f;
      } else if (word == "locked") {
        double s = 0;
        in >> s;
        locked += s;
      } else if (word == "acquisitions") {
        long a = 0;
        in >> a;
        acquisitions += a;
      } else if (word == "active") {
        int a = 0;
        in >> a;
        active = active && a != 0;
      } else if (word == "name") {
        std::string name;
        double s = 0;
        in >> name >> s;
        // Names of one job's own group differ per job: summed by kind.
        byName[name.rfind("QB_", 0) == 0 ? "QB_<snapshot group>" : name] += s;
      } else {
        // Lines with an unknown first word, e.g. "cycle 3 failed at map", are kept whole as notes:
        // the word plus the rest of the line.
        std::string rest;
        std::getline(in, rest);
        notes.push_back(word + rest);
      }
    }
  }
  sim.reset();
  const ccisim::State end = zrStressLoad(dir);
  const ZrArrayObjects a = zrArrayObjects(end);
  std::vector<std::string> leaks = zrStressIdleFailures(end, {});
  // A clean end has no pairs, S-VOLs or groups left, and exactly as many LU paths as the baseline.
  if (a.pairs != 0 || a.svols != 0 || a.groups != 0 || a.lunPaths != baseline.lunPaths)
    leaks.push_back("array holds " + a.text() + " (baseline " + baseline.text() + ")");
  // Every S-VOL is gone: a record still naming one would keep its id from
  // every later job of the machine.
  const std::set<int> named = zrStressIntentLdevs(dir);
  if (!named.empty()) {
    leaks.push_back("intent records still name " + std::to_string(named.size()) + " LDEV id(s)");
  }
  // For example, 30 s of wall time against 24 s of summed lock time gives 1.25x, within the goal.
  // With no lock time the ratio is 0 and passes.
  const double ratio = locked > 0 ? wall / locked : 0;
  // Holders of one name run one after another: the busiest name shared by
  // every job is a floor of its own (a job's snapshot-group lock is not).
  std::string busiest;
  double busiestSeconds = 0;
  for (const auto& kv : byName) {
    if (kv.first.rfind("QB_", 0) != 0 && kv.second > busiestSeconds) {
      busiest = kv.first;
      busiestSeconds = kv.second;
    }
  }
  const double busiestRatio = busiestSeconds > 0 ? wall / busiestSeconds : 0;
  std::ostringstream md;
  md << "load: " << procs << " processes x " << cycles << " life cycles (4 devices each), "
     << procs * cycles << " cycles\n"
     << "failures: " << failures << ", leaks: " << leaks.size() << "\n"
     << "wall time: " << fixed(wall)
     << " s; time inside machine-wide locks (summed): " << fixed(locked) << " s in " << acquisitions
     << " acquisitions; wall / lock-bound minimum: " << fixed(ratio) << "x (goal <= 1.50x)\n"
     << "busiest shared lock: " << busiest << " " << fixed(busiestSeconds)
     << " s; wall / busiest lock: " << fixed(busiestRatio) << "x\n";
  for (const auto& kv : byName) md << "  lock " << kv.first << ": " << fixed(kv.second) << " s\n";
  for (const std::string& n : notes) md << "- " << n << "\n";
  for (const std::string& l : leaks) md << "- leak: " << l << "\n";
  if (!active) md << "- the lock timer did not see the plug-in's locks\n";
  zrFinishReport(report, md.str(), out);
  // Adds one for each failure and each leak, one if the timer saw no locks, and one if the ratio
  // is over 1.5. The -1 return above is kept only for a setup failure.
  return failures + static_cast<int>(leaks.size()) + (active ? 0 : 1) + (ratio > 1.5 ? 1 : 0);
}

int zrRunGrowth(const std::string& dir, const std::vector<int>& sizes, const std::string& report,
                std::ostream& out) {
  // Called once before any child runs, so that zrReapOrphans after each size can collect what that
  // child left behind.
  zrBecomeSubreaper();
  // size -> op -> commands per device; size -> wall time of the cycle
  std::map<int, std::map<std::string, double>> perDevice;
  std::map<int, double> wall;
  std::map<int, std::map<std::string, double>> opSeconds;
  int failures = 0;
  for (int n : sizes) {
    // Each size gets a directory of its own, so sizes never share array state.
    const std::string d = dir + "/n" + std::to_string(n);
    ZrChildResult r = zrRunChild(
        [&] {
          std::string error;
          std::unique_ptr<ccisim::Fixture> sim = zrStressMakeArray(d, n, &error);
          if (!sim) return "E " + error;
          ZrStressJobSpec plan;
          plan.count = n;
          plan.logFile = d + "/logs/job.log";
          ZrStressJob job(plan);
          if (!job.open(&error)) return "E " + error;
          std::string text;
          const auto start = Clock::now();
          for (ZrStressOp op : zrStressOps()) {
            const size_t before = sim->journal().size();
            const auto opStart = Clock::now();
            const int result = job.run(op);
            const double took = secondsSince(opStart);
            // Commands are counted as the growth of the simulator's journal across this single
            // operation.
            const size_t commands = sim->journal().size() - before;
            text += zrStressOpName(op) + " " + std::to_string(result) + " " +
                    std::to_string(commands) + " " + fixed(took, 3) + "\n";
          }
          return text + "wall " + fixed(secondsSince(start), 3) + "\n";
        },
        kZrStressJobTimeoutMs * 6);
    int left = 0;
    zrReapOrphans(2000, &left);
    std::istringstream in(r.text);
    std::string op;
    while (in >> op) {
      if (op == "wall") {
        in >> wall[n];
        continue;
      }
      if (op == "E") {
        // Takes the rest of the line as the error message; parsing of this size stops there.
        std::getline(in, op);
        out << "size " << n << ": " << op << "\n";
        ++failures;
        break;
      }
      int result = 1;
      double commands = 0, took = 0;
      in >> result >> commands >> took;
      opSeconds[n][op] = took;
      if (result != 0) {
        out << "size " << n << ": " << op << " failed (result " << result << ")\n";
        ++failures;
      }
      // Revert is reported as a total rather than per device. For example, at 8 devices, a map of
      // 40 commands gives 5.00, while a revert of 12 commands gives 12.00.
      perDevice[n][op] = commands / (op == zrStressOpName(ZrStressOp::kRevert) ? 1 : n);
    }
    // A child that did not exit normally, for example one killed at its timeout, counts as one
    // more failure.
    if (!r.exited) ++failures;
  }
  std::ostringstream md;
  // The Markdown table has one column per size, in the order the sizes were given.
  md << "| operation |";
  for (int n : sizes) md << " " << n << " device(s) |";
  md << "\n|---|";
  for (size_t i = 0; i < sizes.size(); ++i) md << "---|";
  md << "\n";
  for (ZrStressOp op : zrStressOps()) {
    md << "| " << zrStressOpName(op) << " (commands per device) |";
    for (int n : sizes) md << " " << fixed(perDevice[n][zrStressOpName(op)]) << " |";
    md << "\n";
  }
  for (ZrStressOp op : zrStressOps()) {
    md << "| " << zrStressOpName(op) << " (s) |";
    for (int n : sizes) md << " " << fixed(opSeconds[n][zrStressOpName(op)]) << " |";
    md << "\n";
  }
  md << "| life cycle wall time (s) |";
  for (int n : sizes) md << " " << fixed(wall[n]) << " |";
  md << "\n";
  // How each operation's time grows from one size to the next (reported,
  // not judged: wall times on a shared machine are no test).
  for (size_t i = 1; i < sizes.size(); ++i) {
    md << "- time at " << sizes[i] << " / time at " << sizes[i - 1] << ":";
    for (ZrStressOp op : zrStressOps()) {
      const std::string name = zrStressOpName(op);
      const double before = opSeconds[sizes[i - 1]][name];
      // For example, 0.4 s at one size and 1.0 s at the next prints "2.50x". A zero earlier time
      // prints "-".
      md << " " << name << " "
         << (before > 0 ? fixed(opSeconds[sizes[i]][name] / before) + "x" : std::string("-"));
    }
    md << "\n";
  }
  if (sizes.size() >= 2) {
    // This is the only judged check. With sizes {4, 16, 64}, 64 is compared to 16; 5.6 commands
    // per device against 5.0 fails, since 5.6 > 5.5.
    const int big = sizes.back(), mid = sizes[sizes.size() - 2];
    for (ZrStressOp op : zrStressOps()) {
      const std::string name = zrStressOpName(op);
      const double a = perDevice[big][name], b = perDevice[mid][name];
      if (a > 1.1 * b) {
        md << "- " << name << ": " << fixed(a) << " commands per device at " << big << " > 1.1 x "
           << fixed(b) << " at " << mid << "\n";
        ++failures;
      }
    }
  }
  zrFinishReport(report, md.str(), out);
  return failures;
}
