// The administrator's lines as the README quotes them: each example there
// is the line composed from the example's facts, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "handler/HDSAdminLines.h"

namespace {

using zrhds_handler::Reason;
using zrhds_handler::Verdict;

const char kRecord[] = "/var/lib/zrhost/intent/412345_13758_33522_9389323864671f03.intent";

Verdict why(Reason reason) {
  Verdict v;
  v.reason = reason;
  v.hostGroup = "CL1-A-4";
  v.shownLabel = "DB_LOG_2";
  v.shownBlocks = 2097152;
  v.status = "PSUS";
  return v;
}

TEST(AdminLines, TheReadmeQuotesEachLineAsItIsComposed) {
  std::ifstream in(std::string(ZR_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  const zrhds_admin::Access access{"raidcom -login <user> <password> -IM3532",
                                   " -IM3532 -s 412345"};
  const zrhds_admin::SvolEntry svol{kRecord, "514", "QB_SVOL_dev258", "258", "3", 2097152};
  const zrhds_admin::PairEntry pair{kRecord, "QB_7_5_1F_6B19D37F", "256", "4", "PSUS"};
  const std::string lines[] = {
      zrhds_admin::leftSvol(access, svol, why(Reason::kUnlabelled)),
      zrhds_admin::leftSvol(access, svol, why(Reason::kForeignPath)),
      zrhds_admin::leftSvol(access, svol, why(Reason::kOtherLabel)),
      zrhds_admin::leftPair(pair, why(Reason::kSplit)),
      zrhds_admin::keptOfUnknownOrigin(access, "514", "QB_SVOL_dev258", "258", "3"),
      zrhds_admin::unreadableRecord(std::string(kRecord) + ": cut short"),
      zrhds_admin::recordSetAside(kRecord, "No space left on device"),
      zrhds_admin::setAsideRecords(1, std::string(kRecord) + ".aside"),
      zrhds_admin::budgetSpent(kRecord, "518"),
      zrhds_admin::budgetSpent(kRecord),
  };
  // The README wraps nothing inside a quoted line: each is one line there.
  for (const std::string& line : lines) {
    EXPECT_NE(std::string::npos, readme.str().find(line)) << line;
  }
}

// Only an S-VOL that may be the ended job's gets commands, each after its
// checks; nothing tells anyone to remove a record.
TEST(AdminLines, OnlyTheUnlabelledSvolIsGivenCommands) {
  const zrhds_admin::Access access{"raidcom -login <user> <password> -IM3532",
                                   " -IM3532 -s 412345"};
  const zrhds_admin::SvolEntry svol{kRecord, "514", "QB_SVOL_dev258", "258", "3", 2097152};
  for (Reason r : {Reason::kNotListed, Reason::kUnlabelled, Reason::kOtherLabel, Reason::kSource,
                   Reason::kForeignPath, Reason::kPvol, Reason::kAssociatedElsewhere,
                   Reason::kHandedMayBeKept, Reason::kHandedElsewhere}) {
    const std::string line = zrhds_admin::leftSvol(access, svol, why(r));
    const size_t removal = line.find("`raidcom delete ldev");
    EXPECT_EQ(r == Reason::kUnlabelled, removal != std::string::npos) << line;
    EXPECT_TRUE(removal == std::string::npos || line.find("only if") < removal) << line;
    EXPECT_EQ(std::string::npos, line.find("rm ")) << line;
    EXPECT_EQ(std::string::npos, line.find("unmap snapshot")) << line;
  }
}

}  // namespace
