#include "http/whole_transfers.h"

#include <glib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "http/content_range.h"
#include "http/head_reader.h"
#include "http/kept_download.h"
#include "platform/files.h"

namespace http {

FetchTransfer::FetchTransfer(std::shared_ptr<FetchState> state, HttpRequest request, HttpSession::Completion completion,
                             std::shared_ptr<SessionCore> core, platform::WorkQueue& serial)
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
                                   platform::WorkQueue& serial, std::string resumePath)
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

// A body of unknown length stops before it leaves less than this share of its file system (and
// never more than kLargestReserve) free: a disk filled to the last byte breaks the player's system.
constexpr int64_t kReserveShare = 32;
constexpr int64_t kLargestReserve = 64 << 20;

// The version an answer is of, as a range request names it: a strong ETag, else Last-Modified.
std::optional<std::string> validatorOf(const util::Headers& headers) {
  auto validator = headers.find("ETag");
  if (!validator || validator->starts_with("W/")) validator = headers.find("Last-Modified");
  return validator;
}

// The connection was cut or could not be made: nothing said the kept bytes are wrong.
bool cutOff(const std::optional<HttpError>& error) {
  switch (error ? error->failure : HttpFailure::Other) {
    case HttpFailure::ConnectionLost:
    case HttpFailure::TimedOut:
    case HttpFailure::CannotConnect:
    case HttpFailure::HostNotFound:
      return true;
    default:
      return false;
  }
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// The kept file goes on from its end when an earlier answer left a validator for it: the request
// asks for the rest, only if the file is still that version (If-Range), and in no content coding,
// since a coded part cannot be joined to the bytes before it.
std::optional<HttpError> DownloadTransfer::openToResume() {
  auto validator = platform::readFile(validatorPathOf(resumePath_));
  auto size = platform::fileSize(resumePath_);
  bool goOn = validator && !validator->empty() && size && *size > 0;
  std::string why;
  file_ = TempFile::continueAt(resumePath_, goOn, &why);
  if (!file_) return HttpError{HttpFailure::Other, "cannot open the download file: " + why};
  if (!goOn) {
    platform::removeFile(validatorPathOf(resumePath_));
    return std::nullopt;
  }
  plainRequest_ = request();
  keptValidator_ = *validator;
  offset_ = file_->written();
  request().headers.set("Range", "bytes=" + std::to_string(offset_) + "-");
  request().headers.set("If-Range", keptValidator_);
  request().headers.set("Accept-Encoding", "identity");
  return std::nullopt;
}

// What keeps a 206 from being the rest of the kept file, or none when it is.
std::optional<std::string> DownloadTransfer::whyNotTheRest(int64_t expected) const {
  const util::Headers& headers = head().headers();
  if (offset_ == 0) return "a part that was not asked for";
  if (isContentCoded(headers)) return "a part in a content coding";
  if (validatorOf(headers) != keptValidator_) return "a part of another version of the file";
  auto range = parseContentRange(headers.find("Content-Range").value_or(""));
  if (!range || range->first != offset_) return "a part that does not go on from byte " + std::to_string(offset_);
  if (expected >= 0 && expected != *range->last - *range->first + 1) return "a part whose length is not its range's";
  return std::nullopt;
}

// A 416 for the bytes after the kept file's end, whose file is exactly as long as the kept one:
// the kept file was whole already (it was cut after its last byte, or kept when a later step failed).
bool DownloadTransfer::keptFileIsWhole() const {
  if (offset_ == 0) return false;
  auto range = parseContentRange(head().headers().find("Content-Range").value_or(""));
  return range && !range->first && range->complete == offset_;
}

// The final head decides what the kept file becomes: the rest of it (a 206 going on from its end),
// whole already (a 416 for a file of its size), all of it again (200: the server ignored the range,
// or the file changed), or nothing (any other answer: the kept bytes go, so a range that fails is
// not asked for again). A part that cannot go on from the kept bytes starts the download over.
bool DownloadTransfer::answerContinues(int64_t expected) {
  long status = head().status();
  if (status == 206) {
    if (auto why = whyNotTheRest(expected)) {
      discardPart_ = true;
      startOver_ = plainRequest_.has_value();
      fail("the server answered " + *why, HttpFailure::BadResponse);
      return false;
    }
    continued_ = true;
    state()->received = offset_;
    if (expected >= 0) state()->expected = offset_ + expected;
    return true;
  }
  if (status == 416 && keptFileIsWhole()) {
    continued_ = true;
    state()->received = offset_;
    state()->expected = offset_;
    return true;
  }
  if (status == 416 && plainRequest_) {
    discardPart_ = true;
    startOver_ = true;
    fail("the server has no bytes after byte " + std::to_string(offset_), HttpFailure::BadResponse);
    return false;
  }
  if (status == 200) {
    if (file_->written() != 0) file_->restart();
    offset_ = 0;
    keepValidator();
    return true;
  }
  return sendErrorBodyElsewhere();
}

// An error answer's body goes to a file of its own, and the kept bytes go.
bool DownloadTransfer::sendErrorBodyElsewhere() {
  dropKeptFile();
  partKept_ = true;
  std::string why;
  file_ = TempFile::create(folder_, &why);
  if (!file_) {
    fail("cannot create a download file: " + why);
    return false;
  }
  return true;
}

// The version the next attempt asks to go on with: the ETag, else the Last-Modified date.
void DownloadTransfer::keepValidator() {
  if (auto validator = validatorOf(head().headers())) {
    platform::writeAtomically(validatorPathOf(resumePath_), *validator);
  } else {
    platform::removeFile(validatorPathOf(resumePath_));
  }
}

void DownloadTransfer::dropKeptFile() {
  discardPart_ = true;
  platform::removeFile(validatorPathOf(resumePath_));
  file_.reset();  // removes the file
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
    droppingBody_ = head().mayRedirect() || keptWhole();
    return;
  }
  if (file_->written() != 0) file_->restart();
}

