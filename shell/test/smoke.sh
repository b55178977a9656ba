#!/usr/bin/env bash
# Smoke test of the real shell under Xvfb with the real engine beside it.
# Usage: smoke.sh <bin-dir> <embedded-asset-dir> <artifacts-dir> <fake-engine>
# Exit 77 (skipped) only when Xvfb is missing.
set -euo pipefail

bin=$(cd "$1" && pwd)
assets=$(cd "$2" && pwd)
artifacts=$3
fake_engine=$4
shell_bin=$bin/ombrix
engine_bin=$bin/ombrix-desktop-engine
probe=$bin/ombrix-smoke-probe

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is not installed (apt-get install xvfb); the shell smoke test needs it"
  exit 77
fi

step() { echo "== $*"; }
# Evaluates the condition every 0.1 s until it holds; fails after $1 seconds.
wait_until() {  # $1: seconds, $2: the condition (shell text)
  local tries=$(($1 * 10)) cond=$2
  for _ in $(seq "$tries"); do eval "$cond" && return 0; sleep 0.1; done
  return 1
}
fail() { echo "FAIL: $*" >&2; for f in "$work"/shell*.out "$work"/shell*.err; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done; exit 1; }

# Where a shell that should have ended is waiting, when a debugger is at hand.
shell_stacks() {
  echo "--- the shell's windows: $("$probe" windows 2>&1 | tr '\n' '|')" >&2
  command -v gdb >/dev/null || return 0
  timeout 60 gdb -batch -p "$shell_pid" -ex 'print (char*)g_type_name_from_instance((void*)gtk_grab_get_current())' \
    -ex "thread apply 1 bt 30" 2>&1 | grep -E '^(\$|#)' | head -n 60 >&2 || true
}

[ -x "$shell_bin" ] || { echo "FAIL: $shell_bin is not built"; exit 1; }
[ -x "$engine_bin" ] || { echo "FAIL: $engine_bin is not built (the top-level build makes it)"; exit 1; }

