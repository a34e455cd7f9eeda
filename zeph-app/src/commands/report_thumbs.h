// The HTML report's thumbnails: the 320 px entries of the preview cache, the missing ones
// made side by side on the thumbnail pool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "action/report.h"

namespace zeph_app::commands {

class PreviewCacheThumbs final : public zeph_core::action::ThumbnailSource {
 public:
  explicit PreviewCacheThumbs(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::string> cached(const std::string& path) override;
  std::expected<std::string, std::string> generate(const std::string& path) override;
  // On the thumbnail pool; one after another on this thread when the pool cannot be built.
  std::vector<std::expected<std::string, std::string>> generate_all(
      std::span<const std::string> paths) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace zeph_app::commands
