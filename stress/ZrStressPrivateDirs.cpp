// The parent directory run (zrRunPrivateDirs, ZrStressSharing.h): the intent
// and lock directories under a parent another user owns, that user's swap
// of the intent directory and race of the directories' making, and the
// swap of a directory a job holds open.
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/ZrSafeFile.h"
#include "stress/ZrStressPause.h"
#include "stress/ZrStressRig.h"
#include "stress/ZrStressSharing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSources = 8;
constexpr int kOtherFirstLdev = kZrStressFirstLdev + 4;
constexpr int kOtherSubclient = 8;
constexpr int kSampleEvery = 5;  // the short run: every 5th swap position
constexpr int kRaceJobs = 5;     // jobs through the plug-in against the racer
constexpr int kRaceMakes = 200;  // makings of the directory itself against it
constexpr int kFullRaceMakes = 2000;
constexpr mode_t kVictimMode = 0644;
// The racer clears its link this long after placing it; the maker waits
// up to kRacerTurns turns for the racer to swap what it made.
constexpr useconds_t kRacerClearMicros = 2000;
constexpr useconds_t kRacerTurnMicros = 100;
constexpr int kRacerTurns = 200;
constexpr mode_t kParentMode = 0755;
const char kNobody[] = "nobody";

// The unsafe parent of a worker: owned by another user.
std::string sharedParent(const std::string& dir) { return dir + "/shared"; }

bool makeSharedParent(const std::string& dir, uid_t uid, gid_t gid) {
  const std::string parent = sharedParent(dir);
  std::error_code ec;
  fs::remove_all(parent, ec);
  return ::mkdir(parent.c_str(), kParentMode) == 0 && ::chown(parent.c_str(), uid, gid) == 0;
}

// A process of user uid that runs body until it is killed.
pid_t startAs(uid_t uid, gid_t gid, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
    body();
    ::_exit(0);
  }
  return pid;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Races the making of target: the moment a directory of that name is made
// (inotify), it is renamed away and a link to victim put in its place,
// then cleared again for the next making. Counts the links it put in place
// into countFile.
void raceMaking(const std::string& target, const std::string& victim,
                const std::string& countFile) {
  const size_t slash = target.rfind('/');
  const std::string parent = target.substr(0, slash), name = target.substr(slash + 1);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, parent.c_str(), IN_CREATE) < 0) return;
  long placed = 0;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if ((e->mask & IN_ISDIR) == 0 || e->len == 0 || name != e->name) continue;
      // Away under a name of its own: what the maker wrote there stays.
      const std::string away = target + ".away" + std::to_string(placed);
      if (::rename(target.c_str(), away.c_str()) != 0) continue;
      if (::symlink(victim.c_str(), target.c_str()) == 0)
        std::ofstream(countFile) << ++placed << "\n";
      // Cleared for the next making once the maker has had its turn.
      ::usleep(kRacerClearMicros);
      ::unlink(target.c_str());
    }
  }
}

struct Cell {
  std::string kind;  // "refused", "swap" or "race"
  std::string what;  // the directory, or the swap's position
  std::string
      mark;  // what the cell counts: directories made anew (swap), links put in place (race)
  std::vector<std::string> failures;
};

std::string cellLine(const Cell& c) {
  std::string line = c.kind + "\t" + c.what + "\t" + c.mark;
  for (const std::string& f : c.failures) line += "\t" + f;
  return line;
}

bool changesTheArray(const ccisim::JournalEntry& e) {
  if (e.tool != "raidcom" || e.argv.size() < 2) return false;
  const std::string& verb = e.argv[0];
  return verb == "add" || verb == "delete" || verb == "modify" || verb == "map" || verb == "unmap";
}