work=$(mktemp -d /tmp/ombrix-shell-smoke.XXXXXX)
xvfb_pid="" shell_pid="" engine_pids=()
cleanup() {
  set +e
  [ -n "$shell_pid" ] && kill "$shell_pid" 2>/dev/null
  [ -n "${team_pid:-}" ] && kill "$team_pid" 2>/dev/null
  # Nothing else stops the engines the shells started.
  for p in "${engine_pids[@]}"; do kill "$p" 2>/dev/null; done
  # Whatever of our engine still holds the port is ours: it was free when we took the lock.
  command -v ss >/dev/null && for p in $(ss -Hltnp 'sport = :4040' 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$engine_bin")" ] && kill "$p" 2>/dev/null
  done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Other suites use port 4040 too.
exec 9>/tmp/ombrix-4040.lock
flock -w 900 9 || fail "could not take /tmp/ombrix-4040.lock"
# A suite that does not take the lock may still be on the port for a moment.
wait_until 300 '! "$probe" http GET http://127.0.0.1:4040/health >/dev/null 2>&1' ||
  fail "something listens on 127.0.0.1:4040 although the lock is held"

step "starting Xvfb"
Xvfb -displayfd 8 -screen 0 1400x1000x24 -nolisten tcp 8>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 10 '[ -s "$work/display" ]' || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

# A private home: the engine's database, the page storage and downloads land there.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/run
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Stand-in for the user's browser: records what the shell hands it.
cat >"$work/browser.sh" <<SH
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened.txt"
SH
chmod +x "$work/browser.sh"
cat >"$XDG_DATA_HOME/applications/smoke-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Smoke Browser
Exec=$work/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=smoke-browser.desktop
x-scheme-handler/https=smoke-browser.desktop
x-scheme-handler/mailto=smoke-browser.desktop
x-scheme-handler/file=smoke-browser.desktop
LIST

children_of() {  # from /proc, without procps and without a fork per process
  local f line rest
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue
    rest=${line##*) }   # state ppid ...
    rest=${rest#* }
    [ "${rest%% *}" = "$1" ] && { f=${f%/stat}; echo "${f#/proc/}"; }
  done
  return 0
}

iport=""
start_shell() {  # $1: run number, $2: the shell's executable (the built one by default)
  iport=$("$probe" free-port)
  local run=$1 exe=${2:-$shell_bin}
  (cd "$work" && WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$iport exec "$exe" >"$work/shell$1.out" 2>"$work/shell$1.err") &
  shell_pid=$!
  wait_until 10 'grep -q . "$work/shell$run.out" "$work/shell$run.err" 2>/dev/null' || true
  # The shell's children are WebKit's helper processes and the engine.
  local engine="" p
  for _ in $(seq 50); do
    for p in $(children_of "$shell_pid"); do
      [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$engine_bin")" ] && engine=$p
    done
    [ -n "$engine" ] && break
    grep -q 'Failed to spawn\|not found' "$work/shell$1.err" && break
    sleep 0.1
  done
  [ -n "$engine" ] && engine_pids+=("$engine")
  wait_until 20 '"$probe" eval "$iport" document.readyState 2>/dev/null | grep -q complete' || fail "the page did not load"
}
js() { "$probe" eval "$iport" "$1" "${2:-20}"; }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"; echo "ok: $1"; }

step "first run"
start_shell 1
expect_eq "success line on standard output" "$(cat "$work/shell1.out")" \
  "[desktop] ombrix-desktop-engine sidecar spawned successfully"
[ ${#engine_pids[@]} -eq 1 ] || fail "the shell started no engine of its own"
expect_eq "window title" "$("$probe" windows)" "Ombrix API Client"
expect_eq "inner size" "$(js 'innerWidth + "x" + innerHeight')" "1200x800"
expect_eq "minimum size, no maximum" "$("$probe" min-size "Ombrix API Client")" "900x600"
expect_eq "page address" "$(js 'location.href')" "ombrix://localhost/index.html"

# The web view draws form controls in the toolkit's look unless the page's style says otherwise:
# a native select stands taller than the fields and buttons of its row.
if grep -q 'id="root"' "$assets/index.html"; then
  level_js='(async () => { for (let i = 0; i < 100; i++) {
      const s = document.querySelector("[data-testid=method-select]"), b = document.querySelector("[data-testid=send-button]");
      if (s && b) { const hs = s.getBoundingClientRect().height, hb = b.getBoundingClientRect().height;
        return Math.abs(hs - hb) <= 2 ? "level" : "select " + hs + "px, Send " + hb + "px"; }
      await new Promise(r => setTimeout(r, 100)); } return "no method select"; })()'
  expect_eq "the method select is as tall as the Send button beside it" "$(js "$level_js" 30)" "level"
fi

# Idle memory before the first send: each process's proportional share (Pss), so pages
# shared between the shell and WebKit's helpers are counted once in the total.
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
descendants() { local c; for c in $(children_of "$1"); do echo "$c"; descendants "$c"; done; }
sleep 5
mkdir -p "$artifacts"
{
  total=0
  echo "idle memory (proportional set size):"
  for p in "$shell_pid" $(descendants "$shell_pid"); do
    kb=$(pss_kb "$p")
    [ "$kb" -gt 0 ] || continue
    printf '  %-24s %6d KB\n' "$(basename "$(readlink "/proc/$p/exe" 2>/dev/null)")" "$kb"
    total=$((total + kb))
  done
  echo "  total                    $((total / 1024)) MB"
} | tee "$artifacts/shell-idle-memory.txt"

served=$(js 'fetch("/index.html").then(r => r.text())')
[ "$served" = "$(cat "$assets/index.html")" ] || fail "the page's index.html differs from $assets/index.html"
echo "ok: the page is the compiled-in index.html of $assets"
expect_eq "unknown path answers the start page" \
  "$(js 'fetch("/no/such/file.png").then(async r => r.status + " " + r.headers.get("content-type") + " " + ((await r.text()) === (await (await fetch("/")).text())))')" \
  "200 text/html true"
others=$(js 'performance.getEntriesByType("resource").map(e => e.name).filter(n => !n.startsWith("ombrix://localhost/") && !n.startsWith("http://127.0.0.1:4040/")).join(" ")')
expect_eq "no file of the page came from elsewhere" "$others" ""

health_js='(async () => { for (let i = 0; i < 100; i++) { try {
    const r = await fetch("http://127.0.0.1:4040/health", { headers: { "Content-Type": "application/json" } });
    const b = await r.json();
    return JSON.stringify({ origin: location.origin, status: r.status, service: b.service, health: b.status });
  } catch (e) { await new Promise(res => setTimeout(res, 100)); } } return "unreachable"; })()'
