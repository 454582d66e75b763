#pragma once
// Starting the installed bundle once the running program has ended.
#include <functional>
#include <optional>
#include <string>

namespace updater::bundle {

// Starts `/bin/sh -c 'sleep 1; exec "$0/Contents/MacOS/Kavro"' target` in a session of its own,
// not waited for: a second later it runs the bundle at target. The path travels as the script's
// $0, never inside the command text. The new program finds this one's process id in
// KAVRO_RELAUNCHED_FROM. Answers the process id (the shell's, which becomes the program's), none when
// the shell could not be started; ended, when given, runs on the main loop once that process ends.
std::optional<int> relaunch(const std::string& target, std::function<void()> ended = {});

// In a program started by relaunch: waits (up to limitSeconds) until the program that started it
// has ended, so that this one is not taken for a second launch of it, and forgets the variable.
void awaitPredecessor(double limitSeconds = 15);

// The start of every run, before anything else. A program started by relaunch for a pending swap
// of its bundle notes the swap's attempt, for sayStartedOnceShown; any other program started by
// relaunch waits for its predecessor. Then whatever a swap cut short left beside the running
// bundle is settled (recoverSwap), and the player's own update work folders ("kavro-update-*") and
// download files ("kavro-download-*") of earlier runs older than an hour go from the work folder
// and the temporary folder.
void settleAtStart();

// Once the main loop has drawn what the program started with (its window): a program started for
// a pending swap writes its word, which the old program waits for to confirm the swap.
void sayStartedOnceShown();

// While the old program waits for the new one's word it gives up its application name on the
// session bus, so that the new one becomes the application instead of handing its start over to
// the old one; when the new one does not start, the old one takes the name back.
void releaseApplicationName();
void reclaimApplicationName();

// Removes from folder the update work folders and download files older than maxAgeSeconds that
// this process's user owns; another user's stay.
void removeStaleUpdateFiles(const std::string& folder, double maxAgeSeconds);

}  // namespace updater::bundle
