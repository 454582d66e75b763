// The download file: every byte written is hashed once, a restart forgets the body so far, and a
// refused write leaves no digest.
#include "http/temp_file.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "http_world.h"
#include "temp_dir.h"
#include "util/seal.h"

namespace http {

namespace {

using http_test::noise;
using http_test::readFile;

TEST(DownloadFile, TheDigestIsOfTheFilesBytesWrittenInAnyPieces) {
  TempDir dir;
  const std::string body = noise(200003, 3);
  for (size_t piece : {size_t{1}, size_t{64}, size_t{16384}, body.size()}) {
    SCOPED_TRACE(piece);
    std::string why;
    auto file = TempFile::create(dir.path(), &why);
    ASSERT_NE(file, nullptr) << why;
    for (size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(file->write(std::string_view(body).substr(at, piece)));
    EXPECT_EQ(file->written(), static_cast<int64_t>(body.size()));
    EXPECT_FALSE(file->digest()) << "no digest while the file is still open";
    ASSERT_TRUE(file->close());
    EXPECT_EQ(file->digest(), util::KavroSHA256Hex(body));
    EXPECT_TRUE(readFile(file->path()) == body);
  }
}

TEST(DownloadFile, ARestartEmptiesTheFileAndItsDigest) {
  TempDir dir;
  auto file = TempFile::create(dir.path(), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->write("the body of an answer that was followed elsewhere, longer than the next"));
  ASSERT_TRUE(file->restart());
  EXPECT_EQ(file->written(), 0);
  ASSERT_TRUE(file->write("final "));
  ASSERT_TRUE(file->write("body"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(file->path()), "final body");
  EXPECT_EQ(file->digest(), util::KavroSHA256Hex("final body"));
}

TEST(DownloadFile, ARefusedWriteFailsTheFileForGoodAndLeavesNoDigest) {
  // /dev/full refuses every write with ENOSPC; an empty path keeps the destructor from removing it.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  TempFile file(fd, "");
  EXPECT_TRUE(file.write(""));
  errno = 0;
  EXPECT_FALSE(file.write("bytes the disk will not take"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(file.write("more")) << "a file with a hole of unknown bytes takes nothing more";
  file.close();
  EXPECT_FALSE(file.digest());
}

}  // namespace

}  // namespace http
