#!/usr/bin/env bash
# Throughput, tail latency, idle memory and start-up time of the server, with
# nginx serving the same files on the same machine as the yardstick.
# Usage: bench/server/run.sh [seconds per wrk run, default 10]
#        ROUNDS=N to repeat each case N times (default 3).
#        ORVANE_BIN=... to use an existing binary instead of a fresh release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/deps.sh bench

duration=${1:-10}
cores=$(nproc)

if [ -z "${ORVANE_BIN:-}" ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF >/dev/null
  cmake --build build/bench -j2 --target orvane-notepad
  ORVANE_BIN="$PWD/build/bench/server/orvane-notepad"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# The same 100 KB download for both servers.
mkdir -p "$work/downloads" "$work/nginx"
head -c 102400 /dev/urandom >"$work/downloads/file100k.bin"
chmod -R a+rX "$work"

ours=$(free_port)
ORVANE_DOWNLOADS_DIR="$work/downloads" "$ORVANE_BIN" -open=false -port "$ours" 2>"$work/ours.log" &
ours_pid=$!
pids+=("$ours_pid")

theirs=$(free_port)
# Minimal configuration: same tree, keep-alive on, no access log, one worker per core.
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $cores;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  types { application/manifest+json webmanifest; }
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 60s;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    root $PWD/web;
    autoindex on;
    location /downloads/ { alias $work/downloads/; autoindex on; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>/dev/null &
pids+=("$!")

wait_port "$ours"
wait_port "$theirs"

nginx_pids() {
  local master
  master=$(cat "$work/nginx/nginx.pid")
  echo "$master" $(pgrep -P "$master")
}

# Idle memory before any request.
sleep 1
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
ours_rss=$(rss_kb "$ours_pid")
nginx_rss=0
for p in $(nginx_pids); do
  r=$(rss_kb "$p" 2>/dev/null || echo 0)
  nginx_rss=$((nginx_rss + r))
done

# Both must answer the same paths with 200 before they are compared.
for port in "$ours" "$theirs"; do
  for path in / /downloads/file100k.bin; do
    code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$path")
    [ "$code" = 200 ] || { echo "port $port $path answered $code" >&2; exit 1; }
  done
done

# CPU time (user + system, in clock ticks) of a set of processes.
cpu_ticks() {
  local sum=0 p
  for p in "$@"; do sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0))); done
  echo "$sum"
}
ticks=$(getconf CLK_TCK)

# wrk prints "Requests/sec:", the request count and, with --latency, a " 99%" line.
# The server's CPU time per request is reported too: it is far less sensitive
# than requests/s to other work on the machine.
run_wrk() { # connections threads url pids... -> "rps p99 cpu_us_per_request"
  local conns=$1 threads=$2 url=$3
  shift 3
  local before after out
  before=$(cpu_ticks "$@")
  out=$(wrk -c "$conns" -t "$threads" -d "${duration}s" --latency "$url")
  after=$(cpu_ticks "$@")
  local rps p99 reqs
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  reqs=$(awk '/requests in/ { print $1 }' <<<"$out")
  echo "$rps $p99 $(awk -v a="$before" -v b="$after" -v r="$reqs" -v t="$ticks" 'BEGIN { printf "%.1f", (b - a) / t * 1e6 / r }')"
}
to_ms() { # wrk latency text ("812.00us", "1.20ms", "2.01s") -> milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /m$/) n *= 60000; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# Warm both up briefly.
wrk -c 16 -t 2 -d 1s "http://127.0.0.1:$ours/" >/dev/null
wrk -c 16 -t 2 -d 1s "http://127.0.0.1:$theirs/" >/dev/null

# The machine may be shared: its load is printed with the figures, and each
# case runs ROUNDS times with the two servers taking turns, so both meet the
# same conditions; the ratios are the medians over the rounds.
rounds=${ROUNDS:-3}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($cores cores)"
printf '%-32s %11s %10s %8s | %11s %10s %8s | %6s %6s %6s\n' "case" "ours req/s" "p99" "cpu/req" "nginx req/s" "p99" "cpu/req" "rps x" "p99 x" "cpu x"
for spec in "64 2 /" "64 2 /assets/app.js" "64 2 /downloads/file100k.bin" "1 1 /"; do
  read -r conns threads path <<<"$spec"
  rps_x=() p99_x=() cpu_x=()
  for round in $(seq 1 "$rounds"); do
    read -r o_rps o_p99 o_cpu <<<"$(run_wrk "$conns" "$threads" "http://127.0.0.1:$ours$path" "$ours_pid")"
    read -r n_rps n_p99 n_cpu <<<"$(run_wrk "$conns" "$threads" "http://127.0.0.1:$theirs$path" $(nginx_pids))"
    o_ms=$(to_ms "$o_p99")
    n_ms=$(to_ms "$n_p99")
    rps_x+=("$(awk -v a="$o_rps" -v b="$n_rps" 'BEGIN { printf "%.2f", a / b }')")
    p99_x+=("$(awk -v a="$o_ms" -v b="$n_ms" 'BEGIN { printf "%.2f", a / b }')")
    cpu_x+=("$(awk -v a="$o_cpu" -v b="$n_cpu" 'BEGIN { printf "%.2f", a / b }')")
    printf '%-32s %11s %8sms %6sus | %11s %8sms %6sus | %6s %6s %6s\n' "$conns conn $path #$round" "$o_rps" "$o_ms" "$o_cpu" "$n_rps" "$n_ms" "$n_cpu" \
      "${rps_x[-1]}" "${p99_x[-1]}" "${cpu_x[-1]}"
  done
  printf '%-32s %11s %10s %8s | %11s %10s %8s | %6s %6s %6s\n' "$conns conn $path median" "" "" "" "" "" "" \
    "$(printf '%s\n' "${rps_x[@]}" | median)" "$(printf '%s\n' "${p99_x[@]}" | median)" "$(printf '%s\n' "${cpu_x[@]}" | median)"
done
echo "(x = ours / nginx: rps higher is better; p99 and cpu per request lower is better)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "idle RSS: ours $((ours_rss)) KiB; nginx master+workers $((nginx_rss)) KiB"
kill "$ours_pid" 2>/dev/null || true
wait "$ours_pid" 2>/dev/null || true
echo "start to first accepted connection (ours):"
python3 bench/server/startup_time.py "$ORVANE_BIN" "$(free_port)" 15 | tail -1
