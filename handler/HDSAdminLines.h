// The texts of the log lines (level 1) that tell an administrator what a
// job left on the array and what, if anything, to do about it. Every line
// can be followed word for word: a command that could touch what the host
// stores comes only after the check that names what it must show, and
// none tells anyone to remove an intent record (the next job drops the
// entries whose objects are gone and removes a record that names nothing).
// Pure: the README quotes them as these functions compose them. Internal to
// handler/.
#ifndef ZR_HANDLER_HDSADMINLINES_H
#define ZR_HANDLER_HDSADMINLINES_H

#include <cstdint>
#include <string>

#include "handler/HDSIntentProof.h"

namespace zrhds_admin {

// How an administrator reaches the array: the login line (credentials left
// out) and the options every later command carries.
struct Access {
  std::string login;    // "raidcom -login <user> <password> -IM3532"
  std::string options;  // " -IM3532 -s 412345"
};

// An S-VOL entry of a record, as recorded.
struct SvolEntry {
  std::string record;
  std::string ldev, label, pvol, mu;
  uint64_t capacity = 0;
};
// An S-VOL entry a recovery leaves (kNotProven), and why.
std::string leftSvol(const Access& access, const SvolEntry& entry,
                     const zrhds_handler::Verdict& verdict);

// A pair of a group entry a recovery leaves (kNotProven), and why.
struct PairEntry {
  std::string record, group;
  std::string ldev, mu, status;
};
std::string leftPair(const PairEntry& pair, const zrhds_handler::Verdict& verdict);

// An S-VOL an unmap keeps since nothing records whether the job made it.
std::string keptOfUnknownOrigin(const Access& access, const std::string& ldev,
                                const std::string& label, const std::string& pvol,
                                const std::string& mu);

// The recovery's commands of the call are spent: the record (ldev "": all
// of it, else that S-VOL of it) waits for a later job.
std::string budgetSpent(const std::string& record, const std::string& ldev = "");
// A record the job could not bring up to date, set aside (error: why).
std::string recordSetAside(const std::string& record, const std::string& error);
// A record that does not read, and the records set aside (count, the first).
std::string unreadableRecord(const std::string& why);
std::string setAsideRecords(int count, const std::string& first);

}  // namespace zrhds_admin

#endif  // ZR_HANDLER_HDSADMINLINES_H
