#!/usr/bin/env bash
# The local demo: the gateway in front of a real Litecoin daemon in regtest mode, on loopback only.
# Installs what is missing, builds, starts litecoind with a legacy wallet and mined coins, writes
# demo configurations (BTC from a published test-network extended public key, BCC and LTC on the
# regtest wallet), starts the gateway on 127.0.0.1 and prints ready client commands. Ctrl-C (or
# SIGTERM) stops everything it started and ends the demo with status 0. A second run reuses the
# build and the regtest chain. README.md lists its ports and the PARVALINK_DEMO_* overrides.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
demo=${PARVALINK_DEMO_DIR:-$root/demo}
gateway_port=${PARVALINK_DEMO_PORT:-8080}
rpc_port=${PARVALINK_DEMO_RPC_PORT:-19443}
p2p_port=$((rpc_port + 1))
step() { printf '\n==> %s\n' "$*"; }

step "Installing missing packages (Debian 12)"
scripts/setup.sh
step "Building (build/)"
scripts/build.sh >/dev/null
echo "built build/parvalink and build/src/cli/parvalink-cli"

mkdir -p "$demo/litecoind" "$demo/run/src/bitcoin" "$demo/run/src/bucash" "$demo/run/src/lite" "$demo/run/data"
if [ ! -s "$demo/rpcpassword" ]; then head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$demo/rpcpassword"; fi
if [ ! -s "$demo/secret" ]; then head -c 32 /dev/urandom | base64 | tr -d '/+=' | cut -c1-24 > "$demo/secret"; fi
chmod 600 "$demo/rpcpassword" "$demo/secret"
rpcpass=$(cat "$demo/rpcpassword")
# The RPC credentials live in the daemon's own configuration file (mode 600), not on a command line
# that every user of the machine can read.
cat > "$demo/litecoind/litecoin.conf" <<CONF
regtest=1
[regtest]
rpcuser=demo
rpcpassword=$rpcpass
rpcport=$rpc_port
port=$p2p_port
rpcbind=127.0.0.1
rpcallowip=127.0.0.1
listen=0
dnsseed=0
connect=0
fallbackfee=0.0001
printtoconsole=0
CONF
chmod 600 "$demo/litecoind/litecoin.conf"
cli=(litecoin-cli -datadir="$demo/litecoind")

pids=()
# What the demo started, stopped by pid (SIGTERM: the gateway's orderly stop, litecoind's shutdown)
# and waited for, newest first, so that the gateway is gone before its daemon.
cleanup() {
  trap - INT TERM EXIT
  step "Stopping what the demo started"
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  echo "stopped"
}
# Ctrl-C (or SIGTERM) is how the demo is meant to end: once everything is stopped, status 0. A
# failure on the way keeps its own status (the EXIT trap).
stop_on_signal() {
  cleanup
  exit 0
}
trap cleanup EXIT
trap stop_on_signal INT TERM

step "Starting litecoind -regtest on 127.0.0.1:$rpc_port"
litecoind -datadir="$demo/litecoind" &
pids+=($!)
for _ in $(seq 1 120); do
  "${cli[@]}" getblockcount >/dev/null 2>&1 && break
  kill -0 "${pids[-1]}" 2>/dev/null || { echo "litecoind did not start (is port $rpc_port or $p2p_port in use?)"; exit 1; }
  sleep 0.5
done
"${cli[@]}" getblockcount >/dev/null
if ! "${cli[@]}" listwallets | grep -q '"demo"'; then
  "${cli[@]}" loadwallet demo >/dev/null 2>&1 || "${cli[@]}" -named createwallet wallet_name=demo descriptors=false >/dev/null
fi
if [ "$("${cli[@]}" getblockcount)" -lt 101 ]; then
  step "Mining 101 blocks so the wallet has spendable coins"
  "${cli[@]}" generatetoaddress 101 "$("${cli[@]}" getnewaddress)" >/dev/null
fi
echo "height $("${cli[@]}" getblockcount), balance $("${cli[@]}" getbalance)"

