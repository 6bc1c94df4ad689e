#include "lib/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

constexpr std::uint64_t kRegion = std::uint64_t{1} << FileMapping::kRegionShift;
constexpr std::uint64_t kBudgetRegions = FileMapping::kResidentBudget / kRegion;

// Touching more regions than the budget holds gives every mapped page back, once per
// budget's worth of new regions; regions touched again cost nothing.
TEST_F(FileMappingTest, GivesPagesBackOnceTheBudgetIsFull) {
  const std::uint64_t regions = 2 * kBudgetRegions + 3;
  auto map = FileMapping::map(make_file(regions * kRegion), regions * kRegion);
  ASSERT_TRUE(map.has_value());
  unsigned sum = 0;
  for (std::uint64_t region = 0; region < regions; ++region) {
    for (int again = 0; again < 3; ++again) {
      const std::uint64_t at = region * kRegion + 4096 * static_cast<std::uint64_t>(again);
      map->touch(at, 1);
      sum += map->data()[at];
    }
  }
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(map->releases(), 2u);
  // A read across a region boundary touches both regions.
  map->touch(kRegion - 2, 4);
  EXPECT_EQ(map->releases(), 2u);
}

// Pages lost to a shrinking file read as zeros, and the mapping says so; the process lives on.
TEST_F(FileMappingTest, ShrunkFileFaultsAreNotedNotFatal) {
  const std::size_t length = 256 * 1024;
  auto map = FileMapping::map(make_file(length, length), length);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->data()[length - 1], static_cast<std::uint8_t>((length - 1) % 251));
  EXPECT_FALSE(map->faulted());

  ASSERT_EQ(::ftruncate(fd_, 10'000), 0);
  map->touch(200'000, 1);
  EXPECT_EQ(map->data()[200'000], 0);
  EXPECT_TRUE(map->faulted());
  EXPECT_EQ(map->data()[100], 100);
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

}  // namespace
}  // namespace dat
