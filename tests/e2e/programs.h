#pragma once
// The running programs of this machine, found by their executable.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace e2e {

// The process ids whose executable (as /proc names it) passes the test.
inline std::vector<int> programsWhose(const std::function<bool(const std::filesystem::path&)>& executable) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && executable(exe)) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace e2e
