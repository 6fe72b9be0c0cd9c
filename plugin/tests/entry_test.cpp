// The exported entry points on paths that stay on the host side: argument
// checks, unpreparation, device identification at preparation, the delete
// screen, the map and unmap preparation step and the post-create gate.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/tests/support/PluginTestEnv.h"
#include "plugin/zrso_api.h"
#include "util/ZRHDSIntentRecord.h"

namespace {

using Entry = int (*)(ZRSO::SnapInfo**, short, ZRSO::ZROSUtil*);

// Pairs an entry point with its printable name, so that SCOPED_TRACE inside a loop over the table
// reports which entry failed.
struct NamedEntry {
  const char* name;
  Entry fn;
};

// Every exported entry of the common (array, count, util) signature; both ArgumentChecks tests
// loop over it, and the duplicate-device test skips three of them by name.
const NamedEntry kGroupedEntries[] = {
    {"zrso_prepareDevices", zrso_prepareDevices},
    {"zrso_prepareRemoteSnaps", zrso_prepareRemoteSnaps},
    {"zrso_unprepareDevices", zrso_unprepareDevices},
    {"zrso_snapDevices", zrso_snapDevices},
    {"zrso_createRemoteSnaps", zrso_createRemoteSnaps},
    {"zrso_postSnapDevices", zrso_postSnapDevices},
    {"zrso_revertSnaps", zrso_revertSnaps},
    {"zrso_deleteSnaps", zrso_deleteSnaps},
    {"zrso_deleteRemoteSnaps", zrso_deleteRemoteSnaps},
    {"zrso_mapSnaps", zrso_mapSnaps},
    {"zrso_unmapSnaps", zrso_unmapSnaps},
    {"zrso_reconcileSnaps", zrso_reconcileSnaps},
    {"zrso_execSnapEngineOp", zrso_execSnapEngineOp},
    {"zrso_processVPDInfo", zrso_processVPDInfo},
};

// Each entry is called with six unusable argument sets: count 0, a negative count, a null array, a
// null first pointer, a null util and a null later pointer. Every call must return 1, and device 0
// must keep its marker status 42 with no log line, no setError call and no setMetadata call.
TEST(ArgumentChecks, EveryEntryRefusesUnusableArgumentsWithoutTouchingAnything) {
  for (const NamedEntry& e : kGroupedEntries) {
    SCOPED_TRACE(e.name);
    plugin_test::Env env;
    env.addDevices({1, 1});
    env.at(0).setStatus(42);
    // The first pointer is valid and the second is null, so a refusal here shows that the check
    // walks the whole count rather than only the first slot.
    ZRSO::SnapInfo* withNull[] = {&env.at(0), nullptr};
    ZRSO::SnapInfo* nullFirst[] = {nullptr, &env.at(1)};
    EXPECT_EQ(1, e.fn(env.array(), 0, &env.util));
    EXPECT_EQ(1, e.fn(env.array(), -3, &env.util));
    EXPECT_EQ(1, e.fn(nullptr, 2, &env.util));
    // The reverse case: the first slot is null and the second is a real device.
    EXPECT_EQ(1, e.fn(nullFirst, 2, &env.util));
    EXPECT_EQ(1, e.fn(env.array(), 2, nullptr));
    EXPECT_EQ(1, e.fn(withNull, 2, &env.util));
    // 42 is only a marker set above; finding it unchanged shows that no status was written by any
    // of the six calls.
    EXPECT_EQ(42, env.at(0).getStatus());
    EXPECT_TRUE(env.at(0).logs().empty());
    EXPECT_EQ(0, env.at(0).setErrorCalls());
    EXPECT_EQ(0, env.at(0).callCount("setMetadata"));
  }
}

// One device object twice in a call (prepare {0,0,1} made a pair too many,
// delete then left one): refused before any status, record or command.
TEST(ArgumentChecks, EveryOperationRefusesTheSameDeviceTwiceBeforeDoingAnything) {
  // The name is copied into a std::string so that it can be compared with == and used as the trace
  // label.
  for (const NamedEntry& e : kGroupedEntries) {
    const std::string name = e.name;
    if (name == "zrso_unprepareDevices" || name == "zrso_execSnapEngineOp" ||
        name == "zrso_processVPDInfo") {
      continue;  // nothing of the array is done there
    }
    SCOPED_TRACE(name);
    plugin_test::Env env;
    env.addDevices({1, 1});
    env.at(0).setStatus(42);
    env.at(1).setStatus(42);
    env.at(0).setSnapName("snap0");
    // Device 0 sits in slots 0 and 1 and device 1 in slot 2, so the count of 3 holds one duplicate
    // object.
    ZRSO::SnapInfo* twice[] = {&env.at(0), &env.at(0), &env.at(1)};
    EXPECT_EQ(1, e.fn(twice, 3, &env.util));
    // Both devices keep 42. The error is recorded on the duplicated device, and its text names
    // that device's snap name "snap0", set above.
    EXPECT_EQ((std::vector<int>{42, 42}), env.statuses());
    EXPECT_NE(0, env.at(0).errorCode());
    EXPECT_NE(std::string::npos, env.at(0).errorText().find("snap [snap0] is handed more than once"))
        << env.at(0).errorText();
    // The device that appears once gets no error, so the refusal is charged only to the object
    // handed twice.
    EXPECT_EQ(0, env.at(1).errorCode());
    // No metadata read or write reaches the duplicated device, so the duplicate check comes before
    // any metadata work.
    EXPECT_EQ(0, env.at(0).callCount("setMetadata"));
    EXPECT_EQ(0, env.at(0).callCount("setMetadataByType"));
    EXPECT_EQ(0, env.at(0).callCount("getMetadata"));
  }
}

// Three devices on control hosts 1, 2 and 1. Each holds unique metadata 6, and device 1 also holds
// record 68. Device 2's setMetadata is made to fail, yet the call must return 0 and set status 3
// on every device.
TEST(Unprepare, ClearsUniqueMetadataAndSetsUnpreparedWhateverTheHostAnswers) {
  plugin_test::Env env;
  env.addDevices({1, 2, 1});
  env.at(0).setMetadataText(6, "1S:412345**3L:100**10SG:QB_7_0_1F**13SM:3**");
  env.at(1).setMetadataText(6, "1S:412345**3L:101**");
  env.at(2).setMetadataText(6, "1S:412345**3L:102**");
  // This makes device 2's clearing of metadata 6 fail; neither the result nor device 2's status 3
  // depends on it.
  env.at(2).failOn("setMetadata");
  env.at(1).setMetadataText(68, "22LI:300**");
  // The prepare's record hands over 100's pair and 101's (which no device
  // here names): 100's leaves it, so that no later job takes it for a
  // failed job's, and the pair stays on the array.
  ZRHDSIntentStore store;
  // The record carries the array serial, the current process as its job, the group QB_7_0_1F, and
  // one entry per P-VOL (100 and 101), each with MU 3 and marked stored.
  ZRHDSIntentRecord handed;
  handed.serial = "412345";
  handed.job = ZRHDSProcessIdentity::own();
  handed.group = "QB_7_0_1F";
  for (const char* pvol : {"100", "101"}) {
    handed.entries.emplace_back();
    handed.entries.back().pvol = pvol;
    handed.entries.back().mu = "3";
    handed.entries.back().stored = true;
  }
  // The record is saved before the call so that unprepare can find it; the reload after the call
  // shows which of its entries survive.
  ASSERT_TRUE(store.save(handed, nullptr));
  EXPECT_EQ(0, zrso_unprepareDevices(env.array(), env.count(), &env.util));
  ASSERT_TRUE(store.reload(handed, nullptr));
  // Only the 101 entry is left; the entry for LDEV 100, which device 0's metadata names together
  // with group QB_7_0_1F and MU 3, was removed.
  ASSERT_EQ(1u, handed.entries.size());
  EXPECT_EQ("101", handed.entries[0].pvol);
  EXPECT_EQ((std::vector<int>{3, 3, 3}), env.statuses());
  EXPECT_FALSE(env.at(0).hasMetadata(6));
  EXPECT_FALSE(env.at(1).hasMetadata(6));
  EXPECT_TRUE(env.at(1).hasMetadata(68));  // only the unique record is cleared
  // What stays on the array is said in the log.
  EXPECT_TRUE(env.at(0).logged("Forgetting snapshot group-[QB_7_0_1F], MU-[3] of LDEV-[100]"));
  // Exactly one "Forgetting" line appears among the lines that logTexts(1) returns, so the pair
  // left on the array is reported once.
  const std::vector<std::string> lines = env.at(0).logTexts(1);
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("Forgetting") != std::string::npos;
            }));
  // No remote request is issued: unprepare runs entirely on the host side.
  EXPECT_TRUE(env.util.remoteCalls().empty());
}

