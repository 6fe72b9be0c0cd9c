#pragma once
// ZRHDSIntentRecord: what a job is about to create on an array that the host
// does not know of yet, written and flushed before the command that creates
// it, so that a job killed at any instruction leaves either no object or an
// object a record names.
//
// Two kinds:
//  - a snapshot group: the group name, whether the group existed before (and
//    then the pair keys it held), and one entry per P-VOL whose pair the job
//    adds (with the MU, once the array has given it);
//  - S-VOLs: one entry per LDEV the job creates: its id, capacity and label,
//    the snapshot (P-VOL, MU) it is made for and the host groups the job
//    presents it to (written before the first path there).
// Each record names the array, the job's resource group and the job (the
// process identity of ZRHDSProcessIdentity); each entry the host's device.
//
// ZRHDSIntentStore keeps one file per record in a private directory
// (ZrPaths::intentDir(), or the directory given), held open from the
// store's first call (util/ZRHDSIntentFiles.h): written durably (content
// and directory flushed) and removed durably. A record whose job has
// provably ended is a dead job's; the next job on the array recovers what
// it names. The job is told by its proof of life in the directory
// (util/ZRHDSLiveness.h), whatever its pid namespace or machine; a record
// written before records named one is judged by its process id, start time
// and boot id. A record that could not be brought up to date is set aside:
// listed apart, never recovered, and what it names is never chosen for a
// new object. Temporary files carry their writer's token.
// Record files are input: a file that does not read whole and well-formed is
// reported as unreadable, never half used.
//
// Thread-safety: a store object holds no state beyond its settings; records
// of one job are written by that job alone, records of a dead job are changed
// only under the named locks the recovery takes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/ZRHDSProcessIdentity.h"

struct ZRHDSIntentEntry {
  std::string pvol;       // the snapshot's P-VOL (source LDEV), decimal
  std::string mu;         // its MU; "" while the array has not given one
  std::string ldev;       // S-VOLs: the LDEV id to create, decimal
  uint64_t capacity = 0;  // S-VOLs: blocks
  std::string label;      // S-VOLs: the label it gets
  std::string device;     // the host's device it is for (for people)
  // S-VOLs: the host groups ("<port>-<GID>") the job may present it to (its
  // pre-snap and client host groups). A record written before they were
  // kept has none on record (hostGroupsRecorded false).
  std::vector<std::string> hostGroups;
  bool hostGroupsRecorded = false;
  // S-VOLs: the array accepted the job's add of the LDEV (ZRHDSIntentStore::
  // markMade, right after the add's tool exited 0). The label goes on only
  // once the array has proven the LDEV the job's; until then this mark is
  // what tells the job's new LDEV from one someone made at the id after a
  // crash. A job whose read-back shows the add did not make the LDEV its
  // own takes the mark back.
  bool made = false;
  // The host may store it: its job handed it over as it ended
  // (ZRHDSIntentStore::handOver), or a job of the host took it over as its
  // own. It is the host's while the host may keep it: a job whose devices'
  // stored metadata names it drops it from the record, and one that proves
  // the host never kept it recovers it (the rule: handler/HDSIntentProof.h).
  bool stored = false;
};

struct ZRHDSIntentRecord {
  enum class Kind { kGroup, kSvols };
  Kind kind = Kind::kGroup;
  std::string serial;         // the physical array serial
  std::string resourceGroup;  // the job's resource group
  ZRHDSProcessIdentity job;
  std::string group;                      // kGroup: the snapshot group
  bool reused = false;                    // kGroup: it existed before the job's add
  std::vector<std::string> existingKeys;  // kGroup, reused: its pair keys then
  std::vector<ZRHDSIntentEntry> entries;
  std::string path;  // the record's file ("" until saved or read)

  // The file form: a line per field, ending with "end".
  std::string text() const;
  // Reads a whole file form; false (with *why) for anything else: a missing
  // "end", an unknown line, a number that is not decimal, a record without
  // entries or with entries of the other kind. After "end" only the marks
  // markMade appends may follow ("made <LDEV>" of an S-VOL entry). A mark
  // line that is not whole (cut short by a crash or a full disk, with or
  // without a later mark run on after it, or naming no S-VOL of the record)
  // counts as not written: a missing mark only ever keeps an LDEV from a
  // recovery.
  static bool parse(const std::string& text, ZRHDSIntentRecord& out, std::string* why);
};

