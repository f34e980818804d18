#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make dist: the release files, from the last commit, in dist/ (or OUT):
#
#   kestrivo_V_amd64.deb        the Debian packages (dpkg-buildpackage): the
#   kestrivo-boot-image_V_amd64.deb   program and its tools; the image maker
#   kestrivo-V-floppy.img       the boot floppy (KESTRIVO.EXE, no DOS), with a
#                               sample KESTRIVO.INI
#   kestrivo-V-stick.img        the USB stick, with the same sample and
#                               SOURCES.TXT
#   kestrivo-V.iso              the same, as a CD image
#   kestrivo-V-sources.txt      SOURCES.TXT: the source packages of the other
#                               projects' programs the stick and the ISO carry
#   KESTRIVO.EXE                the MS-DOS program
#   kestrivo-V.tar.gz           the source (git archive)
#   SHA256SUMS
#
#   scripts/dist.sh [OUT]
#
# Everything is built from the commit's own tree, unpacked in a fresh
# folder, with no test suite. The files are the same byte for byte at every
# build of one commit: every date is the last commit's (SOURCE_DATE_EPOCH),
# the archives are sorted and gzip keeps no name or time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
jobs=${JOBS:-$(nproc)}
die() { echo "dist: $*" >&2; exit 1; }
cd "$root"

version=$(sed -n 's/^project(kestrivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no version in CMakeLists.txt's project()"
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$package_version" = "$version" ] ||
  die "debian/changelog says $package_version, CMakeLists.txt $version: give debian/changelog an entry for $version"
git diff --quiet HEAD -- || echo "dist: changes not committed are left out: the release is of $(git rev-parse --short HEAD)" >&2

export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=kestrivo-$version
stage=$work/dist
mkdir -p "$stage"

git archive --format=tar --prefix="$name/" HEAD > "$work/source.tar"
gzip -n -9 < "$work/source.tar" > "$stage/$name.tar.gz"
tar -xf "$work/source.tar" -C "$work"

echo "dist: building the package of $name"
(cd "$work/$name" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" \
  dpkg-buildpackage -us -uc -b > "$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; die "dpkg-buildpackage failed (the whole log: rerun in a copy)"; }
for package in kestrivo kestrivo-boot-image; do
  cp "$work/${package}_${version}_amd64.deb" "$stage/"
done

# The images are made by the packages' own tool and parts, as on an
# installed system: both packages unpacked into one tree.
installed=$work/installed
for package in kestrivo kestrivo-boot-image; do
  dpkg-deb -x "$stage/${package}_${version}_amd64.deb" "$installed"
done
parts=$installed/usr/lib/kestrivo/boot
cp "$parts/KESTRIVO.EXE" "$stage/"
boot_image() {
  KESTRIVO_BOOT_PARTS=$parts bash "$installed/usr/bin/kestrivo-boot-image" "$@" > /dev/null
}

# What the stick and the ISO carry of other projects, each file where the
# image maker takes it (the newest kernel in /boot, as it does), and the
# libraries linked into the static kestrivo (its Built-Using): the binary
# packages, their source packages and versions, for SOURCES.TXT.
carried_sources() {
  local kernel file package
  kernel=$(printf '%s\n' /boot/vmlinuz-* | sort -V | tail -n 1)
  for file in "$kernel" /bin/busybox /usr/lib/grub/i386-pc/boot.img \
      /usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed /usr/lib/shim/shimx64.efi.signed \
      /usr/lib/shim/mmx64.efi.signed; do
    [ -e "$file" ] || die "$file: not found, which the stick and the ISO carry"
    # By the name the maker uses, else by where a link (or /bin merged
    # into /usr/bin) leads.
    package=$( (dpkg -S "$file" || dpkg -S "$(realpath "$file")") 2> /dev/null | head -n 1 | cut -d: -f1)
    [ -n "$package" ] || die "$file: no package holds it"
    dpkg-query -W -f '${Package} ${Version}|${source:Package} (= ${source:Version})|${Built-Using}\n' "$package"
  done | LC_ALL=C sort -u
}
sources_file() {  # OUT
  local binary source built carried
  carried=$(carried_sources)
  {
    printf 'KESTRIVO %s: the sources of what this image carries\n\n' "$version"
    printf "KESTRIVO's own programs (KESTRIVO.EXE, kestrivo, the boot sector, loader\n"
    printf 'and init) are free software under the GNU General Public License,\n'
    printf 'version 2 or later; their source is kestrivo-%s.tar.gz, released\n' "$version"
    printf 'with this image.\n\n'
    printf 'The USB stick and the ISO also carry programs of other projects (the\n'
    printf 'Linux kernel and its modules, busybox, GRUB, shim), taken from the\n'
    printf 'Debian %s packages below, and the libraries linked into kestrivo.\n' \
      "$(. /etc/os-release && echo "${VERSION_ID:-} (${VERSION_CODENAME:-})")"
    printf "Each is under its own licence, which its source names. The sources are\n"
    printf "Debian's source packages of these versions: apt-get source NAME=VERSION\n"
    printf "(with deb-src lines in the apt sources), or Debian's snapshot archive,\n"
    printf 'which keeps every version of every source package.\n\n'
    printf 'binary package, version: source package (and what it was built from)\n'
    while IFS='|' read -r binary source built; do
      printf '  %s: %s%s\n' "$binary" "$source" "${built:+, built from $built}"
    done <<< "$carried"
    printf '  kestrivo %s (static): built with %s\n' "$version" \
      "$(dpkg-deb -f "$stage/kestrivo_${version}_amd64.deb" Built-Using)"
  } > "$1"
}

boot_image "$stage/$name-floppy.img" docs/KESTRIVO.INI
if grep -q -- '--stick' "$installed/usr/bin/kestrivo-boot-image"; then
  sources_file "$work/SOURCES.TXT"
  cp "$work/SOURCES.TXT" "$stage/$name-sources.txt"
  boot_image --stick "$stage/$name-stick.img" docs/KESTRIVO.INI "$work/SOURCES.TXT"
  boot_image --iso "$stage/$name.iso" docs/KESTRIVO.INI "$work/SOURCES.TXT"
else
  echo "dist: this kestrivo-boot-image makes no stick yet: no stick image, no ISO" >&2
fi

(cd "$stage" && sha256sum -- $(ls | LC_ALL=C sort) > SHA256SUMS)
rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -r "$stage" "$out"
echo "dist: $out:"
(cd "$out" && ls -l | sed 1d)
