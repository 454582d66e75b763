#include "http/whole_transfers.h"

#include <glib.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace platform::http {

FetchTransfer::FetchTransfer(std::shared_ptr<FetchState> state, HttpRequest request, HttpSession::Completion completion,
                             std::shared_ptr<SessionCore> core, WorkQueue& serial)
    : Transfer(std::move(state), std::move(request)),
      completion_(std::move(completion)),
      core_(std::move(core)),
      serial_(serial) {}

size_t FetchTransfer::body(std::string_view data) {
  body_.append(data);
  return data.size();
}

void FetchTransfer::finish(std::optional<HttpError> error) {
  serial_.submit([core = core_, state = state(), completion = std::move(completion_), body = std::move(body_),
                  response = response(), error = std::move(error)]() mutable {
    if (!state->cancelled && completion) completion(std::move(body), std::move(response), std::move(error));
    core->forget(state->id);
  });
}

DownloadTransfer::DownloadTransfer(std::shared_ptr<FetchState> state, HttpRequest request, std::string folder,
                                   HttpSession::DownloadCompletion completion, std::shared_ptr<SessionCore> core,
                                   WorkQueue& serial)
    : Transfer(std::move(state), std::move(request)),
      folder_(std::move(folder)),
      completion_(std::move(completion)),
      core_(std::move(core)),
      serial_(serial) {}

std::optional<HttpError> DownloadTransfer::open() {
  std::string why;
  file_ = TempFile::create(folder_, &why);
  if (!file_) return HttpError{HttpFailure::Other, "cannot create a download file: " + why};
  return std::nullopt;
}

// Every head before the body's own (a redirect curl follows, say) may be followed by bytes of a
// body that is then dropped: the file and its digest start over with each head.
// (A file that cannot be emptied refuses every later write, and so fails the download.)
void DownloadTransfer::headRead() {
  if (file_->written() != 0) file_->restart();
}

// The room is looked at before the first byte is written, so a disk too small for the body fails
// the download at once instead of filling the disk.
bool DownloadTransfer::bodyFits(int64_t expected) {
  struct statvfs volume {};
  if (expected <= 0 || ::statvfs(folder_.c_str(), &volume) != 0) return true;
  auto room = static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
  if (expected <= room) return true;
  fail("the body's " + std::to_string(expected) + " bytes do not fit in the " + std::to_string(room) + " free in " +
           folder_,
       HttpFailure::NoSpace);
  return false;
}

size_t DownloadTransfer::body(std::string_view data) {
  if (file_->write(data)) return data.size();
  int why = errno;
  fail(std::string("cannot write ") + file_->path() + ": " + g_strerror(why),
       why == ENOSPC || why == EDQUOT ? HttpFailure::NoSpace : HttpFailure::Other);
  return 0;
}

void DownloadTransfer::finish(std::optional<HttpError> error) {
  if (!file_) {  // never opened: nothing to hand over but the error
    serial_.submit([core = core_, state = state(), completion = std::move(completion_), error = std::move(error)] {
      if (!state->cancelled && completion) completion(DownloadedFile{}, std::nullopt, error);
      core->forget(state->id);
    });
    return;
  }
  if (!file_->close() && !error) {
    error = HttpError{HttpFailure::Other, "cannot write " + file_->path() + ": " + g_strerror(errno)};
  }
  DownloadedFile downloaded;
  if (!error) {
    auto digest = file_->digest();
    if (!digest) error = HttpError{HttpFailure::Other, "cannot hash " + file_->path()};
    downloaded = {file_->path(), digest.value_or(""), file_->written()};
  }
  if (error) downloaded = {};
  // A shared file, because the queue's tasks must be copyable; it is removed right after the completion.
  std::shared_ptr<TempFile> file = std::move(file_);
  serial_.submit([core = core_, state = state(), completion = std::move(completion_), file = std::move(file),
                  downloaded = std::move(downloaded), response = response(), error = std::move(error)]() mutable {
    // No partial file is handed over: on error it is gone before the completion hears of it.
    if (error) file.reset();
    if (!state->cancelled && completion) completion(downloaded, response, error);
    core->forget(state->id);
    file.reset();
  });
}

}  // namespace platform::http
