#!/usr/bin/env bash
# make dist: the release files, from the last commit, in dist/ (or OUT):
#
#   kestrivo_V_amd64.deb        the Debian package (dpkg-buildpackage)
#   kestrivo-V-floppy.img       the DOS boot floppy, with a sample KESTRIVO.INI
#   kestrivo-V-stick.img        the USB stick, with the same sample
#   kestrivo-V.iso              the same, as a CD image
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
cp "$work/kestrivo_${version}_amd64.deb" "$stage/"

# The images are made by the package's own tool and parts, as on an
# installed system.
installed=$work/$name/debian/kestrivo
parts=$installed/usr/lib/kestrivo/boot
cp "$parts/KESTRIVO.EXE" "$stage/"
boot_image() {
  KESTRIVO_BOOT_PARTS=$parts bash "$installed/usr/bin/kestrivo-boot-image" "$@" > /dev/null
}
boot_image "$stage/$name-floppy.img" docs/KESTRIVO.INI
if grep -q -- '--stick' "$installed/usr/bin/kestrivo-boot-image"; then
  boot_image --stick "$stage/$name-stick.img" docs/KESTRIVO.INI
  boot_image --iso "$stage/$name.iso" docs/KESTRIVO.INI
else
  echo "dist: this kestrivo-boot-image makes no stick yet: no stick image, no ISO" >&2
fi

(cd "$stage" && sha256sum -- $(ls | LC_ALL=C sort) > SHA256SUMS)
rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -r "$stage" "$out"
echo "dist: $out:"
(cd "$out" && ls -l | sed 1d)