bool fileHas(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The directory (intent or lock) is set under the parent another user owns:
// the prepare is refused with the path named, and nothing on the array
// changes.
void refusedCell(Cell& cell, ccisim::Fixture& sim, const std::string& dir, const ZrStart& start,
                 const char* variable) {
  zrStressRestoreDir(start.saved, dir);
  const std::string refused = sharedParent(dir) + "/" + cell.what;
  ::setenv(variable, refused.c_str(), 1);
  ZrStressJobSpec plan;
  plan.logFile = dir + "/logs/refused.log";
  std::error_code ec;
  fs::remove(plan.logFile, ec);
  sim.clearJournal();
  std::vector<ZrDeviceState> after;
  const bool ok = zrRunOp(plan, ZrStressOp::kPrepare, start.states, false, &after);
  zrStressUseDir(dir);
  if (ok)
    cell.failures.push_back("the prepare succeeded with the " + cell.what + " under " +
                            sharedParent(dir));
  for (const ccisim::JournalEntry& e : sim.journal())
    if (changesTheArray(e)) cell.failures.push_back("sent " + e.line());
  if (!fileHas(plan.logFile, sharedParent(dir) + " is owned by another user"))
    cell.failures.push_back("no log line names " + sharedParent(dir) + " as refused");
  struct stat st;
  if (::lstat(refused.c_str(), &st) == 0) cell.failures.push_back(refused + " was made");
}

// The intent directory is moved away while a map holds it open (by root:
// the parent is root's), and moved back once the map has returned; the
// next job of the host must find the map's records as the map left them.
void swapCell(Cell& cell, ccisim::Fixture& sim, const std::string& dir, const ZrStart& start,
              const ZrPosition& at) {
  zrStressRestoreDir(start.saved, dir);
  ZrStressJobSpec plan;
  plan.logFile = dir + "/logs/job.log";
  ZrHeldJob held;
  if (!zrHoldJobAt(sim, plan, ZrStressOp::kMap, start.states, at, false, held, &cell.failures))
    return;
  const std::string intent = dir + "/intent", away = dir + "/intent.away";
  std::error_code ec;
  fs::remove_all(away, ec);
  fs::rename(intent, away, ec);
  zrFinishHeldJob(held, start.devices, dir, &cell.failures);
  if (fs::exists(intent, ec)) fs::rename(intent, dir + "/intent.made", ec);
  fs::rename(away, intent, ec);
  cell.mark = fs::exists(dir + "/intent.made", ec) ? "1" : "0";
  fs::remove_all(dir + "/intent.made", ec);
  // Another job of the host recovers what dead jobs left.
  ZrStressJobSpec other;
  other.firstLdev = kOtherFirstLdev;
  other.subclient = kOtherSubclient;
  other.logFile = dir + "/logs/other.log";
  const ZrWorld before = zrWorldOf(dir);
  sim.clearJournal();
  zrRunOp(other, ZrStressOp::kReconcile, zrFreshStates(other), false, nullptr);
  zrJudgeOthersRun(before, zrWorldOf(dir), sim.journal(), before.objects, "the map's",
                   &cell.failures);
}

// The user races the making of the directory with a link to a file
// elsewhere: jobs through the plug-in, then the making itself.
void raceCell(Cell& cell, const std::string& dir, const ZrStart& start, const char* variable,
              uid_t uid, gid_t gid, int makes) {
  const std::string victim = dir + "/victim", target = sharedParent(dir) + "/" + cell.what;
  const std::string count = sharedParent(dir) + "/placed";
  std::error_code ec;
  fs::remove_all(target, ec);
  std::ofstream(victim) << "a file outside the directory\n";
  ::chmod(victim.c_str(), kVictimMode);
  const pid_t racer = startAs(uid, gid, [&] { raceMaking(target, victim, count); });
  auto victimChanged = [&](const std::string& by) {
    struct stat st;
    if (::stat(victim.c_str(), &st) == 0 && (st.st_mode & 07777) == kVictimMode) return;
    cell.failures.push_back(by + " changed the mode of " + victim);
    ::chmod(victim.c_str(), kVictimMode);
  };
  ::setenv(variable, target.c_str(), 1);
  ZrStressJobSpec plan;
  plan.logFile = dir + "/logs/race.log";
  for (int round = 0; round < kRaceJobs; ++round) {
    zrRunOp(plan, ZrStressOp::kPrepare, start.states, false, nullptr);
    victimChanged("job " + std::to_string(round + 1));
  }
  zrStressUseDir(dir);
  auto racerTurn = [&](bool linked) {
    for (int wait = 0;
         wait < kRacerTurns && fs::is_symlink(fs::symlink_status(target, ec)) != linked; ++wait)
      ::usleep(kRacerTurnMicros);
  };
  for (int round = 0; round < makes; ++round) {
    ZrSafeFile::makeDirectories(target, 0700);
    racerTurn(true);  // it swaps the directory made for a link
    victimChanged("making " + std::to_string(round + 1));
    racerTurn(false);  // and clears it again
    fs::remove_all(target, ec);
  }
  stopProcess(racer);
  std::ifstream in(count);
  long placed = 0;
  in >> placed;
  cell.mark = std::to_string(placed);
}

int worker(const ZrSharingOptions& o, int w, const std::string& dir, uid_t uid, gid_t gid) {
  std::unique_ptr<ccisim::Fixture> sim = zrStartWorker(dir, kSources);
  if (!sim) return 2;
  std::ofstream cells(dir + "/cells.txt");
  ZrStressJobSpec plan;
  plan.logFile = dir + "/logs/job.log";
  ZrCleanRun clean;
  if (!zrCleanRun(*sim, dir, plan, {ZrStressOp::kPrepare, ZrStressOp::kSnap, ZrStressOp::kMap},
                  clean, cells) ||
      !makeSharedParent(dir, uid, gid))
    return 1;
  const ZrStart& prepare = clean.starts[ZrStressOp::kPrepare];
  const ZrStart& map = clean.starts[ZrStressOp::kMap];
  std::vector<std::function<void()>> work;
  const std::pair<const char*, const char*> dirs[] = {{"intent", "ZRHOST_INTENT_DIR"},
                                                      {"locks", "ZRHOST_LOCK_DIR"}};
  for (const auto& d : dirs) {
    work.push_back([&, d] {
      Cell c{"refused", d.first, "0", {}};
      refusedCell(c, *sim, dir, prepare, d.second);
      cells << cellLine(c) << "\n";
    });
    work.push_back([&, d] {
      Cell c{"race", d.first, "0", {}};
      raceCell(c, dir, prepare, d.second, uid, gid, o.full ? kFullRaceMakes : kRaceMakes);
      cells << cellLine(c) << "\n";
    });
  }
  int index = 0;
  for (const ZrPosition& at : clean.positions[ZrStressOp::kMap]) {
    if (!o.full && index++ % kSampleEvery != 0) continue;
    work.push_back([&, at] {
      Cell c{"swap", std::to_string(at.index) + " " + at.line, "0", {}};
      sim->clearFaults();
      swapCell(c, *sim, dir, map, at);
      cells << cellLine(c) << "\n";
    });
  }
  for (size_t i = 0; i < work.size(); ++i) {
    if (static_cast<int>(i) % o.workers != w) continue;
    work[i]();
    cells.flush();
  }
  return 0;
}

}  // namespace

int zrRunPrivateDirs(const ZrSharingOptions& o, std::ostream& out) {
  const struct passwd* other = ::getpwnam(kNobody);
  if (::geteuid() != 0 || other == nullptr) {
    zrFinishReport(o.report,
                   "privatedirs: skipped, a parent directory of another user needs root and a "
                   "user \"nobody\"\n",
                   out);
    return 0;
  }
  const uid_t uid = other->pw_uid;
  const gid_t gid = other->pw_gid;
  const bool setUp = zrRunWorkers(
      o.workers, o.dir, [&](int w, const std::string& dir) { return worker(o, w, dir, uid, gid); });
  ZrCellTable table("cell", "directories made anew (swap) / links the user put in place (race)");
  table.read(
      o.workers, o.dir,
      [](const std::vector<std::string>& f) {
        return f[0] == "swap" ? std::string("swap of a directory the map holds open")
                              : f[0] + ", " + f[1];
      },
      2, "");
  zrFinishReport(o.report, table.text("privatedirs"), out);
  return setUp ? table.failed() : (table.failed() > 0 ? table.failed() : -1);
}
