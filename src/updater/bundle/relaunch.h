#pragma once
// Starting the installed bundle once the running program has ended.
#include <functional>
#include <optional>
#include <string>

namespace platform::bundle {

// Starts `/bin/sh -c 'sleep 1; exec "$0/Contents/MacOS/Kavro"' target` in a session of its own,
// not waited for: a second later it runs the bundle at target. The path travels as the script's
// $0, never inside the command text. The new program finds this one's process id in
// KAVRO_RELAUNCHED_FROM. Answers the process id (the shell's, which becomes the program's), none when
// the shell could not be started; ended, when given, runs on the main loop once that process ends.
std::optional<int> relaunch(const std::string& target, std::function<void()> ended = {});

// In a program started by relaunch: waits (up to limitSeconds) until the program that started it
// has ended, so that this one is not taken for a second launch of it, and forgets the variable.
void awaitPredecessor(double limitSeconds = 15);

// The start of every run, before anything else: a program started by relaunch for a pending swap
// of its bundle says that it started (the old program waits for that word), then waits for its
// predecessor; then whatever a swap cut short left beside the running bundle is settled
// (recoverSwap), and update work folders ("kavro-update-*") and download files ("kavro-download-*")
// of earlier runs older than an hour go from the temporary folder.
void settleAtStart();

// Removes from folder the update work folders and download files older than maxAgeSeconds.
void removeStaleUpdateFiles(const std::string& folder, double maxAgeSeconds);

}  // namespace platform::bundle
