#include "http/whole_transfers.h"

#include <glib.h>
#include <sys/statvfs.h>

#include "platform/files.h"
#include "util/ascii.h"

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
                                   WorkQueue& serial, std::string resumePath)
    : Transfer(std::move(state), std::move(request)),
      folder_(std::move(folder)),
      completion_(std::move(completion)),
      core_(std::move(core)),
      serial_(serial),
      resumePath_(std::move(resumePath)) {}

// A download dropped before it finished (cancelled, or its session closed as the program quits)
// leaves a kept file's bytes where they are: the next attempt, in this run or the next, goes on
// from them.
DownloadTransfer::~DownloadTransfer() {
  if (!file_ || resumePath_.empty() || partKept_ || discardPart_) return;
  file_->close();
  file_->keepOnDisk();
}

namespace {

std::string validatorPath(const std::string& part) { return part + ".validator"; }

// The first byte a 206 answer's "Content-Range: bytes S-E/T" starts at.
std::optional<int64_t> rangeStart(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!asciiEqualIgnoringCase(name, "Content-Range") || !value.starts_with("bytes ")) continue;
    try {
      return std::stoll(value.substr(6));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> headerValue(const Headers& headers, std::string_view wanted) {
  for (const auto& [name, value] : headers) {
    if (asciiEqualIgnoringCase(name, wanted)) return value;
  }
  return std::nullopt;
}

}  // namespace

// The kept file goes on from its end when an earlier answer left a validator for it: the request
// asks for the rest, and only if the file is still that version (If-Range).
std::optional<HttpError> DownloadTransfer::openToResume() {
  auto validator = readFile(validatorPath(resumePath_));
  auto size = fileSize(resumePath_);
  bool goOn = validator && !validator->empty() && size && *size > 0;
  std::string why;
  file_ = TempFile::continueAt(resumePath_, goOn, &why);
  if (!file_) return HttpError{HttpFailure::Other, "cannot open the download file: " + why};
  if (!goOn) {
    removeFile(validatorPath(resumePath_));
    return std::nullopt;
  }
  offset_ = file_->written();
  request().headers.set("Range", "bytes=" + std::to_string(offset_) + "-");
  request().headers.set("If-Range", *validator);
  return std::nullopt;
}

// The final head decides what the kept file becomes: the rest of it (206 from where it ends), all
// of it again (200: the server ignored the range, or the file changed), or nothing of this answer
// (an error's body goes to a file of its own, and a 416 means the kept bytes are no good).
bool DownloadTransfer::answerContinues(int64_t expected) {
  long status = head().status();
  if (status == 206) {
    if (rangeStart(head().headers()) != offset_ || offset_ == 0) {
      discardPart_ = true;
      fail("the server's range does not go on from byte " + std::to_string(offset_), HttpFailure::BadResponse);
      return false;
    }
    state()->received = offset_;
    if (expected >= 0) state()->expected = offset_ + expected;
    return true;
  }
  if (status == 200) {
    if (file_->written() != 0) file_->restart();
    offset_ = 0;
    keepValidator();
    return true;
  }
  discardPart_ = status == 416;
  std::string why;
  auto own = TempFile::create(folder_, &why);
  if (!own) {
    fail("cannot create a download file: " + why);
    return false;
  }
  file_->close();
  if (!discardPart_) file_->keepOnDisk();
  partKept_ = true;
  file_ = std::move(own);
  return true;
}

// The version the next attempt asks to go on with: the ETag, else the Last-Modified date.
void DownloadTransfer::keepValidator() {
  auto validator = headerValue(head().headers(), "ETag");
  if (!validator || validator->starts_with("W/")) validator = headerValue(head().headers(), "Last-Modified");
  if (validator) {
    writeAtomically(validatorPath(resumePath_), *validator);
  } else {
    removeFile(validatorPath(resumePath_));
  }
}

std::optional<HttpError> DownloadTransfer::open() {
  if (!resumePath_.empty()) return openToResume();
  std::string why;
  file_ = TempFile::create(folder_, &why);
  if (!file_) return HttpError{HttpFailure::Other, "cannot create a download file: " + why};
  return std::nullopt;
}

// Every head before the body's own (a redirect curl follows, say) may be followed by bytes of a
// body that is then dropped: the file and its digest start over with each head.
// (A file that cannot be emptied refuses every later write, and so fails the download.)
void DownloadTransfer::headRead() {
  if (!resumePath_.empty()) {
    droppingBody_ = head().mayRedirect();
    return;
  }
  if (file_->written() != 0) file_->restart();
}

// The room is looked at before the first byte is written, so a disk too small for the body fails
// the download at once instead of filling the disk.
bool DownloadTransfer::bodyFits(int64_t expected) {
  if (!resumePath_.empty() && !partKept_ && !answerContinues(expected)) return false;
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
  if (droppingBody_) return data.size();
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
  bool resuming = !resumePath_.empty() && !partKept_;
  if (resuming && (error || discardPart_)) {
    // What arrived stays for the next attempt, which asks for the rest.
    file_->close();
    if (!discardPart_) file_->keepOnDisk();
  }
  // The validator goes with the kept bytes: once they are dropped, or handed over whole.
  if (!resumePath_.empty() && (discardPart_ || (!error && !partKept_))) removeFile(validatorPath(resumePath_));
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
