#include "updater/bundle/replace.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <glib.h>

#include "platform/files.h"
#include "updater/bundle/tree.h"

namespace platform::bundle {
namespace {

// A hidden, unused name next to target: ".<name>.<role>-<random UUID>".
std::string besides(const std::string& target, const char* role) {
  gchar* base = g_path_get_basename(target.c_str());
  gchar* uuid = g_uuid_string_random();
  std::string name = std::string(".") + base + "." + role + "-" + uuid;
  g_free(uuid);
  g_free(base);
  return joinPath(directoryOf(target), name);
}

// Brings the new bundle to staging, on target's file system, with every byte of it on disk.
bool stage(const std::string& newBundle, const std::string& staging) {
  if (::rename(newBundle.c_str(), staging.c_str()) == 0) return syncTree(staging);
  if (errno != EXDEV) return false;
  return copyTree(newBundle, staging);
}

bool renamed(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool swapByRenames(const std::string& staging, const std::string& target, const SwapSteps& steps) {
  std::string aside = besides(target, "old");
  if (!renamed(target, aside)) return false;
  bool movedIn = steps.moveIn ? steps.moveIn(staging, target) : renamed(staging, target);
  if (!movedIn) {
    // Should even this fail, the old bundle stays whole under the aside name.
    renamed(aside, target);
    return false;
  }
  syncDirectory(directoryOf(target));
  removeTree(aside);
  return true;
}

bool swap(const std::string& staging, const std::string& target, const SwapSteps& steps) {
  if (!steps.exchange) return swapByRenames(staging, target, steps);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    syncDirectory(directoryOf(target));
    return true;
  }
  // EINVAL: the file system cannot exchange; ENOSYS: nor can the kernel.
  if (errno == EINVAL || errno == ENOSYS) return swapByRenames(staging, target, steps);
  return false;
}

}  // namespace

bool replaceBundle(const std::string& newBundle, const std::string& target, const SwapSteps& steps) {
  std::string staging = besides(target, "new");
  bool swapped = stage(newBundle, staging) && syncDirectory(directoryOf(target)) && swap(staging, target, steps);
  // After an exchange staging holds the old bundle; after a failure, what came of the new one.
  removeTree(staging);
  return swapped;
}

}  // namespace platform::bundle
