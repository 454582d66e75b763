#pragma once
// Putting a new bundle in the place of the running one.
#include <functional>
#include <string>

namespace platform::bundle {

// How the two bundles change places. Tests skip the exchange and make the fallback's move fail.
struct SwapSteps {
  bool exchange = true;  // one renameat2(RENAME_EXCHANGE); false goes straight to the fallback
  std::function<bool(const std::string& from, const std::string& to)> moveIn = {};  // empty: rename(2)
};

// Puts the bundle folder newBundle in the place of the existing folder target. The new bundle is
// first moved next to target (copied when it lies on another file system) and flushed to disk,
// then swapped in with one atomic exchange and the old one removed. Where the file system cannot
// exchange, the old one is renamed aside, the new one moved in, and the old one moved back if
// that fails. target is never left half-replaced: on false it is as it was (a copied newBundle
// stays where it was; a moved one is gone).
bool replaceBundle(const std::string& newBundle, const std::string& target, const SwapSteps& steps = {});

}  // namespace platform::bundle
