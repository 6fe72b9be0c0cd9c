// Handler object: the initialisation steps and their errors, and teardown.
#include <gtest/gtest.h>

#include <stdexcept>

#include "handler/tests/support/HDSFakeImplementer.h"
#include "handler/tests/support/HDSHandlerTestBed.h"
#include "array/tests/support/HDSRaidcomTestPeer.h"
#include "host/ZRPlatformInfo.h"
#include "host/testing/ZrFakeDeviceTree.h"

namespace {

using Script = std::function<void(HDSFakeImplementer&)>;

// Success result for the fake's callbacks that take no arguments, such as logout and the
// resource-group read.
int ok() { return 0; }

// A fake that logs in and reads the resource group without trouble.
void healthy(HDSFakeImplementer& f) {
  // The login succeeds whatever flag it is given.
  f.onLogin = [](bool) { return 0; };
  f.onLogout = ok;
  f.onResourceGroupFromLdev = ok;
}

// Fixture that builds a handler around a scripted fake. The factory sets fake only when it
// actually builds the implementer, so a test can tell from a null fake that construction stopped
// before that step.
class HandlerInit : public ::testing::Test {
 protected:
  // op is written into params before construction. The default 1 runs every set-up step, while 8
  // skips the login-count key and the resource-group read.
  std::unique_ptr<ZRHDSCommandHandler> withFake(const Script& script, int op = 1) {
    bed.params.operationType = op;
    return std::unique_ptr<ZRHDSCommandHandler>(
        new ZRHDSCommandHandler(bed.params, HDSFakeImplementer::factory(script, &fake)));
  }
  HDSHandlerTestBed bed;
  HDSFakeImplementer* fake = nullptr;
};

// Each case gives the code and text that error() must report. loggedIn is both the expected state
// after construction and whether exactly one logout follows at destruction.
struct InitCase {
  const char* name;
  Script script;
  int code;
  const char* text;
  bool loggedIn;  // the destructor then logs out
};

// For a code of 0 from the implementer, the handler substitutes code 1 and its own text. Any
// nonzero code is passed through with the implementer's text unchanged.
TEST_F(HandlerInit, EachStepFailingPassesTheImplementationsErrorOrSetsItsOwn) {
  const InitCase cases[] = {
      {"not initialised, code 0", [](HDSFakeImplementer& f) { f.initialized = false; }, 1,
       "Failed to Initialize Command Implementer.", false},
      {"not initialised, own code",
       [](HDSFakeImplementer& f) {
         f.initialized = false;
         f.failWith(62600, "Failed to start HORCM instance-[3532].");
       },
       62600, "Failed to start HORCM instance-[3532].", false},
      {"login, code 0", [](HDSFakeImplementer& f) { f.onLogin = [](bool) { return 1; }; }, 1,
       "Failed to perform Login operation.", false},
      {"login, own code",
       [](HDSFakeImplementer& f) {
         f.onLogin = [&f](bool) { return f.failWith(62602, "Failed to login into array."); };
       },
       62602, "Failed to login into array.", false},
      // A code of the array layer travels with its own text, even an empty
      // one: the handler's text belongs to a code of 0 only.
      {"login, own code without text",
       [](HDSFakeImplementer& f) { f.onLogin = [&f](bool) { return f.failWith(5, ""); }; }, 5, "",
       false},
      {"resource group, code 0",
       [](HDSFakeImplementer& f) {
         healthy(f);
         f.onResourceGroupFromLdev = [] { return 1; };
       },
       1, "Failed to get resource group information.", true},
      {"resource group, own code",
       [](HDSFakeImplementer& f) {
         healthy(f);
         f.onResourceGroupFromLdev = [&f] {
           return f.failWith(62601,
                             "Unable to find resource group corresponging to source LDEV256");
         };
       },
       62601, "Unable to find resource group corresponging to source LDEV256", true},
  };
  // One record is needed. Without it, construction fails before any implementer is built, as
  // NoRecordsFailsWithoutBuildingAnything shows.
  bed.addSources({256});
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    int logouts = 0;
    {
      // The case script runs first, so the counting onLogout replaces whatever logout the script
      // set, including healthy's.
      auto h = withFake([&](HDSFakeImplementer& f) {
        c.script(f);
        f.onLogout = [&] { return ++logouts, 0; };
      });
      // The inner scope ends the handler before logouts is read, so the count includes the
      // destructor's logout.
      EXPECT_FALSE(h->IsHandlerInitialized());
      EXPECT_EQ(c.code, HDSHandlerTestBed::error(*h).first);
      EXPECT_EQ(c.text, HDSHandlerTestBed::error(*h).second);
      bool loggedIn = false;
      h->getIsLoggedIn(loggedIn);
      EXPECT_EQ(c.loggedIn, loggedIn);
    }
    // Only the resource-group cases got past the login, so only they expect a logout at teardown.
    EXPECT_EQ(c.loggedIn ? 1 : 0, logouts);
  }
}

