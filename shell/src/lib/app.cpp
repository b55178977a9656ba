#include "app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "scheme.hpp"

namespace ombrix::shell {

void FailRunning(std::string_view why) {
  std::cerr << "error while running ombrix application: " << why << std::endl;
  std::exit(1);
}

AppBuilder&& AppBuilder::AddPlugin(std::unique_ptr<Plugin> plugin) && {
  plugins_.push_back(std::move(plugin));
  return std::move(*this);
}

AppBuilder&& AppBuilder::Setup(SetupHook hook) && {
  setup_ = std::move(hook);
  return std::move(*this);
}

std::expected<App, std::string> AppBuilder::Build(AppContext context) && {
  if (context.assets == nullptr) return std::unexpected("the application context has no page files");
  if (context.windows.empty()) return std::unexpected("the application context has no window");
  return App(std::move(context), std::move(plugins_), std::move(setup_));
}

namespace {

void serveScheme(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* table = static_cast<const AssetTable*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto* answer = new AssetResponse(ServeAsset(*table, path ? path : ""));
  GBytes* bytes = g_bytes_new_with_free_func(
      answer->body.data(), answer->body.size(), [](gpointer p) { delete static_cast<AssetResponse*>(p); }, answer);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer->status,
                                        answer->status == 200 ? nullptr : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer->contentType.c_str());
  // Also as a header, so the page's own fetch of a file sees its type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer->contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool isAppUri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme != nullptr && host != nullptr && std::string_view(scheme) == kScheme &&
            std::string_view(host) == kPageHost && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

}  // namespace

bool IsPageOwnedUri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  // The page's own blobs keep its origin.
  return isAppUri(uri) || (u.starts_with("blob:") && isAppUri(uri + 5));
}

namespace {

bool isPageOwned(const char* uri) { return IsPageOwnedUri(uri); }

// The main frame stays on the page's origin. Frames may load only what the
// page itself makes (its files, blobs, data: and srcdoc documents); nothing
// reaches out to other sites by navigation. about:blank is refused too: in the
// main frame it would blank the window for good, and a frame refused it keeps
// the empty document it starts with anyway.
gboolean guardNavigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) return FALSE;
    const std::string_view u(uri);
    if (isPageOwned(uri) || u.starts_with("data:") || u == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* res = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(res)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(res));
    if (isPageOwned(uri)) return FALSE;
    // A data: document would replace the page in the window; save it instead.
    if (uri != nullptr && std::string_view(uri).starts_with("data:")) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  return FALSE;
}

// No window is ever made for the page; the open-URL facility handles links
// that ask for one.
GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The web process's own memory (its private pages) idles at about 60 MB: the conservative
// release starts at 125 MB, the strict one (a full collection and freed pages handed back) at
// 175 MB. Higher, what big answers left behind once shown stayed held. Nothing is killed.
constexpr unsigned kWebProcessMemoryLimitMb = 500;
constexpr double kConservativeShare = 0.25;
constexpr double kStrictShare = 0.35;
constexpr double kMemoryPollSeconds = 2;

std::string dataFolder(const char* base, const std::string& identifier) {
  gchar* p = g_build_filename(base, identifier.c_str(), nullptr);
  std::string s(p);
  g_free(p);
  return s;
}

}  // namespace

std::expected<void, std::string> App::createMainWindow() {
  const WindowSettings& ws = context_.windows.front();

  // A persistent profile keeps the page's storage from one run to the next.
  const std::string data_dir = dataFolder(g_get_user_data_dir(), context_.identifier);
  const std::string cache_dir = dataFolder(g_get_user_cache_dir(), context_.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // WebKit's own memory pressure handler gives memory back (collections in the page and its
  // workers, caches, freed pages) only once the web process passes a share of this limit; by
  // default the limit is the machine's memory up to 3 GB, so big answers stayed held.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (context == nullptr) return std::unexpected("cannot create the web context");
  // One page served from memory: caches of pages gone by only hold memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context gives the page the clipboard and WebCrypto.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serveScheme, const_cast<AssetTable*>(context_.assets),
                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page needs no GPU layers; compositing them held about 100 MB in the web process at idle.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  if (view == nullptr) {
    g_object_unref(context);
    return std::unexpected("cannot create the web view");
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, ws.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
  gtk_widget_set_size_request(view, ws.minWidth, ws.minHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(guardNavigation), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuseNewWindow), nullptr);

  handles_ = {GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), context};
  for (auto& plugin : plugins_) plugin->AttachWebView(handles_);

  const std::string url = PageOrigin() + "/" + ws.page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  return {};
}

int App::onLoopReady(void* self) {
  auto* app = static_cast<App*>(self);
  if (auto made = app->createMainWindow(); !made) FailRunning(made.error());
  if (app->setup_) {
    if (auto done = app->setup_(*app); !done) FailRunning("setup failed: " + done.error());
  }
  return G_SOURCE_REMOVE;
}

void App::Run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      FailRunning(
          "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it in a desktop session or under xvfb-run)");
    }
    FailRunning(std::string("cannot open display ") + (display ? display : "") +
                (wayland ? std::string(" / ") + wayland : std::string()));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, onLoopReady, this, nullptr);
  gtk_main();
  std::exit(0);
}

}  // namespace ombrix::shell
