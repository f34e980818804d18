#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# compile.sh MODE OBJ COMPILER ARGS...: compiles one source for DOS.
# MODE tolerant: a failure is reported and leaves OBJ missing (the link step
# then reports the executable as not built) instead of failing the build.
mode=$1 obj=$2
shift 2
# Not every generator creates the folders of a custom command's outputs.
mkdir -p "$(dirname "$obj")"
rm -f "$obj"
if "$@"; then exit 0; fi
if [ "$mode" = tolerant ]; then
  echo "DOS build: ${obj##*/} does not compile for DOS (see above); the executable is not built" >&2
  exit 0
fi
exit 1
