/*
 * Wires two plug-ins into the web view through GLib signals. One sends links that ask for a new
 * window to the user's browser. The other steers every download into the user's download folder
 * under a free, length-fitted name and tells the page when the download ended. Each signal handler
 * is a thin wrapper that runs a body function under guarded, so no C++ exception crosses GLib's C
 * frames. The download callbacks share state only through data set on the WebKitDownload object:
 * decide-destination stores the suggested and saved names, failed marks the download, and finished
 * reads all three to build the page's event script.
 */
#include "plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <type_traits>
#include <iostream>

namespace ombrix::shell {

namespace fs = std::filesystem;

bool IsExternalLinkAllowed(std::string_view uri) {
  // Anything g_uri_parse rejects, such as a relative reference, is refused; the scheme is compared
  // lowercased, so "HTTPS:" passes too.
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

namespace {

// A signal callback runs inside GLib's C code: nothing may be thrown out of it.
template <typename F>
auto guarded(const char* what, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << "[desktop-error] " << what << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[desktop-error] " << what << ": unknown error" << std::endl;
  }
  // When the body threw, a non-void handler returns a value-initialized result, which is FALSE for
  // gboolean and false for bool.
  if constexpr (!std::is_void_v<decltype(body())>) return decltype(body()){};
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data);
void downloadFailed(WebKitDownload* download, GError* error, gpointer data);
void downloadFinished(WebKitDownload* download, gpointer data);

gboolean openNewWindowLinksBody(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer window) {
  // Returning FALSE leaves every other kind of decision to other handlers and the web view's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The new-window request is ignored in every case, so no second view opens even when the link is
  // not handed on; returning TRUE marks the decision as taken.
  webkit_policy_decision_ignore(decision);
  if (uri != nullptr && IsExternalLinkAllowed(uri)) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window), uri, GDK_CURRENT_TIME, &error)) {
      std::cerr << "[desktop-error] cannot open " << uri << ": " << (error ? error->message : "unknown error")
                << std::endl;
      g_clear_error(&error);
    }
  }
  return TRUE;
}

std::string downloadFolder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr) return dir;
  // Used when no download folder is configured: the home folder's Downloads.
  return (fs::path(g_get_home_dir()) / "Downloads").string();
}

gboolean decideDestinationBody(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string folder = downloadFolder();
  std::error_code ec;
  // Creation errors land in ec and are not checked; the destination is chosen and set either way.
  fs::create_directories(folder, ec);
  const std::string path = UniqueDownloadPath(folder, suggested ? suggested : "");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A path that cannot become a file URI cancels the download rather than leave the web view to
  // pick a place.
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // With overwriting off, a file that appears at the chosen name before saving is not replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  // Both names live on the download object and are freed with it, for the finished handler to
  // report.
  g_object_set_data_full(G_OBJECT(download), "ombrix-suggested", g_strdup(suggested ? suggested : ""), g_free);
  g_object_set_data_full(G_OBJECT(download), "ombrix-saved", g_strdup(fs::path(path).filename().c_str()), g_free);
  return TRUE;
}

void downloadFailedBody(WebKitDownload* download, GError*, gpointer) {
  // The marker only has to be non-null; the finished handler reads its presence as failure.
  g_object_set_data(G_OBJECT(download), "ombrix-failed", GINT_TO_POINTER(1));
}

// "finished" follows "failed" too; the page hears of every download's end either way.
void downloadFinishedBody(WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download with no web view has no page to tell.
  if (view == nullptr) return;
  auto text = [&](const char* key) {
    const auto* v = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
    return std::string(v ? v : "");
  };
  const bool ok = g_object_get_data(G_OBJECT(download), "ombrix-failed") == nullptr;
  const std::string script = DownloadEndScript(text("ombrix-suggested"), text("ombrix-saved"), ok);
  // The script runs without a callback, so its result and any script error are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void downloadStartedBody(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // No user data is passed; everything kept per download travels on the download object itself.
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), nullptr);
}