expect_eq "the page reached the engine (preflighted, so the origin rule admitted it)" "$(js "$health_js" 30)" \
  '{"origin":"ombrix://localhost","status":200,"service":"ombrix-desktop-engine","health":"healthy"}'
acao=$("$probe" http GET http://127.0.0.1:4040/health 'Origin: ombrix://localhost' | sed -n 's/^[Aa]ccess-[Cc]ontrol-[Aa]llow-[Oo]rigin: //p')
expect_eq "the engine admits ombrix://localhost" "$acao" "ombrix://localhost"
expect_eq "the engine refuses another origin" \
  "$("$probe" http GET http://127.0.0.1:4040/health 'Origin: ombrix://elsewhere' | head -n1)" "403"
ws_open_js='new Promise(res => { const ws = new WebSocket("URL"); ws.onopen = () => { ws.close(); res("open"); }; ws.onerror = () => res("error"); })'
"$probe" ws-server "$work/ws.port" "$work/ws.origins" &
ws_pid=$!
wait_until 5 '[ -s "$work/ws.port" ]' || fail "the probe's WebSocket server did not start"
expect_eq "the page may open loopback WebSockets" "$(js "${ws_open_js/URL/ws://127.0.0.1:$(cat "$work/ws.port")/ws}")" "open"
expect_eq "a loopback WebSocket sees the page's origin" "$(cat "$work/ws.origins")" "ombrix://localhost"
kill "$ws_pid"; wait "$ws_pid" 2>/dev/null || true
expect_eq "the page opens the engine's WebSocket" "$(js "${ws_open_js/URL/ws://127.0.0.1:4040/ws}")" "open"

# User scripts run on a thread of their own, loaded from the page's scheme as the page loads it.
if [ -f "$assets/assets/scripts-worker.js" ]; then
  script_js='new Promise(res => { const w = new Worker("/assets/scripts-worker.js", { type: "module" });
    w.onmessage = e => { if (e.data === "loaded") return; w.terminate(); res(JSON.stringify(e.data.result.environmentUpdates)); };
    w.onerror = e => res("error " + e.message);
    w.postMessage({ id: 1, kind: "pre", script: "pm.environment.set(\"seen\", typeof fetch + \"/\" + (6 * 7))", variables: {}, request: {} }); })'
  expect_eq "a script runs on its own thread" "$(js "$script_js" 60)" '{"seen":"undefined/42"}'
fi

expect_eq "confirm, alert and prompt are the web view's own" \
  "$(js '[alert, confirm, prompt].every(f => /\[native code\]/.test(Function.prototype.toString.call(f))) && typeof window.webkit')" "undefined"

# Each dialog is answered like a user would, after a pause the page must have waited through.
dialog() {  # $1: the call, $2...: keys typed into the dialog
  local call=$1; shift
  js "(window.__dialog = undefined, setTimeout(() => { const t0 = Date.now(); const r = $call;
    window.__dialog = JSON.stringify({ r, waited: Date.now() - t0 >= 500 }); }, 300), 'asked')" >/dev/null
  sleep 1
  "$probe" keys "Ombrix API Client" "$@" || fail "cannot type into the dialog"
  local r=""
  # While a dialog is still open the page cannot answer, so each look is short.
  for _ in $(seq 10); do
    r=$(js 'window.__dialog === undefined ? "" : window.__dialog' 3 2>/dev/null || true)
    [ -n "$r" ] && break; sleep 0.2
  done
  echo "$r"
}
expect_eq "confirm waits and answers true on OK" "$(dialog 'confirm("Delete it?")' Return)" '{"r":true,"waited":true}'
expect_eq "confirm answers false when declined" "$(dialog 'confirm("Delete it?")' Escape)" '{"r":false,"waited":true}'
expect_eq "alert waits until dismissed" "$(dialog 'alert("Failed") === undefined' Return)" '{"r":true,"waited":true}'
expect_eq "prompt returns the typed text" "$(dialog 'prompt("Name", "")' smokefolder1 Return)" '{"r":"smokefolder1","waited":true}'
expect_eq "prompt returns nothing when cancelled" "$(dialog 'prompt("Name", "x")' Escape)" '{"r":null,"waited":true}'

