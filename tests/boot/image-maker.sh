#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# image-maker.sh BUILD: kestrivo-boot-image on the host alone, no emulator:
# what it refuses (with its reason, status 1 or 2, and OUT left as it was
# or not made), --help and --version, and what the images hold.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
TOOL=$BUILD/boot/kestrivo-boot-image
for t in mkfs.fat mcopy; do
  command -v $t > /dev/null || { echo "SKIP: $t missing"; exit 77; }
done
work=$BUILD/image-maker-test
rm -rf "$work"
mkdir -p "$work/in"
cd "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $1"; }
bad() { failed=$((failed + 1)); echo "FAILED: $1"; [ -n "${2:-}" ] && sed 's/^/    | /' <<<"$2"; }
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

printf '[MANUFACTURER]\r\n"t"\r\n[RECORDERS]\r\n"QEMU DVD-ROM"\r\n[END]\r\n' > in/KESTRIVO.INI
head -c 3000 /dev/urandom > in/FW110.CVT
cp in/FW110.CVT in/fw110.cvt.keep
mkdir in/FOLDER
mkfifo in/PIPE
ln -s nowhere in/DANGLING
printf 'mine' > MINE.TXT
ln -s MINE.TXT LINK.IMG
ln -s nowhere DANGLE.IMG
for n in NUL AUX PRN COM1 LPT1 CON.INI NUL.CVT; do : > "in/$n"; done
: > in/-X.CVT
: > in/LONGNAME12.CVT
: > in/A.CVTX
: > in/kestrivo.exe
: > in/BOOT
: > in/FLASH.TXT
head -c 1200000 /dev/urandom > in/BIG1.CVT
head -c 1200000 /dev/urandom > in/BIG2.CVT
mkdir in/many
for i in $(seq 1 222); do : > "in/many/F$i.CVT"; done