// Preparation's device identification stops the call at the first device
// it cannot identify.
TEST(PrepareIdentify, SecondDeviceRefusedStopsTheCall) {
  // Each row has a label, a setup for the second device's path, and the error code expected on
  // device 1. When the expected text is nullptr, only the code is checked.
  struct Row {
    const char* name;
    std::function<void(plugin_test::Env&)> second;
    int code;
    const char* text;
  } rows[] = {
      {"no inquiry", [](plugin_test::Env&) {}, 62504,
       "Failed to get HDS array information from Source Device [/dev/sdc]"},
      {"other vendor",
       [](plugin_test::Env& e) {
         // The standard page names the vendor "ATA", so identification refuses the disk with the
         // family message quoted below, double space included.
         e.tree.addDisk("/dev/sdc", {zrinq::standardPage("ATA", "Disk", "ABC", "0001"),
                                     zrinq::pageE2("ATA", "ABC", "0001", "X")});
       },
       62504, "The Device-[/dev/sdc]  does not belong to HDS family."},
      {"LDEV above 65279",
       [](plugin_test::Env& e) { e.tree.addLdev("/dev/sdc", zrinq::physicalLdev(412345, 65280)); },
       62504, "The device LDEV id-[65280] is not valid"},
      {"LDEV not a number",
       [](plugin_test::Env& e) {
         // Only the code 62504 is compared for this disk; its error text is not checked.
         e.tree.addDisk("/dev/sdc", {zrinq::standardPage("HITACHI", "OPEN-V",
                                                         zrinq::rawSerial("R800", 412345), "12G4"),
                                     zrinq::pageE2For(zrinq::physicalLdev(412345, 1))});
       },
       62504, nullptr},
      {"vendor not stored",
       [](plugin_test::Env& e) {
         e.tree.addLdev("/dev/sdc", zrinq::physicalLdev(412345, 101));
         // Identification reaches a valid LDEV 101, but the next setMetadata on device 1 fails
         // once, which gives 60500 and the message for metadata id 71.
         e.at(1).failOnce("setMetadata");
       },
       60500, "Failed to set Metadata [Id : 71]"},
      {"array not bound",
       [](plugin_test::Env& e) {
         e.tree.addLdev("/dev/sdc", zrinq::physicalLdev(412345, 101));
         // Binding the array information answers 3 for device 1, which turns into code 62005 with
         // the Array Management message.
         e.at(1).setArrayInformationResult(3);
       },
       62005,
       "Unable to set Array information. Please make sure array information has been entered in "
       "the DB using Array Management."},
  };
  // In every row, /dev/sdb and /dev/sdd serve LDEVs 100 and 102 on array 412345, and only
  // /dev/sdc, the second device's path, varies.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plugin_test::Env local;
    local.addDevices({1, 1, 1});
    local.at(0).setSourceDevicePathText("/dev/sdb");
    local.at(1).setSourceDevicePathText("/dev/sdc");
    local.at(2).setSourceDevicePathText("/dev/sdd");
    local.tree.addLdev("/dev/sdb", zrinq::physicalLdev(412345, 100));
    local.tree.addLdev("/dev/sdd", zrinq::physicalLdev(412345, 102));
    r.second(local);
    // Statuses {2, 2, 0}: the first two devices get status 2 as they are reached, the failing one
    // included, and the third keeps 0 because the loop stops at device 1.
    EXPECT_EQ(1, zrso_prepareDevices(local.array(), local.count(), &local.util));
    EXPECT_EQ((std::vector<int>{2, 2, 0}), local.statuses());
    EXPECT_EQ("1S:412345**3L:100**5M:R800**", local.at(0).metadata(6));
    EXPECT_EQ(r.code, local.at(1).errorCode());
    if (r.text != nullptr) {
      EXPECT_EQ(r.text, local.at(1).errorText());
    }
    EXPECT_EQ(0, local.at(0).errorCode());
    // /dev/sdd is never inquired, which confirms that identification runs in array order and stops
    // at the first refusal.
    EXPECT_EQ(0, local.tree.inquiries("/dev/sdd"));
    EXPECT_FALSE(local.at(0).logged("Prepare snapshot/clone completed."));
  }
}

