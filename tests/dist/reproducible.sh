#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A second build of the release, in another folder, later and with another
# umask, must give the first build's files byte for byte.
#   tests/dist/reproducible.sh SOURCE_DIR WORK   (WORK/a holds the first)
set -euo pipefail
here=$(dirname "$0")
umask 0002
bash "$here/build.sh" "$1" "$2/b"
bash "$here/compare.sh" "$2/a/dist" "$2/b/dist"
