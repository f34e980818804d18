#!/usr/bin/env bash
# The package installed as a user installs it, in a clean Debian root made by
# mmdebstrap from this machine's apt sources:
#
#   tests/dist/install.sh DIST WORK
#
# apt-get install ./kestrivo_*.deb pulls only what the package declares;
# then kestrivo --version and --help, man -w kestrivo, the demo run headless
# by kestrivo-sim --instant, kestrivo-boot-image making a floppy; apt-get
# purge kestrivo leaves no file of it behind. Skipped (77) where this
# machine is no Debian with mmdebstrap, or the root cannot be made (no
# network to the archive).
set -euo pipefail
dist=$1 work=$2
deb=$(ls "$dist"/kestrivo_*_amd64.deb)
command -v mmdebstrap > /dev/null || { echo "install: mmdebstrap is missing" >&2; exit 77; }
[ "$(id -u)" = 0 ] || { echo "install: needs root (mmdebstrap, chroot)" >&2; exit 77; }
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || { echo "install: no VERSION_CODENAME in /etc/os-release" >&2; exit 77; }
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "install: no apt sources on this machine" >&2; exit 77; }

root=$work/root
rm -rf "$work"
mkdir -p "$work"
cleanup() { umount "$root/proc" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# The smallest root apt works in (with the package lists, as after apt-get
# update), and man-db: a user who reads man pages has it.
if ! mmdebstrap --quiet --variant=apt --include=man-db --skip=cleanup/apt/lists "$suite" "$root" "${sources[@]}" > "$work.log" 2>&1; then
  cat "$work.log" >&2
  echo "install: mmdebstrap could not make the root" >&2
  exit 77
fi
rm -f "$work.log"
mount -t proc proc "$root/proc"
mkdir -p "$root/root/check"
cp "$deb" "$root/root/check/"

chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  LC_ALL=C.UTF-8 bash -euo pipefail -c '
fail() { echo "install: $*" >&2; exit 1; }
cd /root/check
dpkg-query -W -f "\${Package}\n" | sort > before.txt
apt-get install -y ./kestrivo_*_amd64.deb > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get install failed"; }
dpkg-query -W -f "\${Package}\n" | sort > after.txt

# Only what it declares: every new package is kestrivo or in the closure
# of its Depends as apt follows it (with the recommendations of its dependencies,
# as apt installs them).
apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances kestrivo | grep -v "^ \|^<" | sort -u > declared.txt
extra=$(comm -13 before.txt after.txt | grep -vx kestrivo | comm -23 - declared.txt)
[ -z "$extra" ] || fail "installed beside what kestrivo declares: $extra"
echo "install: pulled $(comm -13 before.txt after.txt | tr "\n" " ")"

version=$(dpkg-query -W -f "\${Version}" kestrivo)
[ "$(kestrivo --version)" = "kestrivo $version" ] || fail "kestrivo --version: $(kestrivo --version)"
kestrivo --help | grep -q "^usage: kestrivo" || fail "kestrivo --help"
for tool in kestrivo-sim kestrivo-cvt kestrivo-boot-image; do
  [ "$($tool --version)" = "$tool $version" ] || fail "$tool --version: $($tool --version)"
done
[ "$(man -w kestrivo)" = /usr/share/man/man8/kestrivo.8.gz ] || fail "man -w kestrivo: $(man -w kestrivo)"
for page in kestrivo-sim kestrivo-cvt kestrivo-boot-image; do man -w "$page" > /dev/null || fail "man -w $page"; done

# The demo, headless and at once, as the man page shows it.
cp -r /usr/share/doc/kestrivo/examples/demo demo
cd demo
mkdir pc
cp KESTRIVO.INI pc/
yes "KESTRIVO demo firmware, revision 1.10. " | head -c 65536 > firmware.img || true
kestrivo-cvt pack firmware.img pc/FW110.CVT > /dev/null
status=0
kestrivo-sim --machine machine.toml --dir pc --instant --keys @demo.keys > sim.log 2>&1 || status=$?
[ $status = 100 ] || { cat sim.log >&2; fail "the demo run ended with $status, not 100 (its last screen)"; }
cmp -s drive2.bin firmware.img || fail "the demo drive does not hold the image"
cd ..

kestrivo-boot-image floppy.img /usr/share/doc/kestrivo/examples/KESTRIVO.INI > /dev/null
listing=$(MTOOLS_SKIP_CHECK=1 mdir -b -i floppy.img ::)
for f in KESTRIVO.EXE KESTRIVO.INI CMDLINE.TXT; do
  grep -q "$f" <<< "$listing" || fail "the floppy has no $f: $listing"
done
cmp -s <(MTOOLS_SKIP_CHECK=1 mtype -i floppy.img ::KESTRIVO.EXE) /usr/lib/kestrivo/boot/KESTRIVO.EXE ||
  fail "the floppy'"'"'s KESTRIVO.EXE is not the installed one"

# Purged, nothing of it is left: none of its files (but folders other
# packages own too), and no file named after it anywhere.
dpkg -L kestrivo > files.txt
apt-get purge -y -qq kestrivo > apt.log 2>&1 || { cat apt.log >&2; fail "apt-get purge failed"; }
while read -r path; do
  [ "$path" != /. ] && [ -e "$path" ] || continue
  [ -d "$path" ] && dpkg -S "$path" > /dev/null 2>&1 && continue
  fail "left after the purge: $path"
done < files.txt
cd /
rm -rf /root/check
left=$(find / -xdev -iname "*kestrivo*" 2> /dev/null)
[ -z "$left" ] || fail "left after the purge: $left"
echo "install: installed, used and purged in a clean $(. /etc/os-release && echo "$PRETTY_NAME") root"
'