class ZRHDSIntentFiles;
namespace ZRHDSLiveness {
class JobProof;
}  // namespace ZRHDSLiveness

class ZRHDSIntentStore {
 public:
  // Whether the process of a record still runs.
  using Liveness = std::function<bool(const ZRHDSProcessIdentity&)>;

  // dir "": ZrPaths::intentDir() as it reads at the first call. live null:
  // the writer's proof of life (or, for a record without one, its process).
  // Copies share the directory's descriptor.
  explicit ZRHDSIntentStore(std::string dir = "", Liveness live = nullptr);

  std::string directory() const;
  // Writes record durably: a new file (record.path is set) or, when
  // record.path is set, that file replaced. false with *error; record.path
  // is then unchanged. A record whose job has no start time (or id) is
  // refused: it would read as a dead job's at once.
  bool save(ZRHDSIntentRecord& record, std::string* error);
  // Marks entry k of a saved S-VOL record made, durably, by appending the
  // mark to its file (no rewrite: one flush, whatever the record's size).
  // false with *error; the entry then stays unmarked, and the file is cut
  // back to what it held before, so that no part of the mark runs into the
  // next one.
  bool markMade(ZRHDSIntentRecord& record, size_t k, std::string* error);
  // Writes the saved record with entries in place of its own, durably; the
  // file is removed when none is left. record.entries becomes entries; false
  // with *error when it could not be written (record unchanged).
  bool rewrite(ZRHDSIntentRecord& record, const std::vector<ZRHDSIntentEntry>& entries,
               std::string* error);
  // Removes record.path durably (gone already counts as removed).
  bool remove(const ZRHDSIntentRecord& record, std::string* error);
  // A record that could not be brought up to date may name objects the
  // host stores now: it is renamed out of the records that recovery acts on
  // (list reports it in *setAside) until an administrator removes it. true
  // when the record is no longer one to recover: renamed, or gone already
  // (*gone, when given, says which).
  bool setAside(const ZRHDSIntentRecord& record, std::string* error, bool* gone = nullptr);
  // Whether path is the file of a record set aside.
  static bool isSetAside(const std::string& path);
  // The end of a job's record: stored[k] when the host keeps entry k once
  // the call returns, gone[k] when its object is gone from the array (both
  // as long as the record's entries). In one durable write the stored
  // entries are marked (ZRHDSIntentEntry::stored: the host's while it may
  // keep them) and the gone ones dropped (the file removed when nothing is
  // left). The stored entries stay on record: the host keeps them only once
  // the call has returned, which no job can see, so they leave the record
  // when a later job whose devices' stored metadata names them meets them,
  // or are recovered by one that proves the host never kept them (a job
  // killed before its call returned leaves them named, never named by
  // nothing). false with *error when it could not be written: the file
  // then still holds the stored entries, unmarked (or marked but not on the
  // disk).
  bool handOver(ZRHDSIntentRecord& record, const std::vector<bool>& stored,
                const std::vector<bool>& gone, std::string* error);
  // Reads record.path again into record (a record set aside too); false
  // when it is gone or no longer reads (*error says which; "" when gone).
  bool reload(ZRHDSIntentRecord& record, std::string* error) const;
  // The records of the array serial, oldest file name first. Files that do
  // not read go to *unreadable (their paths, with why), records set aside to
  // *setAside (their paths). Leftover temporary files of dead writers (the
  // writer each file name's tag names) are removed. false with *error when
  // the directory cannot be used (a directory that is missing is made, and
  // holds no records).
  bool list(const std::string& serial, std::vector<ZRHDSIntentRecord>& out,
            std::vector<std::string>* unreadable, std::string* error,
            std::vector<std::string>* setAside = nullptr) const;
  // A proof of life for one job's records (ZRHDSLiveness::JobProof): a
  // record that names its token (job.token) is a dead job's from the moment
  // the proof is let go, while the process runs on. null with *error when
  // it cannot be made.
  std::shared_ptr<ZRHDSLiveness::JobProof> proveJob(std::string* error);
  // The job of record has provably ended: its proof of life in the
  // directory is gone or free (never a process id looked up in this pid
  // namespace); a record without a proof: its process no longer runs.
  bool isDead(const ZRHDSIntentRecord& record) const;

 private:
  std::shared_ptr<ZRHDSIntentFiles> m_pFiles;
  Liveness m_fLive;
};
