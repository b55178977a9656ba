#pragma once

#include <string>
#include <string_view>

#include "app.hpp"

namespace ombrix::shell {

// Whether a link may be handed to the user's browser: http, https and mailto.
bool IsExternalLinkAllowed(std::string_view uri);

// Links that ask for a new window open in the user's browser instead.
class OpenUrlPlugin : public Plugin {
 public:
  std::string_view Name() const override { return "open-url"; }
  void AttachWebView(const WindowHandles& handles) override;
};

// Native dialogs around the page: files the page downloads are saved in the
// user's download folder; file pickers and script dialogs stay the web view's own.
class DialogPlugin : public Plugin {
 public:
  std::string_view Name() const override { return "dialog"; }
  void AttachWebView(const WindowHandles& handles) override;
};

// The script that tells the page a download ended: an "ombrix-download" event on window
// with { name, saved, ok }. The page hands over a file of a series only when the one before
// ended, since the web view drops a download clicked while another is still being set up.
std::string DownloadEndScript(std::string_view suggested, std::string_view saved, bool ok);

// A file name of at most maxBytes: the stem cut at a character boundary, then the suffix and
// the extension kept whole (an extension longer than a quarter of the room counts as stem).
std::string FitFileName(std::string_view stem, std::string_view ext, std::string_view suffix, size_t maxBytes);
// First free name for a download in a folder: "name.ext", "name (1).ext", ..., each no longer
// than the folder's file system takes.
std::string UniqueDownloadPath(const std::string& folder, std::string_view suggested);

}  // namespace ombrix::shell