// Device 0 is a virtual LDEV: physical 412345/200 presented as serial 433333, LDEV 20, model R900.
// Device 1 is physical LDEV 65279, the highest value accepted here; 65280 is refused in the test
// above.
TEST(PrepareIdentify, UniqueMetadataOfPhysicalAndVirtualLdevs) {
  zrinq::LdevIdentity vsm = zrinq::physicalLdev(412345, 200);
  vsm.serial = 433333;
  vsm.ldev = 20;
  vsm.modelCode = "R900";
  plugin_test::Env local;
  local.addDevices({1, 1});
  local.at(0).setSourceDevicePathText("/dev/sdv");
  local.at(1).setSourceDevicePathText("/dev/sdp");
  local.tree.addLdev("/dev/sdv", vsm);
  local.tree.addLdev("/dev/sdp", zrinq::physicalLdev(412345, 65279));
  // The third step (the prepare groups) fails for want of array details; the
  // identification before it is what this test reads.
  zrso_prepareDevices(local.array(), local.count(), &local.util);
  // For the virtual LDEV, 5M carries the virtual model R900, and the fields 2VS and 4VL are
  // appended with the virtual serial and LDEV.
  EXPECT_EQ("1S:412345**3L:200**5M:R900**2VS:433333**4VL:20**", local.at(0).metadata(6));
  EXPECT_EQ("1S:412345**3L:65279**5M:R800**", local.at(1).metadata(6));
  // Metadata 71 holds the inquiry vendor, as the "vendor not stored" row above shows when writing
  // it fails.
  EXPECT_EQ("HITACHI", local.at(0).metadata(71));
  // One array-information call is made for the virtual device: serial 433333, secondSerial the
  // physical 412345, and flag 1.
  const auto calls = local.at(0).arrayInformationCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("433333", calls[0].serial);
  EXPECT_EQ("412345", calls[0].secondSerial);
  EXPECT_EQ(1, calls[0].flag);
}

