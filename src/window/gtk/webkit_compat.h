#pragma once
// Every check of the WebKitGTK version the program is built against, in one place.
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace window {

// A feature of the engine's settings by its identifier: sets it, and answers its value read back
// from the settings, or none when this engine has no such feature (or no feature API, before 2.42).
inline std::optional<bool> setEngineFeature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  std::optional<bool> value;
  for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier != webkit_feature_get_identifier(feature)) continue;
    webkit_settings_set_feature_enabled(settings, feature, enabled);
    value = webkit_settings_get_feature_enabled(settings, feature);
    break;
  }
  webkit_feature_list_unref(features);
  return value;
#else
  (void)settings;
  (void)identifier;
  (void)enabled;
  return std::nullopt;
#endif
}

}  // namespace window