expect_eq "clipboard write" "$(js 'navigator.clipboard.writeText("ombrix smoke clipboard").then(() => "written")')" "written"
expect_eq "clipboard holds the text" "$("$probe" clipboard)" "ombrix smoke clipboard"

js '(() => { const a = document.createElement("a"); a.href = URL.createObjectURL(new Blob(["{\"smoke\":true}"], { type: "application/json" })); a.download = "smoke-export.json"; document.body.append(a); a.click(); a.remove(); return "clicked"; })()' >/dev/null
wait_until 10 '[ -s "$HOME/Downloads/smoke-export.json" ]' || { echo "files under HOME:"; find "$HOME" -type f | grep -v "/storage/\|mediakeys\|/.cache/" | head -20; }
expect_eq "download saved in the download folder" "$(cat "$HOME/Downloads/smoke-export.json" 2>/dev/null)" '{"smoke":true}'
js '(() => { const a = document.createElement("a"); a.href = "data:text/plain,from%20a%20data%20link"; a.download = "smoke-data.txt"; document.body.append(a); a.click(); a.remove(); return "clicked"; })()' >/dev/null
wait_until 10 'ls "$HOME/Downloads/" | grep -q -v smoke-export' || true
expect_eq "a data: link with a download name is saved" "$(cat "$HOME/Downloads/smoke-data.txt" 2>/dev/null)" "from a data link"
expect_eq "the main frame stayed on the app's origin after the downloads" "$(js 'location.href')" "ombrix://localhost/index.html"

