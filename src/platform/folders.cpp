/*
 * Maps each kind of user folder to the path GLib reports, and builds the program's own folder path
 * on top of that.
 */
#include "platform/folders.h"

#include <glib.h>

#include "platform/files.h"

namespace platform {

std::string userFolder(UserFolder folder) {
  switch (folder) {
    case UserFolder::Config:
      return g_get_user_config_dir();
    case UserFolder::Data:
      return g_get_user_data_dir();
    case UserFolder::Cache:
      return g_get_user_cache_dir();
    case UserFolder::State:
      return g_get_user_state_dir();
    case UserFolder::Downloads:
      // GLib returns null when no download folder is configured, and a std::string must not be
      // built from null.
      if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return downloads;
      return joinPath(g_get_home_dir(), "Downloads");
  }
  return {};
}

std::string kavroFolder(UserFolder folder, std::string_view leaf) {
  return joinPath(joinPath(userFolder(folder), "Kavro"), leaf);
}

std::string temporaryFolder() { return g_get_tmp_dir(); }

}  // namespace platform
