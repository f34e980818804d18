#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make dist as a user runs it, in a fresh clone of this commit:
#
#   tests/dist/build.sh SOURCE FOLDER [ENV...]
#
# Clones SOURCE's HEAD into FOLDER (anew) and runs make dist there, with the
# environment's extra VAR=VALUE words; the release is then in FOLDER/dist.
set -euo pipefail
source=$1 folder=$2
shift 2
rm -rf "$folder"
mkdir -p "$(dirname "$folder")"
git clone --quiet --no-checkout "$source" "$folder"
git -C "$folder" checkout --quiet --detach "$(git -C "$source" rev-parse HEAD)"
env "$@" make -C "$folder" --no-print-directory dist
