#pragma once
// One update attempt: downloads the new shell to a temporary file on the shared session, checks
// it against the release's digest, then unpacks and puts it in place of the running bundle, or
// saves it to Downloads when the running bundle cannot be replaced. The archive is hashed as the
// session writes it, checked on the session's worker, and unpacked and put in place on the job's
// own worker; every report reaches the main loop. Destroying the job cancels the download and
// drops the reports not yet delivered.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/session.h"
#include "platform/lifetime.h"
#include "platform/workqueue.h"
#include "util/json.h"

namespace updater {

struct Attempt;

// Where the job looks on the system; tests point these at folders of their own.
struct Places {
  std::function<std::optional<std::string>()> replaceablePath;  // the running bundle, when it can be replaced
  std::function<std::string()> downloadsFolder;
  std::function<bool()> packageOwned = {};          // the system's package manager owns the running bundle; empty: no
  std::function<std::string()> keptDownloads = {};  // where a cut download waits for the next try; empty: nowhere
  std::function<int64_t()> downloadLimit = {};      // the cap all of Kavro's downloads share; empty or 0: none
};
// The running bundle and the user's Downloads folder.
Places systemPlaces();

struct Outcome {
  enum class Kind { Failed, Installed, Saved };
  Kind kind = Kind::Failed;
  std::string message;  // Failed: the failure message; Saved: what the player reads about the saved file
  std::string path;     // Installed: the replaced bundle; Saved: the saved archive
};

class UpdateJob {
 public:
  struct Reports {
    std::function<void(const std::string& text, double progress)> say;  // launcher texts while it runs
    std::function<void(const Outcome&)> done;                           // once, last
  };
  // The request carries the shell's User-Agent; server is the configured server's URL.
  UpdateJob(http::HttpSession& session, Places places, std::string userAgent);
  ~UpdateJob();
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // Starts the download of the section's archive and the progress timer (every 0.25 s).
  void start(const util::JsonValue& shell, const std::string& server, Reports reports);

 private:
  void tick();
  void download(int retry);
  void retryLater(int retry, double pause);
  http::HttpSession::DownloadCompletion completionFor(int retry);
  void keepCutDownloads(const std::optional<std::string>& expected);
  // Where a verified archive waits when it could not be moved on (beside the kept download); empty: nowhere.
  std::string waitingArchive() const;

  http::HttpSession& session_;
  Places places_;
  std::string userAgent_;
  Reports reports_;
  std::string name_;
  http::HttpRequest request_;
  std::string kept_;  // the file a cut download goes on from; empty: none
  std::optional<std::string> expected_;
  std::shared_ptr<const Attempt> attempt_;
  std::optional<http::FetchId> fetch_;
  std::optional<platform::TimerId> timer_;
  std::shared_ptr<platform::WorkQueue> work_;  // shared with the download's completion, which may outlive the job
  platform::Lifetime lifetime_;                // declared last, so it ends first
};

}  // namespace updater
