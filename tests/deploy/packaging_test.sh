#!/usr/bin/env bash
# Builds the Debian package, installs it into a temporary root and checks what it holds: the
# program runs from there, the files lie where docs/deploy.md says, and systemd-analyze verify
# accepts the unit as installed.
#
#   tests/deploy/packaging_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvune-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "building the package"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(find "$work/out" -maxdepth 1 -name 'kalvune_*.deb' | head -1)
[ -n "$deb" ] || fail "no package in $work/out"
# (grep -q closes the pipe early; with pipefail, read the whole output first.)
info=$(dpkg-deb --info "$deb")
grep -q "Package: kalvune" <<<"$info" || fail "package name"

root=$work/root
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"

expected=(
  usr/bin/kalvune
  usr/lib/kalvune/Kalvune.so
  usr/lib/kalvune/libkalvune_component.so
  usr/lib/kalvune/libkalvune_automation.so
  usr/share/kalvune/resources/Quelmar_ENG.txt
  usr/share/kalvune/schema/sqlite.sql
  usr/share/kalvune/schema/postgresql.sql
  usr/share/kalvune/dashboard/index.html
  usr/share/kalvune/dashboard/dashboard.js
  usr/share/kalvune/odbc/odbcinst.ini
  usr/lib/systemd/system/kalvune.service
  usr/share/doc/kalvune/deploy.md
  usr/share/doc/kalvune/examples/kalvune.env
  usr/share/doc/kalvune/examples/haproxy.cfg
)
for file in "${expected[@]}"; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done
# Nothing of the build tree leaks into the package: no absolute RPATH to it.
if readelf -d "$root/usr/bin/kalvune" | grep "$build" >/dev/null; then
  fail "the installed program points into the build tree"
fi

echo "running the installed program"
"$root/usr/bin/kalvune" --help >"$work/help.txt" 2>&1 || { cat "$work/help.txt" >&2; fail "kalvune --help"; }
grep -q serve "$work/help.txt" || fail "kalvune --help does not list serve"
ldd "$root/usr/bin/kalvune" | grep "libkalvune_component" | grep "$root" >/dev/null ||
  fail "the program does not find its libraries in its own tree"
KALVUNE_REGISTRY="$work/registry" "$root/usr/bin/kalvune" demo-db "$work/demo.db" >/dev/null ||
  fail "kalvune demo-db"

echo "verifying the unit"
# The unit as packaged, its program taken from the unpacked tree (verify checks that ExecStart
# names an executable; the rest of the system is this machine's).
grep -q "^ExecStart=/usr/bin/kalvune serve" "$root/usr/lib/systemd/system/kalvune.service" ||
  fail "the unit starts something else than the installed program"
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/kalvune|ExecStart=$root/usr/bin/kalvune|" \
  "$root/usr/lib/systemd/system/kalvune.service" >"$work/unit/kalvune.service"
systemd-analyze verify "$work/unit/kalvune.service" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
if grep -q . "$work/verify.log"; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify printed warnings"
fi
# The hardening as systemd rates it: exposure 0 (none) to 10 (unsafe); the unit stays below 2.
systemd-analyze security --offline=yes --threshold=20 "$work/unit/kalvune.service" \
  >"$work/security.log" 2>&1 ||
  { tail -40 "$work/security.log" >&2; fail "systemd-analyze security rates the unit's exposure 2 or more"; }
grep "Overall exposure" "$work/security.log"
echo "PASS"
