#pragma once

#include <expected>
#include <string>
#include <vector>

#include "asset_table.hpp"

namespace ombrix::shell {

struct WindowSettings {
  std::string label;
  bool createAtStart = true;
  std::string page;  // relative to the page origin
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
};

// Everything the shell needs, compiled in: no file or argument is read.
struct AppContext {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<std::string> externalBins;  // companion programs shipped beside the shell
  std::vector<std::string> pageGrant;     // commands the page may call: none
  const AssetTable* assets = nullptr;
};

std::string PageOrigin();  // "ombrix://localhost"

std::expected<AppContext, std::string> build_app_context();

}  // namespace ombrix::shell
