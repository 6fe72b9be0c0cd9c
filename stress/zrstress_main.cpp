// zrstress: reliability and scale runs of the loaded plug-in against the
// simulator.
//   zrstress faults  [--full] [--workers N] [--kinds K,K] [--report FILE] --work DIR
//   zrstress crashes [--kills N] [--seed S] [--end-weighted] [--kinds TEXT] [--administrator]
//            --work DIR
//   zrstress load    [--procs N] [--cycles N] --work DIR
//   zrstress growth  [--sizes 1,16,256] --work DIR
//   zrstress tamper  [--full] [--workers N] [--report FILE] --work DIR
//   zrstress namespaces|installations|privatedirs [--full] [--workers N] [--report FILE]
//            --work DIR
// Each exits 0 only when every check held and the run met its goal.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "stress/ZrStressFaults.h"
#include "stress/ZrStressRuns.h"
#include "stress/ZrStressSharing.h"
#include "stress/ZrStressTamper.h"

namespace {

// Prints every command's form to standard error and returns 2, which main passes out as the exit
// status, so a misuse is told apart from a run that failed (exit 1).
int usage() {
  std::cerr << "usage: zrstress faults [--full] [--workers N] [--kinds K,K] [--report FILE] "
               "--work DIR\n"
               "       zrstress crashes [--kills N] [--seed S] [--end-weighted] [--kinds TEXT] "
               "[--administrator] [--report FILE] --work DIR\n"
               "       zrstress load [--procs N] [--cycles N] [--report FILE] --work DIR\n"
               "       zrstress growth [--sizes 1,16,256] [--report FILE] --work DIR\n"
               "       zrstress tamper [--full] [--workers N] [--report FILE] --work DIR\n"
               "       zrstress namespaces|installations|privatedirs [--full] [--workers N] "
               "[--report FILE] --work DIR\n";
  return 2;
}

// Splits a comma list into integers, skipping empty items; atoi turns an item that is not a number
// into 0. For "1,,16," the items are "1", "", "16" and the empty one after the last comma, giving
// {1, 16}; an empty text gives an empty list, which main refuses.
std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  size_t start = 0;
  // The test is <= so the item after the last comma is read; substr at the text's size yields an
  // empty item, which is then skipped.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string what = argv[1];
  std::string work, report, kinds;
  bool full = false, endWeighted = false, administrator = false;
  int workers = 3, kills = 6, procs = 8, cycles = 50;
  unsigned seed = 1;
  std::vector<int> sizes = {1, 16, 256};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag that needs a value but comes last fails its branch and falls to the usage error, as
    // does any flag not listed.
    const bool hasValue = i + 1 < argc;
    if (a == "--full") {
      full = true;
    } else if (a == "--end-weighted") {
      endWeighted = true;
    } else if (a == "--administrator") {
      administrator = true;
    } else if (a == "--work" && hasValue) {
      work = argv[++i];
    } else if (a == "--kinds" && hasValue) {
      kinds = argv[++i];
    } else if (a == "--report" && hasValue) {
      report = argv[++i];
    } else if (a == "--workers" && hasValue) {
      // atoi gives 0 for text that is no number, which the range check below refuses for workers,
      // procs and cycles.
      workers = std::atoi(argv[++i]);
    } else if (a == "--kills" && hasValue) {
      kills = std::atoi(argv[++i]);
    } else if (a == "--seed" && hasValue) {
      // A negative seed wraps round to a large unsigned value.
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--procs" && hasValue) {
      procs = std::atoi(argv[++i]);
    } else if (a == "--cycles" && hasValue) {
      cycles = std::atoi(argv[++i]);
    } else if (a == "--sizes" && hasValue) {
      sizes = numbers(argv[++i]);
    } else {
      return usage();
    }
  }
  // Every flag is accepted with every command; a command ignores the ones it does not use, such as
  // --workers for load.
  if (work.empty() || workers < 1 || procs < 1 || cycles < 1 || kills < 0 || sizes.empty())
    return usage();
  work = std::filesystem::absolute(work).lexically_normal().string();
  std::error_code ec;
  // The work directory is emptied and made anew at each start; both calls report errors through
  // ec, which is not read, so neither throws.
  std::filesystem::remove_all(work, ec);
  std::filesystem::create_directories(work, ec);
  int failed = 0;
  if (what == "faults") {
    ZrFaultMatrixOptions o;
    o.dir = work;
    o.full = full;
    o.workers = workers;
    o.report = report;
    o.kinds = kinds;
    failed = zrRunFaultMatrix(o, std::cout);
  } else if (what == "crashes") {
    ZrCrashOptions o;
    o.dir = work;
    o.kills = kills;
    o.seed = seed;
    o.endWeighted = endWeighted;
    o.administrator = administrator;
    o.kinds = kinds;
    o.report = report;
    failed = zrRunCrashes(o, std::cout);
  } else if (what == "load") {
    failed = zrRunLoad(work, procs, cycles, report, std::cout);
  } else if (what == "tamper") {
    ZrTamperMatrixOptions o;
    o.dir = work;
    o.full = full;
    o.workers = workers;
    o.report = report;
    failed = zrRunTamperMatrix(o, std::cout);
  } else if (what == "namespaces" || what == "installations" || what == "privatedirs") {
    ZrSharingOptions o;
    o.dir = work;
    o.full = full;
    o.workers = workers;
    o.report = report;
    // The three sharing runs take the same options and differ only in the function called.
    failed = what == "namespaces"      ? zrRunNamespaces(o, std::cout)
             : what == "installations" ? zrRunInstallations(o, std::cout)
                                       : zrRunPrivateDirs(o, std::cout);
  } else if (what == "growth") {
    failed = zrRunGrowth(work, sizes, report, std::cout);
  } else {
    return usage();
  }
  // A runner returns -1 when its rig could not be set up; that, like any failed cell, prints
  // FAILED and exits 1.
  std::cout << (failed == 0 ? "PASSED" : "FAILED") << "\n";
  return failed == 0 ? 0 : 1;
}
