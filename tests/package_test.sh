#!/usr/bin/env bash
# The Debian package, made from the built tree: lintian (pedantic) finds no error and no warning
# docs/operations.md does not accept; its files, conffiles and control are those docs/operations.md
# lists; unpacked into a temporary root the unit's working directory holds every file the gateway
# reads there and the client runs, the main sample names the generated secret, and the unit is
# sandboxed (systemd-analyze security under 2.0); the maintainer scripts create the user, the state
# directory, the overrides and the signing secret once, and purge keeps the state.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
  fi
}

command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/setup.sh installs it)"; exit 1; }

# Packed into the temporary directory: its staging area too, so that runs never share files.
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/out/parvalink_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single package in ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# lintian, pedantic: no error, and no warning or pedantic tag but those docs/operations.md accepts
# (no manual pages; the samples 0640, as they hold secrets). Information tags are shown only.
lintian_status=0
lintian --pedantic --display-info --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors (status $lintian_status)"
accepted='^W: parvalink: (no-manual-page \[usr/bin/parvalink(-cli)?\]|non-standard-file-perm 0640 != 0644 \[etc/parvalink/[a-z/]*\.toml\])$'
unaccepted=$(grep -E '^[EWP]: ' "$work/lintian.log" | grep -Ev "$accepted" || true)
[ -z "$unaccepted" ] || fail "lintian tags docs/operations.md does not accept: $unaccepted"

samples="/etc/parvalink/parvalink.toml
/etc/parvalink/src/bitcoin/bitcoin.toml
/etc/parvalink/src/bucash/bucash.toml
/etc/parvalink/src/lite/lite.toml
/etc/parvalink/src/zcash/zcash.toml"

# Every file, with its mode: the samples readable by root (and, after configure, the service's group) only.
expected_files="-rw-r----- /etc/parvalink/parvalink.toml
-rw-r----- /etc/parvalink/src/bitcoin/bitcoin.toml
-rw-r----- /etc/parvalink/src/bucash/bucash.toml
-rw-r----- /etc/parvalink/src/lite/lite.toml
-rw-r----- /etc/parvalink/src/zcash/zcash.toml
-rwxr-xr-x /usr/bin/parvalink
-rwxr-xr-x /usr/bin/parvalink-cli
-rw-r--r-- /usr/lib/systemd/system/parvalink.service
-rw-r--r-- /usr/share/doc/parvalink/api.md
-rw-r--r-- /usr/share/doc/parvalink/changelog.gz
-rw-r--r-- /usr/share/doc/parvalink/configuration.md
-rw-r--r-- /usr/share/doc/parvalink/copyright
-rw-r--r-- /usr/share/doc/parvalink/examples/prometheus/alerts.yml
-rw-r--r-- /usr/share/doc/parvalink/examples/prometheus/prometheus.yml
-rw-r--r-- /usr/share/doc/parvalink/openapi.yaml
-rw-r--r-- /usr/share/doc/parvalink/operations.md"
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $6 }' | sort -k2)
expect_same "file list" "$expected_files" "$actual_files"
owners=$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u)
expect_same "every file owned by root" "root/root" "$owners"

expect_same "conffiles" "$samples" "$(dpkg-deb -I "$deb" conffiles)"