# "Export Collections" hands every top collection to the download folder, one file each.
if grep -q 'id="root"' "$assets/index.html"; then
  js 'localStorage.setItem("ombrix_onboarded", "true"), "set"' >/dev/null
  make_js='Promise.all(Array.from({ length: 15 }, (_, i) => fetch("http://127.0.0.1:4040/api/collections", { method: "POST",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Smoke export " + String(i).padStart(2, "0"), workspace_id: "local-default" }) })))
    .then(() => fetch("http://127.0.0.1:4040/api/collections?workspace_id=local-default")).then(r => r.json()).then(all => String(all.filter(c => !c.parent_id).length))'
  tops=$(js "$make_js" 30)
  js 'setTimeout(() => location.reload(), 100), "reloading"' >/dev/null
  sleep 1
  wait_until 20 '[ "$(js "document.querySelector(\"[data-testid=settings-button]\") ? \"up\" : \"\"" 3 2>/dev/null)" = up ]' ||
    fail "the page did not come back after its reload"
  export_js='(async () => { const wait = async (f) => { for (let i = 0; i < 1500; i++) { const v = f(); if (v) return v; await new Promise(r => setTimeout(r, 100)); } return null; };
      const el = (id) => document.querySelector("[data-testid=" + id + "]");
      (await wait(() => el("settings-button"))).click();
      (await wait(() => el("settings-nav-data"))).click();
      (await wait(() => [...document.querySelectorAll("button")].find(b => b.textContent.trim() === "Export Collections"))).click();
      const n = await wait(() => { const t = el("settings-notice")?.textContent.trim(); return t && t.startsWith("Exported") ? t : null; });
      return n ?? "no notice"; })()'
  notice=$(js "$export_js" 180) || { "$probe" screenshot "$artifacts/smoke-export.png" || true; fail "the export did not run"; }
  # The notice counts the files the shell reported saved, so they are all there by now.
  expect_eq "Export Collections saved one file per collection" "$(ls "$HOME/Downloads/" | grep -c '^Smoke_export_[0-9]*\.postman_collection\.json$')" "15"
  expect_eq "the export notice counts the files and says where they went" "$notice" \
    "Exported $tops collection(s) in Postman v2.1 format, saved in your Downloads folder"
  # Any other download says where it went, by the name it was saved under.
  "$probe" keys "Ombrix API Client" Escape
  wait_until 60 '[ "$(js "document.querySelector(\"[data-testid=dialog-settings]\") ? \"open\" : \"closed\"" 3 2>/dev/null)" = closed ]' ||
    fail "Escape did not close the settings"
  js '(() => { const a = document.createElement("a"); a.href = URL.createObjectURL(new Blob(["{}"], { type: "application/json" })); a.download = "smoke-export.json"; document.body.append(a); a.click(); a.remove(); return "clicked"; })()' >/dev/null
  strip_js='(async () => { for (let i = 0; i < 600; i++) { const t = document.querySelector("[data-testid=download-strip]")?.textContent.trim(); if (t && t.includes("smoke-export (1)")) return t; await new Promise(r => setTimeout(r, 100)); } return document.querySelector("[data-testid=download-strip]")?.textContent.trim() ?? "no strip"; })()'
  expect_eq "the window says where a download went" "$(js "$strip_js" 90)" 'Saved "smoke-export (1).json" in your Downloads folder'
  "$probe" screenshot "$artifacts/shell-smoke-download-strip.png"

  # A team server that refuses every push: the header's Sync opens the conflict dialog.
  if command -v node >/dev/null; then
    made_js='fetch("http://127.0.0.1:4040/api/collections", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: "Edited here", workspace_id: "local-default" }) }).then(r => r.json()).then(c => c.id)'
    conflict_id=$(js "$made_js" 30)
    cat >"$work/team.js" <<'JS'
const [id, portFile] = process.argv.slice(2);
const server = require('node:http').createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    const path = new URL(req.url, 'http://x').pathname;
    const json = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (path === '/api/v1/sync/pull') return json(200, { collections: [], requests: [], environments: [] });
    if (path === '/api/v1/sync/push')
      return json(409, { conflicts: [{ kind: 'collection', id, name: 'Edited here', base_version: 0, server_version: 2 }] });
    json(404, { error: 'not found' });
  });
});
server.listen(0, '127.0.0.1', () => require('node:fs').writeFileSync(portFile, String(server.address().port)));
JS
    node "$work/team.js" "$conflict_id" "$work/team.port" & team_pid=$!
    wait_until 30 '[ -s "$work/team.port" ]' || fail "the stand-in team server did not start"
    team_url="http://127.0.0.1:$(cat "$work/team.port")"
    # The page sends the mode it keeps to the engine when it starts.
    js "localStorage.setItem('ombrix_mode', 'onprem'), localStorage.setItem('ombrix_server_url', '$team_url'), setTimeout(() => location.reload(), 100), 'reloading'" >/dev/null
    sleep 1
    wait_until 60 '[ "$(js "document.querySelector(\"[data-testid=sync-button]\") ? \"up\" : \"\"" 3 2>/dev/null)" = up ]' ||
      fail "the page did not come back after its reload"
    conflict_js='(async () => { const wait = async (f) => { for (let i = 0; i < 1200; i++) { const v = f(); if (v) return v; await new Promise(r => setTimeout(r, 100)); } return null; };
        const el = (id) => document.querySelector("[data-testid=" + id + "]");
        // The page hands the engine its kept mode as it starts; the click waits for that.
        for (let i = 0; i < 1200; i++) {
          const c = await fetch("http://127.0.0.1:4040/api/config/sync").then(r => r.json()).catch(() => ({}));
          if (c.mode === "onprem") break;
          await new Promise(r => setTimeout(r, 100));
        }
        (await wait(() => { const b = el("sync-button"); return b && !b.disabled ? b : null; })).click();
        const d = await wait(() => el("dialog-conflicts"));
        return d ? [...d.querySelectorAll("[data-testid=conflict-item]")].map(e => e.innerText.replace(/\s+/g, " ").trim()).join("|") : "no dialog"; })()'
    expect_eq "the header's Sync opens the conflict dialog on a refused push" "$(js "$conflict_js" 150)" "Edited here collection"
    "$probe" screenshot "$artifacts/shell-smoke-conflicts.png"
    js '[...document.querySelectorAll("[data-testid=dialog-conflicts] button")].find(b => b.textContent.trim() === "Decide later").click(), "closed"' >/dev/null
    js 'fetch("http://127.0.0.1:4040/api/config/sync", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ mode: "local", server_url: "", auth_token: "", workspace_id: "local-default" }) }).then(r => String(r.status))' 30 >/dev/null
    js 'localStorage.setItem("ombrix_mode", "local"), "local"' >/dev/null
    kill "$team_pid" 2>/dev/null || true
  fi
