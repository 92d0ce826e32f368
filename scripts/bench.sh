#!/usr/bin/env bash
# The benchmark: the gateway beside an nginx reverse proxy and beside the daemon itself, all on
# 127.0.0.1, then thousands of requests held on a stalled daemon. Prints a table and one summary
# line; the exit status is 0 whatever the figures (it fails only when a step cannot run).
#
#   PARVALINK_BENCH=1 scripts/setup.sh   # once: nginx-light and wrk
#   scripts/bench.sh                     # ~5 minutes; BENCH_SECONDS=N per load run (default 4),
#                                        # BENCH_ROUNDS=N rounds of the comparison (default 3),
#                                        # BENCH_LTC_POOL=N the litecoind gateway's Connections (16)
#   scripts/bench.sh --memory            # only the peak-memory cases below (~1 minute; needs
#                                        # neither nginx nor wrk)
#   scripts/bench.sh --big               # only 20 listunspent replies of 60 MB at once, decoded as they
#                                        # stream: peak and kept memory, one listing's speed through
#                                        # the gateway, and (with libsimdjson-dev) the decoders' speed
#                                        # beside simdjson's on the same bytes (~1 minute)
#   scripts/bench.sh --nonces            # only the nonce memory of the keyed signature under a flood
#                                        # of distinct nonces (~1 minute; no nginx, no wrk)
#   scripts/bench.sh --addresses         # only BTC address creation beside LTC chain height
#                                        # (~1 minute)
#   scripts/bench.sh --metrics           # only the metrics cost below (~1 minute)
#   scripts/bench.sh --handshakes        # only stalled TLS handshakes: BENCH_HANDSHAKES (10,000)
#                                        # connections that never finish one, silent or after their
#                                        # ClientHello; the gateway's resident size before, while
#                                        # they are held and 3 s after they closed (~2 minutes; no
#                                        # nginx, no wrk; BENCH_HANDSHAKES_BEFORE=<another parvalink
#                                        # binary> measures that build too)
#   scripts/bench.sh --never-reading     # only 200 clients that send kept-alive requests and never
#                                        # read a reply: the kernel's bytes for their connections on
#                                        # the gateway's side and on theirs (~1 minute;
#                                        # BENCH_HANDSHAKES_BEFORE measures that build too)
#   scripts/bench.sh --auto              # only the self-sizing pool (Connections = "auto") against a
#                                        # sweep of fixed sizes (BENCH_AUTO_SIZES, "4 8 16 20 32"),
#                                        # on a real regtest litecoind beside the daemon directly
#                                        # at 16, 64, 256 and 500 connections, and on
#                                        # bench/queue_daemon (16 threads, a queue of 64; sizes
#                                        # BENCH_AUTO_QUEUE_SIZES, "16 32 48 64 80"); then that
#                                        # daemon ten times slower for 20 s and recovered, in runs
#                                        # of 2 s; the time added per call at 16 connections by a
#                                        # pool of 16 (~7 minutes with BENCH_ROUNDS=2); then the
#                                        # time a pool of 16 adds at 1, 4 and 16 connections
#                                        # (BENCH_ADDED_CONNS) beside litecoind directly (also with
#                                        # a wrk thread a connection), with each
#                                        # side's processor time, run-queue wait and sleeps per
#                                        # request. BENCH_ADDED_ONLY=1: only that piece (~1 minute).
#                                        # BENCH_TRACE_BIN=<a build with -DPARVALINK_CALL_TRACE=ON>:
#                                        # that gateway too, and where its requests' time went
#                                        # (bench/call_trace.py)
#   scripts/bench.sh --held              # only the requests held on the stalled daemon, without
#                                        # and with a BTC pool (BENCH_HELD_POOL, default 8), LTC
#                                        # chain height measured before and meanwhile (~1 minute;
#                                        # BENCH_HELD_BEFORE=<another parvalink binary> measures
#                                        # that build beside this one, taking turns)
#   scripts/bench.sh --ledger            # only sends under request ids at 64 connections (a new id
#                                        # for every request, bench/post_ids.lua) to LTC on the fake
#                                        # daemon (build/tests/support/fake_daemon_main), beside the
#                                        # same sends without an id, and BTC chain height at 64
#                                        # connections alone and meanwhile (~1 minute;
#                                        # BENCH_LEDGER_BEFORE=<another parvalink binary> measures
#                                        # that build beside this one, taking turns)
#   scripts/bench.sh --height            # only LTC chain height through a pool of $BENCH_POOL (64) at 64
#                                        # connections beside the kept-alive proxy, in turns over
#                                        # $BENCH_ROUNDS rounds, with the processor time a request
#                                        # (user + system over the requests wrk counted); and, where
#                                        # perf has a uprobe on libc's malloc (perf probe -x
#                                        # /lib/x86_64-linux-gnu/libc.so.6 malloc), the mallocs a
#                                        # request at 8 connections (~1 minute;
#                                        # BENCH_HEIGHT_BEFORE=<another parvalink binary> measures
#                                        # that build beside this one, taking turns)
#   scripts/bench.sh --payouts           # only batched sends (sendmany of 100 outputs, a new request
#                                        # id each) at 64 connections to LTC on the fake daemon, and
#                                        # BTC chain height at 64 connections alone and meanwhile
#   scripts/bench.sh --events            # only the events engine: LTC followed on the fake daemon
#                                        # (its wallet swapped between runs, bench/wallet_table.py),
#                                        # webhooks to bench/hook_receiver, timed off the metrics
#                                        # (bench/metrics_watch.py): daemon calls per idle poll;
#                                        # events a second for a block of BENCH_EVENTS_RECORDS
#                                        # (1,000) wallet records; deliveries a second at
#                                        # MaxInFlight 8 and 64; BTC chain height at 64 connections
#                                        # alone and while a block of BENCH_EVENTS_BURST (10,000)
#                                        # records is stored and delivered; the gateway's memory with
#                                        # BENCH_EVENTS_PENDING (100,000) deliveries pending to an
#                                        # endpoint that never answers, and after a restart with
#                                        # them, beside a restart without the webhook, and how long
#                                        # each restart takes (~3 minutes; BENCH_EVENTS_BIN=<another
#                                        # parvalink binary> measures that build instead)
#
# What runs (each process started here is stopped by its pid at the end):
#   - nginx as the fast daemon: every call answered {"result":123,...} at once (a second port
#     answers {"result":null,...} for the Bitcoin address import);
#   - nginx as a reverse proxy to it with a fresh upstream connection per request (HTTP/1.0, no
#     upstream keep-alive): what one would otherwise put in front of a daemon;
#   - nginx as a reverse proxy that keeps its upstream connections alive (HTTP/1.1, keepalive
#     64): the reference for the gateway's pool;
#   - the gateway with LTC on the fast daemon, Loglevel "ERROR" (at DEBUG it logs every request
#     and reply body, which measures the log file instead), service log in the bench directory,
#     once without a pool (a fresh daemon connection per call), once with Connections =
#     $BENCH_POOL (default 64), and at 256 connections once more with Connections =
#     $BENCH_WIDE_POOL (default 256): nginx's keepalive bounds the idle connections it keeps but
#     not the calls in flight, which a pool of 64 does;
#   - wrk with keep-alive client connections at 1, 64 and 256 connections;
#   - a real regtest litecoind (when /usr/bin/litecoind is installed) with its default
#     rpcthreads and rpcworkqueue: getblockcount sent to it directly and LTC chain height through
#     the gateway with and without Connections = $BENCH_LTC_POOL (16), with wrk at 16, 64 and 256 connections, each
#     reply checked (bench/post_checked.lua), and a burst of 500 requests at once to each
#     (bench/burst.py), counting failed replies;
#   - bench/stall_daemon as a BTC daemon that never answers the block count, and
#     bench/hold_client holding 5,000 BTC chain-height requests in flight on a second gateway
#     while wrk measures LTC chain height on it;
#   - a third gateway speaking TLS (a test CA and certificate made here with openssl), its LTC
#     chain height measured with kept-alive https connections beside the plain gateway's;
#   - peak memory under hostile loads, each case on a gateway of its own started for it (so that its
#     peak resident size, VmHWM, is that case's): 64 and then 160 unsigned requests sent at once,
#     each with a body just under the 16 MiB body limit, and 20 signed unspent listings at once
#     whose daemon, bench/unspent_daemon, answers each with 60 MB of outputs (once as 217,568
#     outputs of a real one's size, once as 20 outputs of 3 MB). Besides the peak, the resident
#     size 3 s after the last reply: what the gateway keeps;
#   - the metrics' cost: LTC chain height at 64 connections on a gateway without [metrics] and one
#     with its metrics listener on, taking turns (BENCH_METRICS_ROUNDS, default 5), medians compared.
# Working files: build/bench/ (or $BENCH_DIR).
set -euo pipefail
mode=full
case "${1:-}" in
  "") ;;
  --memory) mode=memory ;;
  --big) mode=big ;;
  --nonces) mode=nonces ;;
  --addresses) mode=addresses ;;
  --metrics) mode=metrics ;;
  --held) mode=held ;;
  --handshakes) mode=handshakes ;;
  --never-reading) mode=never-reading ;;
  --ledger) mode=ledger ;;
  --auto) mode=auto ;;
  --payouts) mode=payouts ;;
  --height) mode=height ;;
  --events) mode=events ;;
  *) echo "usage: scripts/bench.sh [--memory|--big|--nonces|--addresses|--metrics|--held|--handshakes|--never-reading|--ledger|--auto|--payouts|--height|--events]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
scripts/build.sh >/dev/null
if [ "$mode" != memory ] && [ "$mode" != big ] && [ "$mode" != handshakes ] && [ "$mode" != never-reading ]; then
  for tool in nginx wrk curl; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (PARVALINK_BENCH=1 scripts/setup.sh)" >&2; exit 1; }
  done
fi

dir=$(realpath -m "${BENCH_DIR:-build/bench}")
rm -rf "$dir"
mkdir -p "$dir/bin" "$dir/tmp"
seconds=${BENCH_SECONDS:-4}
rounds=${BENCH_ROUNDS:-3}
cores=$(nproc)
held_count=${BENCH_HELD:-5000}
# The litecoind gateway's pool, as in the samples.
ltc_pool_size=${BENCH_LTC_POOL:-16}
secret=bench-secret-0123456789
tpub=tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp
bin=$root/build/parvalink

g++ -O2 -std=c++2b -o "$dir/bin/stall_daemon" bench/stall_daemon.cpp
g++ -O2 -std=c++2b -o "$dir/bin/hold_client" bench/hold_client.cpp
g++ -O2 -std=c++2b -pthread -o "$dir/bin/unspent_daemon" bench/unspent_daemon.cpp
g++ -O2 -std=c++2b -pthread -o "$dir/bin/queue_daemon" bench/queue_daemon.cpp
g++ -O2 -std=c++2b -o "$dir/bin/hook_receiver" bench/hook_receiver.cpp
# The decoders beside simdjson's parse, on the gateway's own libraries (build/ must be built).
if [ "$mode" = big ] && [ -f /usr/include/simdjson.h ]; then
  libs=("$root/build/src/coin/libcoinrpc.a" "$root/build/src/net/libnet.a" "$root/build/src/metrics/libmetrics.a"
        "$root/build/src/template/libtemplate.a" "$root/build/src/common/libcommon.a")
  g++ -O2 -std=c++2b -pthread -DRAPIDJSON_HAS_STDSTRING=1 -I"$root/src" -o "$dir/bin/listing_decode" \
    bench/listing_decode.cpp "${libs[@]}" -lsimdjson -lcrypto
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
forget() {  # pid: one that has ended and been waited for, so that the end does not signal it again
  local kept=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}
