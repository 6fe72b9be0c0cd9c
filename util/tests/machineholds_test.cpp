// ZRHDSMachineHolds with real processes: sections per kind, a forked child
// holds nothing of its parent's, and a holders file that is planted or
// removed harms no installation.
#include "util/ZRHDSMachineHolds.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "host/testing/ScopedTempDir.h"

namespace {

using namespace ZRHDSMachineHolds;
const char kSerial[] = "410001";

// Runs body in a forked child (which holds nothing of this process's) that
// exits with its result; or, given stays, one that writes its result and
// waits to be killed (*stays: its pid).
int inChild(const std::function<int()>& body, pid_t* stays = nullptr) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int result = body();
    if (stays == nullptr) ::_exit(result);
    if (::write(ready[1], &result, sizeof result) != sizeof result) ::_exit(1);
    for (;;) ::pause();
  }
  int result = -1, status = -1;
  if (stays != nullptr) {
    *stays = ::read(ready[0], &result, sizeof result) == sizeof result ? pid : -1;
  } else if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result = WEXITSTATUS(status);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  return result;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class MachineHoldsTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
};

TEST_F(MachineHoldsTest, SectionsExcludePerKindAndGoWithTheirProcess) {
  using K = SectionKind;
  for (auto row : {std::make_pair(K::kResourceLock, K::kResourceLock),
                   std::make_pair(K::kNewLdevIds, K::kNewLdevIds),
                   std::make_pair(K::kResourceLock, K::kNewLdevIds)}) {
    Section first(kSerial, 0, row.first), second(kSerial, 0, row.second);
    EXPECT_TRUE(first.entered());
    EXPECT_EQ(row.first != row.second, second.entered());
  }
  Section ids(kSerial, 0, K::kNewLdevIds);
  EXPECT_FALSE(ids.noteLockTaken(true)) << "only the resource lock's section notes the lock";
  ids.leave();
  pid_t holder = -1;
  EXPECT_EQ(1, inChild([] { return (new Section(kSerial, 0, K::kNewLdevIds))->entered() ? 1 : 0; },
                       &holder));
  EXPECT_FALSE(Section(kSerial, 0, K::kNewLdevIds).entered());
  end(holder);
  EXPECT_TRUE(Section(kSerial, 0, K::kNewLdevIds).entered()) << "a killed holder holds nothing";
}

TEST_F(MachineHoldsTest, AForkedChildHoldsNothingOfItsParent) {
  for (SectionKind kind : {SectionKind::kResourceLock, SectionKind::kNewLdevIds}) {
    Section parents(kSerial, 0, kind);
    pid_t child = -1;
    EXPECT_EQ(1, inChild([&] { return !parents.entered() && !Section(kSerial, 0, kind).entered(); },
                         &child));
    parents.leave();
    EXPECT_TRUE(Section(kSerial, 0, kind).entered()) << "entered while the child lives";
    end(child);
  }
  // A parent killed while its child lives: neither its login nor its share
  // nor its section outlives it.
  pid_t parent = -1;
  const pid_t child = inChild(
      [] {
        pid_t forked = -1;
        setHeld(kSerial, Kind::kLogin, true, nullptr);
        setHeld(kSerial, Kind::kResourceLock, true, nullptr);
        new Section(kSerial, 0);
        inChild([] { return 0; }, &forked);
        return static_cast<int>(forked);
      },
      &parent);
  ASSERT_GT(child, 0);
  EXPECT_EQ(Others::kSome, othersHold(kSerial, Kind::kLogin));
  end(parent);
  EXPECT_EQ(Others::kNone, othersHold(kSerial, Kind::kLogin));
  EXPECT_EQ(Others::kNone, othersHold(kSerial, Kind::kResourceLock));
  EXPECT_TRUE(Section(kSerial, 0).entered());
  EXPECT_EQ(0, ::kill(child, 0)) << "the child still lives";
  ::kill(child, SIGKILL);
}