fi

# Links with a new-window target, as the documentation's Markdown links are.
for url in "https://example.invalid/docs?from=smoke" "file:///etc/hostname" "ombrix://localhost/other" "mailto:dev@example.invalid"; do
  js "(() => { const a = document.createElement('a'); a.href = '$url'; a.target = '_blank'; document.body.append(a); a.click(); a.remove(); return 'clicked'; })()" >/dev/null
done
js 'location.href = "https://example.invalid/away"' >/dev/null || true
# The shell decides on each navigation in turn: once a later new-window link has reached the
# browser, everything asked before it has been decided.
mark=0
decided() {
  mark=$((mark + 1))
  js "(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/mark$mark'; a.target = '_blank'; document.body.append(a); a.click(); a.remove(); return 'clicked'; })()" >/dev/null
  wait_until 10 'grep -q "^https://example.invalid/mark$mark\$" "$work/opened.txt" 2>/dev/null' || fail "the marker link $mark did not reach the browser"
}
wait_until 5 '[ "$(wc -l <"$work/opened.txt" 2>/dev/null || echo 0)" -ge 2 ]' || true
decided
expect_eq "new-window links went to the browser (http, https, mailto only)" "$(grep -v /mark "$work/opened.txt" 2>/dev/null | sort | tr '\n' ' ')" \
  "https://example.invalid/docs?from=smoke mailto:dev@example.invalid "
expect_eq "no second window was made" "$("$probe" windows)" "Ombrix API Client"
js 'location.href = "data:text/html,<p>replacing the page</p>"' >/dev/null || true
decided
expect_eq "the main frame stayed on the app's origin" "$(js 'location.href')" "ombrix://localhost/index.html"
js 'location.href = "about:blank"' >/dev/null || true
decided
expect_eq "the main frame does not go blank" "$(js 'location.href')" "ombrix://localhost/index.html"

frame_js='src => new Promise(res => { const f = document.createElement("iframe"); if (src.startsWith("<")) f.srcdoc = src; else f.src = src;
  f.onload = () => { let t; try { t = f.contentDocument.body.textContent; } catch (e) { t = "opaque"; } f.remove(); res(t); };
  setTimeout(() => { f.remove(); res("not loaded"); }, 3000); document.body.append(f); })'
expect_eq "a srcdoc frame loads" "$(js "($frame_js)('<p>from srcdoc</p>')")" "from srcdoc"
expect_eq "a frame of the page's blob loads" \
  "$(js "($frame_js)(URL.createObjectURL(new Blob(['<p>from blob</p>'], { type: 'text/html' })))")" "from blob"
