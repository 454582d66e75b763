#pragma once
// Unpacking a downloaded zip archive, in process.
#include <string>

namespace updater::bundle {

// Unpacks the zip archive at archivePath into the existing folder workDir, keeping file modes
// (read, write and execute bits) and times. Nothing is written outside workDir, whatever the
// archive holds: an entry with an absolute name or a ".." part, a link that leads outside, a
// write through any link, a special file, or any read or write error fails the whole unpack.
// After a failure workDir may hold part of the archive; the caller removes it.
bool unpackZip(const std::string& archivePath, const std::string& workDir);

}  // namespace updater::bundle
