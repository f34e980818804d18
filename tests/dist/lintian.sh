#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The packages as Debian judges them: lintian with no error and no warning;
# man without a warning on each of their man pages, and no scdoc markup left
# in what the pages show (an underscore around a word that should have been
# set in italics).
#
#   tests/dist/lintian.sh DIST
set -euo pipefail
dist=$1
debs=("$dist"/kestrivo_*_amd64.deb "$dist"/kestrivo-boot-image_*_amd64.deb)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "lintian: $deb: not in the release" >&2; exit 1; }
  report=$(lintian --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  if grep -q '^[EW]:' <<< "$report"; then
    echo "lintian: $deb:" >&2
    echo "$report" >&2
    exit 1
  fi
  [ -z "$report" ] || echo "$report"
  dpkg-deb -x "$deb" "$tree"
done

pages=("$tree"/usr/share/man/man*/*)
[ ${#pages[@]} -eq 4 ] || { echo "lintian: ${#pages[@]} man pages in the packages, not 4" >&2; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || { echo "man: ${page#"$tree"}:" >&2; echo "$warnings" >&2; exit 1; }
  leaked=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l -P cat "$page" 2> /dev/null |
    grep -E '(^|[^A-Za-z0-9_])[a-z]*_[A-Za-z0-9/.]+_([^A-Za-z0-9_]|$)' || true)
  [ -z "$leaked" ] || { echo "man: ${page#"$tree"} shows markup:" >&2; echo "$leaked" >&2; exit 1; }
done
echo "lintian: $(cd "$dist" && echo kestrivo*.deb): no error, no warning; ${#pages[@]} man pages without a warning"
