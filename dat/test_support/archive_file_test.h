#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "lib/dat_database.h"

namespace dat::testing {

// A test fixture whose archive is a file of the test's own (named after the test, removed
// afterwards), opened as huemark opens one.
class ArchiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string(info->test_suite_name()) + "_" + info->name() + ".dat");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::expected<DatDatabase, DatError> open(const Bytes& bytes) {
    auto written = write_bytes(path_, bytes);
    EXPECT_TRUE(written.has_value());
    return DatDatabase::open(path_);
  }
  std::expected<DatDatabase, DatError> open(const ArchiveImage& image) { return open(image.bytes()); }

  // An archive whose root leaf lists the given files.
  std::expected<DatDatabase, DatError> open_with_files(ArchiveImage& image, std::vector<DatFileEntry> entries) {
    image.header().root_offset = image.append_node(NodeContent{.entries = std::move(entries)}).offset;
    return open(image);
  }

  std::filesystem::path path_;
};

}  // namespace dat::testing