// A host object that throws during the set-up (a log line after the login)
// leaves no destructor to run: the handler's end still gives the login back.
TEST_F(HandlerInit, AThrowDuringTheSetUpStillLogsOut) {
  bed.addSources({256});
  int logouts = 0;
  // The resource-group callback throws after a successful login, so construction never completes.
  // A logout count of 1 shows the handler releases the login on its own.
  EXPECT_THROW(withFake([&](HDSFakeImplementer& f) {
                 healthy(f);
                 f.onResourceGroupFromLdev = []() -> int { throw std::runtime_error("log"); };
                 f.onLogout = [&] { return ++logouts, 0; };
               }),
               std::runtime_error);
  EXPECT_EQ(1, logouts);
}

TEST_F(HandlerInit, NoImplementationIsAnAllocationFailure) {
  bed.addSources({256});
  // Implementer type other than the CCI one: nothing is built.
  bed.params.implementerType = 2;
  // No factory is given and the implementer type is not the CCI one, so no implementer is built.
  // This is reported as a memory allocation failure with code 1.
  ZRHDSCommandHandler plain(bed.params);
  EXPECT_FALSE(plain.IsHandlerInitialized());
  EXPECT_EQ(1, HDSHandlerTestBed::error(plain).first);
  EXPECT_EQ("Failed to Initialize Command Implementer. Memory Allocation Failed",
            HDSHandlerTestBed::error(plain).second);
  // A factory that builds nothing.
  ZRHDSCommandHandler empty(
      bed.params, ZRHDSImplementerFactory([](ZRSO::SnapInfo*&, ZRHDSCommandHandlerInputParams&) {
        // A factory that returns an empty pointer gets the same allocation-failure text.
        return std::unique_ptr<ZRHDSCommandImplementer>();
      }));
  EXPECT_EQ("Failed to Initialize Command Implementer. Memory Allocation Failed",
            HDSHandlerTestBed::error(empty).second);
}

TEST_F(HandlerInit, NoRecordsFailsWithoutBuildingAnything) {
  // No sources are added here. built staying false shows the factory is never called when there
  // are no records.
  bool built = false;
  ZRHDSCommandHandler h(
      bed.params, ZRHDSImplementerFactory([&](ZRSO::SnapInfo*&, ZRHDSCommandHandlerInputParams&) {
        built = true;
        return std::unique_ptr<ZRHDSCommandImplementer>();
      }));
  EXPECT_FALSE(h.IsHandlerInitialized());
  EXPECT_FALSE(built);
  EXPECT_EQ(1, HDSHandlerTestBed::error(h).first);
  EXPECT_FALSE(HDSHandlerTestBed::error(h).second.empty());
}

TEST_F(HandlerInit, LoginCountKeyFailureStopsBeforeTheImplementation) {
  bed.addSources({256});
  // An empty serial fails the login-count key step. fake staying null proves this happens before
  // the implementer is built.
  bed.options.baseSerialNum = "";  // no array to keep a count for
  auto h = withFake(healthy);
  EXPECT_EQ(nullptr, fake);
  EXPECT_EQ(62602, HDSHandlerTestBed::error(*h).first);
  EXPECT_EQ("Failed to login to the array.", HDSHandlerTestBed::error(*h).second);
  EXPECT_TRUE(bed.logs().find("Failed to set login count for array-[]") != std::string::npos);
}

TEST_F(HandlerInit, CreateJobSkipsTheCountKeyAndTheResourceGroup) {
  bed.addSources({256});
  bed.options.baseSerialNum = "";  // would fail the key step
  auto h = withFake(
      [](HDSFakeImplementer& f) {
        f.onLogin = [](bool) { return 0; };
        f.onLogout = ok;
      },
      8);
  // The create job's only call to the implementer is the login, so no resource-group read is made.
  EXPECT_TRUE(h->IsHandlerInitialized());
  EXPECT_EQ(std::vector<std::string>{"login"}, fake->calls);
}

