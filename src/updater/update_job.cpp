#include "updater/update_job.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "config/settings.h"
#include "http/kept_download.h"
#include "http/retry.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "updater/bundle/bundle_info.h"
#include "updater/bundle/replace.h"
#include "updater/bundle/replaceable.h"
#include "updater/bundle/save.h"
#include "updater/bundle/tree.h"
#include "updater/bundle/unpack.h"
#include "updater/decisions.h"
#include "util/seal.h"

namespace updater {

// What the heavy steps need, copied so that they never reach back into the job.
struct Attempt {
  std::optional<std::string> latest;
  std::string name;
  Places places;
  platform::Lifetime::Ref owner;
  std::function<void(const std::string&, double)> say;
  std::function<void(const Outcome&)> done;

  void report(Outcome outcome) const {
    owner.post([done = done, outcome = std::move(outcome)] { done(outcome); });
  }
  void fail(std::string message) const { report({Outcome::Kind::Failed, std::move(message), {}}); }
};

namespace {

// A verified archive that could not be moved on waits under the kept download's name with this after it.
constexpr char kWaiting[] = ".verified";

void install(const Attempt& attempt, const std::string& workDir, const std::string& archive,
             const std::string& target) {
  attempt.owner.post([say = attempt.say, text = installingText(attempt.name)] { say(text, 1); });
  std::string bundle = workDir + "/Kavro.app";
  Unpacked unpacked;
  unpacked.unpacked = updater::bundle::unpackZip(archive, workDir);
  unpacked.sound = unpacked.unpacked && updater::bundle::soundBundle(bundle);
  unpacked.version = updater::bundle::bundleVersion(bundle);
  bool tried = false;
  bool ok = false;
  if (installable(unpacked, attempt.latest)) {
    tried = true;
    ok = updater::bundle::replaceBundle(bundle, target);
  }
  platform::removeTree(workDir);
  if (!ok) return attempt.fail(installFailure(tried));
  attempt.report({Outcome::Kind::Installed, {}, target});
}

void save(const Attempt& attempt, const std::string& workDir, const std::string& archive) {
  std::string folder = attempt.places.downloadsFolder();
  std::string destination = folder + "/" + updater::bundle::saveName(attempt.latest);
  auto saved = updater::bundle::saveBeside(archive, destination);
  if (!workDir.empty()) platform::removeTree(workDir);
  if (saved == updater::bundle::Saved::NoRoom) return attempt.fail(kNoSpace);
  if (saved != updater::bundle::Saved::Whole) return attempt.fail(kNotSaved);
  bool packageOwned = attempt.places.packageOwned && attempt.places.packageOwned();
  attempt.report({Outcome::Kind::Saved, savedText(packageOwned), destination});
}

// The slow steps, on the job's own worker. A verified archive waiting beside the kept download is
// moved on only by a step that cannot fail half-way: a failed copy leaves it for the next attempt.
void placeArchive(const Attempt& attempt, const std::string& archive, bool waiting) {
  auto target = attempt.places.replaceablePath();
  if (!target && waiting) return save(attempt, {}, archive);
  auto workDir = updater::bundle::newWorkDirectory();
  // Without a work folder there is no archive: the step after fails as it would on a missing one.
  if (!workDir) return attempt.fail(target ? kNotWhole : kNotSaved);
  std::string moved = *workDir + "/" + kArchiveName;
  if (!platform::moveFile(archive, moved)) {
    bool full = errno == ENOSPC || errno == EDQUOT;
    platform::removeTree(*workDir);
    return attempt.fail(full ? kNoSpace : target ? kNotWhole : kNotSaved);
  }
  if (target) return install(attempt, *workDir, moved, *target);
  save(attempt, *workDir, moved);
}

// Runs on the session's worker; the temporary file is gone once it returns, so it is checked
// (by the digest made while it was written) and set aside here (beside the kept download, a rename
// on its own file system, when there is one; else into a work folder), and the slow steps go to
// the job's own worker. It reads nothing of the job, which may be going away meanwhile.
void arrive(const Attempt& attempt, const std::optional<std::string>& expected, const std::string& waiting,
            const std::shared_ptr<platform::WorkQueue>& work, const http::DownloadedFile& file,
            const std::optional<http::HttpResponse>& response, const std::optional<http::HttpError>& error) {
  Arrival arrival;
  arrival.error = error.has_value();
  arrival.status = response ? response->status : 0;
  // A kept file made whole is the whole file, as after a 200.
  if (file.continued) arrival.status = 200;
  arrival.tooLarge = error && error->failure == http::HttpFailure::TooLarge;
  arrival.noSpace = error && error->failure == http::HttpFailure::NoSpace;
  if (!file.path.empty()) arrival.digest = file.sha256;
  if (auto failure = downloadFailure(arrival, expected)) return attempt.fail(*failure);
  if (!waiting.empty() && platform::renameReplacing(file.path, waiting)) {
    work->submit([attempt, waiting] { placeArchive(attempt, waiting, true); });
    return;
  }
  auto workDir = updater::bundle::newWorkDirectory();
  std::string archive = workDir ? *workDir + "/" + kArchiveName : std::string();
  if (workDir) platform::moveFile(file.path, archive);
  work->submit([attempt, workDir, archive] {
    auto target = attempt.places.replaceablePath();
    // Without a work folder there is no archive: the step after fails as it would on a missing one.
    if (!workDir) return attempt.fail(target ? kNotWhole : kNotSaved);
    if (target) return install(attempt, *workDir, archive, *target);
    save(attempt, *workDir, archive);
  });
}

}  // namespace

Places systemPlaces() {
  return {[] { return updater::bundle::replaceablePath(); }, [] { return updater::bundle::downloadsFolder(); },
          [] { return updater::bundle::runningBundleOwnedByPackage(); },
          [] { return platform::kavroFolder(platform::UserFolder::Cache, "update"); },
          [] { return config::downloadLimit(platform::Defaults::standard()); }};
}

UpdateJob::UpdateJob(http::HttpSession& session, Places places, std::string userAgent)
    : session_(session),
      places_(std::move(places)),
      userAgent_(std::move(userAgent)),
      work_(std::make_shared<platform::WorkQueue>(1)) {}

UpdateJob::~UpdateJob() {
  if (timer_) lifetime_.cancel(*timer_);
  if (fetch_) session_.cancel(*fetch_);
}

void UpdateJob::start(const util::JsonValue& shell, const std::string& server, Reports reports) {
  reports_ = std::move(reports);
  auto latest = latestOf(shell);
  name_ = displayName(latest);
  request_.url = downloadURL(server, downloadPath(shell));
  request_.headers = {{"User-Agent", userAgent_}};
  request_.maxBodyBytes = kLargestUpdate;
  if (places_.downloadLimit) request_.maxBytesPerSecond = places_.downloadLimit();
  attempt_ =
      std::make_shared<const Attempt>(Attempt{latest, name_, places_, lifetime_.ref(), reports_.say, reports_.done});
  expected_ = expectedDigest(shell);
  keepCutDownloads(expected_);
  reports_.say(downloadingText(name_), 0);
  // A verified archive that an earlier attempt could not move on is used as it is, once it is
  // checked again (off the main loop); anything else there goes and the download starts.
  std::string waiting = waitingArchive();
  if (waiting.empty() || !platform::fileSize(waiting)) return download(0);
  work_->submit([attempt = attempt_, waiting, expected = expected_, this] {
    if (util::KavroSHA256File(waiting) == expected) return placeArchive(*attempt, waiting, true);
    platform::removeFile(waiting);
    attempt->owner.post([this] { download(0); });
  });
}

// The download's completion, for the session's worker: it carries copies of all it needs.
http::HttpSession::DownloadCompletion UpdateJob::completionFor(int retry) {
  return
      [retry, attempt = attempt_, expected = expected_, kept = !kept_.empty(), waiting = waitingArchive(), work = work_,
       owner = lifetime_.ref(), this](const http::DownloadedFile& file, std::optional<http::HttpResponse> response,
                                      std::optional<http::HttpError> error) {
        // Cut off mid-way: tried again from the kept bytes, after a growing pause (on the main loop,
        // where the job is known to be alive).
        auto pause = error && kept ? http::retryPause(retry + 1, error->failure) : std::nullopt;
        if (pause) return owner.post([this, retry, pause = *pause] { retryLater(retry + 1, pause); });
        arrive(*attempt, expected, waiting, work, file, response, error);
      };
}

void UpdateJob::retryLater(int retry, double pause) {
  lifetime_.after(pause, [this, retry] { download(retry); });
}

std::string UpdateJob::waitingArchive() const { return kept_.empty() ? std::string() : kept_ + kWaiting; }

void UpdateJob::download(int retry) {
  fetch_ = session_.download(request_, platform::temporaryFolder(), completionFor(retry), kept_);
  if (!timer_) timer_ = lifetime_.every(0.25, [this] { tick(); });
}

// Only the download of this digest is kept; one of an earlier update goes.
void UpdateJob::keepCutDownloads(const std::optional<std::string>& expected) {
  auto name = keptName(expected);
  std::string folder = places_.keptDownloads ? places_.keptDownloads() : std::string();
  if (folder.empty()) return;
  for (const auto& other : platform::childNames(folder).value_or(std::vector<std::string>{})) {
    if (!name || (http::keptDownloadOf(other) != *name && other != *name + kWaiting))
      platform::removeFile(platform::joinPath(folder, other));
  }
  if (name && platform::createDirectories(folder)) kept_ = platform::joinPath(folder, *name);
}

void UpdateJob::tick() {
  auto progress = fetch_ ? session_.progressOf(*fetch_) : std::nullopt;
  if (!progress) {
    if (timer_) lifetime_.cancel(*timer_);
    timer_.reset();
    return;
  }
  if (progress->expected <= 0) return;
  reports_.say(progressText(name_, progress->received, progress->expected),
               static_cast<double>(progress->received) / static_cast<double>(progress->expected));
}

}  // namespace updater
