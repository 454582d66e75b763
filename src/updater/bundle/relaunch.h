#pragma once
// Starting the installed bundle once the running program has ended.
#include <string>

namespace platform::bundle {

// Starts `/bin/sh -c 'sleep 1; exec "$0/Contents/MacOS/Kavro"' target` in a session of its own,
// not waited for: a second later it runs the bundle at target. The path travels as the script's
// $0, never inside the command text. False when the shell could not be started.
// The new program finds this one's process id in KAVRO_RELAUNCHED_FROM.
bool relaunch(const std::string& target);

// In a program started by relaunch: waits (up to limitSeconds) until the program that started it
// has ended, so that this one is not taken for a second launch of it, and forgets the variable.
void awaitPredecessor(double limitSeconds = 15);

}  // namespace platform::bundle
