// Whose the object an intent record's entry names is: one rule for every
// entry, pure over the entry, what the array shows of it and what names
// objects besides its record, so that recovery and take-over decide in full
// before their first changing command. Internal to handler/.
//
// The rule, in order:
//  1. What the running job's devices store (their snap map records, their
//     group and P-VOL) or a live record (or one set aside) names is not the
//     record's job's: the entry is settled and the object left. A take-over
//     asks for a target the job's own map record may name from before: that
//     is no bar to it.
//  2. An entry its job handed to the host as it ended (stored) is the host's
//     while the host may keep it. The host keeps only what a device's
//     stored metadata names, and the jobs of a snapshot carry its metadata:
//      - an S-VOL handed over for a snapshot (P-VOL, MU) that the running
//        job's device of the entry holds (the same host device, and the
//        array shows the S-VOL associated with that snapshot in the group
//        the device's stored metadata names) was never kept when the
//        device's map records (all read) name no S-VOL; when they name
//        another, or one cannot be read, or the array does not show the
//        snapshot in the device's group, it may be the host's all the same:
//        left, and reported;
//      - a pair handed over for a source of a prepare (the same host
//        device), in a group of the prepare's prefix (the same subclient
//        and pool), was never kept when it was never split: the host
//        prepares its sources anew; a split pair was snapped, so the host
//        kept it;
//      - a never-split pair of a prepare's source in a group of another
//        prefix may be kept under another subclient: left, and reported;
//      - anything else waits, silently, for a job of its snapshot.
//     An entry never kept is judged as any other entry of a job that ended.
//  3. An S-VOL is the dead job's when the LDEV at its id carries the
//     recorded label (or no label yet, when the record marks the add
//     accepted) and capacity, is no source, has LU paths only in the host
//     groups the record names, and is associated with nothing or with the
//     recorded snapshot only.
//  4. A group entry's pairs are the recorded P-VOL's pairs in the recorded
//     group that were not there before the job, at the recorded MU; they
//     are the dead job's when none was ever split. Without an MU, in a group
//     that other jobs use, only when no live record names the P-VOL there
//     without its MU and the group holds one such pair only.
#ifndef ZR_HANDLER_HDSINTENTPROOF_H
#define ZR_HANDLER_HDSINTENTPROOF_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/HDSRecords.h"
#include "util/ZRHDSIntentRecord.h"

namespace zrhds_handler {

enum class Proof {
  kNeedsListing,  // the array's view of the entry is needed: its LDEV, or its group's rows
  kNeedsPairs,    // an S-VOL the listing proves so far: its pairs decide
  kNothingThere,  // the entry made nothing (or it is gone again): settled
  kHosts,         // the running job, the host or a live record has it: settled, left alone
  kHanded,        // handed to the host, no job of its snapshot has met it yet: left, unsaid
  kProven,        // the dead job's: removed
  kNotProven,     // anything else: left and logged for an administrator
};

// What names objects besides the record judged.
// A map record of the job's snapshot that cannot be read or is refused.
constexpr char kUnreadableMapRecord[] = "?";

struct IntentContext {
  // LDEVs the records and the call name as sources (P-VOLs).
  std::set<std::string> sources;
  // S-VOLs a live record (or one set aside) names.
  std::set<std::string> namedSvols;
  // groupPairKey(group, pvol, mu) of the pairs the running job or a live
  // record names.
  std::set<std::string> namedPairs;
  // groupPvolKey(group, pvol): a live record names a pair of the P-VOL in
  // the group without its MU (any such pair may be that job's).
  std::set<std::string> liveWithoutMu;
  // groupPvolKey(group, pvol): the running job names the group for the
  // P-VOL without an MU (no pair of it there is proven the dead job's).
  std::set<std::string> hostWithoutMu;
  // groupPvolKey(group, pvol) of every device of the running job that names
  // a group (its pair there is the host's, whatever its MU), and the S-VOLs
  // its devices' map records name: what the host keeps.
  std::set<std::string> hostPvols;
  std::set<std::string> hostSvols;
  // One of the running job's snapshots, by pairKey(pvol, mu): the host's
  // device that holds it, the snapshot group its stored metadata names, and
  // what its map records name: "" nothing (every record read), an S-VOL, or
  // kUnreadableMapRecord.
  struct JobSnapshot {
    std::string device;
    std::string group;
    std::string mapNamed;
  };
  std::map<std::string, JobSnapshot> jobSnapshots;
  // The running job's sources: "<pvol>|<device>" (sourceKey).
  std::set<std::string> jobSources;
  // A prepare's group prefix; "" when the running job is no prepare.
  std::string preparePrefix;
  // The job takes the target over for the host (checkAlreadyCreatedTargets).
  bool takeOver = false;
};
std::string groupPairKey(const std::string& group, const std::string& pvol, const std::string& mu);
std::string groupPvolKey(const std::string& group, const std::string& pvol);
std::string sourceKey(const std::string& pvol, const std::string& device);

// What the array shows of an entry, as far as it was read.
struct ArrayView {
  // S-VOL: the listing of its id was read; ldev its block (null: the
  // listing does not show it). Group: the group's rows were read (pairs).
  bool listed = false;
  const HDSLdevInfo* ldev = nullptr;
  // S-VOL: the rows of "get snapshot -ldev_id <id>"; group: the group's
  // rows. Null: not read yet.
  const std::vector<HDSSnapshotGroupInfo>* pairs = nullptr;
};

// Why an entry's object is not proven the ended job's (kNotProven).
enum class Reason {
  kNone,
  // S-VOLs
  kNotListed,            // the listing does not show the id
  kUnlabelled,           // no label and the recorded capacity, its add not marked accepted
  kOtherLabel,           // another label or capacity (shownLabel, shownBlocks)
  kSource,               // a source that a record or the job names
  kForeignPath,          // an LU path in a host group the record does not name (hostGroup)
  kPvol,                 // the P-VOL of a pair
  kAssociatedElsewhere,  // associated with another snapshot (otherPvol, otherMu)
  kHandedMayBeKept,      // handed over; the snapshot's map record names another (mapNamed)
  kHandedElsewhere,      // handed over; the array does not show the snapshot in the job's group
  // Pairs
  kSplit,          // a pair holds snapshot data (status)
  kHostWithoutMu,  // the job's device names a pair of the P-VOL there without its MU
  kLiveWithoutMu,  // a live record names a pair of the P-VOL there without its MU
  kMorePairs,      // no MU on record, and the group holds more new pairs of the P-VOL
  kKeptElsewhere,  // handed over; the host may keep it under another subclient
};

struct Verdict {
  Proof proof = Proof::kNotProven;
  Reason reason = Reason::kNone;
  // Group entries, kProven and kNotProven: the pairs meant.
  std::vector<const HDSSnapshotGroupInfo*> pairs;
  // A stored entry judged never kept by the host.
  bool neverKept = false;
  // What the array or the host shows, as the reason names it.
  std::string shownLabel;
  uint64_t shownBlocks = 0;
  std::string hostGroup;
  std::string otherPvol, otherMu;
  std::string mapNamed;  // an S-VOL, or kUnreadableMapRecord
  std::string status;    // kSplit: the split pair's status
};

Verdict judgeEntry(const ZRHDSIntentRecord& record, const ZRHDSIntentEntry& entry,
                   const ArrayView& view, const IntentContext& context);

}  // namespace zrhds_handler

#endif  // ZR_HANDLER_HDSINTENTPROOF_H
