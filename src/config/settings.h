#pragma once
// The settings the shell derives at start, as plain functions.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class Defaults;
}

namespace config {

extern const char* const KavroScheme;      // "kavro-app"
extern const char* const KavroSiteDomain;  // build setting
extern const char* const KavroHost;        // "www." + KavroSiteDomain
extern const char* const KavroSiteURL;     // "https://www." + KavroSiteDomain
extern const char* const KavroAppVersion;  // "1.2"

// "KavroServer" from the defaults when it is an http or https URL with a host, else KavroSiteURL.
std::string serverURL(platform::Defaults& defaults);
// The lowest cap KavroDownloadLimit sets: a cap of a few bytes a second would time every download
// out (the server's answers stall), so a smaller one is raised to this.
inline constexpr int64_t kDownloadLimitFloor = 64 * 1024;
// "KavroDownloadLimit" from the defaults: the most bytes a second that all of Kavro's data and
// update downloads read together, when it is a whole number (plain digits) above 0, at least
// kDownloadLimitFloor; 0 (no limit) when absent or 0. Any other value is no limit, and is logged
// once.
int64_t downloadLimit(platform::Defaults& defaults);
// "KavroProxy" from the defaults as written ("direct" or a proxy address; the HTTP client decides
// whether it is usable); empty when absent.
std::string proxySetting(platform::Defaults& defaults);
// $XDG_DATA_HOME/Kavro/data
std::string dataDir();
// The 32-byte release key decoded from the build setting (empty when it does not decode).
std::string key();
// The release key is the development key of tools/world, whose private half anyone can read.
bool onDevelopmentKey();
// kavro-app://<KavroHost> followed by the path as given ("/" for an empty path).
std::string KavroAppURL(std::string_view path);
// "KavroMac/": how the game's server knows the shell in a User-Agent.
extern const char* const KavroUserAgentProduct;
// KavroUserAgentProduct + KavroAppVersion.
std::string KavroUserAgentTag();
// "Mozilla/5.0 (Macintosh) " + the tag: the User-Agent of the shell's own requests.
std::string KavroUserAgent();
// The server URL with every trailing "/" removed, ready for a path to be appended.
std::string serverBase(std::string_view server);

}  // namespace config
