#pragma once
// The running programs of this machine, found by their executable.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

inline std::string readProcFile(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a process belongs to this test's run: started with the run's profile (its own or its
// parent's environment), and so not another test's running at the same time.
inline bool ofRun(int pid, const std::string& profile) {
  std::string mark = "XDG_CONFIG_HOME=" + profile + "/config";
  mark.push_back('\0');
  return readProcFile(pid, "environ").find(mark) != std::string::npos;
}

// The environments of this test's Kavro and of the engine processes it started (the profile tells
// them from other tests' runs). A variable the program sets for the engine shows in its children's:
// a process's own /proc environ is the one it was started with.
inline std::vector<std::string> environmentsOfRun(const std::string& profile) {
  std::string mark = "XDG_CONFIG_HOME=" + profile + "/config";
  mark.push_back('\0');
  std::vector<std::string> found;
  for (int pid : programsWhose([](const std::filesystem::path&) { return true; })) {
    std::string environment = readProcFile(pid, "environ");
    if (environment.find(mark) != std::string::npos) found.push_back(environment);
  }
  return found;
}

inline bool anyHas(const std::vector<std::string>& environments, const std::string& variable) {
  for (const auto& environment : environments) {
    if (environment.starts_with(variable + '\0') || environment.find('\0' + variable + '\0') != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace e2e