// Devices whose unique metadata is empty, or lacks the serial or the snapshot MU, are marked
// deleted (20) without array work, and the call returns 0. Unreadable metadata leaves status 21
// with code 60004 and makes the call return 1.
TEST(DeleteScreen, DevicesWithNothingOnTheArrayAreDeletedAtOnce) {
  struct Row {
    Entry fn;
    const char* unique;
    bool unreadable;
    int status;
    int code;
  } rows[] = {
      {zrso_deleteSnaps, "", false, 20, 0},
      {zrso_deleteSnaps, "1S:412345**3L:100**", false, 20, 0},  // no snapshot MU
      {zrso_deleteSnaps, "3L:100**13SM:3**", false, 20, 0},     // no serial
      {zrso_deleteRemoteSnaps, "3L:100**13SM:3**", false, 20, 0},
      {zrso_deleteSnaps, "1S:412345**13SM:3**", true, 21, 60004},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.unique);
    plugin_test::Env env;
    env.addDevices({1, 1});
    for (FakeSnapInfo& d : env.devices) {
      d.setMetadataText(6, r.unique);
      if (r.unreadable) d.failOn("getMetadata");
    }
    // For example, the last row expects status 21, so the expected result is 1; every other row
    // expects 20 and therefore 0.
    const int expected = r.status == 20 ? 0 : 1;
    EXPECT_EQ(expected, r.fn(env.array(), env.count(), &env.util));
    EXPECT_EQ((std::vector<int>{r.status, r.status}), env.statuses());
    // A device left pending always carries its reason.
    EXPECT_EQ((std::vector<int>{r.code, r.code}), env.errorCodes());
  }
}

