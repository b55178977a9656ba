// Helper of the shell's smoke test. It talks to the running shell only from
// outside: WebKit's own remote inspector (enabled by the test's environment),
// the X server and the clipboard.
//   smoke-probe free-port
//   smoke-probe eval <inspector-port> <expression> [timeout-seconds]
//   smoke-probe screenshot <file.png>
//   smoke-probe clipboard
//   smoke-probe windows
//   smoke-probe close <window-title>
//   smoke-probe min-size <window-title>
//   smoke-probe keys <window-title> <key-name-or-text>...
//   smoke-probe http <method> <url> [Name: value]...
//   smoke-probe ws-server <port-file> <origins-file>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Binding to port 0 makes the kernel pick an unused loopback port, and getsockname reads which
// one. The socket is then closed and only the number is printed.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("free-port");
    return 1;
  }
  std::cout << ntohs(addr.sin_port) << "\n";
  close(fd);
  return 0;
}

// State shared by the callbacks of one inspector evaluation. nextId numbers every outgoing
// message, evalId and awaitId match the two replies awaited, and result or error records the
// outcome before the loop quits.
struct Session {
  GMainLoop* loop = nullptr;
  SoupWebsocketConnection* conn = nullptr;
  std::string expression;
  std::string target;
  int nextId = 1;
  int evalId = 0, awaitId = 0;
  std::optional<json> result;
  std::string error;
};

// The inner message travels as a JSON string inside Target.sendMessageToTarget. The outer message
// takes nextId and increments it. Example: with nextId 1, evalId is set to 1, the outer id is 1
// and nextId becomes 2.
void sendToTarget(Session& s, const json& inner) {
  json outer = {{"id", s.nextId++},
                {"method", "Target.sendMessageToTarget"},
                {"params", {{"targetId", s.target}, {"message", inner.dump()}}}};
  soup_websocket_connection_send_text(s.conn, outer.dump().c_str());
}

// Quitting the loop returns control to evaluate's g_main_loop_run, which then reads result and
// error.
void finish(Session& s, std::optional<json> result, std::string error) {
  s.result = std::move(result);
  s.error = std::move(error);
  g_main_loop_quit(s.loop);
}

// Messages without an id are events and are ignored. A protocol error or a thrown exception ends
// the session with its JSON as the error.
void onInner(Session& s, const json& m) {
  if (!m.contains("id")) return;
  const int id = m["id"].get<int>();
  if (m.contains("error")) return finish(s, std::nullopt, m["error"].dump());
  const json& r = m["result"];
  if (r.value("wasThrown", false)) return finish(s, std::nullopt, r["result"].dump());
  const json& obj = r["result"];
  // The expression runs inside an async function, so evaluate yields a promise object. A second
  // request, awaitPromise with returnByValue, fetches its settled value.
  if (id == s.evalId) {
    s.awaitId = s.nextId;
    sendToTarget(s, {{"id", s.awaitId},
                     {"method", "Runtime.awaitPromise"},
                     {"params", {{"promiseObjectId", obj["objectId"]}, {"returnByValue", true}}}});
    return;
  }
  if (id == s.awaitId) {
    // An undefined result has no "value" key and is reported as JSON null.
    return finish(s, obj.contains("value") ? obj["value"] : json(nullptr), "");
  }
}

void onMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
  auto& s = *static_cast<Session*>(data);
  gsize size = 0;
  const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
  // Parsing without exceptions turns a malformed frame into a discarded value, which is skipped.
  json m = json::parse(std::string(text, size), nullptr, false);
  if (m.is_discarded()) return;
  const std::string method = m.value("method", "");
  // Only the first page target is used. Later targetCreated events are ignored once target is set.
  if (method == "Target.targetCreated" && s.target.empty()) {
    const json& info = m["params"]["targetInfo"];
    if (info.value("type", "") != "page") return;
    s.target = info["targetId"].get<std::string>();
    s.evalId = s.nextId;
    sendToTarget(
        s, {{"id", s.evalId},
            {"method", "Runtime.evaluate"},
            {"params", {{"expression", "(async () => (" + s.expression + "\n))()"}, {"emulateUserGesture", true}}}});
  } else if (method == "Target.dispatchMessageFromTarget") {
    json inner = json::parse(m["params"]["message"].get<std::string>(), nullptr, false);
    if (!inner.is_discarded()) onInner(s, inner);
  }
}

