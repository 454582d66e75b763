#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "world.h"

namespace world {

// The fault switches by key (world.h describes the keys and which one wins).
class FaultTable {
 public:
  void set(const std::string& key, Fault fault);
  void clear(const std::string& key);
  void clearAll();

  // The fault for this request, counting it against the fault's remaining times.
  std::optional<Fault> take(const std::string& path, bool isDataFile);

 private:
  std::map<std::string, Fault>::iterator match(const std::string& path, bool isDataFile);

  std::mutex mutex_;
  std::map<std::string, Fault> faults_;
};

}  // namespace world