# The control: the maintainer scripts' needs and the libraries' packages (from dpkg-shlibdeps).
[ "$(dpkg-deb -f "$deb" Package)" = parvalink ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
[[ "$(head -1 "$source_dir/packaging/debian/changelog")" == "parvalink ($version) "* ]] ||
  fail "version $version is not the changelog's newest"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in adduser libc6 libstdc++6 libssl3 libleveldb1d libsecp256k1-1; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done
for script in postinst prerm postrm; do
  dpkg-deb -I "$deb" "$script" >"$work/$script" || fail "no $script"
  sh -n "$work/$script" || fail "$script does not parse"
done

# Unpacked: the unit starts the packaged binary in /etc/parvalink, where the gateway finds its main
# file and every coin's ./src/<coin>/<coin>.toml.
root=$work/root
dpkg -x "$deb" "$root"
unit=$root/usr/lib/systemd/system/parvalink.service
workdir=$(sed -n 's/^WorkingDirectory=//p' "$unit")
execstart=$(sed -n 's/^ExecStart=//p' "$unit")
expect_same "WorkingDirectory" "/etc/parvalink" "$workdir"
expect_same "ExecStart" "/usr/bin/parvalink -f /etc/parvalink/parvalink.toml" "$execstart"
grep -q '^User=parvalink$' "$unit" || fail "the unit does not run as parvalink"
grep -q '^UMask=0077$' "$unit" || fail "the unit sets no UMask=0077"
# systemd's own rating of the unit's sandboxing (read from the file, no running systemd needed).
if command -v systemd-analyze >/dev/null; then
  systemd-analyze security --offline=yes "$unit" >"$work/security.log" 2>&1 || true
  exposure=$(sed -n 's/.*Overall exposure level for parvalink.service: \([0-9.]*\).*/\1/p' "$work/security.log")
  echo "systemd-analyze security: exposure ${exposure:-unknown}"
  if [ -z "$exposure" ]; then
    cat "$work/security.log"
    fail "systemd-analyze security gave no rating"
  elif ! awk -v e="$exposure" 'BEGIN { exit !(e < 2.0) }'; then
    grep '✗' "$work/security.log" || true
    fail "the unit's exposure is $exposure, not under 2.0"
  fi
else
  echo "systemd-analyze is not installed: the unit's sandboxing is not rated"
fi
grep -q '^StateDirectory=parvalink$' "$unit" || fail "the unit has no state directory"
if grep -n '/usr/local' "$unit" | grep -v '^[0-9]*:#'; then fail "the unit names /usr/local"; fi
for coin in bitcoin bucash lite zcash; do
  [ -f "$root$workdir/src/$coin/$coin.toml" ] || fail "no ./src/$coin/$coin.toml under $workdir"
done
[ -f "$root${execstart#* -f }" ] || fail "no main configuration at ${execstart#* -f }"
# The main sample has the repository's settings, its secret aside: the package's reads the secret
# that postinst generates, from one SignSecretFile line in [httpserver], and holds no secret.
settings() { grep -Ev '^[[:space:]]*(#|$)|^[[:space:]]*SignSecret(File)?[[:space:]]*=' "$1"; }
expect_same "the main sample's settings, the secret aside, are parvalink.toml's" \
  "$(settings "$source_dir/parvalink.toml")" "$(settings "$root/etc/parvalink/parvalink.toml")"
secret_lines=$(awk '/^[[:space:]]*\[/ { table = $0 } /^[[:space:]]*SignSecret(File)?[[:space:]]*=/ { print table " " $0 }' \
  "$root/etc/parvalink/parvalink.toml")
expect_same "the package's secret setting" '[httpserver] SignSecretFile = "/etc/parvalink/sign_secret"' "$secret_lines"
explained=$("$root/usr/bin/parvalink-cli" explain 9) || fail "the packaged client does not run"
[[ "$explained" == "9: unknown coin type."* ]] || fail "the packaged client explains 9 as: $explained"

# The maintainer scripts, with every command that would change this machine's users, overrides or
# services replaced by one that writes down its arguments; file changes land under DPKG_ROOT.
stubs=$work/stubs
calls=$work/calls
mkdir -p "$stubs"
for tool in addgroup adduser chown systemctl deb-systemd-invoke deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$stubs/$tool"
done
# getent and dpkg-statoverride --list answer "known" once $work/known exists.
printf '#!/bin/sh\n[ -e "%s/known" ]\n' "$work" >"$stubs/getent"
printf '#!/bin/sh\necho "dpkg-statoverride $*" >>"%s"\n[ "$1" != --list ] || [ -e "%s/known" ]\n' \
  "$calls" "$work" >"$stubs/dpkg-statoverride"
chmod +x "$stubs"/*
run_script() { : >"$calls"; PATH="$stubs:$PATH" DPKG_ROOT=$root sh -e "$work/$1" "${@:2}" || fail "$1 $* failed"; }

run_script postinst configure ""
grep -qx 'addgroup --system --quiet parvalink' "$calls" || fail "postinst makes no system group"
grep -q '^adduser --system --quiet --ingroup parvalink --home /var/lib/parvalink .* parvalink$' "$calls" ||
  fail "postinst makes no system user"
added=$(sed -n 's/^dpkg-statoverride --update --add root parvalink 0640 //p' "$calls")
expect_same "postinst: the samples' overrides" "$samples" "$added"
[ "$(stat -c %a "$root/var/lib/parvalink")" = 700 ] || fail "state directory not 0700"
grep -qx 'chown parvalink:parvalink /var/lib/parvalink' <(sed "s|$root||" "$calls") || fail "state directory not the user's"
# The generated secret: 32 random bytes as 64 hexadecimal digits and a line feed, root:parvalink
# 0640, put in place whole (nothing left under the temporary name).
secret=$root/etc/parvalink/sign_secret
if [ -f "$secret" ]; then
  [ "$(stat -c %a "$secret")" = 640 ] || fail "sign_secret is $(stat -c %a "$secret"), not 0640"
  grep -Eqx '[0-9a-f]{64}' "$secret" && [ "$(wc -c <"$secret")" = 65 ] || fail "sign_secret is not 64 hex digits and a line feed"
  grep -qx 'chown root:parvalink /etc/parvalink/sign_secret.dpkg-new' <(sed "s|$root||" "$calls") ||
    fail "sign_secret not given to root:parvalink before it is put in place"
  [ ! -e "$secret.dpkg-new" ] || fail "sign_secret.dpkg-new left behind"
  first_secret=$(cat "$secret")
else
  fail "postinst generated no /etc/parvalink/sign_secret"
fi

# Again, as on an upgrade: what exists is left alone.
touch "$work/known"
run_script postinst configure "$version"
if grep -E '^(addgroup|adduser|chown)|--add' "$calls"; then fail "a second configure makes things again"; fi
[ "$(cat "$secret" 2>/dev/null)" = "${first_secret:-}" ] || fail "a second configure changed sign_secret"
# Another installation makes a secret of its own.
mv "$secret" "$work/first_secret"
rm -f "$work/known"
run_script postinst configure ""
touch "$work/known"
[ -f "$secret" ] && [ "$(cat "$secret")" != "${first_secret:-}" ] || fail "a second installation got the same secret"

run_script prerm upgrade "$version"
run_script postrm purge
removed=$(sed -n 's/^dpkg-statoverride --remove //p' "$calls")
expect_same "postrm purge: the overrides" "$samples" "$removed"
[ -d "$root/var/lib/parvalink" ] || fail "purge removed the state directory (the address index and the sends' record)"
[ ! -e "$secret" ] || fail "purge left the generated sign_secret"

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package checks passed"
