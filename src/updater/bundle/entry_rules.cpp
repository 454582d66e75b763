#include "updater/bundle/entry_rules.h"

#include <vector>

namespace updater::bundle {
namespace {

// Calls part(text) for each part of a slash-separated path, skipping empty and "." parts; stops
// early when part answers false.
template <class Part>
bool eachPart(std::string_view path, Part part) {
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (!part(piece)) return false;
  }
  return true;
}

int foldersAbove(std::string_view name) {
  int parts = 0;
  eachPart(name, [&](std::string_view) { return ++parts, true; });
  return parts > 0 ? parts - 1 : 0;
}

// The parts of a name with empty and "." parts left out.
std::vector<std::string_view> partsOf(std::string_view name) {
  std::vector<std::string_view> parts;
  eachPart(name, [&](std::string_view part) { return parts.push_back(part), true; });
  return parts;
}

}  // namespace

bool entryNameAllowed(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  return eachPart(name, [](std::string_view part) { return part != ".."; });
}

bool namesRoot(std::string_view name) {
  return !name.empty() && name.front() != '/' && eachPart(name, [](std::string_view) { return false; });
}

bool symlinkTargetAllowed(std::string_view linkName, std::string_view target) {
  if (!entryNameAllowed(linkName) || target.empty() || target.front() == '/') return false;
  int ups = 0;
  bool named = false;
  bool ok = eachPart(target, [&](std::string_view part) {
    if (part != "..") return named = true;
    ++ups;
    return !named;
  });
  // A link in the bundle stays in it: the folder it is unpacked into is not the bundle's.
  int bound = foldersAbove(linkName) - (inBundle(linkName) ? 1 : 0);
  return ok && ups <= bound;
}

bool inBundle(std::string_view name) {
  auto parts = partsOf(name);
  return parts.size() > 1 && parts.front() == kBundleName;
}

std::string normalName(std::string_view name) {
  std::string joined;
  for (auto part : partsOf(name)) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace updater::bundle
