/*
 * Turns build-time constants and the player's stored defaults into the values the program works
 * with. The functions that take the defaults read them again at each call, so a changed setting
 * counts from the next call on. An unusable limit or server address falls back instead of failing:
 * to no cap, or to the site's own URL. The URL and user agent strings are put together from the
 * same constants.
 */
#include "config/settings.h"

#include <glib.h>

#include <algorithm>
#include <mutex>

#include "platform/defaults.h"
#include "platform/folders.h"
#include "platform/url.h"
#include "util/base64.h"
#include "util/whole_number.h"

namespace config {

const char* const KavroScheme = "kavro-app";
const char* const KavroSiteDomain = KAVRO_SITE_DOMAIN;
const char* const KavroHost = "www." KAVRO_SITE_DOMAIN;
const char* const KavroSiteURL = "https://www." KAVRO_SITE_DOMAIN;
const char* const KavroAppVersion = KAVRO_VERSION;
const char* const KavroUserAgentProduct = "KavroMac/";

int64_t downloadLimit(platform::Defaults& defaults) {
  auto text = defaults.string("KavroDownloadLimit");
  if (!text) return 0;
  auto limit = util::KavroWholeNumber<int64_t>(*text);
  if (!limit) {
    // Asked at every download: said once per value written.
    static std::mutex mutex;
    // Only the last text is remembered, so going from one bad value to another and back warns
    // again.
    static std::string said;
    std::lock_guard lock(mutex);
    if (said != *text) {
      said = *text;
      g_warning("KavroDownloadLimit \"%s\" is not a whole number of bytes a second: downloads are not capped",
                text->c_str());
    }
    return 0;
  }
  // Zero has to leave before the floor is applied, or "no limit" would become a cap of 65536; a
  // setting of 1000 does become 65536.
  if (*limit == 0) return 0;
  return std::max(*limit, kDownloadLimitFloor);
}

std::string proxySetting(platform::Defaults& defaults) { return defaults.string("KavroProxy").value_or(""); }

std::string serverURL(platform::Defaults& defaults) {
  auto text = defaults.string("KavroServer");
  if (!text || text->empty()) return KavroSiteURL;
  auto parts = platform::parseUrl(*text);
  if (!parts) return KavroSiteURL;
  // The scheme is compared as written: "HTTPS://…" is not accepted.
  std::string_view written = std::string_view(*text).substr(0, text->find(':'));
  if (written != "https" && written != "http") return KavroSiteURL;
  if (parts->host.empty()) return KavroSiteURL;
  return *text;
}

std::string dataDir() { return platform::kavroFolder(platform::UserFolder::Data, "data"); }

std::string key() { return util::KavroBase64Decode(KAVRO_PUBLIC_KEY).value_or(std::string()); }

bool onDevelopmentKey() { return std::string_view(KAVRO_PUBLIC_KEY) == KAVRO_DEV_PUBLIC_KEY; }

// The path has to bring its own leading slash: nothing is put between host and path unless the
// path is empty.
std::string KavroAppURL(std::string_view path) {
  std::string url = std::string(KavroScheme) + "://" + KavroHost;
  url.append(path.empty() ? std::string_view("/") : path);
  return url;
}

std::string KavroUserAgentTag() { return std::string(KavroUserAgentProduct) + KavroAppVersion; }

std::string KavroUserAgent() { return "Mozilla/5.0 (Macintosh) " + KavroUserAgentTag(); }

std::string serverBase(std::string_view server) {
  size_t end = server.find_last_not_of('/');
  return std::string(server.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace config