expect_eq "an about:blank frame loads empty" "$(js "($frame_js)('about:blank')")" ""
expect_eq "a data: frame loads" "$(js "($frame_js)('data:text/html,<p>from data</p>')")" "opaque"
frame_other=$(js "($frame_js)('http://127.0.0.1:4040/health')")
[ "$frame_other" != "opaque" ] && [ "${frame_other#*healthy}" = "$frame_other" ] || fail "a frame loaded another origin: $frame_other"
echo "ok: a frame may not load another origin"

js '(() => { const i = document.createElement("input"); i.type = "file"; document.body.append(i); i.click(); return "clicked"; })()' >/dev/null
other_windows() { "$probe" windows | grep -v "^Ombrix API Client\$" || true; }
picker=""
wait_until 5 'picker=$(other_windows); [ -n "$picker" ]' || fail "no file picker opened"
echo "ok: a file picker opened (\"$picker\")"
mkdir -p "$artifacts"
"$probe" screenshot "$artifacts/shell-smoke-file-picker.png"
# A modal picker that stays open holds GTK's grab, and the main window's close would then be
# ignored. On a busy machine the first close can reach the picker before it takes requests:
# ask again until it is gone (the wait is a hang guard).
for _ in $(seq 60); do
  [ -z "$(other_windows)" ] && break
  "$probe" close "$picker" >/dev/null 2>&1 || true
  sleep 2
done
[ -z "$(other_windows)" ] || fail "the file picker did not close: $(other_windows)"
echo "ok: the file picker closed"
js 'document.querySelectorAll("input[type=file]").forEach(i => i.remove()), "removed"' >/dev/null

marker="smoke-$RANDOM-$RANDOM"
js "localStorage.setItem('ombrix_smoke_marker', '$marker'), 'set'" >/dev/null
# The page keeps a non-extractable WebCrypto key in IndexedDB for its protected session store.
idb_open='new Promise((res, rej) => { const r = indexedDB.open("ombrix_smoke", 1); r.onupgradeneeded = () => r.result.createObjectStore("keys"); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); })'
idb_tx='(db, mode, f) => new Promise((res, rej) => { const t = db.transaction("keys", mode); const q = f(t.objectStore("keys")); t.oncomplete = () => res(q.result); t.onerror = () => rej(t.error); })'
expect_eq "a WebCrypto key stored in IndexedDB" "$(js "(async () => {
  const db = await $idb_open; const tx = $idb_tx;
  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  await tx(db, 'readwrite', s => s.put(key, 'session'));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode('$marker')));
  localStorage.setItem('ombrix_smoke_sealed', JSON.stringify({ iv: [...iv], sealed: [...sealed] }));
  return 'stored ' + key.extractable; })()")" "stored false"
sleep 1
"$probe" screenshot "$artifacts/shell-smoke.png"
echo "ok: screenshot at $artifacts/shell-smoke.png"

# The page keeps an on-premise choice; after a reboot the engine starts local and the page
# must bring it back to what it shows (the server need not answer for that).
if grep -q 'id="root"' "$assets/index.html"; then
  js 'localStorage.setItem("ombrix_mode", "onprem"), localStorage.setItem("ombrix_server_url", "http://127.0.0.1:9"), "stored"' >/dev/null
fi

step "closing the window"
"$probe" close "Ombrix API Client"
# A window torn down on a busy machine can take well over ten seconds; the wait ends as soon as it is gone.
wait_until 120 '! kill -0 "$shell_pid" 2>/dev/null' || { shell_stacks; fail "the shell did not end when its window closed"; }
set +e; wait "$shell_pid"; code=$?; set -e
shell_pid=""
expect_eq "the shell's exit status" "$code" "0"
kill -0 "${engine_pids[0]}" 2>/dev/null || fail "the engine ended with the shell"
# The id names this run of the engine; the rest is fixed.
expect_eq "the engine keeps answering" "$("$probe" http GET http://127.0.0.1:4040/health | tail -n +2 | sed '1,/^$/d' | tr -d ' \n' |
  sed -E 's/"instance_id":"[0-9a-f-]{36}",//')" \
  '{"service":"ombrix-desktop-engine","status":"healthy"}'