stop() {  # pid: ended now rather than at the end
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  forget "$1"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {  # port: until it accepts connections (10 s)
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "bench: nothing listens on port $1" >&2; exit 1
}
start_daemon() {  # name, program and its arguments (it prints its port first); sets daemon_port and daemon_pid
  local name=$1
  shift
  "$@" >"$dir/$name.port" 2>"$dir/$name.err" &
  daemon_pid=$!
  pids+=($daemon_pid)
  for _ in $(seq 100); do [ -s "$dir/$name.port" ] && break; sleep 0.05; done
  daemon_port=$(head -1 "$dir/$name.port")
  [ -n "$daemon_port" ] || { echo "bench: $name did not start" >&2; exit 1; }
}
start_gateway() {  # name, LTC port, BTC port[, more [httpserver] lines[, more main configuration[, LTC Connections[, LTC user, password[, BTC Connections]]]]]; sets gw_port and gw_pid
  local d=$dir/$1
  mkdir -p "$d/src/lite" "$d/src/bitcoin"
  gw_port=$(free_port)
  cat >"$d/parvalink.toml" <<EOF
Title = "bench"
[log]
Loglevel = "ERROR"
Logpath = "$d/service.log"
[httpserver]
HttpBindAddr = "127.0.0.1:$gw_port"
SignSecret = "$secret"
${4:-}
[CoinType]
Type = ["LTC", "BTC"]
${5:-}
EOF
  printf '[limit]\nFee = "0.0001"\n[literpc]\nLiterpcuser = "%s"\nLiterpcpassword = "%s"\nLitehost = "127.0.0.1"\nLiteport = %s\n' \
    "${7:-u}" "${8:-p}" "$2" >"$d/src/lite/lite.toml"
  if [ "${6:-0}" != 0 ]; then printf 'Connections = %s\n' "$6" >>"$d/src/lite/lite.toml"; fi
  printf '[limit]\nFee = "0.0001"\n[rpc]\nRpcuser = "u"\nRpcpassword = "p"\nRpchost = "127.0.0.1"\nRpcport = %s\n[db]\nDbPath = "%s"\n[pubkey]\nPubkeystr = "%s"\n' \
    "$3" "$d/data" "$tpub" >"$d/src/bitcoin/bitcoin.toml"
  if [ "${9:-0}" != 0 ]; then sed -i "/^Rpcport = /a Connections = $9" "$d/src/bitcoin/bitcoin.toml"; fi
  (cd "$d" && exec "$bin" -f parvalink.toml >stdout.txt 2>stderr.txt) &
  gw_pid=$!
  pids+=($gw_pid)
  wait_port "$gw_port"
}
ms() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
body() {  # file, path, coin[, more members]: a signed request body (the signature covers path, timestamp, secret)
  local ts sig
  ts=$(date +%s)
  sig=$(printf '%s' "$2$ts$secret" | sha1sum | cut -c1-40)
  printf '{"timestamp":"%s","signature":"%s","cointype":"%s"%s}' "$ts" "$sig" "$3" "${4:+,$4}" >"$dir/$1"
}
status_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# --- peak memory under hostile loads: each case on a gateway of its own, stopped after it
body_bytes=$((16 * 1024 * 1024 - 64))  # just under the gateway's body limit (kMaxBodyBytes, 16 MiB)
reply_bytes=60000000                   # under the gateway's limit on a daemon reply (64 MiB)
declare -A mem_hwm mem_kept mem_before mem_replies
mem_rows=()
memory_case() {  # key, label, requests, daemon port, body file, path, expected reply prefix
  start_gateway "memory-$1" "$4" "$4"
  local pid=$gw_pid client
  mem_before[$1]=$(status_of "$pid" VmRSS)
  "$dir/bin/hold_client" "$gw_port" "$3" "$dir/$5" "$6" 120 "$7" >"$dir/memory-$1.out" 2>"$dir/memory-$1.err" &
  client=$!
  pids+=($client)
  wait "$client" || true
  forget "$client"
  mem_hwm[$1]=$(status_of "$pid" VmHWM)
  sleep 3  # what is still resident once the replies are out and the connections closed
  mem_kept[$1]=$(status_of "$pid" VmRSS)
  mem_replies[$1]=$(grep '^replies' "$dir/memory-$1.out" || echo "replies 0")
  kill -0 "$pid" 2>/dev/null || mem_replies[$1]="the gateway ended; ${mem_replies[$1]}"
  stop "$pid"
  mem_rows+=("$1|$2|$3")
}
memory_cases() {
  # The same 60 MB as a real wallet's listing of many small outputs, and as 20 outputs of 3 MB: the
  # first is what JSON reading costs most on, the second mostly the reply's own bytes.
  start_daemon unspent-small "$dir/bin/unspent_daemon" 0 "$reply_bytes" 0
  local small_port=$daemon_port small_pid=$daemon_pid
  start_daemon unspent-large "$dir/bin/unspent_daemon" 0 "$reply_bytes" $((reply_bytes / 20))
  local large_port=$daemon_port large_pid=$daemon_pid
  local prefix='{"timestamp":"0","signature":"unsigned","cointype":"LTC","pad":"'
  { printf '%s' "$prefix"; head -c $((body_bytes - ${#prefix} - 2)) /dev/zero | tr '\0' a; printf '"}'; } >"$dir/unsigned-16mib.json"
  body unspent-btc.json /parvalink/listunspent BTC '"address":["mjBenchUnspentAddress00"]'
  local unsigned=(unsigned-16mib.json /parvalink/blockchain/height '{"errcode":3,')
  local unspent=(unspent-btc.json /parvalink/listunspent '{"cointype":"BTC","errcode":0,"unspents":[')
  memory_case bodies-64 "unsigned bodies of 16 MiB at once" 64 "$small_port" "${unsigned[@]}"
  memory_case bodies-160 "unsigned bodies of 16 MiB at once" 160 "$small_port" "${unsigned[@]}"
  memory_case replies-20 "listunspent, 60 MB of 280 B outputs" 20 "$small_port" "${unspent[@]}"
  memory_case replies-20-large "listunspent, 60 MB of 3 MB outputs" 20 "$large_port" "${unspent[@]}"
  stop "$small_pid"
  stop "$large_pid"
}
mb() { echo $(($1 / 1024)); }
memory_table() {
  printf '\n%-38s %6s %9s %9s %9s  %s\n' "peak memory under hostile loads" conns "VmHWM MB" "kept MB" "idle MB" "replies"
  for row in "${mem_rows[@]}"; do
    IFS='|' read -r key label c <<<"$row"
    printf '%-38s %6s %9s %9s %9s  %s\n' "$label" "$c" "$(mb "${mem_hwm[$key]}")" "$(mb "${mem_kept[$key]}")" \
      "$(mb "${mem_before[$key]}")" "${mem_replies[$key]}"
  done
  printf '(kept: VmRSS 3 s after the last reply; idle: VmRSS before the load)\n'
}
memory_summary() {
  printf '16 MiB bodies x64 peak %s MB, kept %s MB; x160 peak %s MB, kept %s MB; 60 MB daemon replies x20 peak %s MB (%s MB in large outputs)' \
    "$(mb "${mem_hwm[bodies-64]}")" "$(mb "${mem_kept[bodies-64]}")" "$(mb "${mem_hwm[bodies-160]}")" \
    "$(mb "${mem_kept[bodies-160]}")" "$(mb "${mem_hwm[replies-20]}")" "$(mb "${mem_hwm[replies-20-large]}")"
}

# --- big listings: 20 listunspent replies of 60 MB (217,568 outputs of about 280 bytes, 100
# addresses) at once on a gateway of its own, which decodes them as they stream: its peak, what it
# keeps 10 s after the last answer, then one listing at a time (the best of three, the daemon's
# bytes per second), and the decoders' speed on the same bytes in one process beside simdjson's.
big_cases() {
  start_daemon unspent-big "$dir/bin/unspent_daemon" 0 "$reply_bytes" 0
  local port=$daemon_port upid=$daemon_pid pid client best=999 t got
  body unspent-btc.json /parvalink/listunspent BTC '"address":["mjBenchUnspentAddress00"]'
  start_gateway big "$port" "$port"
  pid=$gw_pid
  big_idle=$(status_of "$pid" VmRSS)
  "$dir/bin/hold_client" "$gw_port" 20 "$dir/unspent-btc.json" /parvalink/listunspent 120 \
    '{"cointype":"BTC","errcode":0,"unspents":[' >"$dir/big.out" 2>"$dir/big.err" &
  client=$!
  pids+=($client)
  wait "$client" || true
  forget "$client"
  big_hwm=$(status_of "$pid" VmHWM)
  sleep 10
  big_kept=$(status_of "$pid" VmRSS)
  big_replies=$(grep '^replies' "$dir/big.out" || echo "replies 0")
  for _ in 1 2 3; do
    t=$(curl -s -o "$dir/big-one.json" -w '%{time_total}' --max-time 60 --data-binary "@$dir/unspent-btc.json" \
      "http://127.0.0.1:$gw_port/parvalink/listunspent")
    got=$(head -c 40 "$dir/big-one.json")
    case "$got" in '{"cointype":"BTC","errcode":0,'*) ;; *) echo "bench: the listing was not answered: $got" >&2; exit 1 ;; esac
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  big_single=$(awk -v s="$best" -v n="$reply_bytes" 'BEGIN { printf "%.0f MB/s (%.0f ms)", n / s / 1e6, s * 1000 }')
  stop "$pid"
  curl -s --max-time 60 --data-binary '{"method":"listunspent","params":[1,9999999,null]}' "http://127.0.0.1:$port/" \
    -o "$dir/listing.json"
  stop "$upid"
  big_decoders="(simdjson not installed: PARVALINK_BENCH=1 scripts/setup.sh)"
  if [ -x "$dir/bin/listing_decode" ]; then big_decoders=$("$dir/bin/listing_decode" "$dir/listing.json" 5); fi
}

# --- the keyed signature's nonce memory: a gateway in hmac mode with a cap of $nonce_cap, flooded
# with 1.5 times as many distinct nonces; it must hold at most the cap and refuse the rest.
nonce_cap=${BENCH_NONCES:-200000}
nonce_case() {
  local d=$dir/nonces key=bench-nonce-key-0123456789
  mkdir -p "$d"
  gw_port=$(free_port)
  printf 'Title = "bench"\n[log]\nLoglevel = "ERROR"\nLogpath = "%s/service.log"\n[httpserver]\nHttpBindAddr = "127.0.0.1:%s"\nSignSecret = "%s"\n[CoinType]\nType = []\n[auth]\nMode = "hmac"\nMaxNonces = %s\n[[auth.keys]]\nId = "flood"\nSecret = "%s"\n' \
    "$d" "$gw_port" "$secret" "$nonce_cap" "$key" >"$d/parvalink.toml"
  (cd "$d" && exec "$bin" -f parvalink.toml >stdout.txt 2>stderr.txt) &
  local pid=$!
  pids+=($pid)
  wait_port "$gw_port"
  local before hwm replies
  before=$(status_of "$pid" VmRSS)
  replies=$("$dir/bin/nonce_flood" "$gw_port" flood "$key" $((nonce_cap * 3 / 2)) 8 60)
  hwm=$(status_of "$pid" VmHWM)
  stop "$pid"
  printf '\nnonce memory: cap %s, %s distinct nonces sent: %s; gateway VmRSS %d MB before, VmHWM %d MB after (%d bytes per nonce held)\n' \
    "$nonce_cap" $((nonce_cap * 3 / 2)) "$replies" "$(mb "$before")" "$(mb "$hwm")" $(((hwm - before) * 1024 / nonce_cap))
}
if [ "$mode" = nonces ]; then
  g++ -O2 -std=c++2b -pthread -Isrc -o "$dir/bin/nonce_flood" bench/nonce_flood.cpp src/signing/request_mac.cpp src/signing/digest_hex.cpp -lcrypto
  nonce_case
  exit 0
fi

if [ "$mode" = big ]; then
  big_cases
  printf '\nparvalink benchmark, big listings, %s, %d cores\n' "$(date -u +%Y-%m-%d)" "$cores"
  printf '20 listunspent replies of 60 MB at once: peak %s MB, kept 10 s after %s MB, idle %s MB; %s\n' \
    "$(mb "$big_hwm")" "$(mb "$big_kept")" "$(mb "$big_idle")" "$big_replies"
  printf 'one listing through the gateway: %s of the daemon'"'"'s reply\n%s\n' "$big_single" "$big_decoders"
  exit 0
fi

if [ "$mode" = memory ]; then
  memory_cases
  printf '\nparvalink benchmark, peak memory only, %s, %d cores\n' "$(date -u +%Y-%m-%d)" "$cores"
  memory_table
  printf '\nbench: %s\n' "$(memory_summary)"
  exit 0
fi

# A test CA and an EC P-256 server certificate for 127.0.0.1 and localhost, in $tls_dir.
tls_dir=$dir/tls
make_tls_certificate() {
  mkdir -p "$tls_dir"
  (cd "$tls_dir" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
      -subj /CN=localhost &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out server.pem -extfile server.ext
  ) >"$tls_dir/openssl.log" 2>&1 || { echo "bench: openssl could not make the TLS certificate" >&2; exit 1; }
}

# --- stalled TLS handshakes: a TLS gateway of its own for each case, $handshake_count connections
# that never finish their handshake, held at once and then closed together.
handshake_count=${BENCH_HANDSHAKES:-10000}
handshake_case() {  # label, gateway binary, silent|hello, more [httpserver] lines
  local d=$dir/handshakes-$((++handshake_cases)) fifo client held_line closed_line before hwm rss kept
  mkdir -p "$d"
  gw_port=$(free_port)
  printf 'Title = "bench"\n[log]\nLoglevel = "ERROR"\nLogpath = "%s/service.log"\n[httpserver]\nHttpBindAddr = "127.0.0.1:%s"\nSignSecret = "%s"\nTlsCertFile = "%s"\nTlsKeyFile = "%s"\n%s\n[CoinType]\nType = []\n' \
    "$d" "$gw_port" "$secret" "$tls_dir/server.pem" "$tls_dir/server.key" "$4" >"$d/parvalink.toml"
  (cd "$d" && exec "$2" -f parvalink.toml >stdout.txt 2>stderr.txt) &
  local pid=$!
  pids+=($pid)
  wait_port "$gw_port"
  before=$(status_of "$pid" VmRSS)
  fifo=$d/hold
  mkfifo "$fifo"
  "$dir/bin/handshake_client" "$gw_port" "$handshake_count" "$3" 120 <"$fifo" >"$d/client.out" 2>&1 &
  client=$!
  pids+=($client)
  exec 3>"$fifo"
  for _ in $(seq 1200); do grep -q '^held' "$d/client.out" && break; sleep 0.05; done
  sleep 1  # the last handshakes' first flight
  hwm=$(status_of "$pid" VmHWM); rss=$(status_of "$pid" VmRSS)
  exec 3>&-  # the client closes every connection
  wait "$client" || true
  forget "$client"
  sleep 3
  kept=$(status_of "$pid" VmRSS)
  held_line=$(grep '^held' "$d/client.out" || echo "held ?")
  closed_line=$(grep '^closed' "$d/client.out" || echo "closed ?")
  stop "$pid"
  printf '%-58s %6s %9s %9s %9s %9s  %s; %s\n' "$1" "$3" "$(mb "$before")" "$(mb "$rss")" "$(mb "$hwm")" "$(mb "$kept")" \
    "$held_line" "$closed_line"
}
if [ "$mode" = handshakes ]; then
  g++ -O2 -std=c++2b -o "$dir/bin/handshake_client" bench/handshake_client.cpp -lssl -lcrypto
  make_tls_certificate
  handshake_cases=0
  printf '\nparvalink benchmark, stalled TLS handshakes, %s, %d cores, %s connections at once\n' "$(date -u +%Y-%m-%d)" "$cores" "$handshake_count"
  printf '%-58s %6s %9s %9s %9s %9s  %s\n' "case" kind "idle MB" "held MB" "VmHWM MB" "after MB" "client"
  for kind in silent hello; do
    if [ -n "${BENCH_HANDSHAKES_BEFORE:-}" ]; then
      handshake_case "the build before" "$(realpath "$BENCH_HANDSHAKES_BEFORE")" "$kind" ""
    fi
    handshake_case "this build, defaults (10 s, 256 at once)" "$bin" "$kind" ""
    handshake_case "this build, no cap (120 s, $handshake_count at once)" "$bin" "$kind" \
      "TlsHandshakeSeconds = 120
TlsMaxHandshakes = $handshake_count"
  done
  printf '(after: VmRSS 3 s after the client closed every connection)\n'
  exit 0
fi

# --- clients that never read: each sends kept-alive requests until its connection takes no more,
# while the gateway's replies wait in the kernel for a reader that never comes.
never_reading_case() {  # label, gateway binary
  local d=$dir/never-reading-$((++never_reading_cases)) line
  mkdir -p "$d"
  gw_port=$(free_port)
  printf 'Title = "bench"\n[log]\nLoglevel = "FATAL"\nLogpath = "%s/service.log"\n[httpserver]\nHttpBindAddr = "127.0.0.1:%s"\nSignSecret = "%s"\n[CoinType]\nType = []\n' \
    "$d" "$gw_port" "$secret" >"$d/parvalink.toml"
  (cd "$d" && exec "$2" -f parvalink.toml >stdout.txt 2>stderr.txt) &
  local pid=$!
  pids+=($pid)
  wait_port "$gw_port"
  line=$(python3 bench/never_reading.py "$gw_port" "${BENCH_NEVER_READING:-200}" 8)
  printf '%-24s %s\n' "$1" "$line"
  stop "$pid"
}
if [ "$mode" = never-reading ]; then
  command -v ss >/dev/null || { echo "bench: ss is missing (iproute2)" >&2; exit 1; }
  never_reading_cases=0
  printf '\nparvalink benchmark, clients that never read, %s, %d cores\n' "$(date -u +%Y-%m-%d)" "$cores"
  if [ -n "${BENCH_HANDSHAKES_BEFORE:-}" ]; then never_reading_case "the build before" "$(realpath "$BENCH_HANDSHAKES_BEFORE")"; fi
  never_reading_case "this build" "$bin"
  exit 0
fi

# --- nginx: the fast daemon, and the proxy in front of it (two masters, so neither shares workers)
fast_port=$(free_port); null_port=$(free_port); proxy_port=$(free_port); kproxy_port=$(free_port)
pool_size=${BENCH_POOL:-64}
wide_pool_size=${BENCH_WIDE_POOL:-256}
nginx_conf() {  # name, server blocks
  cat >"$dir/$1.conf" <<EOF
worker_processes auto;
pid $dir/$1.pid;
error_log $dir/$1.err warn;
daemon off;
events { worker_connections 20000; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/$1-body; proxy_temp_path $dir/tmp/$1-proxy;
  fastcgi_temp_path $dir/tmp/$1-fcgi; uwsgi_temp_path $dir/tmp/$1-uwsgi; scgi_temp_path $dir/tmp/$1-scgi;
  $2
}
EOF
  nginx -p "$dir" -c "$dir/$1.conf" &
  pids+=($!)
}
nginx_conf daemon "
  server { listen 127.0.0.1:$fast_port; location / { default_type application/json; return 200 '{\"result\":123,\"error\":null,\"id\":null}'; } }
  server { listen 127.0.0.1:$null_port; location / { default_type application/json; return 200 '{\"result\":null,\"error\":null,\"id\":null}'; } }"
nginx_conf proxy "
  server { listen 127.0.0.1:$proxy_port; location / { proxy_pass http://127.0.0.1:$fast_port; proxy_http_version 1.0; } }"
nginx_conf kproxy "
  upstream fast { server 127.0.0.1:$fast_port; keepalive 64; }
  server { listen 127.0.0.1:$kproxy_port; location / { proxy_pass http://fast; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }"
wait_port "$fast_port"; wait_port "$null_port"; wait_port "$proxy_port"; wait_port "$kproxy_port"

# --- the metrics' cost: chain height with the metrics listener off and on, taking turns. Besides
# req/s, which the machine's other load moves by tens of per cent from run to run, each gateway's
# processor time per request (user and system, from /proc/<pid>/stat, over its requests as wrk
# counted them), which others' load moves much less.
declare -A metrics_cpu
cpu_ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_us_per_request() {  # key: processor µs a request over all of its runs
  awk -v t="${metrics_cpu[$1]}" -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v r="${metrics_samples[$1]}" \
    'BEGIN { n = split(r, v, " "); q = 0; for (i = 1; i <= n; i++) q += v[i] * s; printf "%.1f", (q > 0 ? t / hz * 1e6 / q : 0) }'
}
declare -A metrics_samples
metrics_cases() {
  # The hooks alone, in a loop: what they add to a request without the machine's noise.
  g++ -O2 -std=c++2b -pthread -I src -o "$dir/bin/metrics_hooks" bench/metrics_hooks.cpp build/src/metrics/libmetrics.a \
    build/src/template/libtemplate.a build/src/common/libcommon.a -lcrypto
  metrics_hooks=$({ "$dir/bin/metrics_hooks"; "$dir/bin/metrics_hooks" on; } | awk '{ printf "%s%s, %s thread%s: %s ns", (NR > 1 ? "; " : ""), $2, $3, ($3 > 1 ? "s" : ""), $4 }')
  local off_port on_port metrics_port off_pid on_pid
  start_gateway metrics-off "$fast_port" "$null_port"; off_port=$gw_port; off_pid=$gw_pid
  metrics_port=$(free_port)
  start_gateway metrics-on "$fast_port" "$null_port" "" "$(printf '[metrics]\nBindAddr = "127.0.0.1:%s"' "$metrics_port")"
  on_port=$gw_port; on_pid=$gw_pid
  wait_port "$metrics_port"
  body height-ltc-metrics.json /parvalink/blockchain/height LTC
  # Which goes first alternates, so that neither always follows the other's load.
  local round order
  for round in $(seq "${BENCH_METRICS_ROUNDS:-5}"); do
    order="off on"; [ $((round % 2)) = 0 ] && order="on off"
    for k in $order; do
      local p=$off_port pid=$off_pid before
      [ "$k" = on ] && { p=$on_port; pid=$on_pid; }
      before=$(cpu_ticks_of "$pid")
      load "metrics-$k" "chain height (LTC), metrics $k" 64 "http://127.0.0.1:$p/parvalink/blockchain/height" height-ltc-metrics.json
      metrics_cpu[$k]=$(( ${metrics_cpu[$k]:-0} + $(cpu_ticks_of "$pid") - before ))
    done
  done
  metrics_samples[off]=${rps[metrics-off]}; metrics_samples[on]=${rps[metrics-on]}
  metrics_counted=$(curl -s --max-time 5 "http://127.0.0.1:$metrics_port/metrics" |
    awk '/^parvalink_requests_total\{path="\/parvalink\/blockchain\/height",coin="LTC",errcode="0"\}/ { print $2 }')
  stop "$off_pid"
  stop "$on_pid"
}
metrics_report() {
  printf '\n%-38s %6s %10s %9s %9s %7s\n' "metrics cost" conns "req/s" "p50 ms" "p99 ms" errors
  for k in metrics-off metrics-on; do
    printf '%-38s %6s %10.0f %9s %9s %7s\n' "chain height (LTC), metrics ${k#metrics-}" 64 "${rps[$k]}" "$(ms "${p50[$k]}")" \
      "$(ms "${p99[$k]}")" "${errs[$k]}"
  done
  local cpu_off cpu_on
  cpu_off=$(cpu_us_per_request off); cpu_on=$(cpu_us_per_request on)
  printf 'metrics on/off: req/s %s, p99 %s, processor time a request %s (%s vs %s µs); requests counted by the metrics gateway: %s\n' \
    "$(ratio "${rps[metrics-on]}" "${rps[metrics-off]}")" "$(ratio "${p99[metrics-on]}" "${p99[metrics-off]}")" \
    "$(ratio "$cpu_on" "$cpu_off")" "$cpu_off" "$cpu_on" "${metrics_counted:-none}"
  printf "the hooks of one chain-height request, in a loop: %s\n" "$metrics_hooks"
}

# --- requests held on the stalled BTC daemon: hold_client puts $held_count BTC chain-height
# requests in flight on a gateway whose BTC daemon never answers, wrk measures LTC chain height
# meanwhile, then the daemon drops them all and every one must be answered. Without a pool each
# held request holds a daemon connection (the daemon counts them); with one, the pool's waiting
# calls are read from its metrics (each holds only its place in the line).
held_case() {  # key suffix ("" for the first), gateway port, gateway pid[, metrics port of a pooled gateway, pool size]
  local key=$1 gw=$2 pid=$3
  rss_before_kb=$(status_of "$pid" VmRSS)
  local lines_before
  lines_before=$(grep -c '^held ' "$dir/stall.err" || true)
  "$dir/bin/hold_client" "$gw" "$held_count" "$dir/height-btc.json" /parvalink/blockchain/height 120 \
    >"$dir/hold$key.out" 2>"$dir/hold$key.err" &
  hold_pid=$!
  pids+=($hold_pid)
  if [ -z "${4:-}" ]; then
    # The daemon says "held N" at each thousand held; this case's lines are those after the count before.
    local lines=0
    for _ in $(seq 600); do
      lines=$(( $(grep -c '^held ' "$dir/stall.err" || true) - lines_before ))
      [ "$lines" -ge $((held_count / 1000)) ] && break
      sleep 0.1
    done
    held_at_daemon=$((lines * 1000))
  else
    local waiting=0
    for _ in $(seq 600); do
      waiting=$(curl -s --max-time 5 "http://127.0.0.1:$4/metrics" |
        awk '/^parvalink_daemon_pool_waiting\{coin="BTC"\}/ { print $2 }')
      [ "${waiting:-0}" -ge $((held_count - $5)) ] && break
      sleep 0.1
    done
    held_at_daemon="$5 at a time, ${waiting:-0} waiting their turn; seen by the pool, not"
  fi
  load "held-ltc-64$key" "LTC chain height, $held_count BTC held${key:+ ($key)}" 64 "http://127.0.0.1:$gw/parvalink/blockchain/height" height-ltc.json
  hwm_kb=$(status_of "$pid" VmHWM); rss_kb=$(status_of "$pid" VmRSS); threads=$(status_of "$pid" Threads)
  cp "/proc/$pid/smaps_rollup" "$dir/held$key.smaps" 2>/dev/null || true
  # A pool's calls take their turns: each signal drops the ones at the daemon (a chain-height call
  # sent again after a drop is dropped by a later one), until every held request has its reply.
  for _ in $(seq 20000); do
    kill -USR1 "$stall_pid"
    [ -z "${4:-}" ] && break
    kill -0 "$hold_pid" 2>/dev/null || break
    sleep 0.01
  done
  wait "$hold_pid" && hold_ok=1 || hold_ok=0
  forget "$hold_pid"
  hold_summary=$(grep '^replies' "$dir/hold$key.out" || echo "replies 0")
}
held_lines() {  # [what the case is]
  printf '\nheld on the stalled daemon%s: %s requests (%s seen by the daemon); gateway VmHWM %d MB, VmRSS %d MB (%d MB before), %s threads\n' \
    "${1:+, $1}" "$held_count" "$held_at_daemon" $((hwm_kb / 1024)) $((rss_kb / 1024)) \
    $((rss_before_kb / 1024)) "$threads"
  printf 'resident a held request: %d bytes (peak less before, over %s)\n' $(((hwm_kb - rss_before_kb) * 1024 / held_count)) "$held_count"
  printf 'after the release: %s\n' "$hold_summary"
}
# --- gateways: "fast" (LTC and BTC on nginx) and "stall" (LTC on nginx, BTC on the stalled daemon)
start_daemon stall "$dir/bin/stall_daemon" 0
stall_port=$daemon_port; stall_pid=$daemon_pid

start_gateway fast "$fast_port" "$null_port"; fast_gw_port=$gw_port
start_gateway pool "$fast_port" "$null_port" "" "" "$pool_size"; pool_gw_port=$gw_port
start_gateway wide-pool "$fast_port" "$null_port" "" "" "$wide_pool_size"; wide_pool_gw_port=$gw_port
start_gateway stall "$fast_port" "$stall_port"; stall_gw_port=$gw_port; stall_gw_pid=$gw_pid

body height-ltc.json /parvalink/blockchain/height LTC
body balance-ltc.json /parvalink/coinbalance LTC
body height-btc.json /parvalink/blockchain/height BTC
body createaddr-btc.json /parvalink/createaddr BTC
printf '{"method":"getblockcount","params":null}' >"$dir/rpc.json"

expect() {  # url, body file, expected reply prefix: one request checked before a load run
  local got
  got=$(curl -s --max-time 5 --data-binary "@$dir/$2" "$1")
  [[ "$got" == "$3"* ]] || { echo "bench: $1 answered '$got', expected '$3…'" >&2; exit 1; }
}
expect "http://127.0.0.1:$fast_gw_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":123}'
expect "http://127.0.0.1:$fast_gw_port/parvalink/coinbalance" balance-ltc.json '{"confirmedbalance":123,"errcode":0,"exact":0,"unconfirmed":123}'
expect "http://127.0.0.1:$pool_gw_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":123}'
expect "http://127.0.0.1:$proxy_port/" rpc.json '{"result":123,'
expect "http://127.0.0.1:$kproxy_port/" rpc.json '{"result":123,'
expect "http://127.0.0.1:$fast_port/" rpc.json '{"result":123,'

declare -A rps p50 p99 errs seen fails
rows=()
# --- the table's helpers
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
load() {  # key, label, connections, url, body file: one run, added to the key's samples
  local threads=$(( $3 < cores ? $3 : cores )); threads=$(( threads < 4 ? threads : 4 ))
  local out
  out=$(BENCH_BODY_FILE="$dir/$5" wrk -t "$threads" -c "$3" -d "${seconds}s" --timeout 5s --latency -s bench/post.lua "$4" \
        | grep '^RESULT')
  read -r _ r a b e s n <<<"$out"
  rps[$1]="${rps[$1]:-} $r"; p50[$1]="${p50[$1]:-} $a"; p99[$1]="${p99[$1]:-} $b"; errs[$1]=$(( ${errs[$1]:-0} + e + s ))
  if [ -z "${seen[$1]:-}" ]; then seen[$1]=1; rows+=("$1|$2|$3"); fi
}
load_checked() {  # key, label, connections, url, body file, expected text[, Authorization[, wrk threads]]: a run whose replies are checked
  local out threads=${8:-$(( $3 < 4 ? $3 : 4 ))}
  out=$(BENCH_BODY_FILE="$dir/$5" BENCH_EXPECT="$6" BENCH_AUTH="${7:-}" \
        wrk -t "$threads" -c "$3" -d "${seconds}s" --timeout 10s --latency -s bench/post_checked.lua "$4" | grep '^RESULT')
  read -r _ r a b e s n f <<<"$out"
  last_requests=$n
  rps[$1]="${rps[$1]:-} $r"; p50[$1]="${p50[$1]:-} $a"; p99[$1]="${p99[$1]:-} $b"; fails[$1]=$(( ${fails[$1]:-0} + e + f ))
  if [ -z "${seen[$1]:-}" ]; then seen[$1]=1; rows+=("$1|$2|$3"); fi
}
load_beside() {  # key, label, url, body file, RESULT file, then a background command: a run of 64 connections while it runs
  local key=$1 label=$2 url=$3 file=$4 out=$5 pid
  shift 5
  "$@" | grep '^RESULT' >"$out" &
  pid=$!
  load "$key" "$label" 64 "$url" "$file"
  wait "$pid" || true
}
figure_rows() {  # label column width: a line of figures for each key, in the order they were first run
  local row key label c
  for row in "${rows[@]}"; do
    IFS='|' read -r key label c <<<"$row"
    printf "%-${1}s %6s %10.0f %9s %9s %7s\n" "$label" "$c" "${rps[$key]}" "$(ms "${p50[$key]}")" "$(ms "${p99[$key]}")" \
      "${errs[$key]:-${fails[$key]:-0}}"
  done
}
settle() {  # every key's samples become their median
  for k in "${!rps[@]}"; do
    rps[$k]=$(median <<<"${rps[$k]# }"); p50[$k]=$(median <<<"${p50[$k]# }"); p99[$k]=$(median <<<"${p99[$k]# }")
  done
}
# --- Bitcoin address creation beside LTC chain height on the same gateway: the index's synced
# writes run on a thread of their own, so the io threads keep serving the chain height meanwhile.
# Each round: LTC alone, then LTC again while a second wrk asks for BTC addresses as fast as it can.
addr_beside_rate=0
address_beside_height() {
  local url=http://127.0.0.1:$fast_gw_port/parvalink r e s samples=()
  # Error replies are HTTP 200 too: count nothing unless an address comes back.
  curl -s --max-time 5 --data-binary "@$dir/createaddr-btc.json" "$url/createaddr" | grep -q '^{"address":"[mn]' || return 0
  for _ in $(seq "$rounds"); do
    load ltc-alone "LTC chain height, no address creation" 64 "$url/blockchain/height" height-ltc.json
    load_beside ltc-beside-addr "LTC chain height beside BTC createaddr" "$url/blockchain/height" height-ltc.json \
      "$dir/addr-beside.out" env BENCH_BODY_FILE="$dir/createaddr-btc.json" \
      wrk -t 4 -c 64 -d "${seconds}s" --timeout 5s --latency -s bench/post.lua "$url/createaddr"
    read -r _ r _ _ e s _ <"$dir/addr-beside.out"
    samples+=("$r"); errs[ltc-beside-addr]=$(( ${errs[ltc-beside-addr]:-0} + e + s ))
  done
  addr_beside_rate=$(median <<<"${samples[*]}")
}
address_beside_height_lines() {  # after settle: the figures and the targets' conditions
  printf 'BTC createaddr beside LTC chain height (64 + 64 conns): %.0f addresses/s; LTC p99 %s ms beside it, %s ms alone (%sx)\n' \
    "$addr_beside_rate" "$(ms "${p99[ltc-beside-addr]}")" "$(ms "${p99[ltc-alone]}")" \
    "$(ratio "${p99[ltc-beside-addr]}" "${p99[ltc-alone]}")"
}
address_beside_height_targets() {
  target "BTC createaddr >= 2,000 addresses/s beside LTC chain height (${addr_beside_rate%.*})" "$addr_beside_rate >= 2000"
  target "LTC chain height p99 beside BTC createaddr <= 1.5x alone ($(ms "${p99[ltc-beside-addr]}") vs $(ms "${p99[ltc-alone]}") ms)" \
    "${p99[ltc-beside-addr]} <= 1.5 * ${p99[ltc-alone]}"
}
met=0; total=0
target() {  # text, condition (awk expression that is true when met)
  total=$((total + 1))
  if awk "BEGIN { exit !($2) }"; then met=$((met + 1)); printf '  met     %s\n' "$1"; else printf '  MISSED  %s\n' "$1"; fi
}
# A regtest litecoind with its default rpcthreads and rpcworkqueue and a wallet "bench"; sets
# ltc_rpc, ltc_pass, ltc_auth and ltc_pid, and ltc_call.
start_litecoind() {
  ltc_rpc=$(free_port); ltc_p2p=$(free_port); ltc_pass=bench-$RANDOM$RANDOM
  mkdir -p "$dir/litecoind"
  /usr/bin/litecoind -regtest -datadir="$dir/litecoind" -server=1 -rpcuser=bench -rpcpassword="$ltc_pass" \
    -rpcbind=127.0.0.1 -rpcallowip=127.0.0.1 -rpcport="$ltc_rpc" -port="$ltc_p2p" -listen=0 -connect=0 -dnsseed=0 \
    -discover=0 -upnp=0 -listenonion=0 -printtoconsole=0 -fallbackfee=0.0001 >"$dir/litecoind.out" 2>&1 &
  ltc_pid=$!
  pids+=($ltc_pid)
  ltc_auth="Basic $(printf 'bench:%s' "$ltc_pass" | base64 -w0)"
  ltc_call() { curl -s --max-time 10 -H "Authorization: $ltc_auth" --data-binary "{\"method\":\"$1\",\"params\":${2:-null}}" "http://127.0.0.1:$ltc_rpc/"; }
  for _ in $(seq 300); do ltc_call getblockcount | grep -q '"error":null' && break; sleep 0.2; done
  ltc_call createwallet '["bench"]' >/dev/null
}
# --- chain height through the pool beside the kept-alive proxy, this build and (with
# BENCH_HEIGHT_BEFORE) another taking turns, in alternating order; the processor time a request
# moves less with the machine's other load than req/s does. The mallocs a request come from a
# uprobe on libc's malloc counted for the gateway's pid while wrk runs at 8 connections.
if [ "$mode" = height ]; then
  declare -A height_cpu height_cpu_us height_port height_pid height_mallocs height_samples
  start_gateway height-now "$fast_port" "$null_port" "" "" "$pool_size"
  height_port[now]=$gw_port; height_pid[now]=$gw_pid; height_keys="now"
  if [ -n "${BENCH_HEIGHT_BEFORE:-}" ]; then
    this_bin=$bin; bin=$(realpath "$BENCH_HEIGHT_BEFORE")
    start_gateway height-before "$fast_port" "$null_port" "" "" "$pool_size"
    height_port[before]=$gw_port; height_pid[before]=$gw_pid; height_keys="before now"
    bin=$this_bin
  fi
  for k in $height_keys; do
    expect "http://127.0.0.1:${height_port[$k]}/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":123}'
  done
  probe=$(perf probe -l 2>/dev/null | awk '$1 == "probe_libc:malloc" { print $1 }' || true)
  for round in $(seq "$rounds"); do
    order="kproxy $height_keys"; [ $((round % 2)) = 0 ] && order="$(echo "$height_keys" | awk '{ for (i = NF; i > 0; i--) printf "%s ", $i }')kproxy"
    for k in $order; do
      if [ "$k" = kproxy ]; then
        load height-kproxy "kept-alive nginx proxy" 64 "http://127.0.0.1:$kproxy_port/" rpc.json
        continue
      fi
      before=$(cpu_ticks_of "${height_pid[$k]}")
      load "height-$k" "gateway, pool of $pool_size ($k)" 64 "http://127.0.0.1:${height_port[$k]}/parvalink/blockchain/height" height-ltc.json
      height_cpu[$k]=$(( ${height_cpu[$k]:-0} + $(cpu_ticks_of "${height_pid[$k]}") - before ))
      height_samples[$k]="${height_samples[$k]:-} $(awk '{ print $NF }' <<<"${rps[height-$k]}")"
    done
  done
  if [ -n "$probe" ]; then
    for k in $height_keys; do
      perf stat -x, -e "$probe" -p "${height_pid[$k]}" -o "$dir/height-$k.perf" -- sleep "$seconds" &
      perf_pid=$!
      pids+=($perf_pid)
      out=$(BENCH_BODY_FILE="$dir/height-ltc.json" wrk -t 4 -c 8 -d "${seconds}s" --timeout 5s -s bench/post.lua \
            "http://127.0.0.1:${height_port[$k]}/parvalink/blockchain/height" | grep '^RESULT')
      wait "$perf_pid" || true
      forget "$perf_pid"
      read -r _ _ _ _ _ _ n <<<"$out"
      height_mallocs[$k]=$(awk -F, -v n="$n" '$3 ~ /malloc/ { printf "%.1f", (n > 0 ? $1 / n : 0) }' "$dir/height-$k.perf")
    done
  fi
  for k in $height_keys; do
    height_cpu_us[$k]=$(awk -v t="${height_cpu[$k]}" -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v r="${height_samples[$k]}" \
      'BEGIN { n = split(r, v, " "); q = 0; for (i = 1; i <= n; i++) q += v[i] * s; printf "%.1f", (q > 0 ? t / hz * 1e6 / q : 0) }')
  done
  settle
  printf '\nparvalink benchmark, chain height beside the kept-alive proxy, %s, %d cores, %ss per run, median of %s rounds, load %s\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-44s %6s %10s %9s %9s %7s %10s %10s\n' case conns "req/s" "p50 ms" "p99 ms" errors "µs a req" "mallocs"
  for row in "${rows[@]}"; do
    IFS='|' read -r key label c <<<"$row"
    k=${key#height-}
    printf '%-44s %6s %10.0f %9s %9s %7s %10s %10s\n' "$label" "$c" "${rps[$key]}" "$(ms "${p50[$key]}")" "$(ms "${p99[$key]}")" \
      "${errs[$key]:-0}" "${height_cpu_us[$k]:--}" "${height_mallocs[$k]:--}"
  done
  [ -n "$probe" ] || printf '(no mallocs: perf has no probe_libc:malloc; as root: perf probe -x /lib/x86_64-linux-gnu/libc.so.6 malloc)\n'
  printf '\nbench: chain height, pool of %s at 64 connections: %sx the kept-alive proxy' "$pool_size" \
    "$(ratio "${rps[height-now]}" "${rps[height-kproxy]}")"
  [ -n "${BENCH_HEIGHT_BEFORE:-}" ] && printf ' (the build before: %sx)' "$(ratio "${rps[height-before]}" "${rps[height-kproxy]}")"
  printf '\n'
  exit 0
fi

if [ "$mode" = held ]; then
  held_pool=${BENCH_HELD_POOL:-8}; held_metrics_port=$(free_port)
  start_gateway held-pool "$fast_port" "$stall_port" "" "$(printf '[metrics]\nBindAddr = "127.0.0.1:%s"' "$held_metrics_port")" \
    0 u p "$held_pool"
  held_gw_port=$gw_port; held_gw_pid=$gw_pid
  wait_port "$held_metrics_port"
  # BENCH_HELD_BEFORE: another build of the gateway, measured beside this one in the same run.
  if [ -n "${BENCH_HELD_BEFORE:-}" ]; then
    this_bin=$bin; bin=$(realpath "$BENCH_HELD_BEFORE")
    start_gateway stall-before "$fast_port" "$stall_port"; before_gw_port=$gw_port; before_gw_pid=$gw_pid
    bin=$this_bin
  fi
  for _ in $(seq "$rounds"); do
    load idle-ltc-64 "LTC chain height, nothing held" 64 "http://127.0.0.1:$stall_gw_port/parvalink/blockchain/height" height-ltc.json
    [ -n "${BENCH_HELD_BEFORE:-}" ] &&
      load idle-ltc-64-before "LTC chain height, nothing held (before)" 64 "http://127.0.0.1:$before_gw_port/parvalink/blockchain/height" height-ltc.json
  done
  held_case "" "$stall_gw_port" "$stall_gw_pid"
  declare -A held_off=([hwm]=$hwm_kb [before]=$rss_before_kb [threads]=$threads [ok]=$hold_ok)
  held_off_lines=$(held_lines)
  if [ -n "${BENCH_HELD_BEFORE:-}" ]; then
    held_case before "$before_gw_port" "$before_gw_pid"
    held_before_lines=$(held_lines "the build before")
    held_before_bytes=$(((hwm_kb - rss_before_kb) * 1024 / held_count))
  fi
  held_case pool "$held_gw_port" "$held_gw_pid" "$held_metrics_port" "$held_pool"
  settle
  printf '\nparvalink benchmark, requests held on a stalled daemon, %s, %d cores, %ss per run, median of %s rounds\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds"
  printf '%-44s %6s %10s %9s %9s %7s\n' case conns "req/s" "p50 ms" "p99 ms" errors
  figure_rows 44
  printf '%s\n' "$held_off_lines"
  [ -n "${BENCH_HELD_BEFORE:-}" ] && printf '%s\n' "$held_before_lines"
  held_lines "BTC pool of $held_pool"
  per_held=$(((held_off[hwm] - held_off[before]) * 1024 / held_count))
  printf '\ntargets\n'
  target "$held_count held: <= 9 KB resident a held request ($per_held bytes)" "$per_held <= 9 * 1024"
  target "$held_count held: threads <= CPUNUM + 8 = $((cores + 8)) (${held_off[threads]})" "${held_off[threads]} <= $cores + 8"
  target "$held_count held: LTC chain height p99 meanwhile <= 1.5x with nothing held ($(ms "${p99[held-ltc-64]}") vs $(ms "${p99[idle-ltc-64]}") ms)" \
    "${p99[held-ltc-64]} <= 1.5 * ${p99[idle-ltc-64]}"
  target "$held_count held: every one answered after the release" "${held_off[ok]} == 1 && $hold_ok == 1"
  printf '\nbench: %d/%d held targets met; %s bytes a held request (pool of %s: %s%s)\n' "$met" "$total" "$per_held" "$held_pool" \
    $(((hwm_kb - rss_before_kb) * 1024 / held_count)) "${held_before_bytes:+; the build before: $held_before_bytes}"
  exit 0
fi

# --- sends under request ids: every request a new id, so a claim and an outcome in the ledger, to
# LTC on the fake daemon; BTC chain height on the same gateway alone and meanwhile.
if [ "$mode" = ledger ]; then
  fake=$root/build/tests/support/fake_daemon_main
  [ -x "$fake" ] || { echo "bench: $fake is missing (a build with the tests)" >&2; exit 1; }
  printf '{"getblockcount":{"result":123},"settxfee":{"result":true},"getwalletinfo":{"result":{"walletversion":1}},"sendfrom":{"result":"tx-1"}}' \
    >"$dir/ledger-daemon.json"
  start_daemon ledger-daemon "$fake" "$dir/ledger-daemon.json"
  ledger_daemon_port=$daemon_port
  declare -A ledger_port
  ledger_gateway() {  # key: a gateway with LTC on the fake daemon, BTC on nginx, and a ledger of its own
    start_gateway "ledger-$1" "$ledger_daemon_port" "$fast_port" "" "$(printf '[sends]\nDbPath = "%s"' "$dir/ledger-$1/sends")"
    ledger_port[$1]=$gw_port
  }
  ledger_keys=(after)
  ledger_gateway after
  # BENCH_LEDGER_BEFORE: another build of the gateway, measured beside this one in the same run.
  if [ -n "${BENCH_LEDGER_BEFORE:-}" ]; then
    this_bin=$bin; bin=$(realpath "$BENCH_LEDGER_BEFORE")
    ledger_gateway before
    bin=$this_bin
    ledger_keys+=(before)
  fi
  body send-ltc.json /parvalink/sendcoins LTC '"amount":"0.001","address":"addr-1"'
  body send-ltc-check.json /parvalink/sendcoins LTC '"amount":"0.001","address":"addr-1","requestid":"bench-check"'
  for k in "${ledger_keys[@]}"; do
    expect "http://127.0.0.1:${ledger_port[$k]}/parvalink/sendcoins" send-ltc-check.json '{"errcode":0,"msg":"ok","transactionid":["tx-1"]}'
    expect "http://127.0.0.1:${ledger_port[$k]}/parvalink/blockchain/height" height-btc.json '{"errcode":0,"height":123}'
  done
  declare -A send_rps send_p50 send_p99 send_fails
  for round in $(seq "$rounds"); do
    for k in "${ledger_keys[@]}"; do
      url=http://127.0.0.1:${ledger_port[$k]}/parvalink
      load "btc-alone-$k" "BTC chain height, no sends ($k)" 64 "$url/blockchain/height" height-btc.json
      # The same sends without a request id: what the gateway and the fake daemon allow without the ledger.
      load_checked "sends-no-id-$k" "LTC sends, no request id ($k)" 64 "$url/sendcoins" send-ltc.json '"errcode":0'
      load_beside "btc-beside-$k" "BTC chain height beside LTC sends ($k)" "$url/blockchain/height" height-btc.json \
        "$dir/sends-$k.out" env BENCH_BODY_FILE="$dir/send-ltc.json" BENCH_EXPECT='"errcode":0' BENCH_ID_PREFIX="r$round" \
        wrk -t 4 -c 64 -d "${seconds}s" --timeout 10s --latency -s bench/post_ids.lua "$url/sendcoins"
      read -r _ r a b e s _ f <"$dir/sends-$k.out"
      send_rps[$k]="${send_rps[$k]:-} $r"; send_p50[$k]="${send_p50[$k]:-} $a"; send_p99[$k]="${send_p99[$k]:-} $b"
      send_fails[$k]=$(( ${send_fails[$k]:-0} + e + s + f ))
    done
  done
  settle
  printf '\nparvalink benchmark, sends under request ids, %s, %d cores, %ss per run, median of %s rounds\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds"
  printf '%-44s %6s %10s %9s %9s %7s\n' case conns "req/s" "p50 ms" "p99 ms" errors
  for k in "${ledger_keys[@]}"; do
    printf '%-44s %6s %10.0f %9s %9s %7s\n' "LTC sends, a new request id each ($k)" 64 \
      "$(median <<<"${send_rps[$k]# }")" "$(ms "$(median <<<"${send_p50[$k]# }")")" "$(ms "$(median <<<"${send_p99[$k]# }")")" \
      "${send_fails[$k]}"
  done
  figure_rows 44
  summary="sends with ids $(printf '%.0f' "$(median <<<"${send_rps[after]# }")")/s, BTC p99 beside $(ms "${p99[btc-beside-after]}") ms"
  summary+=" (alone $(ms "${p99[btc-alone-after]}") ms)"
  if [ -n "${BENCH_LEDGER_BEFORE:-}" ]; then
    summary+="; the build before: $(printf '%.0f' "$(median <<<"${send_rps[before]# }")")/s, BTC p99 beside"
    summary+=" $(ms "${p99[btc-beside-before]}") ms (alone $(ms "${p99[btc-alone-before]}") ms)"
  fi
  printf '\nbench: %s\n' "$summary"
  exit 0
fi

# --- batched payouts: sendmany of 100 outputs under a new request id each (a claim and an outcome in
# the ledger, the front end's check of every output), to LTC on the fake daemon; BTC chain height on
# the same gateway alone and meanwhile.
if [ "$mode" = payouts ]; then
  fake=$root/build/tests/support/fake_daemon_main
  [ -x "$fake" ] || { echo "bench: $fake is missing (a build with the tests)" >&2; exit 1; }
  printf '{"getblockcount":{"result":123},"settxfee":{"result":true},"getwalletinfo":{"result":{"walletversion":1}},"sendmany":{"result":"tx-m"}}' \
    >"$dir/payouts-daemon.json"
  start_daemon payouts-daemon "$fake" "$dir/payouts-daemon.json"
  start_gateway payouts "$daemon_port" "$fast_port" "" "$(printf '[sends]\nDbPath = "%s"' "$dir/payouts/sends")"
  payouts_url=http://127.0.0.1:$gw_port/parvalink
  outputs=$(for i in $(seq 100); do printf '{"address":"addr-%d","amount":"0.001"},' "$i"; done)
  outputs=${outputs%,}
  body sendmany-ltc.json /parvalink/sendmany LTC "\"outputs\":[$outputs]"
  body sendmany-ltc-check.json /parvalink/sendmany LTC "\"outputs\":[$outputs],\"requestid\":\"bench-check\""
  expect "$payouts_url/sendmany" sendmany-ltc-check.json '{"errcode":0,"transactionid":"tx-m"}'
  expect "$payouts_url/blockchain/height" height-btc.json '{"errcode":0,"height":123}'
  batch_rps="" batch_p50="" batch_p99="" batch_fails=0
  for round in $(seq "$rounds"); do
    load "btc-alone" "BTC chain height, no batches" 64 "$payouts_url/blockchain/height" height-btc.json
    load_beside "btc-beside" "BTC chain height beside batches" "$payouts_url/blockchain/height" height-btc.json \
      "$dir/batches.out" env BENCH_BODY_FILE="$dir/sendmany-ltc.json" BENCH_EXPECT='"errcode":0' BENCH_ID_PREFIX="p$round" \
      wrk -t 4 -c 64 -d "${seconds}s" --timeout 10s --latency -s bench/post_ids.lua "$payouts_url/sendmany"
    read -r _ r a b e s _ f <"$dir/batches.out"
    batch_rps+=" $r"; batch_p50+=" $a"; batch_p99+=" $b"; batch_fails=$((batch_fails + e + s + f))
  done
  settle
  printf '\nparvalink benchmark, batched payouts, %s, %d cores, %ss per run, median of %s rounds\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds"
  printf '%-44s %6s %10s %9s %9s %7s\n' case conns "req/s" "p50 ms" "p99 ms" errors
  printf '%-44s %6s %10.0f %9s %9s %7s\n' "LTC batches of 100 outputs, a new id each" 64 \
    "$(median <<<"${batch_rps# }")" "$(ms "$(median <<<"${batch_p50# }")")" "$(ms "$(median <<<"${batch_p99# }")")" "$batch_fails"
  figure_rows 44
  printf '\nbench: batches of 100 outputs %.0f/s, BTC p99 beside %s ms (alone %s ms)\n' \
    "$(median <<<"${batch_rps# }")" "$(ms "${p99[btc-beside]}")" "$(ms "${p99[btc-alone]}")"
  exit 0
fi

# --- the events engine: LTC followed on the fake daemon, whose wallet is swapped between runs (a
# new daemon on the same port, bench/wallet_table.py), webhooks to bench/hook_receiver, every time
# read off the gateway's metrics (bench/metrics_watch.py, a scrape every 2 ms); BTC chain height on
# nginx beside it.
if [ "$mode" = events ]; then
  fake=$root/build/tests/support/fake_daemon_main
  [ -x "$fake" ] || { echo "bench: $fake is missing (a build with the tests)" >&2; exit 1; }
  [ -n "${BENCH_EVENTS_BIN:-}" ] && bin=$(realpath "$BENCH_EVENTS_BIN")
  events_records=${BENCH_EVENTS_RECORDS:-1000}
  events_burst=${BENCH_EVENTS_BURST:-10000}
  events_pending=${BENCH_EVENTS_PENDING:-100000}
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start_daemon hook-ok "$dir/bin/hook_receiver" ok; hook_ok_port=$daemon_port
  start_daemon hook-hold "$dir/bin/hook_receiver" hold; hook_hold_port=$daemon_port
  wallet_pid="" wallet_port=0
  wallet_daemon() {  # name, records, txid prefix, idle|block: the LTC daemon replaced by one with that wallet, on the same port; sets listening_at
    python3 bench/wallet_table.py "$2" "$3" "$4" >"$dir/$1.json"
    [ -n "$wallet_pid" ] && stop "$wallet_pid"
    "$fake" "$dir/$1.json" "$wallet_port" >"$dir/$1.port" 2>"$dir/$1.err" &
    wallet_pid=$!
    pids+=($wallet_pid)
    for _ in $(seq 4000); do [ -s "$dir/$1.port" ] && break; sleep 0.005; done
    listening_at=$(date +%s.%N)
    wallet_port=$(head -1 "$dir/$1.port")
    [ -n "$wallet_port" ] || { echo "bench: the fake daemon $1 did not start" >&2; exit 1; }
  }
  hook_toml() {  # receiver port, MaxInFlight[, TimeoutSeconds]: one [[events.webhooks]] table
    printf '[[events.webhooks]]\nUrl = "http://127.0.0.1:%s/hook"\nSecret = "bench-hook-secret-0123456789"\nMaxInFlight = %s\nTimeoutSeconds = %s\n' \
      "$1" "$2" "${3:-10}"
  }
  events_gateway() {  # name, metrics port, webhook tables: a gateway following LTC from block 123, polling every 10 ms
    start_gateway "$1" "$wallet_port" "$fast_port" "" "$(printf '[limits]\nStopSeconds = 1\n[metrics]\nBindAddr = "127.0.0.1:%s"\n[events]\nDbPath = "%s"\nCoins = ["LTC"]\nPollMilliseconds = 10\nStartHeight = 123\n%s' \
      "$2" "$dir/$1/events" "$3")"
    wait_port "$2"
  }
  watch() { python3 bench/metrics_watch.py "$@"; }  # metrics port, seconds, conditions: one Unix time a line
  sample() {  # metrics port, patterns (as metrics_watch's): the sum of each one's samples now, one a line, from one scrape
    python3 - "$@" <<'PY'
import fnmatch, sys, urllib.request
text = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/metrics", timeout=5).read().decode()
samples = [line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#")]
for pattern in sys.argv[2:]:
    print(f"{sum(float(v) for name, v in samples if fnmatch.fnmatchcase(name, pattern)):.0f}")
PY
  }
  stored_series='parvalink_events_total{coin="LTC"*'
  delivered_series='parvalink_webhook_deliveries_total{*outcome="delivered"}'
  retried_series='parvalink_webhook_deliveries_total{*outcome="retried"}'
  pending_series='parvalink_webhook_deliveries_pending{*'
  calls_series='parvalink_daemon_calls_total{coin="LTC",*outcome="success"}'
  listings_series='parvalink_daemon_calls_total{coin="LTC",method="listsinceblock",outcome="success"}'
  answered=0  # answers the receiver has given so far; its times are $dir/hook-ok.port from line 2
  answer_times() {  # count: the receiver's times of its next count answers' first and last (first_at, last_at), once it has given them all
    local file=$dir/hook-ok.port from=$((answered + 1)) to=$((answered + $1))
    for _ in $(seq 3000); do [ "$(wc -l <"$file")" -gt "$to" ] && break; sleep 0.01; done
    answered=$to
    read -r first_at last_at < <(awk -v a="$from" -v b="$to" 'NR == a + 1 { x = $1 } NR == b + 1 { y = $1 } END { print x, y }' "$file")
  }
  secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
  per_second() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.0f", (b > a ? n / (b - a) : 0) }'; }
  declare -A follow_rate deliver_rate retried
  for inflight in 8 64; do
    wallet_daemon "idle-$inflight" 0 none idle
    mport=$(free_port)
    events_gateway "events-$inflight" "$mport" "$(hook_toml "$hook_ok_port" "$inflight")"
    [ "$(watch "$mport" 10 'parvalink_events_follower_height{coin="LTC"}=122')" != never ] ||
      { echo "bench: the follower did not start" >&2; exit 1; }
    if [ "$inflight" = 8 ]; then
      # Idle: what the follower asks the daemon over two seconds of polls, a listing a poll.
      { read -r calls_before; read -r listings_before; } < <(sample "$mport" "$calls_series" "$listings_series")
      sleep 2
      { read -r calls_after; read -r listings_after; } < <(sample "$mport" "$calls_series" "$listings_series")
      idle_calls=$((calls_after - calls_before)) idle_polls=$((listings_after - listings_before))
    fi
    for round in $(seq "$rounds"); do
      stored_before=$(sample "$mport" "$stored_series"); delivered_before=$(sample "$mport" "$delivered_series")
      wallet_daemon "block-$inflight-$round" "$events_records" "r$inflight-$round" block
      { read -r stored_at; read -r delivered_at; } < <(watch "$mport" 120 "$stored_series=$((stored_before + events_records))" \
        "$delivered_series=$((delivered_before + events_records))")
      [[ "$stored_at" =~ ^[0-9] && "$delivered_at" =~ ^[0-9] ]] || { echo "bench: round $round at MaxInFlight $inflight did not finish" >&2; exit 1; }
      # Timed by the receiver: the metrics listener shares an io thread with the gateway's other
      # work, so a scrape may come late while the deliveries run.
      answer_times "$events_records"
      follow_rate[$inflight]="${follow_rate[$inflight]:-} $(per_second "$events_records" "$listening_at" "$first_at")"
      deliver_rate[$inflight]="${deliver_rate[$inflight]:-} $(per_second "$((events_records - 1))" "$first_at" "$last_at")"
    done
    retried[$inflight]=$(sample "$mport" "$retried_series")
    if [ "$inflight" = 8 ]; then
      # BTC chain height alone, then while a burst of LTC events is stored and delivered.
      url=http://127.0.0.1:$gw_port/parvalink
      expect "$url/blockchain/height" height-btc.json '{"errcode":0,"height":123}'
      burst_rate=""
      for round in $(seq "$rounds"); do
        load btc-alone "BTC chain height, the follower idle" 64 "$url/blockchain/height" height-btc.json
        stored_before=$(sample "$mport" "$stored_series"); delivered_before=$(sample "$mport" "$delivered_series")
        wallet_daemon "burst-$round" "$events_burst" "b$round" block
        load btc-beside "BTC chain height, LTC burst stored, delivered" 64 "$url/blockchain/height" height-btc.json
        { read -r stored_at; read -r delivered_at; } < <(watch "$mport" 300 "$stored_series=$((stored_before + events_burst))" \
          "$delivered_series=$((delivered_before + events_burst))")
        answer_times "$events_burst"
        burst_rate+=" $(per_second "$events_burst" "$listening_at" "$first_at")/$(per_second "$((events_burst - 1))" "$first_at" "$last_at")"
      done
    fi
    stop "$gw_pid"
  done

  # 100,000 deliveries pending to an endpoint that takes the connection and never answers.
  wallet_daemon pending-idle 0 none idle
  mport=$(free_port)
  pending_hook=$(hook_toml "$hook_hold_port" 8 600)
  events_gateway events-pending "$mport" "$pending_hook"
  watch "$mport" 10 'parvalink_events_follower_height{coin="LTC"}=122' >/dev/null
  rss_idle=$(status_of "$gw_pid" VmRSS)
  wallet_daemon pending "$events_pending" p block
  { read -r stored_at; read -r pending_at; } < <(watch "$mport" 300 "$stored_series=$events_pending" "$pending_series=$events_pending")
  pending_store_s=$(secs "$listening_at" "$stored_at")
  hwm_stored=$(status_of "$gw_pid" VmHWM)
  # The wallet idle again (nothing new since block 123), so that what stays resident is what the
  # pending deliveries and the follower's records hold, not a listing of the whole block each poll.
  wallet_daemon pending-after 0 none idle
  sleep 3
  rss_pending=$(status_of "$gw_pid" VmRSS); hwm_pending=$(status_of "$gw_pid" VmHWM)
  pending_now=$(sample "$mport" "$pending_series")
  restart_case() {  # key, webhook tables: the gateway stopped and started again on its store
    stop "$gw_pid"
    local began; began=$(date +%s.%N)
    events_gateway events-pending "$mport" "$2"
    restart_s[$1]=$(secs "$began" "$(date +%s.%N)")
    sleep 3
    restart_rss[$1]=$(status_of "$gw_pid" VmRSS); restart_hwm[$1]=$(status_of "$gw_pid" VmHWM)
    restart_pending[$1]=$(sample "$mport" "$pending_series")
  }
  declare -A restart_s restart_rss restart_hwm restart_pending
  restart_case hook "$pending_hook"
  restart_case none ""
  restart_case hook2 "$pending_hook"
  stop "$gw_pid"
  settle
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)

  printf '\nparvalink benchmark, the events engine, %s, %d cores, %ss per load run, median of %s rounds, load %s before, %s after\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds" "$load_before" "$load_after"
  printf 'daemon calls per idle poll: %s (%s calls in %s polls, PollMilliseconds = 10)\n' \
    "$(ratio "$idle_calls" "$idle_polls")" "$idle_calls" "$idle_polls"
  for inflight in 8 64; do
    printf 'MaxInFlight %s: a block of %s records stored at %s events/s (rounds:%s; the daemon listening to the first answer), delivered at %s/s (rounds:%s; first to last answer); retried %s\n' \
      "$inflight" "$events_records" "$(median <<<"${follow_rate[$inflight]# }")" "${follow_rate[$inflight]}" \
      "$(median <<<"${deliver_rate[$inflight]# }")" "${deliver_rate[$inflight]}" "${retried[$inflight]}"
  done
  printf 'a block of %s records, MaxInFlight 8, stored/s and delivered/s by round:%s\n' "$events_burst" "$burst_rate"
  printf '%-48s %6s %10s %9s %9s %7s\n' case conns "req/s" "p50 ms" "p99 ms" errors
  figure_rows 48
  printf '%s deliveries pending (gauge %s): their block stored in %s s (VmHWM then %d MB); 3 s later VmRSS %d MB (%d MB idle before), VmHWM %d MB\n' \
    "$events_pending" "$pending_now" "$pending_store_s" "$(mb "$hwm_stored")" "$(mb "$rss_pending")" "$(mb "$rss_idle")" "$(mb "$hwm_pending")"
  for k in hook none hook2; do
    printf 'restart %-34s ready in %s s; pending %s; VmRSS %d MB, VmHWM %d MB\n' \
      "$(case $k in hook) echo "with the webhook" ;; none) echo "without the webhook" ;; hook2) echo "with the webhook again" ;; esac)" \
      "${restart_s[$k]}" "${restart_pending[$k]}" "$(mb "${restart_rss[$k]}")" "$(mb "${restart_hwm[$k]}")"
  done
  # The first restart also replays the store's log of the big block into LevelDB's memory table,
  # which the process keeps: the second start with the webhook is the like-for-like one.
  printf 'resident a pending delivery after the restart: %d bytes (the second start with the webhook less the one without, over %s)\n' \
    $(((restart_rss[hook2] - restart_rss[none]) * 1024 / events_pending)) "$events_pending"
  printf '\nbench: idle poll %s calls; %s events/s; deliveries %s/s (MaxInFlight 8), %s/s (64); BTC p99 %s ms beside, %s ms alone; %s pending in %d MB\n' \
    "$(ratio "$idle_calls" "$idle_polls")" "$(median <<<"${follow_rate[8]# }")" "$(median <<<"${deliver_rate[8]# }")" \
    "$(median <<<"${deliver_rate[64]# }")" "$(ms "${p99[btc-beside]}")" "$(ms "${p99[btc-alone]}")" "$events_pending" "$(mb "$rss_pending")"
  exit 0
fi

if [ "$mode" = addresses ]; then
  address_beside_height
  settle
  printf '\nparvalink address benchmark, %s, %d cores, %ss per run, median of %s rounds\n' "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds"
  address_beside_height_lines
  address_beside_height_targets
  printf '\nbench: %d/%d address targets met; %.0f addresses/s\n' "$met" "$total" "$addr_beside_rate"
  exit 0
fi

if [ "$mode" = metrics ]; then
  metrics_cases
  settle
  printf '\nparvalink benchmark, metrics cost only, %s, %d cores, %ss per run, median of %s rounds\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "${BENCH_METRICS_ROUNDS:-5}"
  metrics_report
  exit 0
fi
# --- the self-sizing pool: "auto" against a sweep of fixed sizes, the daemon directly beside
auto_limit() {  # metrics port: the LTC pool's limit now
  curl -s --max-time 5 "http://127.0.0.1:$1/metrics" | awk '$1 == "parvalink_daemon_pool_limit{coin=\"LTC\"}" { print $2 }'
}
auto_metrics() {  # metrics port: the main configuration's [metrics] table
  printf '[metrics]\nBindAddr = "127.0.0.1:%s"' "$1"
}
auto_sweep() {  # prefix, daemon port, user, password, sizes, connection counts, direct url or ""
  local prefix=$1 port=$2 user=$3 pass=$4 sizes=$5 conns=$6 direct=$7 n c
  local mport; mport=$(free_port)
  start_gateway "$prefix-auto" "$port" "$null_port" "" "$(auto_metrics "$mport")" '"auto"' "$user" "$pass"
  local auto_port=$gw_port
  auto_ports[$prefix]=$mport; auto_gw[$prefix]=$auto_port
  declare -A fixed_ports
  for n in $sizes; do
    start_gateway "$prefix-fixed$n" "$port" "$null_port" "" "" "$n" "$user" "$pass"; fixed_ports[$n]=$gw_port
  done
  expect "http://127.0.0.1:$auto_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":'
  for c in $conns; do
    for _ in $(seq "$rounds"); do
      if [ -n "$direct" ]; then
        load_checked "$prefix-direct-$c" "$prefix: the daemon directly" $c "$direct" rpc.json '"error":null' "$ltc_auth"
      fi
      load_checked "$prefix-auto-$c" "$prefix: gateway, Connections = auto" $c "http://127.0.0.1:$auto_port/parvalink/blockchain/height" height-ltc.json '"errcode":0'
      for n in $sizes; do
        load_checked "$prefix-fixed$n-$c" "$prefix: gateway, pool of $n" $c "http://127.0.0.1:${fixed_ports[$n]}/parvalink/blockchain/height" height-ltc.json '"errcode":0'
      done
    done
    auto_limits[$prefix-$c]=$(auto_limit "$mport")
  done
}
auto_report() {  # prefix, sizes, connection counts, with the daemon directly (1) or not
  local prefix=$1 sizes=$2 conns=$3 direct=$4 c n best best_n
  printf '\n%-10s %6s %10s %8s %10s %10s %8s %10s %8s\n' "$prefix" conns "auto r/s" "failed" "limit" "best fixed" "r/s" "auto/best" "auto/dir"
  for c in $conns; do
    best=0; best_n=-
    for n in $sizes; do
      if awk -v a="${rps[$prefix-fixed$n-$c]}" -v b="$best" 'BEGIN { exit !(a > b) }'; then best=${rps[$prefix-fixed$n-$c]}; best_n=$n; fi
    done
    auto_best[$prefix-$c]=$(ratio "${rps[$prefix-auto-$c]}" "$best")
    auto_direct[$prefix-$c]=-
    [ "$direct" = 1 ] && auto_direct[$prefix-$c]=$(ratio "${rps[$prefix-auto-$c]}" "${rps[$prefix-direct-$c]}")
    printf '%-10s %6s %10.0f %8s %10s %10s %8.0f %10s %8s\n' "" "$c" "${rps[$prefix-auto-$c]}" "${fails[$prefix-auto-$c]}" \
      "${auto_limits[$prefix-$c]:-?}" "$best_n" "$best" "${auto_best[$prefix-$c]}" "${auto_direct[$prefix-$c]}"
  done
  printf '%-10s %6s' "" "sweep:"
  for n in $sizes; do printf ' %s:' "$n"; for c in $conns; do printf '%.0f/%s ' "${rps[$prefix-fixed$n-$c]}" "${fails[$prefix-fixed$n-$c]}"; done; done
  printf '(r/s/failed at %s)\n' "$conns"
}
# The daemon ten times slower for 20 s, then as before, in runs of 2 s at 256 connections on the
# auto gateway: each run's rate and failed replies, and the limit after it.
auto_slowdown() {  # daemon pid, gateway port, metrics port
  local phase i r a b e s n f
  slow_rows=()
  for phase in before slow after; do
    case $phase in slow | after) kill -USR1 "$1" ;; esac  # ten times slower, then as before
    for i in $(seq "$(case $phase in before) echo 3 ;; slow) echo 10 ;; after) echo 8 ;; esac)"); do
      out=$(BENCH_BODY_FILE="$dir/height-ltc.json" BENCH_EXPECT='"errcode":0' BENCH_AUTH="" \
            wrk -t 4 -c 256 -d 2s --timeout 30s -s bench/post_checked.lua "http://127.0.0.1:$2/parvalink/blockchain/height" | grep '^RESULT')
      read -r _ r a b e s n f <<<"$out"
      slow_rows+=("$phase $r $((e + f)) $(auto_limit "$3")")
    done
  done
}
# --- the time a pool of 16 adds to each call: LTC chain height through it against getblockcount
# sent to litecoind directly, at $added_conns connections, taking turns. Beside the rates, the
# processor time, run-queue wait (runnable, waiting for a processor) and sleeps per request of the
# gateway and of litecoind, summed over their threads (/proc/<pid>/task/*/schedstat and status).
# BENCH_TRACE_BIN=<a PARVALINK_CALL_TRACE build> adds that gateway as a third case, one process per
# connection count, and prints where its requests' time went (bench/call_trace.py).
added_conns=${BENCH_ADDED_CONNS:-1 4 16}
declare -A sched_sum
sched_of() {  # pid: on-processor ns, run-queue ns, voluntary switches, over its threads
  awk '{ c += $1; w += $2 } END { printf "%.0f %.0f ", c, w }' /proc/"$1"/task/*/schedstat
  awk '/^voluntary_ctxt_switches/ { v += $2 } END { printf "%.0f\n", v }' /proc/"$1"/task/*/status
}
sched_add() {  # key, before, after, requests: adds the run's figures to the key's sums
  read -r s0 s1 s2 s3 <<<"${sched_sum[$1]:-0 0 0 0}"
  sched_sum[$1]=$(awk -v a="$2" -v b="$3" -v n="$4" -v s="$s0 $s1 $s2 $s3" \
    'BEGIN { split(a, x, " "); split(b, y, " "); split(s, t, " ");
             printf "%.0f %.0f %.0f %.0f", t[1] + y[1] - x[1], t[2] + y[2] - x[2], t[3] + y[3] - x[3], t[4] + n }')
}
sched_line() {  # key: per request, "cpu µs / run-queue µs / sleeps"
  awk -v s="${sched_sum[$1]:-0 0 0 0}" 'BEGIN { split(s, t, " "); n = (t[4] > 0 ? t[4] : 1);
    printf "%.0f / %.0f / %.2f", t[1] / n / 1000, t[2] / n / 1000, t[3] / n }'
}
added_run() {  # key, connections, url, body file, expected text, Authorization, gateway pid or ""[, wrk threads]
  local l0 l1 g0 g1
  l0=$(sched_of "$ltc_pid"); [ -n "$7" ] && g0=$(sched_of "$7")
  load_checked "$1" "$1" "$2" "$3" "$4" "$5" "$6" "${8:-}"
  l1=$(sched_of "$ltc_pid"); [ -n "$7" ] && g1=$(sched_of "$7")
  sched_add "$1-ltc" "$l0" "$l1" "$last_requests"
  [ -n "$7" ] && sched_add "$1-gw" "$g0" "$g1" "$last_requests"
  return 0
}
added_cases() {  # after start_litecoind
  local c pool_port pool_pid trace_port trace_pid this_bin cases="direct direct1 pool"
  [ -n "${BENCH_TRACE_BIN:-}" ] && cases="direct direct1 pool trace"
  start_gateway added-pool "$ltc_rpc" "$null_port" "" "" 16 bench "$ltc_pass"; pool_port=$gw_port; pool_pid=$gw_pid
  expect "http://127.0.0.1:$pool_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":'
  for c in $added_conns; do
    if [ -n "${BENCH_TRACE_BIN:-}" ]; then
      this_bin=$bin; bin=$(realpath "$BENCH_TRACE_BIN")
      PARVALINK_CALL_TRACE_FILE="$dir/trace-$c.txt" start_gateway "added-trace-$c" "$ltc_rpc" "$null_port" "" "" 16 bench "$ltc_pass"
      bin=$this_bin; trace_port=$gw_port; trace_pid=$gw_pid
      expect "http://127.0.0.1:$trace_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":'
    fi
    for _ in $(seq "$rounds"); do
      added_run "added-direct-$c" "$c" "http://127.0.0.1:$ltc_rpc/" rpc.json '"error":null' "$ltc_auth" ""
      # One connection a wrk thread, as the gateway's io threads send: no batches of requests (the
      # same as above up to 4 connections).
      [ "$c" -gt 4 ] && added_run "added-direct1-$c" "$c" "http://127.0.0.1:$ltc_rpc/" rpc.json '"error":null' "$ltc_auth" "" "$c"
      added_run "added-pool-$c" "$c" "http://127.0.0.1:$pool_port/parvalink/blockchain/height" height-ltc.json '"errcode":0' "" "$pool_pid"
      [ -n "${BENCH_TRACE_BIN:-}" ] &&
        added_run "added-trace-$c" "$c" "http://127.0.0.1:$trace_port/parvalink/blockchain/height" height-ltc.json '"errcode":0' "" "$trace_pid"
    done
    if [ -n "${BENCH_TRACE_BIN:-}" ]; then
      kill -TERM "$trace_pid"; wait "$trace_pid" || true; forget "$trace_pid"  # the orderly stop writes the trace
      added_traces[$c]=$(python3 bench/call_trace.py "$dir/trace-$c.txt" 0.1 || true)
    fi
  done
  added_case_names=$cases
}
added_report() {  # after settle
  local c k d d1
  printf '\ntime added per call, pool of 16, real litecoind: 1e6 x connections / req/s, gateway less direct (wrk with up to 4 threads; direct1: a thread a connection)\n'
  printf 'per request: processor µs / run-queue µs / sleeps\n'
  printf '%6s %-8s %9s %9s %9s %11s %8s  %-22s %-22s\n' conns case "req/s" "µs/call" "added µs" "vs direct1" failed "gateway" "litecoind"
  for c in $added_conns; do
    d=${rps[added-direct-$c]}; d1=${rps[added-direct1-$c]:-$d}
    for k in $added_case_names; do
      [ -n "${rps[added-$k-$c]:-}" ] || continue
      awk -v c="$c" -v k="$k" -v r="${rps[added-$k-$c]}" -v d="$d" -v d1="$d1" -v f="${fails[added-$k-$c]}" \
        -v g="$(case $k in direct*) echo - ;; *) sched_line "added-$k-$c-gw" ;; esac)" -v l="$(sched_line "added-$k-$c-ltc")" \
        'BEGIN { gw = (k !~ /^direct/);
          printf "%6s %-8s %9.0f %9.0f %9s %11s %8s  %-22s %-22s\n", c, k, r, 1e6 * c / r,
            (gw ? sprintf("%.0f", 1e6 * c / r - 1e6 * c / d) : "-"), (gw ? sprintf("%.0f", 1e6 * c / r - 1e6 * c / d1) : "-"), f, g, l }'
    done
  done
  if [ -n "${BENCH_TRACE_BIN:-}" ]; then
    for c in $added_conns; do printf '\nthe traced gateway at %s connections:\n%s\n' "$c" "${added_traces[$c]}"; done
  fi
}
if [ "$mode" = auto ]; then
  declare -A auto_limits auto_best auto_direct auto_ports auto_gw added_traces
  read -r total_before steal_before < <(awk '/^cpu / { t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $9 }' /proc/stat)
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  ltc_sizes=${BENCH_AUTO_SIZES:-4 8 16 20 32}
  queue_sizes=${BENCH_AUTO_QUEUE_SIZES:-16 32 48 64 80}
  auto_conns="16 64 256 500"
  [ -x /usr/bin/litecoind ] || { echo "bench: --auto needs /usr/bin/litecoind" >&2; exit 1; }
  start_litecoind
  if [ "${BENCH_ADDED_ONLY:-0}" = 1 ]; then
    added_cases
    settle
    printf '\nparvalink benchmark, the time a pool adds to each call, %s, %d cores, %ss per run, median of %s rounds, load %s before, %s after\n' \
      "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
    added_report
    exit 0
  fi
  auto_sweep ltc "$ltc_rpc" bench "$ltc_pass" "$ltc_sizes" "$auto_conns" "http://127.0.0.1:$ltc_rpc/"
  added_cases
  start_daemon queue "$dir/bin/queue_daemon" 16 64 2000
  queue_pid=$daemon_pid
  auto_sweep queue "$daemon_port" u p "$queue_sizes" "$auto_conns" ""
  auto_slowdown "$queue_pid" "${auto_gw[queue]}" "${auto_ports[queue]}"
  settle
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  printf '\nparvalink benchmark, the self-sizing pool, %s, %d cores, %ss per run, median of %s rounds, load %s before, %s after\n' \
    "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds" "$load_before" "$load_after"
  auto_report ltc "$ltc_sizes" "$auto_conns" 1
  auto_report queue "$queue_sizes" "$auto_conns" 0
  added=$(awk -v g="${rps[ltc-fixed16-16]:-0}" -v d="${rps[ltc-direct-16]}" 'BEGIN { printf "%.3f", (g > 0 && d > 0 ? 1000 * (16 / g - 16 / d) : 0) }')
  printf '\ntime added per call at 16 connections, pool of 16: %s ms (16 / %.0f - 16 / %.0f r/s)\n' "$added" "${rps[ltc-fixed16-16]:-0}" "${rps[ltc-direct-16]}"
  added_report
  printf '\nqueue_daemon ten times slower for 20 s (runs of 2 s at 256 connections, auto): phase r/s failed limit\n'
  for row in "${slow_rows[@]}"; do printf '  %s\n' "$row"; done
  exit 0
fi

# Processor time the hypervisor gave to others (steal), as a share of the machine, while the load ran.
cpu_ticks() { awk '/^cpu / { t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $9 }' /proc/stat; }
read -r total_before steal_before < <(cpu_ticks)
# The cases take turns, round after round, so that a change in what the machine can give during the
# run falls on all of them alike; each figure is the median of its rounds.
for c in 1 64 256; do
  for _ in $(seq "$rounds"); do
    load "gw-height-$c" "gateway chain height (LTC)" $c "http://127.0.0.1:$fast_gw_port/parvalink/blockchain/height" height-ltc.json
    load "pool-height-$c" "gateway chain height, pool of $pool_size" $c "http://127.0.0.1:$pool_gw_port/parvalink/blockchain/height" height-ltc.json
    [ "$c" = 256 ] &&
      load "wide-pool-height-$c" "gateway chain height, pool of $wide_pool_size" $c "http://127.0.0.1:$wide_pool_gw_port/parvalink/blockchain/height" height-ltc.json
    load "gw-balance-$c" "gateway balance (LTC, 2 calls)" $c "http://127.0.0.1:$fast_gw_port/parvalink/coinbalance" balance-ltc.json
    load "proxy-$c" "nginx proxy, fresh upstream conn" $c "http://127.0.0.1:$proxy_port/" rpc.json
    load "kproxy-$c" "nginx proxy, kept-alive upstream" $c "http://127.0.0.1:$kproxy_port/" rpc.json
    load "direct-$c" "daemon directly" $c "http://127.0.0.1:$fast_port/" rpc.json
  done
done
read -r total_after steal_after < <(cpu_ticks)
steal_pct=$(awk -v s=$((steal_after - steal_before)) -v t=$((total_after - total_before)) 'BEGIN { printf "%.0f", (t > 0 ? 100 * s / t : 0) }')

# --- a real regtest litecoind: the daemon directly, the gateway without and with a pool
ltc_ran=0
declare -A burst
if [ -x /usr/bin/litecoind ]; then
  start_litecoind
  start_gateway ltc-off "$ltc_rpc" "$null_port" "" "" 0 bench "$ltc_pass"; ltc_off_port=$gw_port; ltc_off_pid=$gw_pid
  start_gateway ltc-pool "$ltc_rpc" "$null_port" "" "" "$ltc_pool_size" bench "$ltc_pass"; ltc_pool_port=$gw_port; ltc_pool_pid=$gw_pid
  expect "http://127.0.0.1:$ltc_pool_port/parvalink/blockchain/height" height-ltc.json '{"errcode":0,"height":0}'
  for c in 16 64 256; do
    for _ in $(seq "$rounds"); do
      load_checked "ltc-direct-$c" "litecoind directly (getblockcount)" $c "http://127.0.0.1:$ltc_rpc/" rpc.json '"error":null' "$ltc_auth"
      load_checked "ltc-off-$c" "gateway on litecoind, no pool" $c "http://127.0.0.1:$ltc_off_port/parvalink/blockchain/height" height-ltc.json '"errcode":0'
      load_checked "ltc-pool-$c" "gateway on litecoind, pool of $ltc_pool_size" $c "http://127.0.0.1:$ltc_pool_port/parvalink/blockchain/height" height-ltc.json '"errcode":0'
    done
  done
  burst[direct]=$(python3 bench/burst.py "http://127.0.0.1:$ltc_rpc/" "$dir/rpc.json" 500 '"error":null' "$ltc_auth")
  burst[off]=$(python3 bench/burst.py "http://127.0.0.1:$ltc_off_port/parvalink/blockchain/height" "$dir/height-ltc.json" 500 '"errcode":0')
  burst[pool]=$(python3 bench/burst.py "http://127.0.0.1:$ltc_pool_port/parvalink/blockchain/height" "$dir/height-ltc.json" 500 '"errcode":0')
  ltc_ran=1
  stop "$ltc_off_pid"; stop "$ltc_pool_pid"; stop "$ltc_pid"
fi

# --- Bitcoin address creation: derivation plus a durable index write per address
addr_rate="not available"
if curl -s --max-time 5 --data-binary "@$dir/createaddr-btc.json" "http://127.0.0.1:$fast_gw_port/parvalink/createaddr" \
   | grep -q '^{"address":"[mn]'; then
  load addr-64 "BTC createaddr (durable index)" 64 "http://127.0.0.1:$fast_gw_port/parvalink/createaddr" createaddr-btc.json
  addr_rate=${rps[addr-64]}
fi
address_beside_height

# --- TLS: LTC chain height over kept-alive https connections (one handshake per connection, as
# wrk makes them), beside the same request over plain HTTP, taking turns round after round.
make_tls_certificate
start_gateway tls "$fast_port" "$null_port" "TlsCertFile = \"$tls_dir/server.pem\"
TlsKeyFile = \"$tls_dir/server.key\""
tls_gw_port=$gw_port
tls_got=$(curl -s --max-time 5 --cacert "$tls_dir/ca.pem" --data-binary "@$dir/height-ltc.json" \
  "https://127.0.0.1:$tls_gw_port/parvalink/blockchain/height")
[[ "$tls_got" == '{"errcode":0,"height":123}'* ]] || { echo "bench: the TLS gateway answered '$tls_got'" >&2; exit 1; }
for c in 64 256; do
  for _ in $(seq "$rounds"); do
    load "tls-height-$c" "gateway chain height (LTC) over TLS" $c "https://127.0.0.1:$tls_gw_port/parvalink/blockchain/height" height-ltc.json
    load "plain-height-$c" "gateway chain height (LTC), plain, beside" $c "http://127.0.0.1:$fast_gw_port/parvalink/blockchain/height" height-ltc.json
  done
done
tls_table() {
  printf '
%-38s %6s %10s %9s %9s\n' "TLS, kept-alive connections" conns "req/s" "p99 ms" "tls/plain"
  for c in 64 256; do
    printf '%-38s %6s %10.0f %9s %9s\n' "chain height over TLS" $c "${rps[tls-height-$c]}" "$(ms "${p99[tls-height-$c]}")" \
      "$(ratio "${rps[tls-height-$c]}" "${rps[plain-height-$c]}")"
    printf '%-38s %6s %10.0f %9s\n' "chain height over plain HTTP" $c "${rps[plain-height-$c]}" "$(ms "${p99[plain-height-$c]}")"
  done
}

# --- 5,000 requests held on the stalled BTC daemon, LTC measured meanwhile
held_case "" "$stall_gw_port" "$stall_gw_pid"  # no pool: every held request holds a daemon connection
memory_cases
metrics_cases
settle

# --- the table
printf '\nparvalink benchmark, %s, %d cores, %ss per run, median of %s rounds (wrk keep-alive clients; \"no pool\": a fresh daemon connection per call)\n' \
  "$(date -u +%Y-%m-%d)" "$cores" "$seconds" "$rounds"
printf 'processor time stolen by the hypervisor during the load runs: %s%% of the machine\n' "$steal_pct"
printf '%-38s %6s %10s %9s %9s %7s\n' case conns "req/s" "p50 ms" "p99 ms" errors
figure_rows 38
printf '(errors: socket errors and non-2xx replies; for the litecoind rows, every reply without an answer: a\n daemon refusal, a gateway error code, a socket error)\n'
printf '\n%-38s %6s %10s %10s\n' ratios conns "gw/proxy" "gw/direct"
for c in 1 64 256; do
  printf '%-38s %6s %10s %10s\n' "chain height req/s" $c "$(ratio "${rps[gw-height-$c]}" "${rps[proxy-$c]}")" \
    "$(ratio "${rps[gw-height-$c]}" "${rps[direct-$c]}")"
  printf '%-38s %6s %10s %10s\n' "chain height p99" $c "$(ratio "${p99[gw-height-$c]}" "${p99[proxy-$c]}")" \
    "$(ratio "${p99[gw-height-$c]}" "${p99[direct-$c]}")"
done
printf '%-38s %6s %10s %10s\n' "" "" "pool/kept" "pool/fresh"
for c in 64 256; do
  printf '%-38s %6s %10s %10s\n' "chain height req/s, pool on" $c "$(ratio "${rps[pool-height-$c]}" "${rps[kproxy-$c]}")" \
    "$(ratio "${rps[pool-height-$c]}" "${rps[proxy-$c]}")"
  printf '%-38s %6s %10s %10s\n' "chain height p99, pool on" $c "$(ratio "${p99[pool-height-$c]}" "${p99[kproxy-$c]}")" \
    "$(ratio "${p99[pool-height-$c]}" "${p99[proxy-$c]}")"
done
# nginx bounds only the idle connections it keeps, not the calls in flight: the pool as wide as
# the clients is the like-for-like case at 256.
printf '%-38s %6s %10s %10s\n' "chain height req/s, pool of $wide_pool_size" 256 \
  "$(ratio "${rps[wide-pool-height-256]}" "${rps[kproxy-256]}")" "$(ratio "${rps[wide-pool-height-256]}" "${rps[proxy-256]}")"
printf '%-38s %6s %10s %10s\n' "chain height p99, pool of $wide_pool_size" 256 \
  "$(ratio "${p99[wide-pool-height-256]}" "${p99[kproxy-256]}")" "$(ratio "${p99[wide-pool-height-256]}" "${p99[proxy-256]}")"
if [ "$ltc_ran" = 1 ]; then
  # The pool never puts more than its size before the daemon; the last column compares it with the
  # daemon given as many connections as the pool has (the 16-connection run when they are equal).
  printf '\n%-38s %6s %10s %10s %12s\n' "litecoind ratios" conns "pool/ltc" "nopool/ltc" "pool/ltc@16"
  for c in 16 64 256; do
    printf '%-38s %6s %10s %10s %12s\n' "chain height req/s" $c "$(ratio "${rps[ltc-pool-$c]}" "${rps[ltc-direct-$c]}")" \
      "$(ratio "${rps[ltc-off-$c]}" "${rps[ltc-direct-$c]}")" "$(ratio "${rps[ltc-pool-$c]}" "${rps[ltc-direct-16]}")"
  done
  printf 'burst of 500 at once: litecoind directly: %s; gateway, no pool: %s; gateway, pool of %s: %s\n' \
    "${burst[direct]}" "${burst[off]}" "$ltc_pool_size" "${burst[pool]}"
fi
held_lines
printf 'Bitcoin address creation: %s addresses/s\n' "$( [ "$addr_rate" = "not available" ] && echo "$addr_rate" || printf '%.0f' "$addr_rate")"
tls_table
address_beside_height_lines
memory_table
metrics_report

printf '\ntargets\n'
for c in 64 256; do
  target "chain height req/s >= proxy at $c conns (${rps[gw-height-$c]%.*} vs ${rps[proxy-$c]%.*})" "${rps[gw-height-$c]} >= ${rps[proxy-$c]}"
  target "chain height p99 <= 1.5x proxy at $c conns ($(ms "${p99[gw-height-$c]}") vs $(ms "${p99[proxy-$c]}") ms)" \
    "${p99[gw-height-$c]} <= 1.5 * ${p99[proxy-$c]}"
done
address_beside_height_targets
for c in 64 256; do
  target "pool on: chain height req/s >= kept-alive proxy at $c conns (${rps[pool-height-$c]%.*} vs ${rps[kproxy-$c]%.*})" \
    "${rps[pool-height-$c]} >= ${rps[kproxy-$c]}"
  target "pool on: chain height p99 <= kept-alive proxy at $c conns ($(ms "${p99[pool-height-$c]}") vs $(ms "${p99[kproxy-$c]}") ms)" \
    "${p99[pool-height-$c]} <= ${p99[kproxy-$c]}"
done
if [ "$ltc_ran" = 1 ]; then
  for c in 16 64 256; do
    target "litecoind, pool on: req/s >= 0.9x the daemon's own at $c conns (${rps[ltc-pool-$c]%.*} vs ${rps[ltc-direct-$c]%.*})" \
      "${rps[ltc-pool-$c]} >= 0.9 * ${rps[ltc-direct-$c]}"
  done
  target "litecoind, pool on: no failed reply at 256 conns (${fails[ltc-pool-256]}; directly ${fails[ltc-direct-256]})" "${fails[ltc-pool-256]} == 0"
  pool_burst_failed=$(awk '{ print $NF }' <<<"${burst[pool]}")
  target "litecoind, pool on: no failed reply in the burst of 500 (${burst[pool]}; directly: ${burst[direct]})" "${pool_burst_failed:-1} == 0"
fi
target "$held_count held: resident <= 150 MB (peak $((hwm_kb / 1024)) MB)" "$hwm_kb <= 150 * 1024"
target "$held_count held: threads <= CPUNUM + 8 = $((cores + 8)) ($threads)" "$threads <= $cores + 8"
target "$held_count held: LTC chain height p99 < 10 ms ($(ms "${p99[held-ltc-64]}") ms)" "${p99[held-ltc-64]} < 10000"
target "$held_count held: every one answered after the release ($hold_summary)" "$hold_ok == 1"
errors_total=0; for k in "${!errs[@]}"; do errors_total=$((errors_total + errs[$k])); done
target "no socket errors or non-2xx replies in any load run ($errors_total)" "$errors_total == 0"
printf '\nbench: %d/%d targets met on %d cores; chain height at 64 conns %.0f req/s = %sx proxy, %sx direct; %s held in %d MB; %s addresses/s; %s\n' \
  "$met" "$total" "$cores" "${rps[gw-height-64]}" "$(ratio "${rps[gw-height-64]}" "${rps[proxy-64]}")" \
  "$(ratio "${rps[gw-height-64]}" "${rps[direct-64]}")" "$held_count" $((hwm_kb / 1024)) "${addr_rate%.*}" "$(memory_summary)"
