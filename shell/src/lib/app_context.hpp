#pragma once

#include <expected>
#include <string>
#include <vector>

#include "asset_table.hpp"

namespace ombrix::shell {

struct WindowSettings {
  std::string label;
  bool create_at_start = true;
  std::string page;  // relative to the page origin
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// Everything the shell needs, compiled in: no file or argument is read.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<std::string> external_bins;  // companion programs shipped beside the shell
  std::vector<std::string> page_grant;     // commands the page may call: none
  const AssetTable* assets = nullptr;
};

std::string PageOrigin();  // "ombrix://localhost"

std::expected<AppContext, std::string> build_app_context();

}  // namespace ombrix::shell
