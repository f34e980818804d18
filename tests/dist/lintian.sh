#!/usr/bin/env bash
# The package as Debian judges it: lintian with no error and no warning, and
# man without a warning on each of its man pages.
#
#   tests/dist/lintian.sh DIST
set -euo pipefail
dist=$1
deb=$(ls "$dist"/kestrivo_*_amd64.deb)
report=$(lintian --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
if grep -q '^[EW]:' <<< "$report"; then
  echo "lintian: $deb:" >&2
  echo "$report" >&2
  exit 1
fi
[ -z "$report" ] || echo "$report"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
pages=("$tree"/usr/share/man/man*/*)
[ ${#pages[@]} -eq 4 ] || { echo "lintian: ${#pages[@]} man pages in the package, not 4" >&2; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || { echo "man: ${page#"$tree"}:" >&2; echo "$warnings" >&2; exit 1; }
done
echo "lintian: $(basename "$deb"): no error, no warning; ${#pages[@]} man pages without a warning"