void onConnected(GObject* source, GAsyncResult* res, gpointer data) {
  auto& s = *static_cast<Session*>(data);
  GError* err = nullptr;
  s.conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &err);
  if (s.conn == nullptr) return finish(s, std::nullopt, std::string("websocket: ") + err->message);
  // A limit of 0 disables the incoming payload size limit, so large results are not refused.
  soup_websocket_connection_set_max_incoming_payload_size(s.conn, 0);
  g_signal_connect(s.conn, "message", G_CALLBACK(onMessage), &s);
}

// First fetches the inspector's page list over HTTP to find a page's socket path. It then opens a
// WebSocket there and runs the main loop until a result, an error or the timeout in seconds ends
// it.
int evaluate(const std::string& port, const std::string& expression, int timeout) {
  SoupSession* session = soup_session_new();
  const std::string base = "http://127.0.0.1:" + port + "/";
  SoupMessage* list = soup_message_new("GET", base.c_str());
  GError* err = nullptr;
  GBytes* body = soup_session_send_and_read(session, list, nullptr, &err);
  if (body == nullptr) {
    std::cerr << "inspector list: " << err->message << "\n";
    return 1;
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  std::string page(data, size);
  g_bytes_unref(body);
  std::smatch match;
  // The first "/socket/N/N/WebPage" path in the listing names the page to inspect.
  if (!std::regex_search(page, match, std::regex(R"(/socket/(\d+)/(\d+)/WebPage)"))) {
    std::cerr << "inspector lists no page (status " << soup_message_get_status(list) << "): " << page << "\n";
    return 1;
  }
  g_object_unref(list);
  const std::string ws = "ws://127.0.0.1:" + port + match.str(0);

  Session s;
  s.expression = expression;
  s.loop = g_main_loop_new(nullptr, FALSE);
  SoupMessage* msg = soup_message_new("GET", ws.c_str());
  soup_session_websocket_connect_async(session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, onConnected, &s);
  // The lambda captures nothing, so it converts to the plain function pointer GLib expects. The
  // Session arrives through the data pointer.
  g_timeout_add_seconds(
      timeout,
      [](gpointer data) -> gboolean {
        finish(*static_cast<Session*>(data), std::nullopt, "timed out");
        return G_SOURCE_REMOVE;
      },
      &s);
  g_main_loop_run(s.loop);
  if (s.conn != nullptr) soup_websocket_connection_close(s.conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  if (!s.result) {
    std::cerr << "eval failed: " << s.error << "\n";
    return 1;
  }
  // Strings print raw, and any other value prints as JSON.
  std::cout << (s.result->is_string() ? s.result->get<std::string>() : s.result->dump()) << "\n";
  return 0;
}

int screenshot(const char* file) {
  GdkWindow* root = gdk_get_default_root_window();
  // Captures the whole root window, which covers the entire X screen.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* err = nullptr;
  if (shot == nullptr || !gdk_pixbuf_save(shot, file, "png", &err, nullptr)) {
    std::cerr << "screenshot: " << (err ? err->message : "cannot read the screen") << "\n";
    return 1;
  }
  return 0;
}

int clipboardText() {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Waits in a nested main loop until the clipboard owner answers. It returns null when there is
  // no text.
  gchar* text = gtk_clipboard_wait_for_text(clip);
  if (text == nullptr) {
    std::cerr << "clipboard holds no text\n";
    return 1;
  }
  std::cout << text << "\n";
  g_free(text);
  return 0;
}

// Lists only viewable direct children of the root window. Each title is the UTF-8 _NET_WM_NAME,
// read up to 1024 longs, and is empty when the property is unset.
std::vector<std::pair<Window, std::string>> topLevels(Display* dpy) {
  std::vector<std::pair<Window, std::string>> out;
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, children[i], &attr) || attr.map_state != IsViewable) continue;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    out.emplace_back(children[i], title);
  }
  if (children) XFree(children);
  return out;
}

