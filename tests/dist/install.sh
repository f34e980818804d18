#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The packages installed as a user installs them, in a clean Debian root
# (clean-root.sh):
#
#   tests/dist/install.sh DIST WORK
#
# apt-get install ./kestrivo_*.deb pulls only what kestrivo declares, and
# nothing of the images' weight (kernel, GRUB, shim); then the package's own
# test (debian/tests/installed: versions, man pages, kestrivo-sim's examples
# as written). apt-get install ./kestrivo-boot-image_*.deb pulls only what it
# declares; then debian/tests/boot-image (a floppy, a stick and an ISO with
# just those dependencies). Each install's packages and installed size are
# printed. After each, apt-get remove, apt-get purge after it, and
# autoremove: the root holds the packages it held before (after the image
# maker, but for what apt keeps by its own policies: the newest kernel, a
# Protected package, what they need), and no file of kestrivo's. Skipped
# (77) where the root cannot be made.
set -euo pipefail
dist=$1 work=$2
tests=$(cd "$(dirname "$0")/../../debian/tests" && pwd)
ls "$dist"/kestrivo_*_amd64.deb "$dist"/kestrivo-boot-image_*_amd64.deb > /dev/null
root=$work/root
rm -rf "$work"
mkdir -p "$work"
cleanup() { umount "$root/proc" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
status=0
bash "$(dirname "$0")/clean-root.sh" "$root" || status=$?
[ $status = 0 ] || exit $status
mount -t proc proc "$root/proc"
mkdir -p "$root/root/check"
cp "$dist"/kestrivo_*_amd64.deb "$dist"/kestrivo-boot-image_*_amd64.deb "$root/root/check/"
cp -r "$tests" "$root/root/check/tests"

chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  LC_ALL=C.UTF-8 bash -euo pipefail -c '
fail() { echo "install: $*" >&2; exit 1; }
cd /root/check
packages() { dpkg-query -W -f "\${db:Status-Status} \${Package}\n" | sed -n "s/^installed //p" | sort; }
packages > before.txt

# Installs DEB; every new package must be PACKAGE or in the closure of its
# Depends as apt follows it (with the recommendations of its dependencies,
# as apt installs them). Prints what came and its installed size.
install() {  # PACKAGE DEB
  packages > was.txt
  apt-get install -y "./$2" > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get install ./$2 failed"; }
  packages > now.txt
  apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$1" | grep -v "^ \|^<" | sort -u > declared.txt
  comm -13 was.txt now.txt > new.txt
  extra=$(grep -vx "$1" new.txt | comm -23 - declared.txt)
  [ -z "$extra" ] || fail "installed beside what $1 declares: $extra"
  kb=$(( $(xargs dpkg-query -W -f "\${Installed-Size}\n" < new.txt | paste -sd+) ))
  echo "install: $1: $(wc -l < new.txt) packages, $((kb / 1024)) MB installed" \
    "($1 itself $(dpkg-query -W -f "\${Installed-Size}" "$1") kB): $(tr "\n" " " < new.txt)"
}

# Removes PACKAGE... (the first has something to purge: dpkg keeps it as
# removed, config-files; the others nothing: dpkg forgets them at the
# remove), purges them after it, then what came with them; nothing of them
# is left in dpkg.
remove_purge() {  # PACKAGE...
  dpkg -L "$@" >> files.txt
  apt-get remove -y "$@" > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get remove $* failed"; }
  [ "$(dpkg-query -W -f "\${db:Status-Abbrev}" "$1")" = "rc " ] ||
    fail "$1 after apt-get remove: $(dpkg-query -W -f "\${db:Status-Abbrev}" "$1"), not rc"
  apt-get purge -y "$1" > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get purge $1 after remove failed"; }
  apt-get autoremove -y --purge > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get autoremove failed"; }
  for package in "$@"; do
    state=$(dpkg-query -W -f "\${db:Status-Abbrev}" "$package" 2> /dev/null || true)
    [ -z "$state" ] || [ "$state" = "un " ] || fail "dpkg still knows $package after the purge: $state"
  done
}
# The runtime folder a run of kestrivo as root leaves: the purge takes it.
run_folder() { mkdir -m 0755 /run/kestrivo && : > /run/kestrivo/kestrivo.lock; }
same_as_before() {  # WHEN
  packages > after.txt
  cmp -s before.txt after.txt ||
    fail "$1, the root does not hold what it held before: $(diff before.txt after.txt | grep "^[<>]" | tr "\n" " ")"
}

# The program alone is light (none of what only images need) and leaves
# the root as it was.
install kestrivo kestrivo_*_amd64.deb
heavy=$(grep -E "^(linux-image|grub|shim|busybox|initramfs|udev|xorriso)" new.txt || true)
[ -z "$heavy" ] || fail "kestrivo pulled what only images need: $(echo $heavy)"
bash tests/installed
run_folder
remove_purge kestrivo
same_as_before "kestrivo removed, purged and autoremoved"

# The image maker with the program. Removed, apt keeps some of what came
# by its own policies: the newest kernel (never autoremoved), a Protected
# package (grub-efi-amd64-signed), what is of Priority required (mount), and
# what they and the packages left recommend or suggest. With the first and
# the last of those lifted, only the Protected and required packages and
# what they depend on may stay.
install kestrivo kestrivo_*_amd64.deb > /dev/null
install kestrivo-boot-image kestrivo-boot-image_*_amd64.deb
bash tests/boot-image
run_folder
remove_purge kestrivo kestrivo-boot-image
kept=$(packages | comm -13 before.txt -)
echo "install: after the remove and autoremove, apt keeps $(echo $kept | wc -w) packages: $(echo $kept)"
rm -f /etc/apt/apt.conf.d/01autoremove*
apt-get autoremove -y --purge -o APT::AutoRemove::RecommendsImportant=false \
  -o APT::AutoRemove::SuggestsImportant=false > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get autoremove failed"; }
packages | comm -13 before.txt - > left.txt
: > protected.txt
while read -r package; do
  case "$(dpkg-query -W -f "\${Protected} \${Priority}" "$package")" in
    "yes "* | *" required") echo "$package" >> protected.txt ;;
  esac
done < left.txt
: > held.txt
[ ! -s protected.txt ] || xargs apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances < protected.txt | grep -v "^ \|^<" | sort -u > held.txt
extra=$(comm -23 left.txt held.txt)
[ -z "$extra" ] || fail "kept after the image maker beyond the Protected and required packages and what they need: $(echo $extra)"
echo "install: of those, $(wc -l < left.txt) stay with only Protected and required ones kept: $(tr "\n" " " < left.txt)"

# Nothing of kestrivo is left: none of its files (but folders other
# packages own too), no file named after it anywhere.
while read -r path; do
  [ "$path" != /. ] && { [ -e "$path" ] || [ -L "$path" ]; } || continue
  [ -d "$path" ] && dpkg -S "$path" > /dev/null 2>&1 && continue
  fail "left after the purge: $path"
done < files.txt
cd /
rm -rf /root/check
left=$(find / -xdev -iname "*kestrivo*" 2> /dev/null)
[ -z "$left" ] || fail "left after the purge: $left"
echo "install: installed, used, removed and purged in a clean $(. /etc/os-release && echo "$PRETTY_NAME") root"
'