if grep -q 'id="root"' "$assets/index.html"; then
  step "a reboot: the engine goes, the next start brings up a local one"
  kill "${engine_pids[0]}"
  wait_until 20 '! "$probe" http GET http://127.0.0.1:4040/health >/dev/null 2>&1' || fail "the engine did not end"
fi

step "second run: page storage persists"
start_shell 2
if grep -q 'id="root"' "$assets/index.html"; then
  sync_mode() { "$probe" http GET http://127.0.0.1:4040/api/config/sync | sed '1,/^\r\{0,1\}$/d' | tr -d ' \n'; }
  wait_until 30 'sync_mode | grep -q "\"mode\":\"onprem\""' || true
  expect_eq "the page sent its stored on-premise configuration to the new engine" \
    "$(sync_mode | grep -o '"mode":"[a-z]*","server_url":"[^"]*"')" '"mode":"onprem","server_url":"http://127.0.0.1:9"'
  js 'localStorage.setItem("ombrix_mode", "local"), fetch("http://127.0.0.1:4040/api/config/sync", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ mode: "local", server_url: "", auth_token: "", workspace_id: "local-default" }) }).then(r => String(r.status))' >/dev/null
fi
expect_eq "stored value from the first run" "$(js "localStorage.getItem('ombrix_smoke_marker')")" "$marker"
expect_eq "the IndexedDB key of the first run opens its sealed value" "$(js "(async () => {
  const db = await $idb_open; const tx = $idb_tx;
  const key = await tx(db, 'readonly', s => s.get('session'));
  const { iv, sealed } = JSON.parse(localStorage.getItem('ombrix_smoke_sealed'));
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: new Uint8Array(iv) }, key, new Uint8Array(sealed));
  return new TextDecoder().decode(plain); })()")" "$marker"
close_shell() {  # $1: what the run was
  "$probe" close "Ombrix API Client"
  wait_until 120 '! kill -0 "$shell_pid" 2>/dev/null' || { shell_stacks; fail "$1: the shell did not end when its window closed"; }
  set +e; wait "$shell_pid"; code=$?; set -e
  shell_pid=""
  expect_eq "$1: the shell's exit status" "$code" "0"
}
close_shell "second run"

step "a shell with no engine beside it"
mkdir -p "$work/alone"
cp "$shell_bin" "$work/alone/ombrix"
start_shell 3 "$work/alone/ombrix"
expect_eq "nothing on standard output" "$(cat "$work/shell3.out")" ""
expect_eq "the failure line on standard error" "$(grep desktop "$work/shell3.err")" \
  "[desktop-error] Failed to spawn ombrix-desktop-engine sidecar: No such file or directory (os error 2)"
# The failure came before the page loaded; a round trip through the page shows the shell lives on.
expect_eq "the page still runs" "$(js 'location.href')" "ombrix://localhost/index.html"
kill -0 "$shell_pid" 2>/dev/null || fail "the shell ended without an engine"
expect_eq "the window stays open" "$("$probe" windows)" "Ombrix API Client"
close_shell "without an engine"

step "a shell in a folder named deps"
mkdir -p "$work/app/deps"
cp "$shell_bin" "$work/app/deps/ombrix"
cp "$fake_engine" "$work/app/ombrix-desktop-engine"
export OMBRIX_FAKE_REPORT=$work/fake-report.txt
start_shell 4 "$work/app/deps/ombrix"
unset OMBRIX_FAKE_REPORT
expect_eq "success line on standard output" "$(cat "$work/shell4.out")" \
  "[desktop] ombrix-desktop-engine sidecar spawned successfully"
wait_until 10 '[ -s "$work/fake-report.txt" ]' || true
expect_eq "the engine above the deps folder ran, with no arguments, in the shell's folder" \
  "$(grep '^argc=\|^cwd=' "$work/fake-report.txt" 2>/dev/null | tr '\n' ' ')" "argc=1 cwd=$work "
close_shell "in deps"
echo "PASS"
