#pragma once
// The host's side of the fault matrix: layouts a host hands the plug-in
// besides the rig's plain job, and host objects that refuse or throw.
//
// Host layouts (one cell each, from the state before the map): the job's
// map, unmap and delete as a host of that layout runs them, with the checks
// their faults break.
//   esxCreated, esxSelected  the sources are VMware disks of an ESX host
//       that the host serves, so map and unmap run two passes (map records
//       65 and 68); with S-VOLs the job creates and with V-VOLs it selects.
//       After the unmap no map record names an LDEV, an LDEV made at a
//       freed S-VOL id under the job's own label is left alone, and the
//       delete deletes the pairs.
//   blankName  snap names with a blank; the map's association fails; the
//       unmap and the delete then succeed.
//   refusedRecord  selected V-VOLs whose map record cannot be written (the
//       host refuses the second device's setMetadata): after the failed map
//       every V-VOL whose label changed is named by a map record, and a
//       retry of the map finds V-VOLs (one spare).
//   starName  the first candidate V-VOL's name ends in "*", which a map
//       record cannot hold: with one spare the map, the unmap and the
//       delete succeed.
//   retriedMapCreated, retriedMapSelected  the map's association fails past
//       the writing of its map records, then the map runs again: it
//       succeeds (with selected V-VOLs, with no spare), after it every LDEV
//       labelled as the job's and every V-VOL whose label changed is named
//       by a record, and the unmap and the delete succeed.
//   sharedSnapId  every snap id 0 (left unset by the host); the last device
//       is unmapped alone, then the whole call: every S-VOL leaves every
//       host group, and the devices' records name no LDEV.
//   sharedSnapName  a map and an unmap of two devices of one snap name are
//       refused before any command, each device with a code and a text.
//   throwAtEnd  the host refuses the second device's record (the call keeps
//       an intent record) and the first device's log throws from the call's
//       last line on: the call returns 1 and the process lives.
//   twoInstallations  a second installation of the plug-in (its own
//       settings, locks, logs and intent records; the same HORCM instance
//       and host) prepares and snaps the same sources, then maps while the
//       job's map is held 1.5 s in its first add ldev: both maps succeed, no
//       LDEV is named by both installations' map records, and each unmap
//       that reports success leaves none of its S-VOLs associated or
//       presented; the second then deletes its snapshots.
//   takeOverRefused  the map is killed at its logout (its S-VOLs made and
//       presented, its record not handed over), then retried by the host
//       with the S-VOL selection held, so that the retry takes the dead
//       job's S-VOLs over, while the host refuses the second device's map
//       record: after the host's unmap and delete that device's S-VOL is
//       gone, or the delete failed naming it.
// Each ends with the delete: no pair of the job, no S-VOL, the LU paths as
// before the map, every V-VOL with its own name, every decoy untouched and
// no map record naming an LDEV.
//
// Thread-safety: the calling thread only (a cell's child).
#include <string>
#include <vector>

#include "stress/ZrStressRig.h"

// The layouts, in table order.
const std::vector<std::string>& zrStressLayouts();

// Runs layout on the devices of job 0 (in states, as before the map) and
// returns what failed (empty: held).
std::vector<std::string> zrRunStressLayout(const std::string& layout, ZrStressJob& job,
                                           const std::vector<ZrDeviceState>& states,
                                           ccisim::Fixture& sim, const std::string& dir);

// The log lines that job 0's first device received so far.
int zrStressLogLines(ZrStressJob& job);

// From its position-th log line after this call on, job 0's first device
// throws std::runtime_error from its log instead of logging, as a faulty
// host object does; *fired (when given) counts the throws. A negative
// position makes the log plain again.
void zrStressThrowFromLog(ZrStressJob& job, int position, int* fired);
