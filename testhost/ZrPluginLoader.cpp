/*
 * Finds the plug-in library and loads it at run time with dlopen, turning each export into a typed
 * function pointer looked up by name. The static asserts make the build fail when the loader's
 * pointer types drift from the plug-in's declared functions. A successful open() must come before
 * deviceOp(), version() or isSupported() return anything but null, and the handle it stores is
 * closed only by the destructor.
 */
#include "testhost/ZrPluginLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>

#include "plugin/zrso_api.h"
#include "sim/ccisim_fixture.h"

// The loader's function types are the plug-in's declared ones.
static_assert(std::is_same<decltype(&zrso_snapDevices), ZrsoDeviceOp>::value,
              "device operation signature");
static_assert(std::is_same<decltype(&zrso_execSnapEngineOp), ZrsoDeviceOp>::value,
              "remote receiver signature");
static_assert(std::is_same<decltype(&zrso_version), ZrsoVersionFn>::value, "version signature");
static_assert(std::is_same<decltype(&zrso_isSupported), ZrsoIsSupportedFn>::value,
              "capability probe signature");

#ifndef ZRTESTHOST_PLUGIN_IN_BUILD
// The build-relative library name, which the compiler command line may replace.
#define ZRTESTHOST_PLUGIN_IN_BUILD "libzrhdscli.so"
#endif

ZrPluginLoader::~ZrPluginLoader() {
  if (m_handle != nullptr) ::dlclose(m_handle);
}

// A function-local static, built once on first call; open() walks it in this order, so missing()
// lists absent exports in the same order.
const std::vector<std::string>& ZrPluginLoader::deviceOpNames() {
  static const std::vector<std::string> names = {
      "zrso_prepareDevices",    "zrso_unprepareDevices",   "zrso_snapDevices",
      "zrso_isMapped",          "zrso_mapSnaps",           "zrso_unmapSnaps",
      "zrso_deleteSnaps",       "zrso_revertSnaps",        "zrso_reconcileSnaps",
      "zrso_execSnapEngineOp",  "zrso_prepareRemoteSnaps", "zrso_createRemoteSnaps",
      "zrso_deleteRemoteSnaps", "zrso_preSnapDevices",     "zrso_postSnapDevices",
      "zrso_processVPDInfo"};
  return names;
}

namespace {

// Where an installed test host finds the plug-in, relative to its directory.
const char kInstalledPlugin[] = "../lib/libzrhdscli.so";

// readlink does not NUL-terminate, so the string is built from its length n, and sizeof - 1 keeps
// a byte spare. For "/opt/zr/bin/testhost" the result is "/opt/zr/bin"; a failed readlink gives
// ".".
std::string ownDirectory() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string dir(self, static_cast<size_t>(n));
  return dir.erase(dir.rfind('/'));
}

}  // namespace

std::string zrInstalledOrBuilt(const std::string& installed, const std::string& inBuild) {
  const std::string dir = ownDirectory();
  const std::string root = ccisim::buildRoot();
  // The test host counts as installed when ../lib/libzrhdscli.so exists beside its own directory;
  // that path, or an empty build root, selects the directory-relative file.
  const bool runsInstalled = ::access((dir + "/" + kInstalledPlugin).c_str(), F_OK) == 0;
  if (runsInstalled || root.empty()) return dir + "/" + installed;
  return root + "/" + inBuild;
}

std::string ZrPluginLoader::defaultPluginPath() {
  const char* env = std::getenv("ZRTESTHOST_PLUGIN");
  // An empty $ZRTESTHOST_PLUGIN counts as unset.
  if (env != nullptr && env[0] != '\0') return env;
  return zrInstalledOrBuilt(kInstalledPlugin, ZRTESTHOST_PLUGIN_IN_BUILD);
}

bool ZrPluginLoader::open(const std::string& path, std::string* error) {
  // A second open is refused and the first library stays loaded, so m_ops is filled only once per
  // loader.
  if (m_handle != nullptr) {
    if (error != nullptr) *error = "a plug-in is already loaded from " + m_path;
    return false;
  }
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (error != nullptr) *error = "cannot load " + path + ": " + (why != nullptr ? why : "?");
    return false;
  }
  m_handle = handle;
  m_path = path;
  m_missing.clear();
  // dlsym hands out data pointers; the exports are functions.
  auto lookup = [&](const std::string& name) -> void* {
    void* symbol = ::dlsym(m_handle, name.c_str());
    if (symbol == nullptr) m_missing.push_back(name);
    return symbol;
  };
  m_version = reinterpret_cast<ZrsoVersionFn>(lookup("zrso_version"));
  m_isSupported = reinterpret_cast<ZrsoIsSupportedFn>(lookup("zrso_isSupported"));
  // Only exports that were found enter m_ops, so deviceOp() gives null for the rest. m_version and
  // m_isSupported hold null when their export is missing.
  for (const std::string& name : deviceOpNames()) {
    void* symbol = lookup(name);
    if (symbol != nullptr) m_ops[name] = reinterpret_cast<ZrsoDeviceOp>(symbol);
  }
  return true;
}

ZrsoDeviceOp ZrPluginLoader::deviceOp(const std::string& name) const {
  auto it = m_ops.find(name);
  return it == m_ops.end() ? nullptr : it->second;
}