// Each row plants something at the holders file's path while a process of
// another installation holds the login and a share of the lock there. A
// process that never saw the old file (a later job) finds it refused,
// naming it and what is wrong, or, once it was removed, cannot rule the
// login out; nothing planted is written; the holder moves to a file it may
// use, and only to one.
TEST_F(MachineHoldsTest, PlantedHoldersFilesAreRefusedAndARemovalHarmsNoInstallation) {
  struct Row {
    const char* name;
    std::function<bool(const std::string& victim, const std::string& path)> plant;
    const char* refusal;  // "": tolerated
  };
  auto link = [](const std::string& v, const std::string& p) {
    return ::link(v.c_str(), p.c_str()) == 0;
  };
  const Row rows[] = {
      {"another user's",
       [&](auto v, auto p) { return ::chown(v.c_str(), 4242, 4242) == 0 && link(v, p); },
       "is owned by another user"},
      {"others may write",
       [&](auto v, auto p) { return ::chmod(v.c_str(), 0606) == 0 && link(v, p); },
       "is writable by group or others"},
      {"hard link", link, "has 2 links"},
      {"symbolic link", [](auto v, auto p) { return ::symlink(v.c_str(), p.c_str()) == 0; },
       "is a symbolic link"},
      {"FIFO", [](auto, auto p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO"},
      {"directory", [](auto, auto p) { return ::mkdir(p.c_str(), 0700) == 0; }, "is a directory"},
      {"removed", [](auto, auto) { return true; }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir own;
    const std::string path = pathOf(kSerial), victim = own.file("victim");
    int ask[2], answer[2];
    ASSERT_TRUE(::pipe(ask) == 0 && ::pipe(answer) == 0 && zrWriteFile(victim, "precious\n"));
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::setenv("ZRHOST_LOCK_DIR", own.file("theirs").c_str(), 1);
      char c = setHeld(kSerial, Kind::kLogin, true, nullptr) &&
                       setHeld(kSerial, Kind::kResourceLock, true, nullptr)
                   ? 'r'
                   : 'x';
      while (::write(answer[1], &c, 1) == 1 && ::read(ask[0], &c, 1) == 1) {
        bool moved = false;
        NoticeScope notices(
            [&](const std::string& n) { moved = n.find(path) != std::string::npos; });
        othersHold(kSerial, Kind::kLogin);
        c = moved ? 'm' : 'n';
      }
      ::_exit(0);
    }
    char c = 0;
    ASSERT_TRUE(::read(answer[0], &c, 1) == 1 && c == 'r');
    ASSERT_EQ(0, ::unlink(path.c_str()));
    // Another user's file can be made by root only.
    if (row.plant(victim, path)) {
      const std::string refused = *row.refusal == 0 ? "" : path + " is refused: it " + row.refusal;
      EXPECT_EQ(0, inChild([&] {
                  const std::string problem = problemOf(kSerial);
                  return (problem.find(refused) == std::string::npos ||
                          problem.empty() != refused.empty()) |
                         (Section(kSerial, 0).problem() != problem) << 1 |
                         (othersHold(kSerial, Kind::kLogin) == Others::kNone) << 2;
                }));
      EXPECT_TRUE(::write(ask[1], "u", 1) == 1 && ::read(answer[0], &c, 1) == 1);
      EXPECT_EQ(refused.empty() ? 'm' : 'n', c);
      EXPECT_EQ(refused.empty() ? 0 : 3, inChild([] {
                  return (othersHold(kSerial, Kind::kLogin) != Others::kSome) |
                         (otherInstallationsHoldLock(kSerial) != Others::kSome) << 1;
                }));
    }
    EXPECT_EQ("precious\n", zrReadFile(victim));
    for (int fd : {ask[0], ask[1], answer[0], answer[1]}) ::close(fd);
    end(holder);
  }
}

}  // namespace