int listWindows() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (const auto& [w, title] : topLevels(dpy)) std::cout << title << "\n";
  return 0;
}

// The size limits the window asks the window manager for.
int minSize(const std::string& title) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (const auto& [w, t] : topLevels(dpy)) {
    if (t != title) continue;
    XSizeHints hints{};
    long supplied = 0;
    // Prints "none" when the window sets no minimum-size hint.
    if (!XGetWMNormalHints(dpy, w, &hints, &supplied) || !(hints.flags & PMinSize)) {
      std::cout << "none\n";
      return 0;
    }
    // Prints as "WIDTHxHEIGHT", with " max" added when a maximum size is also set.
    std::cout << hints.min_width << "x" << hints.min_height << ((hints.flags & PMaxSize) ? " max" : "") << "\n";
    return 0;
  }
  std::cerr << "no window titled " << title << "\n";
  return 1;
}

// What a window manager does when the user clicks the close button.
int closeWindow(const std::string& title) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  for (const auto& [w, t] : topLevels(dpy)) {
    if (t != title) continue;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    // Format 32 makes the data words longs: the delete protocol atom, then the timestamp.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(del);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    // A round trip: a request only flushed can be dropped when this process ends before
    // the server has read it, and the close would then never reach the window.
    XSync(dpy, False);
    return 0;
  }
  std::cerr << "no window titled " << title << "\n";
  return 1;
}

// Keys typed by a user into the window: an argument that names a key
// ("Return", "Escape") presses it, any other is typed character by character.
int typeKeys(const std::string& title, char** keys, int n) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window target = 0;
  // No break in the loop, so the last window with a matching title becomes the target.
  for (const auto& [w, t] : topLevels(dpy)) {
    if (t == title) target = w;
  }
  if (target == 0) {
    std::cerr << "no window titled " << title << "\n";
    return 1;
  }
  XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
  XSync(dpy, False);
  // The pause gives the focus change time to take effect before keys arrive.
  usleep(200 * 1000);
  // Each key is pressed and released, synced to the server, and followed by a short pause. A key
  // symbol with no key code on the keyboard returns false.
  auto press = [&](KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    usleep(50 * 1000);
    return true;
  };
  for (int i = 0; i < n; ++i) {
    const std::string arg = keys[i];
    // Only arguments longer than one character are tried as key names, so "a" types the letter. A
    // longer string that is not a key name is typed character by character.
    KeySym named = arg.size() > 1 ? XStringToKeysym(arg.c_str()) : NoSymbol;
    if (named != NoSymbol) {
      if (!press(named)) return 1;
      continue;
    }
    for (char c : arg) {
      const char name[2] = {c, 0};
      // A blank is no key name, so it is mapped to XK_space. Letters and digits are their own
      // names, while other punctuation gets NoSymbol and ends with "cannot type".
      KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
      if (sym == NoSymbol || !press(sym)) {
        std::cerr << "cannot type " << c << "\n";
        return 1;
      }
    }
  }
  return 0;
}

