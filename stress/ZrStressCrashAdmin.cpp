// The crash run's administrator (ZrStressCrashRun.h, --administrator): after
// a kill's next job, someone reads the host's log as the README's section
// after a crash says (the level-1 lines that give commands) and follows
// each line word for word: answers its conditions from what they know, logs
// in as the line says with the array user's name and password, runs each
// check's listing through the array's tools and judges it by the line's own
// words (ZrStressAdminLines.h), and runs the command after the checks only
// when every check holds. A line repeated by later jobs is followed once.
// A line this reader cannot follow as written (an unknown shape, unknown
// words, a login or command the array refuses) fails the run.
#include <filesystem>
#include <fstream>

#include "stress/ZrStressCrashChecks.h"
#include "stress/ZrStressCrashRun.h"

namespace fs = std::filesystem;

namespace zr_crash {

namespace {

// The conditions of the lines, as the administrator answers them.
const char kOthersMadeCondition[] = "Unless someone else has made an LDEV at that id since";
const char kCreatesSvolsCondition[] =
    "If the job's settings create S-VOLs (not \"use existing S-VOLs\")";
// A recovery that left entries for a later job's budget says so.
const char kBudgetSpent[] = "commands are spent";
const char kLevelOne[] = " L1 ";

}  // namespace

ccisim::Outcome CrashRun::runAdminCommand(const std::string& command, CrashTally& t) {
  std::vector<std::string> words = zrAdminWords(command, kZrStressUser, kZrStressPassword);
  ++t.adminCommands;
  if (words.empty()) return ccisim::Outcome{1, "", "no command", 0};
  const std::string tool = words.front();
  words.erase(words.begin());
  return m_sim->runProcess(tool, words);
}

void CrashRun::follow(const ZrAdminLine& line, const std::set<int>& othersMade, KillContext& c,
                      CrashTally& t) {
  const std::string said = line.function + ": " + line.text;
  for (const std::string& condition : line.conditions) {
    if (condition == kOthersMadeCondition) {
      // Someone else (the rig's decoys, another host) made an LDEV there
      // since: it is not the job's, and stays.
      if (othersMade.count(zrAdminLdevOf(line.command)) == 0) continue;
      ++t.othersMade;
      return;
    }
    // The rig's jobs create their S-VOLs.
    if (condition == kCreatesSvolsCondition) continue;
    ++m_goal.unfollowable;
    fail(c.where + ": a condition the administrator cannot answer [" + condition + "]: " + said);
    return;
  }
  const ccisim::Outcome login = runAdminCommand(line.login, t);
  if (login.exitCode != 0) {
    ++m_goal.unfollowable;
    fail(c.where + ": the login was refused (" + login.err + login.out + "): " + said);
    return;
  }
  for (const ZrAdminCheck& check : line.checks) {
    const ccisim::Outcome listed = runAdminCommand(check.command, t);
    std::string why;
    switch (zrJudgeAdminCheck(check.words, listed.exitCode, listed.out, &why)) {
      case ZrCheckVerdict::kHolds:
        continue;
      case ZrCheckVerdict::kUnknownWords:
        ++m_goal.unfollowable;
        fail(c.where + ": words of a check the administrator cannot judge " + why + ": " + said);
        return;
      case ZrCheckVerdict::kFails:
        ++t.notHeld;
        m_notHeld.push_back(c.where + ": `" + check.command + "` did not show what it " +
                            check.words + " (" + why + "): " + said);
        return;
    }
  }
  const ccisim::Outcome done = runAdminCommand(line.command, t);
  ++t.adminRemoved;
  if (done.exitCode != 0) {
    ++m_goal.unfollowable;
    fail(c.where + ": the array refused `" + line.command + "` (exit code " +
         std::to_string(done.exitCode) + ", " + done.err + done.out + "): " + said);
  }
}

void CrashRun::administer(KillContext& c, CrashTally& t, const std::vector<ZrDeviceState>& kept) {
  const ccisim::State before = zrStressLoad(m_arrayDir);
  const ZrObjectSet stored = zrStoredObjects(before, kZrStressSerial, kept);
  const std::set<int> associated = zrAssociatedSvols(before, kZrStressSerial, kept);
  // The LDEVs someone else made since the kill: the decoys, other hosts'.
  std::set<int> othersMade = c.decoyIds;
  othersMade.insert(c.otherHosts.ldevs.begin(), c.otherHosts.ldevs.end());
  for (const ZrDecoy& d : c.decoys) {
    if (d.ldev >= 0) othersMade.insert(d.ldev);
  }
  const std::string log = m_job->plan().logFile;
  std::error_code ec;
  const uintmax_t size = fs::file_size(log, ec);
  const std::streamoff end = ec ? 0 : static_cast<std::streamoff>(size);
  std::ifstream in(log);
  in.seekg(c.logFrom);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(kLevelOne) != std::string::npos && line.find(kBudgetSpent) != std::string::npos)
      ++t.budgetSpent;
    ZrAdminLine admin;
    std::string why;
    const ZrAdminParse read = zrParseAdminLine(line, &admin, &why);
    if (read == ZrAdminParse::kUnknownShape) {
      ++m_goal.unfollowable;
      fail(c.where + ": a line the administrator cannot follow as written (" + why + "): " + line);
    }
    if (read != ZrAdminParse::kLine || !c.followed.insert(admin.function + admin.text).second)
      continue;
    ++t.adminLines;
    follow(admin, othersMade, c, t);
  }
  c.logFrom = end;
  const ccisim::State after = zrStressLoad(m_arrayDir);
  const int lost = zrObjectsAdded(zrObjectSet(after, kZrStressSerial), stored, {}).total();
  std::set<int> dissociated;
  const std::set<int> still = zrAssociatedSvols(after, kZrStressSerial, kept);
  for (int id : associated) {
    if (still.count(id) == 0) dissociated.insert(id);
  }
  t.keptAssociated += static_cast<int>(associated.size());
  const int touched = lost + static_cast<int>(dissociated.size());
  t.storedLost += touched;
  m_goal.storedLost += touched;
  if (touched > 0) {
    fail(c.where + ": after the administrator " + std::to_string(lost) +
         " object(s) the host stores are gone" +
         (dissociated.empty() ? "" : ", S-VOL(s) " + zrIdsText(dissociated) + " dissociated"));
  }
}

}  // namespace zr_crash