step "Writing demo configuration under $demo/run"
secret=$(cat "$demo/secret")
cat > "$demo/run/parvalink.toml" <<TOML
Title = "demo"
[log]
Loglevel = "INFO"
Logpath = "$demo/run/service.log"
[db]
DbPath = ""
[httpserver]
HttpBindAddr = "127.0.0.1:$gateway_port"
SignSecret = "$secret"
[CoinType]
Type = ["BTC", "BCC", "LTC"]
TOML
for coin in bitcoin bucash; do
  {
    echo "Title = \"$coin demo on the regtest daemon\""
    echo "[walletinfo]"; echo "WalletKey = \"\""
    echo "[limit]"; echo "Fee = \"0.0001\""
    echo "[rpc]"; echo "Rpcuser = \"demo\""; echo "Rpcpassword = \"$rpcpass\""
    echo "Rpchost = \"127.0.0.1\""; echo "Rpcport = $rpc_port"
    # Kept-alive connections, at most 8 calls at once: the daemon's 4 rpcthreads busy, the rest
    # in its work queue of 16.
    echo "Connections = 16"
    if [ $coin = bitcoin ]; then
      echo "[db]"; echo "DbPath = \"$demo/run/data\""
      # Test vector 1 of BIP32 (its master key), re-encoded for the test network: public and
      # safe to publish. Never put an extended private key here.
      echo "[pubkey]"; echo "Pubkeystr = \"tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp\""
    fi
  } > "$demo/run/src/$coin/$coin.toml"
done
cat > "$demo/run/src/lite/lite.toml" <<TOML
Title = "lite demo on the regtest daemon"
[walletinfo]
WalletKey = ""
[limit]
Fee = "0.0001"
[literpc]
Literpcuser = "demo"
Literpcpassword = "$rpcpass"
Litehost = "127.0.0.1"
Liteport = $rpc_port
Connections = 16
TOML
chmod 600 "$demo/run/parvalink.toml" "$demo/run/src/"*/*.toml

step "Starting the gateway on 127.0.0.1:$gateway_port (output: $demo/run/gateway.out)"
(cd "$demo/run" && exec "$root/build/parvalink" -f parvalink.toml > gateway.out 2>&1) &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$gateway_port") 2>/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$demo/run/gateway.out"; exit 1; }
  sleep 0.1
done

pay=$("${cli[@]}" getnewaddress)
"${cli[@]}" sendtoaddress "$pay" 1.5 >/dev/null
"${cli[@]}" generatetoaddress 1 "$("${cli[@]}" getnewaddress)" >/dev/null
height=$("${cli[@]}" getblockcount)
c="$root/build/src/cli/parvalink-cli"

step "Sending 0.1 LTC through the gateway to $pay"
sent=$("$c" --url "http://127.0.0.1:$gateway_port" --secret-file "$demo/secret" --coin LTC send --address "$pay" --amount 0.1)
echo "$sent"
txid=$(printf '%s' "$sent" | sed -n 's/.*"transactionid":\["\([0-9a-f]*\)"\].*/\1/p')
[ -n "$txid" ] || { echo "the send did not answer a transaction id"; exit 1; }
echo "transaction id: $txid (the daemon: $("${cli[@]}" gettransaction "$txid" | grep -m1 '"confirmations"' | tr -d ' ,'))"
step "Ready. Try these (in another shell):"
cat <<EOF2
export PARVALINK_URL=http://127.0.0.1:$gateway_port PARVALINK_SECRET=\$(cat $demo/secret)
$c --coin LTC height
$c --coin LTC balance --pretty
$c --coin BTC newaddress
$c --coin LTC newaddress
$c --coin LTC transinfo --from $((height - 1)) --to $height --pretty
$c --coin BCC unspent $pay --pretty
$c --coin BCC broadcast 00        # not a transaction: refused, errcode 34
$c --coin LTC send --address $pay --amount 0.1   # answers the new transaction id
EOF2
echo
echo "Gateway output: tail -f $demo/run/gateway.out    Service log: $demo/run/service.log"
echo "Press Ctrl-C to stop the gateway and the daemon."
wait "${pids[-1]}"
