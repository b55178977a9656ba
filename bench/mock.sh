#!/usr/bin/env bash
# Mock endpoint against /health on the same engine, with wrk and keep-alive.
# Prints requests per second, latency percentiles and their ratio; never fails on timing.
#   bash bench/mock.sh [build-dir]      OMBRIX_BENCH_SHORT=1 for a few seconds per run
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin=${OMBRIX_ENGINE_BIN:-$build/bin/ombrix-desktop-engine}
conns=${OMBRIX_BENCH_CONNECTIONS:-16}
threads=${OMBRIX_BENCH_THREADS:-4}
# Rounds alternate the endpoints, so that load from elsewhere on the machine hits both alike.
if [ -n "${OMBRIX_BENCH_SHORT:-}" ]; then secs=2; rounds=1; else secs=3; rounds=5; fi

if ! command -v wrk >/dev/null; then
  echo "[mock bench] wrk is not installed (apt-get install wrk); skipped"
  exit 0
fi
if [ ! -x "$bin" ]; then
  echo "[mock bench] no engine binary at $bin; skipped"
  exit 0
fi

work=$(mktemp -d)
engine_pid=
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
base="http://127.0.0.1:$port"
# The access log goes to /dev/null for both endpoints alike.
"$bin" -port "$port" -db "$work/bench.db" >/dev/null 2>"$work/engine.err" &
engine_pid=$!
for _ in $(seq 1 100); do
  curl -fs "$base/health" >/dev/null 2>&1 && break
  sleep 0.05
done
if ! curl -fs "$base/health" >/dev/null; then
  echo "[mock bench] engine did not start:"; cat "$work/engine.err"; exit 1
fi

id=$(curl -fs -X POST "$base/api/mock-servers" -H 'Content-Type: application/json' -d '{"name":"bench"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
# A few routes so that matching looks past the first row, then the route under test.
for p in /a /b/:id /c/* /users/:id/orders; do
  curl -fs -X POST "$base/api/mock-servers/$id/routes" -H 'Content-Type: application/json' \
    -d "{\"method\":\"GET\",\"path\":\"$p\",\"body\":\"x\"}" >/dev/null
done
curl -fs -X POST "$base/api/mock-servers/$id/routes" -H 'Content-Type: application/json' \
  -d '{"method":"GET","path":"/bench","headers":"{\"Content-Type\":\"application/json\"}","body":"{\"service\":\"mock\",\"status\":\"healthy\"}"}' >/dev/null
# rss: the engine's resident memory, its peak and its threads, from /proc.
rss() {
  awk '/^VmRSS|^VmHWM|^Threads/ {printf "%s %s %s   ", $1, $2, $3} END {print ""}' "/proc/$engine_pid/status" 2>/dev/null
}
mock_url="$base/mock/$id/bench"
pattern_url="$base/mock/$id/users/7/orders"
curl -fs "$mock_url" >/dev/null || { echo "[mock bench] mock route does not answer"; exit 1; }
# cpu: the engine's user and system time so far, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$engine_pid/stat"; }
# run NAME URL: one wrk run; appends "rps p50 p90 p99 cpu" (ms, engine CPU us per request) to
# $work/NAME.rounds. The CPU time per request depends less on the machine's other load than the rate.
run() {
  local name=$1 url=$2 before after
  before=$(cpu)
  wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$url" >"$work/$name.txt" 2>&1
  after=$(cpu)
  python3 - "$name" "$work/$name" "$((after - before))" "$(getconf CLK_TCK)" <<'EOF'
import re, sys
text = open(sys.argv[2] + ".txt").read()
def ms(v):
    m = re.match(r"([\d.]+)(us|ms|s)", v)
    if not m: return float("nan")
    n, u = float(m.group(1)), m.group(2)
    return n / 1000 if u == "us" else n * 1000 if u == "s" else n
rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
pct = dict(re.findall(r"^\s+(50|75|90|99)%\s+(\S+)", text, re.M))
errs = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
sock = re.search(r"Socket errors: (.*)", text)
rps = float(rps.group(1)) if rps else float("nan")
p50, p90, p99 = (ms(pct.get(k, "")) for k in ("50", "90", "99"))
extra = ""
if errs: extra += f"  non-2xx={errs.group(1)}"
if sock: extra += f"  socket errors: {sock.group(1)}"
total = re.search(r"(\d+) requests in", text)
cpu = int(sys.argv[3]) / int(sys.argv[4]) * 1e6 / int(total.group(1)) if total and int(total.group(1)) else float("nan")
print(f"  {sys.argv[1]:<13} {rps:10.0f} req/s   p50 {p50:7.3f} ms   p90 {p90:7.3f} ms   p99 {p99:7.3f} ms   cpu {cpu:5.1f} us/req{extra}")
open(sys.argv[2] + ".rounds", "a").write(f"{rps} {p50} {p90} {p99} {cpu}\n")
EOF
}

echo "[mock bench] wrk -t$threads -c$conns -d${secs}s x $rounds round(s), keep-alive, engine $bin"
echo "[mock bench] machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "memory before the load: $(rss)"
wrk -t"$threads" -c"$conns" -d1s "$mock_url" >/dev/null 2>&1  # warm-up
for r in $(seq 1 "$rounds"); do
  echo "round $r"
  # The order turns each round, so that no endpoint always runs first.
  case $((r % 3)) in
    1) run health "$base/health"; run mock-exact "$mock_url"; run mock-pattern "$pattern_url" ;;
    2) run mock-exact "$mock_url"; run mock-pattern "$pattern_url"; run health "$base/health" ;;
    0) run mock-pattern "$pattern_url"; run health "$base/health"; run mock-exact "$mock_url" ;;
  esac
done

echo "memory right after the load: $(rss)"
# The connections' threads end once wrk has closed them; memory should come back by then.
sleep 2
echo "memory 2 s after the load: $(rss)"

python3 - "$work" "$conns" <<'EOF'
import os, statistics, sys
work, conns = sys.argv[1], sys.argv[2]
def rounds(n):
    return [[float(x) for x in l.split()] for l in open(os.path.join(work, n + ".rounds")) if l.strip()]
med = statistics.median
h = rounds("health")
print("median of rounds:")
print(f"  {'health':<13} {med([r[0] for r in h]):10.0f} req/s   p50 {med([r[1] for r in h]):7.3f} ms   p99 {med([r[3] for r in h]):7.3f} ms"
      f"   cpu {med([r[4] for r in h]):5.1f} us/req")
for name in ("mock-exact", "mock-pattern"):
    m = rounds(name)
    ratio = med([a[0] / b[0] for a, b in zip(m, h) if b[0]])
    p99 = med([a[3] / b[3] for a, b in zip(m, h) if b[3]])
    cpu = med([a[4] / b[4] for a, b in zip(m, h) if b[4]])
    print(f"  {name:<13} {med([r[0] for r in m]):10.0f} req/s   p50 {med([r[1] for r in m]):7.3f} ms   p99 {med([r[3] for r in m]):7.3f} ms"
          f"   rate/health {ratio:.2f} (aim >= 0.90)   p99/health {p99:.2f} (aim < 2)   cpu/health {cpu:.2f} at {conns} connections")
EOF
exit 0
