#pragma once
// Runs a program to its end and keeps what it said, for the tests of the install and the packages.
#include <string>
#include <vector>

struct CommandResult {
  int status = -1;  // the exit status; -1 when the program could not run or did not exit
  std::string out;
  std::string err;
};

CommandResult runCommand(const std::vector<std::string>& argv);