# Each row: the expected status | a text the refusal must hold | the arguments.
# OUT is new.img unless the row names another; no row may leave new.img.
refusals=$(cat <<'EOF'
1|MINE.TXT: exists; give a new name|MINE.TXT in/FW110.CVT
1|in/KESTRIVO.INI: exists|in/KESTRIVO.INI in/FW110.CVT
1|LINK.IMG: exists|LINK.IMG in/FW110.CVT
1|DANGLE.IMG: exists|DANGLE.IMG in/FW110.CVT
1|in: is a folder|in in/FW110.CVT
1|in/FOLDER: not a regular file|new.img in/FOLDER
1|in/PIPE: not a regular file|new.img in/PIPE
1|in/DANGLING: no such file|new.img in/DANGLING
1|in/MISSING.CVT: no such file|new.img in/MISSING.CVT
1|in/NUL: NUL is a DOS device name|new.img in/NUL
1|in/AUX: AUX is a DOS device name|new.img in/AUX
1|in/PRN: PRN is a DOS device name|new.img in/PRN
1|in/COM1: COM1 is a DOS device name|new.img in/COM1
1|in/LPT1: LPT1 is a DOS device name|new.img in/LPT1
1|in/CON.INI: CON is a DOS device name|new.img in/CON.INI
1|in/NUL.CVT: NUL is a DOS device name|--usb new.img in/NUL.CVT
1|in/-X.CVT: a name starting with - would be read as an option|new.img in/-X.CVT
2|-X.CVT: unknown option|new.img -X.CVT
2|--bogus: unknown option|new.img --bogus
2|--bogus: unknown option|--stick new.img in/FW110.CVT --bogus
1|in/LONGNAME12.CVT: not a DOS name|new.img in/LONGNAME12.CVT
1|in/A.CVTX: not a DOS name|new.img in/A.CVTX
1|in/kestrivo.exe: KESTRIVO.EXE is made by kestrivo-boot-image itself|new.img in/kestrivo.exe
1|in/BOOT: BOOT is made by kestrivo-boot-image itself|--stick new.img in/BOOT
1|FW110.CVT is given twice|new.img in/FW110.CVT in/FW110.CVT
1|in/BIG2.CVT: does not fit on the floppy image|new.img in/KESTRIVO.INI in/BIG1.CVT in/BIG2.CVT
1|; --stick holds more|new.img in/BIG1.CVT in/BIG2.CVT
1|the floppy image's root folder holds 221; --stick holds more|new.img MANY
1|a line starting with ; is a comment to the loader|new.img in/FW110.CVT -- ;p160
1|one word per argument|new.img in/FW110.CVT -- NEWLINE
1|one word per argument|new.img in/FW110.CVT -- SPACED
1|the loader takes 125|new.img in/FW110.CVT -- LONG
2|unknown option|--floppy new.img
2|give the image to make, OUT|
2|give the image to make, OUT|--usb
2|--console is for --stick, --iso and --netboot|--usb new.img --console ttyS0
2|give ttyS0 to ttyS3|--stick new.img --console tty1
2|give one form, before OUT|--usb --stick new.img
2|--iso has none|--iso new.img -- p160
1|MINE.TXT: exists; give a new folder's name|--netboot MINE.TXT
1|LINK.IMG: exists|--netboot LINK.IMG
1|DANGLE.IMG: exists|--netboot DANGLE.IMG
1|in: exists|--netboot in in/FW110.CVT
1|in/FLASH.TXT: FLASH.TXT is made by kestrivo-boot-image itself|--netboot new.img in/FLASH.TXT
1|the unattended run makes its own report|--netboot new.img in/FW110.CVT -- --flash FW110.CVT --report=r.json
1|the unattended run makes its own report|--netboot new.img in/FW110.CVT -- --flash FW110.CVT --json
1|give --flash FILE first|--netboot new.img in/FW110.CVT -- --drive=/dev/sg1
1|one word per option|--netboot new.img in/FW110.CVT -- --flash SPACED
2|give kestrivo --flash's options|--netboot new.img in/FW110.CVT --
1|--flash fw110.cvt: give one of the FILEs by its name in the image (FW110.CVT)|--netboot new.img in/FW110.CVT -- --flash fw110.cvt
1|--flash FW120.CVT: give one of the FILEs|--netboot new.img in/FW110.CVT -- --flash=FW120.CVT
EOF
)
while IFS='|' read -r want text argline; do
  read -ra argv <<<"$argline"
  a=()
  for x in "${argv[@]}"; do
    case "$x" in
      MANY) a+=(in/many/*) ;;
      NEWLINE) a+=($'p160\ni12') ;;
      SPACED) a+=("p160 i12") ;;
      LONG) a+=("$(printf 'p%.0s' $(seq 126))") ;;
      *) a+=("$x") ;;
    esac
  done
  err=$("$TOOL" "${a[@]}" 2>&1 >/dev/null)
  status=$?
  what="refused: $argline"
  if [ $status != "$want" ]; then bad "$what: status $status, not $want" "$err"
  elif ! grep -qF -- "$text" <<<"$err"; then bad "$what: says no \"$text\"" "$err"
  elif [ -e new.img ]; then bad "$what: left new.img"; rm -f new.img
  else ok "$what"; fi
done <<<"$refusals"
[ "$(cat MINE.TXT)" = mine ] && [ -L LINK.IMG ] && [ -L DANGLE.IMG ] && [ ! -e nowhere ] &&
  ok "an existing OUT, a link and its target are left as they were" ||
  bad "an existing OUT or a link at OUT was written"

# --help: the text whole, on standard output, status 0.
out=$("$TOOL" --help 2>"$work/help.err"); status=$?
if [ $status = 0 ] && [ ! -s "$work/help.err" ] && grep -q '^Usage: kestrivo-boot-image \[--usb\] OUT.IMG' <<<"$out" &&
   grep -q -- '--stick OUT.IMG \[--console ttyS0\]' <<<"$out" && grep -q 'OUT is never overwritten' <<<"$out" &&
   grep -q 'a comma: 9600, 19200, 38400 or 57600' <<<"$out" &&
   [ "$(tail -n 1 <<<"$out")" = "mtools or any file manager." ]; then
  ok "--help: the whole text on standard output, status 0"
else bad "--help" "$out"; fi
out=$("$TOOL" --version); status=$?
[ $status = 0 ] && [[ "$out" =~ ^kestrivo-boot-image\ [0-9]+\.[0-9]+$ ]] && ok "--version: $out" || bad "--version" "$out"

# A full disk: the partial OUT is removed (a small tmpfs, when we may mount one).
if mkdir -p "$work/full" && mount -t tmpfs -o size=600k tmpfs "$work/full" 2>/dev/null; then
  err=$("$TOOL" "$work/full/new.img" in/KESTRIVO.INI 2>&1); status=$?
  if [ $status = 1 ] && grep -q "cannot be written" <<<"$err" && [ ! -e "$work/full/new.img" ]; then
    ok "a full disk: refused, no partial OUT left"
  else bad "a full disk: status $status, $(ls "$work/full")" "$err"; fi
  umount "$work/full"
else
  echo "note: no tmpfs could be mounted; the full-disk case is not run"
fi

# OUT is made once and written only through the descriptor held from then
# on: a build held in mkfs.fat (a wrapper in PATH waits for a go) while the
# test swaps a link to another file in for OUT, or hangs the tool up.
real_mkfs=$(command -v mkfs.fat)
mkdir -p "$work/hold"
cat > "$work/hold/mkfs.fat" <<HOLD
#!/bin/sh
: > "$work/held"
n=0
while [ ! -e "$work/go" ] && [ \$n -lt 100 ]; do sleep 0.1; n=\$((n + 1)); done
exec "$real_mkfs" "\$@"
HOLD
chmod +x "$work/hold/mkfs.fat"
held_run() {  # ACTION OUT ARGS...: runs the tool held, does ACTION, lets it go
  local action=$1 i=0
  shift
  rm -f "$work/held" "$work/go"
  PATH=$work/hold:$PATH TMPDIR=${HELD_TMPDIR:-${TMPDIR:-/tmp}} "$TOOL" "$@" > "$work/held.out" 2>&1 &
  pid=$!
  while [ ! -e "$work/held" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  eval "$action"
  : > "$work/go"
  wait $pid
}
printf 'victim' > VICTIM.TXT
held_run 'rm -f race.img; ln -s VICTIM.TXT race.img' --usb race.img in/KESTRIVO.INI
status=$?
if [ $status = 1 ] && [ "$(cat VICTIM.TXT)" = victim ] && [ -L race.img ] &&
   grep -q "race.img: was replaced by another file while the image was made; nothing is written to it" "$work/held.out"; then
  ok "a link swapped in for OUT during the build: its target untouched, the swap said, status 1"
else bad "a link swapped in for OUT: status $status, VICTIM.TXT: $(cat VICTIM.TXT | head -c 40)" "$(cat "$work/held.out")"; fi
rm -f race.img
for sig in HUP TERM; do
  held_run "kill -$sig \$pid" --usb hup.img in/KESTRIVO.INI
  status=$?
  want=$((128 + $(kill -l $sig)))
  [ $status = $want ] && [ ! -e hup.img ] && ok "SIG$sig during the build: status $want, no partial OUT left" ||
    bad "SIG$sig during the build: status $status, $(ls hup.img 2>&1)" "$(cat "$work/held.out")"
  rm -f hup.img
done

# A temporary folder too small for the image: said in the tool's own line.
if mkdir -p "$work/tmpfull" && mount -t tmpfs -o size=2m tmpfs "$work/tmpfull" 2>/dev/null; then
  err=$(TMPDIR=$work/tmpfull "$TOOL" --usb small.img in/KESTRIVO.INI 2>&1); status=$?
  if [ $status = 1 ] && grep -q "^kestrivo-boot-image: the temporary folder $work/tmpfull has 2 MB free" <<<"$err" &&
     grep -q "about 40 MB for this form" <<<"$err" && [ ! -e small.img ]; then
    ok "a full temporary folder: said by the tool, with the room it needs; no OUT left"
  else bad "a full temporary folder: status $status" "$err"; fi
  umount "$work/tmpfull"
  # Room enough at the start, filled by someone else during the build.
  mount -t tmpfs -o size=42m tmpfs "$work/tmpfull"
  HELD_TMPDIR=$work/tmpfull held_run "head -c 42m /dev/zero > $work/tmpfull/filler 2> /dev/null" --usb small.img in/KESTRIVO.INI
  status=$?
  if [ $status = 1 ] && grep -q "^kestrivo-boot-image: the temporary folder $work/tmpfull is full" "$work/held.out" &&
     [ ! -e small.img ]; then
    ok "a temporary folder filled during the build: said by the tool; no OUT left"
  else bad "a temporary folder filled during the build: status $status" "$(cat "$work/held.out")"; fi
  umount "$work/tmpfull"
else
  echo "note: no tmpfs could be mounted; the full temporary folder is not tried"
fi

# Each image its own volume serial, from its contents: the same files give
# the same serial (and, dated by SOURCE_DATE_EPOCH, the same bytes), other
# files another.
serial() { minfo -i "$1" :: 2>/dev/null | sed -n 's/^serial number: *//p'; }
printf '[RECORDERS]\r\n"OTHER"\r\n[END]\r\n' > in/OTHER.INI
mkdir -p other && cp in/OTHER.INI other/KESTRIVO.INI
export SOURCE_DATE_EPOCH=1700000000
if "$TOOL" s1.img in/KESTRIVO.INI > /dev/null 2>&1 && "$TOOL" s2.img in/KESTRIVO.INI > /dev/null 2>&1 &&
   "$TOOL" s3.img other/KESTRIVO.INI > /dev/null 2>&1; then
  a=$(serial s1.img) b=$(serial s2.img) c=$(serial s3.img)
  [ -n "$a" ] && [ "$a" = "$b" ] && cmp -s s1.img s2.img && [ "$a" != "$c" ] &&
    ok "volume serials: $a twice for the same files (the same bytes), $c for another" ||
    bad "volume serials: $a, $b (same files), $c (other files)"
else bad "volume serials: an image was not made"; fi
unset SOURCE_DATE_EPOCH

# The floppy and the --usb image: what they hold, the names in upper case,
# the command line kept for the loader.
if "$TOOL" floppy.img in/KESTRIVO.INI in/fw110.cvt.keep 2>/dev/null; then
  bad "fw110.cvt.keep taken as a DOS name"
fi
cp in/FW110.CVT in/fw111.cvt
if "$TOOL" floppy.img in/KESTRIVO.INI in/fw111.cvt -- p160 i12 > floppy.out 2>&1; then
  list=$(mdir -i floppy.img -b :: | tr -d '\r' | sed 's|^::/||' | sort | tr '\n' ' ')
  [ "$list" = "CMDLINE.TXT FW111.CVT KESTRIVO.EXE KESTRIVO.INI " ] && ok "floppy: the files, in upper case" ||
    bad "floppy: holds $list"
  [ "$(stat -c %s floppy.img)" = 1474560 ] && ok "floppy: 1.44 MB" || bad "floppy: $(stat -c %s floppy.img) bytes"
  cmp -s <(mtype -i floppy.img ::FW111.CVT) in/FW110.CVT && ok "floppy: the firmware file's bytes" ||
    bad "floppy: the firmware file differs"
  mtype -i floppy.img ::CMDLINE.TXT | tr -d '\r' | grep -qx 'p160 i12' && ok "floppy: CMDLINE.TXT holds the arguments" ||
    bad "floppy: CMDLINE.TXT"
  grep -qF "floppy.img: KESTRIVO.EXE KESTRIVO.INI FW111.CVT CMDLINE.TXT (command line: p160 i12)" floppy.out &&
    ok "floppy: the report names what is on it" || bad "floppy: the report" "$(cat floppy.out)"
else bad "floppy: not made" "$(cat floppy.out)"; fi
if "$TOOL" --usb usb.img in/KESTRIVO.INI in/BIG1.CVT in/BIG2.CVT > usb.out 2>&1; then
  [ "$(stat -c %s usb.img)" = $((65536 * 512)) ] && mdir -i usb.img@@1M -b ::BIG2.CVT > /dev/null 2>&1 &&
    ok "--usb: 32 MB, holds what the floppy cannot" || bad "--usb: size or files"
else bad "--usb: not made" "$(cat usb.out)"; fi

# The stick, when its Debian packages are here.
if [ -f "$BUILD/boot/kestrivo" ] && command -v grub-mkimage sfdisk > /dev/null &&
   [ -f /usr/lib/shim/shimx64.efi.signed ] && [ -f /usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed ] &&
   [ -f /usr/lib/grub/i386-pc/boot.img ] && ls /boot/vmlinuz-* > /dev/null 2>&1; then
  if "$TOOL" --stick stick.img in/KESTRIVO.INI in/FW110.CVT > stick.out 2>&1; then
    size=$(stat -c %s stick.img)
    [ "$size" -le $((64 * 1000 * 1000)) ] && ok "--stick: $size bytes, at most 64 MB" || bad "--stick: $size bytes"
    table=$(sfdisk -d stick.img 2>/dev/null)
    grep -qE 'start= *2048, size= *[0-9]+, type=e, bootable' <<<"$table" &&
      ok "--stick: one active FAT16 partition from sector 2048" || bad "--stick: the partition table" "$table"
    minfo -i stick.img@@1M :: 2>/dev/null | grep -q 'disk type="FAT16   "' &&
      mlabel -i stick.img@@1M -s :: | grep -q KESTRIVO && ok "--stick: FAT16 labelled KESTRIVO" ||
      bad "--stick: the file system"
    for f in KESTRIVO.EXE CMDLINE.TXT KESTRIVO.INI FW110.CVT EFI/BOOT/BOOTX64.EFI EFI/BOOT/GRUBX64.EFI \
             EFI/DEBIAN/GRUB.CFG BOOT/GRUB/GRUB.CFG LINUX/VMLINUZ LINUX/INITRD.GZ; do
      mdir -i stick.img@@1M -b "::$f" > /dev/null 2>&1 || { bad "--stick: no $f"; continue 2; }
    done
    ok "--stick: the DOS program, shim and GRUB, the kernel and initramfs, the user's files"
    # The partition's boot sector is ours: the DOS entry chain-loads it.
    cmp -s -n $(stat -c %s "$BUILD/boot/bootsect.bin") -i 62:0 <(dd if=stick.img bs=512 skip=2048 count=1 status=none) \
      "$BUILD/boot/bootsect.bin" && ok "--stick: the partition boots KESTRIVO's boot sector" ||
      bad "--stick: the partition's boot sector"
    # GRUB's core in the gap: boot.img's code in the MBR, its block list patched.
    core=$(( $(od -An -tu2 -j $((512 + 0x1FC)) -N2 stick.img) ))
    [ "$core" -gt 10 ] && [ "$(od -An -tx1 -j 510 -N2 stick.img | tr -d ' ')" = 55aa ] &&
      ok "--stick: GRUB's core ($((core + 1)) sectors) in the gap, the MBR signed" ||
      bad "--stick: GRUB's block list names $core sectors"
    zcat < <(mtype -i stick.img@@1M ::LINUX/INITRD.GZ) | cpio -t --quiet 2>/dev/null > initrd.list
    for f in init bin/busybox bin/kestrivo usr/share/terminfo/l/linux lib/kestrivo-modules/ahci.ko \
             lib/kestrivo-modules/usb-storage.ko lib/kestrivo-modules/uas.ko lib/kestrivo-modules/sr_mod.ko \
             lib/kestrivo-modules/sg.ko lib/kestrivo-modules/vfat.ko lib/kestrivo-modules/libata.ko; do
      grep -qx "$f" initrd.list || { bad "--stick: the initramfs has no $f"; continue 2; }
    done
    ok "--stick: the initramfs has init, busybox, kestrivo, terminfo and the drivers with their dependencies"
    zcat < <(mtype -i stick.img@@1M ::LINUX/INITRD.GZ) | cpio -i --quiet --to-stdout lib/kestrivo-modules/order \
      > order 2>/dev/null
    awk '$1 == "libata" { l = NR } $1 == "ahci" { a = NR } $1 == "scsi_mod" { s = NR } $1 == "sr_mod" { r = NR }
         END { exit !(l && a && s && r && l < a && s < r) }' order &&
      ok "--stick: each module loads after those it needs" || bad "--stick: the module order" "$(cat order)"
    err=$("$TOOL" --stick stick.img in/KESTRIVO.INI 2>&1)
    [ $? = 1 ] && grep -q "exists" <<<"$err" && ok "--stick: an existing OUT is refused" || bad "--stick over OUT"
  else bad "--stick: not made" "$(cat stick.out)"; fi
  # --netboot: the folder's files, and a build that fails or is stopped
  # half-way (a GRUB tool that fails, or a TERM meanwhile) leaves no folder.
  if "$TOOL" --netboot net in/KESTRIVO.INI in/FW110.CVT -- --flash FW110.CVT > net.out 2>&1; then
    for f in bootx64.efi grubx64.efi mmx64.efi kestrivo.0 grub/grub.cfg grub/kestrivo.cfg linux/vmlinuz linux/initrd.gz; do
      [ -s "net/$f" ] || { bad "--netboot: no $f"; continue 2; }
    done
    ok "--netboot: shim, the network GRUBs, the menu and its settings, the kernel and initramfs"
    zcat net/linux/initrd.gz | cpio -i --quiet --to-stdout files/FLASH.TXT > flash.txt 2>/dev/null
    [ "$(cat flash.txt)" = "$(printf -- '--flash\nFW110.CVT')" ] &&
      zcat net/linux/initrd.gz | cpio -t --quiet | grep -qx files/FW110.CVT &&
      ok "--netboot: the files and FLASH.TXT, one option a line, in the initramfs" || bad "--netboot: FLASH.TXT" "$(cat flash.txt)"
    [ "$(stat -c %a net/grub/kestrivo.cfg net/linux/vmlinuz net/grub/grub.cfg net/bootx64.efi | tr '\n' ' ')" = "644 444 444 444 " ] &&
      ok "--netboot: the boot files read-only, the settings file writable" || bad "--netboot: the files' modes"
    err=$("$TOOL" --netboot net in/KESTRIVO.INI 2>&1)
    [ $? = 1 ] && grep -q "exists" <<<"$err" && ok "--netboot: an existing folder is refused" || bad "--netboot over DIR"
  else bad "--netboot: not made" "$(cat net.out)"; fi
  mkdir -p fake
  printf '#!/bin/sh\n[ -z "$STOP" ] || kill -TERM $PPID\nexit 1\n' > fake/grub-mkimage
  chmod +x fake/grub-mkimage
  for stop in "" 1; do
    how="that fails"; [ -z "$stop" ] || how="stopped by TERM"
    STOP=$stop PATH=$work/fake:$PATH "$TOOL" --netboot half in/FW110.CVT > half.out 2>&1
    status=$?
    [ $status != 0 ] && [ ! -e half ] && ok "--netboot: a build $how leaves no folder (status $status)" ||
      bad "--netboot: a build $how left the folder" "$(cat half.out; ls -la half 2>&1)"
    rm -rf half
  done
else
  echo "note: the stick's packages are missing; --stick is not made"
fi

echo "image maker: $passed passed, $failed failed"
[ $failed = 0 ] && [ $passed -gt 0 ]
