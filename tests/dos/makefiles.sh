#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Both generators must build KESTRIVO.EXE: Ninja creates the folders of a
# custom command's outputs, Make does not. A tree of its own, configured with
# Unix Makefiles, builds it alone, strictly.
#   tests/dos/makefiles.sh CMAKE SOURCE_DIR BUILD_DIR
set -euo pipefail
cmake="$1" source="$2" build="$3"
rm -rf "$build"
"$cmake" -S "$source" -B "$build" -G "Unix Makefiles" \
  -DKESTRIVO_BUILD_TESTS=OFF -DKESTRIVO_DOS_TOLERANT=OFF > /dev/null
"$cmake" --build "$build" --target kestrivo_dos_KESTRIVO -j 4