gboolean openNewWindowLinks(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer window) {
  return guarded("open link", [&] { return openNewWindowLinksBody(view, decision, type, window); });
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  // The lambda returns true after the body, so placed is false only when guarded caught an
  // exception and returned its default.
  const bool placed = guarded("save download", [&] {
    decideDestinationBody(download, suggested, data);
    return true;
  });
  // It threw: the download is cancelled rather than left without a place.
  if (!placed) webkit_download_cancel(download);
  return TRUE;
}

void downloadFailed(WebKitDownload* download, GError* error, gpointer data) {
  guarded("download failed", [&] { downloadFailedBody(download, error, data); });
}

void downloadFinished(WebKitDownload* download, gpointer data) {
  guarded("download finished", [&] { downloadFinishedBody(download, data); });
}

void downloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer data) {
  guarded("download started", [&] { downloadStartedBody(context, download, data); });
}

}  // namespace

void OpenUrlPlugin::AttachWebView(const WindowHandles& handles) {
  // The window goes in as user data so gtk_show_uri_on_window has a parent window.
  g_signal_connect(handles.view, "decide-policy", G_CALLBACK(openNewWindowLinks), handles.window);
}

void DialogPlugin::AttachWebView(const WindowHandles& handles) {
  // download-started belongs to the web context, so it covers downloads from any view using that
  // context.
  g_signal_connect(handles.context, "download-started", G_CALLBACK(downloadStarted), nullptr);
}

std::string DownloadEndScript(std::string_view suggested, std::string_view saved, bool ok) {
  // Passing replace makes dump substitute U+FFFD for invalid UTF-8 in a name instead of throwing.
  const nlohmann::json detail = {{"name", suggested}, {"saved", saved}, {"ok", ok}};
  // ASCII only, so no byte of a name can end the script's string early.
  return "window.dispatchEvent(new CustomEvent(\"ombrix-download\", { detail: " +
         detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + " }));";
}

std::string FitFileName(std::string_view stem, std::string_view ext, std::string_view suffix, size_t maxBytes) {
  // An extension longer than a quarter of the room is most likely part of the name.
  std::string keptExt(ext);
  std::string body(stem);
  // With maxBytes 255 the limit is 63 bytes: ".pdf" stays an extension, while a 70-byte
  // "extension" is joined back onto the stem.
  if (keptExt.size() > maxBytes / 4) {
    body += keptExt;
    keptExt.clear();
  }
  // Room is clamped at 0 instead of wrapping below zero; with maxBytes 255, ext ".txt" and suffix
  // " (2)", the stem gets 247 bytes.
  const size_t room = maxBytes > keptExt.size() + suffix.size() ? maxBytes - keptExt.size() - suffix.size() : 0;
  if (body.size() > room) {
    size_t cut = room;
    // Back to the start of a UTF-8 sequence, so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    body.resize(cut);
  }
  // An empty stem, or one cut down to nothing, is named download.
  if (body.empty()) body = "download";
  return body + std::string(suffix) + keptExt;
}

std::string UniqueDownloadPath(const std::string& folder, std::string_view suggested) {
  // Only the last component of what the page suggests is used.
  std::string name = fs::path(std::string(suggested)).filename().string();
  // A suggestion such as "../x" keeps only "x"; an empty, "." or ".." last part becomes download.
  if (name.empty() || name == "." || name == "..") name = "download";
  const fs::path base(name);
  const std::string stem = base.stem().string();
  const std::string ext = base.extension().string();
  // What the folder's file system takes as one name, in bytes.
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 when the limit is unknown or the folder cannot be queried; 255 bytes is used
  // then.
  const size_t maxBytes = limit > 0 ? static_cast<size_t>(limit) : 255;
  std::error_code ec;
  fs::path candidate = fs::path(folder) / FitFileName(stem, ext, "", maxBytes);
  // Counts up from 1 until a name is free, giving "a.txt", then "a (1).txt", "a (2).txt"; an error
  // from exists counts as free.
  for (int i = 1; fs::exists(candidate, ec); ++i) {
    candidate = fs::path(folder) / FitFileName(stem, ext, " (" + std::to_string(i) + ")", maxBytes);
  }
  return candidate.string();
}

}  // namespace ombrix::shell