// The room is looked at on the file system the body is written to, before the first byte: a disk
// too small for the body fails the download at once instead of filling the disk.
bool DownloadTransfer::bodyFits(int64_t expected) {
  if (!resumePath_.empty() && !partKept_ && !answerContinues(expected)) return false;
  if (keptWhole()) return true;
  return roomLeft(expected, 0);
}

// Whether `needed` bytes fit on the body's file system; with a body of unknown length (`piece`
// its next bytes), whether they leave its reserve free. Looked at before every piece of such a body.
bool DownloadTransfer::roomLeft(int64_t needed, int64_t piece) {
  std::string folder = folderOf(file_->path());
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return true;
  auto room = static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
  if (needed >= 0) {
    if (needed <= room) return true;
    fail("the body's " + std::to_string(needed) + " bytes do not fit in the " + std::to_string(room) + " free in " +
             folder,
         HttpFailure::NoSpace);
    return false;
  }
  auto size = static_cast<int64_t>(volume.f_blocks) * static_cast<int64_t>(volume.f_frsize);
  int64_t reserve = std::min(size / kReserveShare, kLargestReserve);
  if (room - piece >= reserve) return true;
  fail("a body of unknown length would leave less than " + std::to_string(reserve) + " bytes free in " + folder,
       HttpFailure::NoSpace);
  return false;
}

size_t DownloadTransfer::body(std::string_view data) {
  if (droppingBody_) return data.size();
  if (state()->expected < 0 && !roomLeft(-1, static_cast<int64_t>(data.size()))) return 0;
  if (!file_->write(data)) {
    int why = errno;
    fail(std::string("cannot write ") + file_->path() + ": " + g_strerror(why),
         why == ENOSPC || why == EDQUOT ? HttpFailure::NoSpace : HttpFailure::Other);
    return 0;
  }
  return data.size();
}

// The same download again, without a range, in place of this one: same identifier, same completion.
bool DownloadTransfer::startOver() {
  if (!plainRequest_ || cancelled()) return false;
  dropKeptFile();
  state()->received = 0;
  state()->expected = -1;
  core_->start(std::make_unique<DownloadTransfer>(state(), std::move(*plainRequest_), folder_, std::move(completion_),
                                                  core_, serial_, resumePath_));
  return true;
}

void DownloadTransfer::finish(std::optional<HttpError> error) {
  if (startOver_ && startOver()) return;
  if (!file_) {  // never opened, or a kept file dropped with no other: nothing to hand over but the error
    serial_.submit([core = core_, state = state(), completion = std::move(completion_), error = std::move(error)] {
      if (!state->cancelled && completion) completion(DownloadedFile{}, std::nullopt, error);
      core->forget(state->id);
    });
    return;
  }
  bool resuming = !resumePath_.empty() && !partKept_;
  // Bytes cut off on the way stay for the next attempt, which asks for the rest; any other failure
  // drops them with their validator, so a range that fails is not asked for again.
  if (resuming && error && cutOff(error) && !discardPart_) {
    file_->close();
    file_->keepOnDisk();
  } else if (resuming && error) {
    discardPart_ = true;
  }
  // The validator goes with the kept bytes: once they are dropped, or handed over whole.
  if (resuming && (discardPart_ || !error)) platform::removeFile(validatorPathOf(resumePath_));
  if (!file_->close() && !error) {
    error = HttpError{HttpFailure::Other, "cannot write " + file_->path() + ": " + g_strerror(errno)};
  }
  DownloadedFile downloaded;
  if (!error) {
    auto digest = file_->digest();
    if (!digest) error = HttpError{HttpFailure::Other, "cannot hash " + file_->path()};
    downloaded = {file_->path(), digest.value_or(""), file_->written(), continued_};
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

}  // namespace http