TEST_F(HandlerInit, GivenImplementationIsUsedAndDestroyedWithTheHandler) {
  bed.addSources({256});
  // The implementer takes this pointer by reference. Its destructor nulls the caller's copy, which
  // the test checks after the handler's scope ends.
  ZRSO::SnapInfo* callerLogger = &bed.device(0);
  std::unique_ptr<HDSFakeImplementer> impl(new HDSFakeImplementer(callerLogger, bed.params));
  healthy(*impl);
  {
    // Ownership moves into the handler, which destroys the implementer with itself.
    ZRHDSCommandHandler h(bed.params, std::unique_ptr<ZRHDSCommandImplementer>(std::move(impl)));
    EXPECT_TRUE(h.IsHandlerInitialized());
  }
  // The implementation's destructor cleared the pointer it was bound to.
  EXPECT_EQ(nullptr, callerLogger);
}

TEST_F(HandlerInit, AgainstTheSimulatorLogsInOnceAndOutAtTeardown) {
  bed.addSources({256, 257});
  {
    auto h = bed.handler();
    ASSERT_TRUE(h->IsHandlerInitialized()) << HDSHandlerTestBed::error(*h).second;
    EXPECT_TRUE(bed.sim.instance(3532).loggedIn);
    ZRPlatformInfo settings;
    int count = -1;
    // A nonzero return from getRegInt is treated here as the value being found. The count for this
    // array's serial is 1 after the single login.
    EXPECT_NE(0, settings.getRegInt("~Tessavon", "sZRHDSRaidcomLockCount_412345", &count));
    EXPECT_EQ(1, count);
  }
  // Two records still lead to one login, and teardown makes one logout.
  EXPECT_EQ(1u, bed.count("-login"));
  EXPECT_EQ(1u, bed.count("-logout"));
  EXPECT_FALSE(bed.sim.instance(3532).loggedIn);
  // The osUtil pointer variable of the caller was cleared by the teardown.
  EXPECT_EQ(nullptr, bed.osUtil);
}

TEST_F(HandlerInit, PlainConstructionRunsTheWholeCciSetUpAgainstTheSimulator) {
  // The command device as the host's inquiry sees it.
  bed.sim.addCommandDevice("/dev/sdc", "412345", 2047);
  // The command device is exposed through a fake device tree, with inquiry data taken from the
  // simulator. The instance is stopped, and the instance number and local host name are empty, so
  // the set-up must find the device and start the instance itself.
  ZrFakeDeviceTree tree;
  ZrFakeDeviceTree::Disk disk;
  disk.standard = bed.sim.commandDeviceInquiryStandard("/dev/sdc");
  disk.e2 = bed.sim.commandDeviceInquiryE2("/dev/sdc");
  tree.addDisk("/dev/sdc", disk);
  ZrScopedDeviceTree installed(&tree);
  bed.os.setDevices({"/dev/sda", "/dev/sdc"});
  bed.sim.setInstanceStopped(3532);
  bed.options.horcmInst = "";
  ZRHDSRaidcomTestPeer::setLocalHostName("");
  bed.addSources({256});
  {
    // Built without a factory, the handler runs the real CCI set-up against the simulator.
    ZRHDSCommandHandler h(bed.params);
    ASSERT_TRUE(h.IsHandlerInitialized()) << HDSHandlerTestBed::error(h).second;
    EXPECT_LE(1u, bed.count("", "horcmstart.sh"));
    EXPECT_TRUE(bed.sim.instance(3532).running);
    EXPECT_EQ(1u, bed.count("-login"));
  }
  EXPECT_EQ(1u, bed.count("-logout"));
}

TEST_F(HandlerInit, SimulatorRefusingTheLoginPassesItsCodeThrough) {
  bed.addSources({256});
  // The simulator refuses the wrong password with its own code and text. Since the login never
  // succeeded, resetting the handler sends no logout.
  bed.options.password = "wrong";
  auto h = bed.handler();
  EXPECT_FALSE(h->IsHandlerInitialized());
  EXPECT_EQ(62602, HDSHandlerTestBed::error(*h).first);
  EXPECT_EQ("Failed to login into array.", HDSHandlerTestBed::error(*h).second);
  h.reset();
  EXPECT_EQ(0u, bed.count("-logout"));
}

}  // namespace
