/*
 * Builds the administrator log texts as plain strings, with no state shared between calls.
 * leftSvol and leftPair first name the recorded entry, then add a reason clause picked by
 * switching on the verdict's reason. The other functions compose whole lines for a kept S-VOL, a
 * spent command budget, and records that are set aside or cannot be read. Every raidcom command
 * shown goes through command(), so each carries the same trailing options.
 */
#include "handler/HDSAdminLines.h"

#include "array/HDSParseLdev.h"

namespace zrhds_admin {

namespace {

using zrhds_handler::Reason;

// Starts with a blank so it can follow a period directly, as in leftPair and the default S-VOL
// reason.
const char kNothingToDo[] = " Nothing is to be done by hand; a later job judges it again.";
// Named inside kForeignPath, recordSetAside and setAsideRecords as the place that tells more;
// unreadableRecord spells its own pointer out.
const char kGuide[] = "the README's section after a crash";

// A command as the administrator types it.
std::string command(const Access& access, const std::string& words) {
  // Inserts no blank before the options, so Access::options must start with one. With the header's
  // example options, "get ldev -ldev_id 600" becomes "`raidcom get ldev -ldev_id 600 -IM3532 -s
  // 412345`".
  return "`raidcom " + words + access.options + "`";
}

std::string svolReason(const Access& access, const SvolEntry& e, const zrhds_handler::Verdict& v) {
  // The recorded capacity, printed as the VOL_Capacity(BLK) value the administrator must see
  // before deleting.
  const std::string blocks = std::to_string(e.capacity);
  switch (v.reason) {
    case Reason::kNotListed:
      return "the listing does not show it. A later job judges it again.";
    case Reason::kUnlabelled:
      // The delete command comes only after every check it depends on: lock status, capacity, no
      // ports, no naming text, no pair.
      return "it carries no label, so nothing on the array shows whether that job made it. "
             "Unless someone else has made an LDEV at that id since, it is that job's, and an "
             "administrator removes it: " +
             access.login + "; then, only if " + command(access, "get resource") +
             " shows every group Unlocked, " + command(access, "get ldev -ldev_id " + e.ldev) +
             " shows VOL_Capacity(BLK) : " + blocks +
             ", NUM_PORT : 0 and no LDEV_NAMING text, and " +
             command(access, "get snapshot -ldev_id " + e.ldev) +
             " lists no pair: " + command(access, "delete ldev -ldev_id " + e.ldev) +
             ". The next job drops it from the record.";
    case Reason::kOtherLabel:
      return "it carries label [" + v.shownLabel + "] and " + std::to_string(v.shownBlocks) +
             " blocks, so it is not the S-VOL that job made. Nothing is to be done.";
    case Reason::kSource:
      return "it is a source that a record or this job names. Nothing is to be done.";
    case Reason::kForeignPath:
      return "it is presented through HostGroup-[" + v.hostGroup +
             "], which the record does not name. It is left until whoever presented it there "
             "is asked (" +
             kGuide +
             " tells how to see whether a host uses it); once that path is gone, a "
             "later job judges it again.";
    case Reason::kPvol:
      return "it is the P-VOL of a pair. Nothing is to be done.";
    case Reason::kAssociatedElsewhere:
      return "it is associated with P-VOL-[" + v.otherPvol + "] MU-[" + v.otherMu +
             "], another snapshot. Nothing is to be done.";
    case Reason::kHandedMayBeKept:
      // The sentinel kUnreadableMapRecord selects the "cannot be read" wording; any other value is
      // printed as the S-VOL the map record names.
      return std::string("its job handed it to the host, and the snapshot's map record ") +
             (v.mapNamed == zrhds_handler::kUnreadableMapRecord
                  ? "cannot be read"
                  : "names S-VOL-[" + v.mapNamed + "]") +
             ": the host may keep it. Nothing is to be done by hand; the host's jobs of that "
             "snapshot decide.";
    case Reason::kHandedElsewhere:
      return "its job handed it to the host, and the array does not show that snapshot in the "
             "snapshot group this job's device names: another device of the host may keep it. "
             "Nothing is to be done by hand; the host's jobs of that snapshot decide.";
    default:
      // Any reason without its own case falls back to this non-committal text.
      return "it is not proven that job's." + std::string(kNothingToDo);
  }
}

// Returns a clause with no final period; leftPair adds the period and kNothingToDo, so no pair
// reason asks for a command.
std::string pairReason(const zrhds_handler::Verdict& v) {
  switch (v.reason) {
    case Reason::kSplit:
      return "it holds snapshot data (status " + v.status + "), which the host may keep";
    case Reason::kHostWithoutMu:
      return "a device of this job names a pair of its P-VOL there without an MU";
    case Reason::kLiveWithoutMu:
      return "a running job's record names a pair of its P-VOL there without an MU";
    case Reason::kMorePairs:
      return "the record names one new pair of its P-VOL without an MU, and the group holds "
             "more";
    case Reason::kKeptElsewhere:
      return "its job handed it to the host, which may keep it under another subclient; the "
             "next prepare of that subclient judges it";
    default:
      return "it is not proven that job's";
  }
}

}  // namespace

std::string leftSvol(const Access& access, const SvolEntry& e, const zrhds_handler::Verdict& v) {
  // Identifies the entry by LDEV, record, label, size, P-VOL and MU before the reason, so the line
  // stands alone in a log.
  return "LDEV-[" + e.ldev + "] of the record [" + e.record + "] (the S-VOL [" + e.label + "] of " +
         std::to_string(e.capacity) + " blocks for P-VOL-[" + e.pvol + "] MU-[" + e.mu +
         "]) is left: " + svolReason(access, e, v);
}

std::string leftPair(const PairEntry& p, const zrhds_handler::Verdict& v) {
  return "Pair LDEV-[" + p.ldev + "] MU-[" + p.mu + "] of SnapshotGroup-[" + p.group +
         "] (status [" + p.status + "]) of the record [" + p.record +
         "] is left: " + pairReason(v) + "." + kNothingToDo;
}

std::string keptOfUnknownOrigin(const Access& access, const std::string& ldev,
                                const std::string& label, const std::string& pvol,
                                const std::string& mu) {
  return "S-VOL-[" + ldev + "] [" + label + "] of P-VOL-[" + pvol + "] MU-[" + mu +
         "] has no recorded origin (the map record that named it was refused or lost): it is "
         "kept with its label, dissociated and out of the PreSnap HostGroup. If the job's "
         "settings create S-VOLs (not \"use existing S-VOLs\"), an administrator may remove it: " +
         access.login + "; then, only if " + command(access, "get ldev -ldev_id " + ldev) +
         " shows LDEV_NAMING : " + hdsparse::listedLabel(label) + " and NUM_PORT : 0, and " +
         command(access, "get snapshot -ldev_id " + ldev) +
         " lists no pair: " + command(access, "delete ldev -ldev_id " + ldev) + ".";
}

std::string budgetSpent(const std::string& record, const std::string& ldev) {
  return "The recovery's commands are spent: " +
         (ldev.empty() ? std::string("the record [") : "LDEV-[" + ldev + "] of the record [") +
         record + "] waits for a later job.";
}

std::string recordSetAside(const std::string& record, const std::string& error) {
  // The error text is placed as given, followed by a period, so it should not end with one itself.
  return "Failed to update the record [" + record + "]: " + error +
         ". It is set aside: what it names may be the host's, so it is never recovered and no "
         "new object takes its ids. Nothing is to be done by hand; " +
         kGuide + " tells when such a file may go.";
}

std::string unreadableRecord(const std::string& why) {
  // The reason is wrapped in parentheses inside the sentence; no record name is printed, since the
  // file could not be read.
  return "An intent record cannot be read (" + why +
         "): what it names is never recovered, and the file is left as it is. The README's "
         "section after a crash tells how to find what it names.";
}

std::string setAsideRecords(int count, const std::string& first) {
  // Only the first record is named; count gives the total, for example "[3] intent record(s)".
  return "[" + std::to_string(count) +
         "] intent record(s) were set aside when they could not be brought up to date (the "
         "first: [" +
         first +
         "]): what they name may be the host's, so it is never recovered and no new object "
         "takes its ids. Nothing is to be done by hand; " +
         kGuide + " tells when such a file may go.";
}

}  // namespace zrhds_admin