// Devices are on control hosts 1, 2 and 3, and no initiators are configured. Every device gets the
// pending status (11 for map, 15 for unmap), only the last device carries 62003, and device 0 logs
// the entry's own message.
TEST(MapUnmapPreparation, FailureLandsOnTheLastDeviceAndRunsNoGroup) {
  struct Row {
    Entry fn;
    const char* text;
    int code;
    int pending;
  } rows[] = {
      {zrso_mapSnaps, "zrso_mapSnaps: Failed to perform pre-Map procedures.", 62009, 11},
      {zrso_unmapSnaps, "zrso_unmapSnaps: Failed to perform pre-Unmap procedures.", 62010, 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    plugin_test::Env env;
    env.addDevices({1, 2, 3});
    // Without initiators the preparation fails and records 62003 on the
    // device it was given; with that error in place the entry only logs.
    EXPECT_EQ(1, r.fn(env.array(), env.count(), &env.util));
    EXPECT_EQ((std::vector<int>{r.pending, r.pending, r.pending}), env.statuses());
    EXPECT_EQ((std::vector<int>{0, 0, 62003}), env.errorCodes());
    // logTexts(0) of device 0 holds exactly one line, the row's message, because the 62003 already
    // in place keeps the entry from recording a second error.
    EXPECT_EQ((std::vector<std::string>{r.text}), env.at(0).logTexts(0));
    EXPECT_TRUE(env.util.remoteCalls().empty());
  }
}

// Both devices have replication type 2, source serial 422222 in metadata 6 and serial 411111 in
// metadata 82. Array binding for device 0 answers 1, so the call returns 1 and both statuses stay
// at 5.
TEST(PostCreate, FailedQMarkerBindingEndsTheCallBeforeAnyStatus) {
  plugin_test::Env env;
  env.addDevices({1, 1});
  for (FakeSnapInfo& d : env.devices) {
    d.setReplicationEnabled(true);
    d.setPostSnapEnabled(true);
    d.setReplicationType(2);
    d.setMetadataText(6, "1S:422222**3L:100**");
    d.setMetadataText(82, "1S:411111**3L:200**");
    d.setStatus(5);
  }
  // Only device 0's binding is made to fail; the error text names 411111, the serial taken from
  // metadata 82.
  env.at(0).setArrayInformationResult(1);
  EXPECT_EQ(1, zrso_postSnapDevices(env.array(), env.count(), &env.util));
  EXPECT_EQ((std::vector<int>{5, 5}), env.statuses());
  // The failed binding is said on the device.
  EXPECT_EQ(62005, env.at(0).errorCode());
  EXPECT_NE(std::string::npos, env.at(0).errorText().find("[411111]"));
}

}  // namespace
