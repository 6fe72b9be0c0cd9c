// ZRHDSMachineHolds with real processes: sections, forks, planted files.
#include "util/ZRHDSMachineHolds.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "host/testing/ScopedTempDir.h"

namespace {

using namespace ZRHDSMachineHolds;
using K = SectionKind;
const char kSerial[] = "410001";

// body's result in a forked child (holding nothing of this process's);
// given stays, the child then waits to be killed (*stays: its pid).
int inChild(const std::function<int()>& body, pid_t* stays = nullptr) {
  int ready[2], result = -1, status = -1;
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    result = body();
    if (stays == nullptr || ::write(ready[1], &result, sizeof result) != sizeof result)
      ::_exit(result);
    for (;;) ::pause();
  }
  if (stays != nullptr && ::read(ready[0], &result, sizeof result) == sizeof result) *stays = pid;
  if (stays == nullptr && ::waitpid(pid, &status, 0) == pid) result = WEXITSTATUS(status);
  for (int fd : ready) ::close(fd);
  return result;
}

TEST(MachineHoldsTest, SectionsPerKindAndAForkedChildHoldsNothingOfItsParent) {
  ScopedTempDir dir;
  auto end = [](pid_t pid) { ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0); };
  for (auto kinds : {std::make_pair(K::kResourceLock, K::kResourceLock),
                     std::make_pair(K::kNewLdevIds, K::kNewLdevIds),
                     std::make_pair(K::kResourceLock, K::kNewLdevIds)}) {
    Section first(kSerial, 0, kinds.first), second(kSerial, 0, kinds.second);
    EXPECT_EQ(std::make_pair(true, kinds.first != kinds.second),
              std::make_pair(first.entered(), second.entered()));
    EXPECT_EQ(kinds.first == K::kResourceLock, first.noteLockTaken(false)) << "the lock's only";
  }
  for (K kind : {K::kResourceLock, K::kNewLdevIds}) {
    Section parents(kSerial, 0, kind);
    pid_t child = -1;
    EXPECT_EQ(1, inChild([&] { return !parents.entered() && !Section(kSerial, 0, kind).entered(); },
                         &child));
    parents.leave();
    EXPECT_TRUE(Section(kSerial, 0, kind).entered()) << "entered while the child lives";
    end(child);
  }
  // A parent killed while its child lives: neither its login nor its share
  // nor its sections outlive it.
  pid_t parent = -1;
  const pid_t child = inChild(
      [] {
        pid_t forked = -1;
        const bool held = setHeld(kSerial, Kind::kLogin, true, nullptr) &&
                          setHeld(kSerial, Kind::kResourceLock, true, nullptr) &&
                          (new Section(kSerial, 0))->entered() &&
                          (new Section(kSerial, 0, K::kNewLdevIds))->entered();
        inChild([] { return 0; }, &forked);
        return held ? static_cast<int>(forked) : 0;
      },
      &parent);
  ASSERT_GT(child, 0) << "all held";
  end(parent);
  EXPECT_EQ(Others::kNone, othersHold(kSerial, Kind::kLogin));
  EXPECT_EQ(Others::kNone, othersHold(kSerial, Kind::kResourceLock));
  EXPECT_TRUE(Section(kSerial, 0).entered() && Section(kSerial, 0, K::kNewLdevIds).entered());
  EXPECT_EQ(0, ::kill(child, SIGKILL)) << "the child lived";
}

// A plant at the path while this process holds the login and a share: a
// later job of another installation (a child, blind to the old file) finds
// it refused, named, or (removed) cannot rule the login out; nothing is
// written; the holder moves to a file it may use, and only to one.
TEST(MachineHoldsTest, PlantedHoldersFilesAreRefusedAndARemovalHarmsNoInstallation) {
  using Plant = std::function<bool(const char* victim, const char* path)>;
  const Plant link = [](auto v, auto p) { return ::link(v, p) == 0; };
  const std::pair<Plant, std::string> rows[] = {
      {[&](auto v, auto p) { return ::chown(v, 4242, 4242) == 0 && link(v, p); },
       "is owned by another user"},
      {[&](auto v, auto p) { return ::chmod(v, 0606) == 0 && link(v, p); },
       "is writable by group or others"},
      {link, "has 2 links"},
      {[](auto v, auto p) { return ::symlink(v, p) == 0; }, "is a symbolic link"},
      {[](auto, auto p) { return ::mkfifo(p, 0600) == 0; }, "is a FIFO"},
      {[](auto, auto p) { return ::mkdir(p, 0700) == 0; }, "is a directory"},
      {[](auto, auto) { return true; }, ""},  // removed
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second);
    ScopedTempDir own;
    const std::string path = pathOf(kSerial), victim = own.file("victim");
    ASSERT_TRUE(setHeld(kSerial, Kind::kLogin, true, nullptr) && zrWriteFile(victim, "x") &&
                setHeld(kSerial, Kind::kResourceLock, true, nullptr) && !::unlink(path.c_str()));
    if (!row.first(victim.c_str(), path.c_str())) continue;  // another user's: root only
    const std::string refused = row.second.empty() ? "" : path + " is refused: it " + row.second;
    auto laterJob = [&](const std::function<int()>& check) {
      return inChild([&] { return ::setenv("ZRHOST_LOCK_DIR", own.path().c_str(), 1) | check(); });
    };
    EXPECT_EQ(0, laterJob([&] {
                const std::string problem = problemOf(kSerial);
                return (problem.find(refused) == std::string::npos ||
                        problem.empty() != refused.empty()) |
                       (Section(kSerial, 0).problem() != problem) << 1 |
                       (othersHold(kSerial, Kind::kLogin) == Others::kNone) << 2;
              }));
    bool moved = false;
    NoticeScope notices([&](const std::string& n) { moved = n.find(path) != std::string::npos; });
    othersHold(kSerial, Kind::kLogin);
    EXPECT_EQ(refused.empty(), moved);
    EXPECT_EQ(refused.empty() ? 0 : 3, laterJob([] {
                return (othersHold(kSerial, Kind::kLogin) != Others::kSome) |
                       (otherInstallationsHoldLock(kSerial) != Others::kSome) << 1;
              }));
    EXPECT_EQ("x", zrReadFile(victim)) << "never written";
  }
}

}  // namespace
