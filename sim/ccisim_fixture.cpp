// Test fixture: a state database in its own directory, the transactions on
// it and the simulator-wide settings. What it builds is in the sources beside
// it: ccisim_fixture_array.cpp (arrays and their LDEVs, pools, ports, host
// groups, resource groups, command devices), ccisim_fixture_pairs.cpp
// (snapshot pairs, copy groups, remote pairs) and ccisim_fixture_run.cpp
// (instances, faults, the journal, tool runs, inquiry pages).
#include "sim/ccisim_fixture.h"
#include "sim/ccisim_fixture_internal.h"
#include "sim/ccisim_internal.h"
#include "sim/ccisim_query.h"
#include "sim/ccisim_store.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include <climits>

#ifndef CCISIM_BIN_SUBDIR
#error "CCISIM_BIN_SUBDIR must name the tool directory within the build tree"
#endif
#ifndef CCISIM_BINARY_IN_BUILD
#error "CCISIM_BINARY_IN_BUILD must name the ccisim executable within the build tree"
#endif

namespace ccisim {

using namespace detail;

namespace {

// How far above its executable a program of the build may sit
// (build/<folder>/<binary> is one level).
constexpr int kBuildRootSearchDepth = 4;

// Linux-only: reads the /proc/self/exe link. readlink does not NUL-terminate, hence the length n
// and the buffer size minus one. Returns "" when the link cannot be read or no build root is
// found.
std::string findBuildRoot() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::filesystem::path dir = std::filesystem::path(std::string(self, static_cast<size_t>(n)))
                                  .parent_path();
  // Checks the executable's own directory and then up to four parents. For example, for
  // /b/build/tests/t it checks /b/build/tests and then /b/build, and stops at the filesystem root.
  for (int up = 0; up <= kBuildRootSearchDepth && !dir.empty(); ++up) {
    std::error_code ec;
    // The error_code overload makes an unreadable directory count as not found instead of
    // throwing.
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return dir.string();
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return "";
}

}  // namespace

std::string buildRoot() {
  // A function-local static: the search runs once per process, on the first call.
  static const std::string root = findBuildRoot();
  return root;
}
// The macro is a string literal joined to "/" at compile time; with no build root the result
// starts at "/".
std::string toolDir() { return buildRoot() + "/" CCISIM_BIN_SUBDIR "/"; }
std::string ccisimBinary() { return buildRoot() + "/" + ccisimBinaryInBuild(); }
std::string ccisimBinaryInBuild() { return CCISIM_BINARY_IN_BUILD; }

namespace fixture {

// Every fixture failure surfaces as one std::runtime_error with this prefix.
void die(const std::string& what) {
  throw std::runtime_error("ccisim fixture: " + what);
}

// Store::open reports failure through a null result and why; this turns that into an exception, so
// callers always get a store.
std::unique_ptr<Store> openStore(const std::string& path, bool create) {
  std::string why;
  std::unique_ptr<Store> store = Store::open(path, create, why);
  if (!store) die(why);
  return store;
}

Array& arrayOf(State& s, const std::string& serial) {
  Array* a = s.array(serial);
  if (!a) die("no array " + serial);
  return *a;
}

Port& portOf(State& s, const std::string& serial, const std::string& port) {
  Array& a = arrayOf(s, serial);
  auto it = a.ports.find(port);
  if (it == a.ports.end()) die("no port " + port + " on " + serial);
  return it->second;
}

HostGroup& groupOf(State& s, const std::string& serial, const std::string& port, int gid) {
  HostGroup* g = arrayOf(s, serial).hostGroup(port, gid);
  if (!g) die("no host group " + port + "-" + std::to_string(gid));
  return *g;
}

// The pair is found by its P-VOL and MU within the array.
SnapPair& pairOf(State& s, const std::string& serial, int pvol, int mu) {
  SnapPair* p = arrayOf(s, serial).pair(pvol, mu);
  if (!p) die("no snapshot pair " + std::to_string(pvol) + "/" + std::to_string(mu));
  return *p;
}

}  // namespace fixture

using namespace fixture;

Fixture::Fixture(const std::string& dir) {
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ccisim.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp needs a writable buffer ending in XXXXXX and rewrites it in place, hence the
    // NUL-terminated copy. An empty TMPDIR counts as unset.
    if (!::mkdtemp(buf.data())) die("mkdtemp failed");
    dir_ = buf.data();
    ownDir_ = true;
  } else {
    dir_ = dir;
    std::error_code ec;
    // Failure is ignored here; an unusable directory shows up when the store is opened below.
    std::filesystem::create_directories(dir_, ec);
  }
  State s;
  const char* etc = std::getenv("ZRHOST_HORCM_ETC_DIR");
  s.etcDir = etc && *etc ? std::string(etc) : dir_ + "/etc/";
  // Only a directory read from the environment can lack the slash; the default already ends with
  // one.
  if (s.etcDir.back() != '/') s.etcDir += '/';
  std::error_code ec;
  std::filesystem::create_directories(s.etcDir, ec);
  // A reused directory starts from an empty database, not the records of an earlier run.
  removeDatabase(statePath());
  std::unique_ptr<Store> store = openStore(statePath(), true);
  std::string why;
  // The default state and an empty journal are written in one transaction. The first step to fail
  // stops the chain, and its why is thrown.
  if (!store->begin(true, why) || !store->replace(s, why) || !store->clearJournal(why) ||
      !store->commit(why))
    die(why);
}

Fixture::~Fixture() {
  // Only a directory this fixture created is removed; a caller's directory is left in place.
  if (ownDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string Fixture::statePath() const { return dir_ + "/ccisim.state"; }
std::string Fixture::journalPath() const { return statePath(); }
// Read from the database each time, since setEtcDir or update can change it.
std::string Fixture::etcDir() const { return load().etcDir; }
void Fixture::exportEnv() const { ::setenv("CCISIM_STATE", statePath().c_str(), 1); }

State Fixture::load() const {
  State s;
  std::string why;
  if (!loadState(statePath(), s, &why)) die(why);
  return s;
}

// The load, the change and the save share one transaction begun before the load. A failure to
// begin, load, save (negative result) or commit throws.
void Fixture::update(const std::function<void(State&)>& change) const {
  std::unique_ptr<Store> store = openStore(statePath(), false);
  State s;
  std::string why;
  if (!store->begin(true, why) || !store->load(s, true, why)) die(why);
  change(s);
  if (store->save(s, why) < 0 || !store->commit(why)) die(why);
}

void Fixture::setEtcDir(const std::string& dir) {
  update([&](State& s) {
    s.etcDir = dir;
    // Unlike the constructor, an empty dir is guarded: "" becomes "/", and "/x" becomes "/x/".
    if (s.etcDir.empty() || s.etcDir.back() != '/') s.etcDir += '/';
  });
}
void Fixture::setCciVersion(const std::string& v) {
  update([&](State& s) { s.cciVersion = v; });
}
void Fixture::setAuthScope(const std::string& scope) {
  update([&](State& s) { s.authScope = scope; });
}
void Fixture::setErrorStream(const std::string& stream) {
  update([&](State& s) { s.errorStream = stream; });
}
void Fixture::setStrictHorcm(bool strict, const std::string& hostName) {
  update([&](State& s) {
    s.strictHorcm = strict;
    s.hostName = hostName;
  });
}
void Fixture::setUndefinedVolAttr(bool on) {
  update([&](State& s) { s.undefinedVolAttr = on; });
}
void Fixture::addUser(const std::string& name, const std::string& password) {
  update([&](State& s) { s.setPassword(name, password); });
}

}  // namespace ccisim
