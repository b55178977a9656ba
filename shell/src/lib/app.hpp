#pragma once

// Our own small window framework over GTK 3 and WebKitGTK: an application
// builder with plug-ins, a setup hook, the page's URL scheme and an event
// loop that does not return.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ombrix::shell {

class App;

struct WindowHandles {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view Name() const = 0;
  // On the event-loop thread, once the web view exists and before the page loads.
  virtual void AttachWebView(const WindowHandles&) {}
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class App {
 public:
  App(App&&) = default;
  App& operator=(App&&) = default;

  template <class P>
  P* GetPlugin() const {
    for (const auto& p : plugins_) {
      if (auto* found = dynamic_cast<P*>(p.get())) return found;
    }
    return nullptr;
  }
  const std::vector<std::unique_ptr<Plugin>>& Plugins() const { return plugins_; }
  const AppContext& Context() const { return context_; }

  // Creates the window when the loop is ready, then runs the setup hook once.
  // Ends the process when the loop ends (closing the window) or on failure.
  [[noreturn]] void Run();

 private:
  friend class AppBuilder;
  App(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup)
      : context_(std::move(context)), plugins_(std::move(plugins)), setup_(std::move(setup)) {}

  static int onLoopReady(void* self);
  std::expected<void, std::string> createMainWindow();

  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowHandles handles_;
};

class AppBuilder {
 public:
  static AppBuilder Default() { return AppBuilder(); }

  AppBuilder&& AddPlugin(std::unique_ptr<Plugin> plugin) &&;
  AppBuilder&& Setup(SetupHook hook) &&;
  std::expected<App, std::string> Build(AppContext context) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
};

// Whether a URL belongs to the page: its own origin, or a blob it made.
bool IsPageOwnedUri(const char* uri);

// Message and exit for a failure to build or run the application.
[[noreturn]] void FailRunning(std::string_view why);

}  // namespace ombrix::shell
