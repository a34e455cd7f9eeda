// A test fixture for whole scans of a folder of generated files: a private data directory and
// XDG folders per test, the folder "photos" in it, and a scan that must walk and stream.
//
//   class ScanCopies : public zeph_testing::ScanFolderTest {};
//   TEST_F(ScanCopies, X) { write("a.jpg", bytes); auto run = scan(); ... }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

class ScanFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "xdg-config").c_str(), 1);
    zeph_core::data_dir::set_data_dir_override(tmp_.path() / "data");
  }
  std::filesystem::path photos() const { return tmp_.path() / "photos"; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    return tmp_.write("photos/" + name, bytes);
  }
  ScanRun scan(const zeph_core::config::Config& config = zeph_core::config::default_config(),
               const PhotoOrder& order = {}) {
    auto run = run_scan(photos(), config, reporter_, order);
    EXPECT_EQ(run.walk_error, "");
    EXPECT_TRUE(run.result && *run.result) << "the streaming run failed";
    return run;
  }

  TempDir tmp_;
  RecordingReporter reporter_;
};

}  // namespace zeph_testing
