// Whose an intent record's entry is, in rows: one rule for recovery and
// take-over, over the entry, what the array shows and what else names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array/HDSParseLdev.h"
#include "handler/HDSCommandHandlerInternal.h"
#include "handler/HDSIntentProof.h"

namespace {

using zrhds_handler::ArrayView;
using zrhds_handler::IntentContext;
using zrhds_handler::judgeEntry;
using zrhds_handler::Proof;

// The group every GroupRows record names; it begins with the prefix QB_7_5_ that the rows treat as
// their prepare's own, and not with QB_8_5_.
const char kGroup[] = "QB_7_5_1F_A";

// Each row judges one S-VOL entry, LDEV 600 of P-VOL 256 at MU 3 on dev0, against what the array
// and the job's context show, and checks the verdict's proof and its neverKept mark.
TEST(IntentProof, SvolRows) {
  const struct {
    const char* what;
    bool stored;
    const char* snapshot;  // what the job's map records name for (256, 3); "-": no such snapshot
    bool jobNames, takeOver, listed, pairsRead;
    const char* label;
    const char* mu;  // the association's MU
    Proof proof;
    bool neverKept;
    const char* jobDevice;   // the device of the job that holds (256, 3)
    const char* shownGroup;  // the group the array shows the association in
  } rows[] = {
      {"a dead job's", false, "-", false, false, true, true, "QB_SVOL_a", "3", Proof::kProven,
       false, "dev0", "G"},
      {"the job's map record names it", false, "600", true, false, true, true, "QB_SVOL_a", "3",
       Proof::kHosts, false, "dev0", "G"},
      {"handed, no job of its snapshot", true, "-", false, false, true, true, "QB_SVOL_a", "3",
       Proof::kHanded, false, "dev0", "G"},
      {"handed, its snapshot names none", true, "", false, false, true, true, "QB_SVOL_a", "3",
       Proof::kProven, true, "dev0", "G"},
      {"handed, its snapshot names 700", true, "700", false, false, true, true, "QB_SVOL_a", "3",
       Proof::kNotProven, false, "dev0", "G"},
      {"handed, its map record unread", true, "?", false, false, true, true, "QB_SVOL_a", "3",
       Proof::kNotProven, false, "dev0", "G"},
      {"handed, the job names it", true, "600", true, false, true, true, "QB_SVOL_a", "3",
       Proof::kHosts, false, "dev0", "G"},
      {"taken over, named from before", true, "600", true, true, true, true, "QB_SVOL_a", "3",
       Proof::kProven, false, "dev0", "G"},
      {"handed, another device holds its snapshot", true, "", false, false, true, true, "QB_SVOL_a",
       "3", Proof::kHanded, false, "dev9", "G"},
      {"handed, the array shows it in another group", true, "", false, false, true, true,
       "QB_SVOL_a", "3", Proof::kNotProven, false, "dev0", "H"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ZRHDSIntentRecord record;
    record.kind = ZRHDSIntentRecord::Kind::kSvols;
    // The entry agrees with the LDEV built below in id, capacity 100 and host group CL1-A-1, which
    // is port CL1-A, host group 1, so only the row's own fields change the verdict.
    ZRHDSIntentEntry e;
    e.ldev = "600";
    e.label = "QB_SVOL_a";
    e.capacity = 100;
    e.pvol = "256";
    e.mu = "3";
    e.hostGroupsRecorded = true;
    e.hostGroups = {"CL1-A-1"};
    e.stored = row.stored;
    e.device = "dev0";
    HDSLdevInfo ldev;
    ldev.ldevId = "600";
    ldev.label = hdsparse::listedLabel(row.label);
    ldev.capacityBlocks = 100;
    HDSLunInfo path;
    path.port = "CL1-A";
    path.hostGroupId = "1";
    ldev.ports = {path};
    HDSSnapshotGroupInfo pair;
    pair.ldevId = "600";
    pair.partnerLdevId = "256";
    pair.muNumber = row.mu;
    pair.snapshotGroupName = row.shownGroup;
    const std::vector<HDSSnapshotGroupInfo> pairs{pair};
    IntentContext c;
    c.takeOver = row.takeOver;
    // The key joins P-VOL and MU with a dash, and "-" leaves it out. For example, the handed row
    // whose snapshot names none on dev0 in group G is proven and never kept; the same row on dev9
    // is only handed, and shown in group H it is not proven.
    if (std::string(row.snapshot) != "-")
      c.jobSnapshots["256-3"] = {row.jobDevice, "G", row.snapshot};
    // LDEV ids that the running job's devices name; 600 here gives kHosts unless the call takes
    // over, where the taken-over row is proven instead.
    if (row.jobNames) c.hostSvols.insert("600");
    ArrayView view;
    view.listed = row.listed;
    // A null pointer means an LDEV that was not listed or pairs that were not read; every row here
    // lists both.
    view.ldev = row.listed ? &ldev : nullptr;
    view.pairs = row.pairsRead ? &pairs : nullptr;
    const zrhds_handler::Verdict v = judgeEntry(record, e, view, c);
    // The verdict's reason is printed as a number, so a failing row shows which rule decided it.
    EXPECT_EQ(row.proof, v.proof) << static_cast<int>(v.reason);
    EXPECT_EQ(row.neverKept, v.neverKept);
  }
}

// Each row judges a group entry, P-VOL 256 at MU 4 of kGroup on dev0, against the pair listed for
// 256 at MU 4, the running prepare's prefix and what the job's device names.
TEST(IntentProof, GroupRows) {
  const struct {
    const char* what;
    bool stored;
    const char* prefix;  // the running prepare's group prefix ("" no prepare)
    const char* status;  // of the pair 256 MU 4 ("" none)
    const char* jobMu;   // the job's device names the group's pair of 256 at this MU
    Proof proof;
    bool neverKept;
  } rows[] = {
      {"a dead job's, never split", false, "", "PAIR", "", Proof::kProven, false},
      {"the job names it", false, "", "PAIR", "4", Proof::kHosts, false},
      {"handed, no prepare", true, "", "PAIR", "", Proof::kHanded, false},
      {"handed, the job names it", true, "", "PSUS", "4", Proof::kHosts, false},
      {"handed, a prepare of its prefix", true, "QB_7_5_", "PAIR", "", Proof::kProven, true},
      {"handed, ... naming an older MU", true, "QB_7_5_", "PAIR", "3", Proof::kProven, true},
      {"handed, a prepare of its prefix, snapped", true, "QB_7_5_", "PSUS", "", Proof::kHosts,
       false},
      {"handed, a prepare of another prefix", true, "QB_8_5_", "PAIR", "", Proof::kNotProven,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ZRHDSIntentRecord record;
    record.group = kGroup;
    ZRHDSIntentEntry e;
    e.pvol = "256";
    e.mu = "4";
    e.stored = row.stored;
    e.device = "dev0";
    // This vector shadows the table of rows inside the loop; row still refers to the table's
    // element.
    std::vector<HDSSnapshotGroupInfo> rows;
    // An empty status lists no pair of 256 at all.
    if (*row.status != '\0') {
      HDSSnapshotGroupInfo pair;
      pair.ldevId = "256";
      pair.muNumber = "4";
      pair.status = row.status;
      pair.isPvol = true;
      rows.push_back(pair);
    }
    IntentContext c;
    c.preparePrefix = row.prefix;
    // In every row the job holds 256 on dev0 as a source, matching the entry's device.
    c.jobSources.insert(zrhds_handler::sourceKey("256", "dev0"));
    // Naming the group's P-VOL at an MU other than 4 does not count: with its prefix's prepare,
    // the row naming MU 3 stays proven and never kept, while MU 4 gives kHosts.
    if (*row.jobMu != '\0') {
      c.hostPvols.insert(zrhds_handler::groupPvolKey(kGroup, "256"));
      c.namedPairs.insert(zrhds_handler::groupPairKey(kGroup, "256", row.jobMu));
    }
    ArrayView view;
    view.listed = true;
    view.pairs = &rows;
    const zrhds_handler::Verdict v = judgeEntry(record, e, view, c);
    EXPECT_EQ(row.proof, v.proof) << static_cast<int>(v.reason);
    EXPECT_EQ(row.neverKept, v.neverKept);
  }
}

}  // namespace
