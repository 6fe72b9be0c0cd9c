#pragma once
// Jobs that share a machine in the layouts real sites use, each cell run
// through the loaded plug-in against the simulator:
//
//  - namespaces: a live job in a pid namespace of its own (a container that
//    shares the intent and lock directories), held still at each command of
//    its prepare and its map while another job (in the root namespace, or
//    in a namespace of its own too) starts and recovers what dead jobs of
//    the array left. A cell holds when the other job neither recovered the
//    live job's records nor removed or changed anything of it, released
//    its array lock or ended its login, and the live job then ended its
//    operation as a clean run does. Besides, jobs each in a pid namespace of
//    its own run their life cycles side by side and wait for each other's
//    named locks: each ends every operation well.
//  - installations: two installations of the plug-in on one machine, each
//    with its own settings, locks, logs and intent records, one HORCM
//    instance and one array. A job of the first is killed in its map; a
//    job of the second maps and is held still at a command while the first
//    installation's next job runs its recovery. A cell holds when nothing
//    of the second installation was removed or changed, its login and
//    array lock stayed, and its map ended as a clean run does. Besides,
//    both installations map their snapshots of the same sources at once
//    with new S-VOLs (60 rounds; the short run one per worker): a round
//    holds when no LDEV is named by both installations' map records and an
//    unmap that reports success leaves none of its S-VOLs associated or
//    presented (a map that fails is counted, not failed).
//  - privatedirs: the intent and lock directories under a parent that
//    another user (nobody) owns. That user swaps the intent directory away
//    and back during a map, or races the making of the directories with a
//    symbolic link to a file elsewhere. A cell holds when the setting is
//    refused at the first call with an error that names the path, nothing
//    is deleted and no file outside the directory changes mode; the swap is
//    also made by root under a parent of root's, where the job keeps its
//    records in the directory it opened.
//
// Each returns the number of failed cells (-1 when the rig could not be set
// up); a kind the machine cannot make is skipped with a line saying so.
#include <ostream>
#include <string>

struct ZrSharingOptions {
  std::string dir;     // work directory (one sub-directory per worker)
  bool full = false;   // every cell; false: a sample
  int workers = 3;     // processes running cells side by side
  std::string report;  // "" none: the table and every failed cell in Markdown
};

int zrRunNamespaces(const ZrSharingOptions& options, std::ostream& out);
int zrRunInstallations(const ZrSharingOptions& options, std::ostream& out);
int zrRunPrivateDirs(const ZrSharingOptions& options, std::ostream& out);
