#pragma once
// Starting the installed bundle once the running program has ended.
#include <string>

namespace platform::bundle {

// Starts `/bin/sh -c 'sleep 1; exec "$0/Contents/MacOS/Kavro"' target` in a session of its own,
// not waited for: a second later it runs the bundle at target. The path travels as the script's
// $0, never inside the command text. False when the shell could not be started.
bool relaunch(const std::string& target);

}  // namespace platform::bundle