// One HTTP request; prints the status, the answer's headers, a blank line and the body.
int httpRequest(const char* method, const char* url, char** headers, int n) {
  // Requests give up after 10 seconds.
  SoupSession* session = soup_session_new_with_options("timeout", 10, nullptr);
  SoupMessage* msg = soup_message_new(method, url);
  if (msg == nullptr) {
    std::cerr << "http: bad url " << url << "\n";
    return 2;
  }
  for (int i = 0; i < n; ++i) {
    // Arguments without a colon are skipped. The name is the text before the colon, leading blanks
    // are removed from the value, and replace means a repeated name keeps its last value.
    const char* colon = std::strchr(headers[i], ':');
    if (colon == nullptr) continue;
    std::string name(headers[i], static_cast<std::size_t>(colon - headers[i]));
    std::string value(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    soup_message_headers_replace(soup_message_get_request_headers(msg), name.c_str(), value.c_str());
  }
  GError* err = nullptr;
  // Only a transport failure returns 1. Any HTTP status, including an error status, prints with
  // exit code 0.
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, &err);
  if (body == nullptr) {
    std::cerr << "http: " << err->message << "\n";
    return 1;
  }
  std::cout << soup_message_get_status(msg) << "\n";
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) std::cout << name << ": " << value << "\n";
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  std::cout << "\n" << std::string(data, size) << "\n";
  return 0;
}

// A loopback WebSocket endpoint that records the Origin of each handshake.
int wsServer(const std::string& port_file, const std::string& origin_file) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  // Static because the handler is a captureless lambda passed as a C callback, and it has to read
  // the file name.
  static std::string origins_path;
  origins_path = origin_file;
  soup_server_add_websocket_handler(
      server, "/ws", nullptr, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer) {
        const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
        FILE* f = std::fopen(origins_path.c_str(), "a");
        if (f != nullptr) {
          std::fprintf(f, "%s\n", origin ? origin : "<none>");
          std::fclose(f);
        }
        // The extra reference keeps the connection open after the handler returns, so "hello" can
        // be delivered.
        g_object_ref(conn);
        soup_websocket_connection_send_text(conn, "hello");
      },
      nullptr, nullptr);
  GError* err = nullptr;
  // Listens on loopback IPv4 with port 0, so the system picks the port.
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::cerr << "ws-server: " << err->message << "\n";
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The port is written to a temporary file and renamed, so a reader never sees a half-written
  // port file.
  const std::string tmp = port_file + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%d\n", port);
    std::fclose(f);
    std::rename(tmp.c_str(), port_file.c_str());
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The loop runs until the process is killed, so the server keeps recording handshakes.
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // Commands that need no display are handled before GTK is initialized.
  if (cmd == "free-port") return freePort();
  if (cmd == "http" && argc >= 4) return httpRequest(argv[2], argv[3], argv + 4, argc - 4);
  if (cmd == "ws-server" && argc >= 4) return wsServer(argv[2], argv[3]);
  // The eval timeout defaults to 20 seconds when none is given.
  if (cmd == "eval" && argc >= 4) return evaluate(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 20);
  if (cmd == "screenshot" || cmd == "clipboard" || cmd == "windows" || cmd == "close" || cmd == "min-size" ||
      cmd == "keys") {
    // The window and clipboard commands need GTK and a display, and fail with 1 when none can be
    // opened.
    if (!gtk_init_check(nullptr, nullptr)) {
      std::cerr << "smoke-probe: cannot open the display\n";
      return 1;
    }
    if (cmd == "screenshot" && argc >= 3) return screenshot(argv[2]);
    if (cmd == "clipboard") return clipboardText();
    if (cmd == "windows") return listWindows();
    if (cmd == "close" && argc >= 3) return closeWindow(argv[2]);
    if (cmd == "min-size" && argc >= 3) return minSize(argv[2]);
    if (cmd == "keys" && argc >= 4) return typeKeys(argv[2], argv + 3, argc - 3);
  }
  // Unknown commands and commands with too few arguments end here with exit code 2.
  std::cerr << "usage: smoke-probe free-port | eval <port> <expr> [timeout] | screenshot <png> | clipboard | windows | "
               "close <title>\n";
  return 2;
}
