#include "lib/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

namespace dat {
namespace {

namespace fs = std::filesystem;

class FileMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::path(::testing::TempDir()) /
            (std::string("file_mapping_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    fs::remove(path_);
  }
  // A file of `length` bytes, byte i holding i % 251 for the first `written` bytes and
  // zeros (a hole) after them.
  int make_file(std::uint64_t length, std::size_t written = 0) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    std::string bytes(written, '\0');
    for (std::size_t i = 0; i < written; ++i) bytes[i] = static_cast<char>(i % 251);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(length)), 0);
    return fd_;
  }

  fs::path path_;
  int fd_ = -1;
};

// Every read of the mapping is bounds-checked against the length it was made with, without
// overflowing on offsets and counts near 2^64.
TEST_F(FileMappingTest, BytesAreGivenOnlyInsideTheMapping) {
  const std::size_t length = 10'000;
  auto map = FileMapping::map(make_file(length, length), length);
  ASSERT_TRUE(map.has_value());
  struct Case {
    std::uint64_t offset;
    std::uint64_t count;
    bool inside;
  };
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const Case cases[] = {{0, 0, true},          {0, length, true},    {length, 0, true},  {length - 1, 1, true},
                        {length, 1, false},    {length - 1, 2, false}, {0, length + 1, false},
                        {kMax, 1, false},      {1, kMax, false},     {kMax, kMax, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.count));
    const auto bytes = map->bytes(c.offset, c.count);
    ASSERT_EQ(bytes.has_value(), c.inside);
    if (c.inside && c.count > 0) {
      EXPECT_EQ(bytes->size(), c.count);
      EXPECT_EQ(bytes->front(), c.offset % 251);
    }
  }
}

// Pages lost to a shrinking file read as zeros, and the mapping says so; the process lives on.
TEST_F(FileMappingTest, ShrunkFileFaultsAreNotedNotFatal) {
  const std::size_t length = 256 * 1024;
  auto map = FileMapping::map(make_file(length, length), length);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->bytes(length - 1, 1)->front(), static_cast<std::uint8_t>((length - 1) % 251));
  EXPECT_FALSE(map->faulted());

  ASSERT_EQ(::ftruncate(fd_, 10'000), 0);
  errno = EDOM;  // the handler keeps whatever errno the interrupted code had
  EXPECT_EQ(map->bytes(200'000, 1)->front(), 0);
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(map->faulted());
  EXPECT_EQ(map->bytes(100, 1)->front(), 100);
}

// A fault that is not in one of our mappings still ends the process as it would have.
TEST_F(FileMappingTest, OtherFaultsStillEndTheProcess) {
  const std::size_t length = 64 * 1024;
  auto map = FileMapping::map(make_file(length, length), length);  // installs the handler
  ASSERT_TRUE(map.has_value());
  EXPECT_DEATH(
      {
        void* other = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
        if (other == MAP_FAILED) std::abort();
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::printf("%d\n", static_cast<volatile const char*>(other)[length - 1]);
      },
      "");
}

// A SIGBUS that no load raised, such as one sent with kill, is not repaired: it ends the
// process as it would have without our handler (by the signal; under AddressSanitizer, whose
// handler was there before ours, by that handler's report).
TEST_F(FileMappingTest, SignalSentWithKillEndsTheProcess) {
  const std::size_t length = 64 * 1024;
  auto map = FileMapping::map(make_file(length, length), length);  // installs the handler
  ASSERT_TRUE(map.has_value());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::kill(::getpid(), SIGBUS);
    ::_exit(0);  // reached only if the signal was swallowed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
#endif
}

}  // namespace
}  // namespace dat
