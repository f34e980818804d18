#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scenarios.sh BUILD NAME KESTRIVO DRVTEST: one scenario of the qemu kit.
#
# Each boots qemu's PC with its drives, runs kestrivo (or the driver test)
# on the serial console inside tmux, types as a user would and reads the
# screen. Exit 0 when every check passed, 1 when one failed, 77 when the
# kit's packages are missing and cannot be installed.
set -uo pipefail
export LC_ALL=C.UTF-8
BUILD=$1 NAME=$2 KESTRIVO=$3 DRVTEST=$4
. "$(dirname "$0")/kit.sh"

QEMU_DVD='QEMU    QEMU DVD-ROM    '


# A disc image whose every 2048-byte sector differs.
make_iso() {
  local out=$1 sectors=${2:-64} s
  : > "$out"
  for ((s = 0; s < sectors; s++)); do
    printf 'sector %06d ' "$s"
    head -c 2034 /dev/urandom
  done >> "$out"
}

# A firmware file of BLOCKS blocks of 16384 bytes with correct checksums.
make_firmware() {
  local out=$1 blocks=$2 image lin rot len
  image=$(mktemp)
  head -c $((blocks * 16384)) /dev/urandom > "$image"
  lin=$(od -An -v -tu1 "$image" | awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s % 65536 }')
  rot=$(sum -r "$image" | awk '{ print $1 + 0 }')  # the BSD sum is the rotated checksum
  len=$((blocks * 16384))
  {
    printf 'QVR PXT5294 flash file \x1a'
    head -c 8 /dev/zero
    printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $(((len >> 8) & 255)))"
    printf "\\x$(printf %02x $(((len >> 16) & 255)))\\x$(printf %02x $(((len >> 24) & 255)))"
    cat "$image"
    printf "\\x$(printf %02x $((lin & 255)))\\x$(printf %02x $((lin >> 8)))"
    printf "\\x$(printf %02x $((rot & 255)))\\x$(printf %02x $((rot >> 8)))"
  } > "$out"
  rm -f "$image"
}

# The guest's working folder: settings file and firmware files.
# LISTED: the drive the settings file lets flash (default: qemu's).
LISTED="QEMU DVD-ROM"
prepare_work() {
  local work=$KIT_WORK/root/floppy
  printf '[MANUFACTURER]\r\n"qemu kit"\r\n[RECORDERS]\r\n"%s"\r\n[END]\r\n' "$LISTED" > "$work/KESTRIVO.INI"
  make_firmware "$work/QEMU0001.CVT" 2
}

prepare_guest() {  # prepare_guest MODE ARGS [MODULES]
  kit_guest_file "$KESTRIVO" bin/kestrivo
  mkdir -p "$KIT_WORK/root/usr/lib/locale"
  [ -d /usr/lib/locale/C.utf8 ] && cp -r /usr/lib/locale/C.utf8 "$KIT_WORK/root/usr/lib/locale/"
  prepare_work
  kit_initramfs "$@"
}

# Past the intro (any key) and the scan, to the device list.
to_device_list() {
  local end=$((SECONDS + 90))
  while [ $SECONDS -lt $end ]; do
    kit_screen | grep -qF "Choose the port number" && return 0
    kit_keys Space
    sleep 1
  done
  kit_wait "Choose the port number" 1
}

no_device_at() { [ "$(inquiry_at "$1")" = "${NO_DEVICE}   " ] || [ "$(inquiry_at "$1")" = "$NO_DEVICE" ]; }
qemu_dvd_at() { [ "$(inquiry_at "$1")" = "$QEMU_DVD" ] && [ "$(revision_at "$1")" = "2.5+" ]; }
blinks_at() { [ "$(kit_blinking "$(list_row "$1")")" = "$1" ]; }
still_at() { [ -z "$(kit_blinking "$(list_row "$1")")" ]; }

# The device list with QEMU drives at the positions given, nothing anywhere
# else; the drives blink when the settings file lists them.
check_device_list() {
  local p
  for p in 0 1 2 3 4 5; do
    if [[ " $* " == *" $p "* ]]; then
      kit_check "position $p shows the QEMU inquiry text and revision 2.5+" qemu_dvd_at $p
      if [ "$LISTED" = "QEMU DVD-ROM" ]; then
        kit_check "position $p blinks: the settings file lists QEMU DVD-ROM" blinks_at $p
      else
        kit_check "position $p does not blink: the settings file lists another drive" still_at $p
      fi
    else
      kit_check "position $p shows \"$NO_DEVICE\"" no_device_at $p
      kit_check "position $p does not blink" still_at $p
    fi
  done
  kit_shot device-list
}

quit_from_list() {
  kit_keys Escape
  kit_check "ESC ends the run with status 0" kit_wait_console "kit: exit status 0" 30
  kit_check "no drive interrupt reached the guest kernel (nIEN kept set)" \
    kit_wait_console "kit: unhandled interrupts: 0" 10
}

disk0() { echo "-drive file=$KIT_WORK/hd.img,format=raw,if=ide,index=0,media=disk"; }

scenario_devices() {
  prepare_guest run "" ""
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  make_iso "$KIT_WORK/cd.iso"
  kit_boot $(disk0) -cdrom "$KIT_WORK/cd.iso" \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 -device ide-cd,bus=t.0,unit=0
  kit_check "the device list comes up" to_device_list || return
  check_device_list 2 4
  quit_from_list
  kit_check "the line before the screen: the ports, since the kernel has no CD/DVD device" \
    kit_wait_console "kestrivo: on the IDE ports themselves, since the kernel has no CD/DVD device (--kernel for the kernel's CD/DVD devices)" 1
}

port_window_shows() {
  kit_keys P
  kit_wait "Current Port settings" 10 || return 1
  kit_shot port-settings
  local ok=0
  [[ "$(kit_screen | grep -F "4 Tertiary Master")" == *"Address (hex): 160 "*"Interrupt (dec): 12"* ]] || ok=1
  kit_keys Space
  sleep 1
  return $ok
}

scenario_devices_p160() {
  prepare_guest run "p160 i12" ""
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  make_iso "$KIT_WORK/cd.iso"
  kit_boot $(disk0) -cdrom "$KIT_WORK/cd.iso" \
    -device isa-ide,id=t,iobase=0x160,iobase2=0x366,irq=12 -device ide-cd,bus=t.0,unit=0
  kit_check "the device list comes up" to_device_list || return
  check_device_list 2 4
  kit_check "the port settings show the tertiary channel at 160h, IRQ 12" port_window_shows
  quit_from_list
  kit_check "the drive at 160h raised no interrupt on IRQ 12 (nIEN kept set)" irq12_unchanged
}

irq12_unchanged() {
  local before after
  before=$(kit_console | sed -n 's/^.*kit: IRQ 12 before: //p')
  after=$(kit_console | sed -n 's/^.*kit: IRQ 12 after: //p')
  [ -n "$before" ] && [ "$before" = "$after" ]
}

# CDs on the slave positions only, and a settings file that lists another
# drive: found, shown, but not offered.
scenario_slaves() {
  LISTED="KESTRIVO CD-RW"
  prepare_guest run "" ""
  kit_boot -drive if=ide,bus=0,unit=1,media=cdrom -drive if=ide,index=3,media=cdrom \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 -device ide-cd,bus=t.0,unit=1
  kit_check "the device list comes up" to_device_list || return
  check_device_list 1 3 5
  kit_keys 3
  kit_check "choosing 3 is refused: not a supported flashable device" \
    kit_wait "Drive on port 3 is not recognized as a supported flashable device" 10
  kit_keys Space
  kit_check "a key closes the notice" kit_wait_gone "is not recognized as a supported" 10
  kit_check "the list is intact beneath it" qemu_dvd_at 3
  quit_from_list
}

# TEXT on row ROW stands on a red background (whichever red the terminal
# uses: 41, or 1, 124 or 160 of the 256 colours).
red_under() {
  local line bg
  line=$(kit_screen_esc | sed -n "${1}p")
  [[ "$line" == *"$2"* ]] || return 1
  bg=$(grep -oE '\[(4[0-7]|48;5;[0-9]+)m' <<<"${line%%"$2"*}" | tail -n 1)
  [[ "$bg" =~ ^\[(41|48\;5\;(1|124|160))m$ ]]
}

flash_window_row() { cells "$1" 1 80 | grep -qF -- "$2"; }

scenario_flash() {
  prepare_guest run "" ""
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  make_iso "$KIT_WORK/cd.iso"
  kit_boot $(disk0) -cdrom "$KIT_WORK/cd.iso" \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 -device ide-cd,bus=t.0,unit=0
  kit_check "the device list comes up" to_device_list || return
  kit_keys 2
  kit_check "choosing 2 opens the firmware file chooser with QEMU0001.CVT" kit_wait "QEMU0001.CVT" 20 || return
  kit_shot chooser
  kit_keys 1
  kit_check "the integrity check passes and asks for ENTER" kit_wait "ENTER" 30 || return
  kit_shot integrity
  kit_keys Enter
  kit_check "the flash window names the drive and the file" kit_wait "QEMU0001.CVT" 20
  kit_check "qemu refuses the first block: \"Failed !\"" kit_wait "Failed !" 60
  kit_shot flash-failed
  kit_check "the error line: could not send firmware data" \
    flash_window_row 14 "Error: Could not send firmware data to drive."
  kit_check "\"Failed !\" stands after \"Transferring firmware to drive memory:\"" \
    flash_window_row 13 "Transferring firmware to drive memory: Failed !"
  kit_keys Space
  kit_check "the completion screen in its failure form" kit_wait "Firmware update failed to complete." 20
  kit_check "it asks to power down" kit_wait " Please power down your computer and drive now. " 20
  kit_check "its text stands on red" red_under 12 "Firmware update failed to complete."
  kit_shot completion
  kit_check "the completion screen has no success text" \
    bash -c '! grep -qF "Firmware update complete." <<<"$1"' _ "$(kit_screen)"
  # It stays for good: keys do nothing, the program never returns.
  kit_keys Escape Enter
  sleep 2
  kit_check "keys do not end the completion screen" \
    bash -c '! grep -qF "kit: exit status" <<<"$1"' _ "$(kit_console)"
}

scenario_driver() {
  kit_guest_file "$DRVTEST" bin/kestrivo-drvtest
  make_iso "$KIT_WORK/cd.iso"
  kit_guest_file "$KIT_WORK/cd.iso" kit/cd.iso
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  kit_initramfs drvtest "--iso /kit/cd.iso --lba 17" ""
  local cd="file=$KIT_WORK/cd.iso,format=raw,media=cdrom,readonly=on"
  kit_boot $(disk0) -drive "$cd,if=ide,index=1" -drive "$cd,if=ide,index=2" \
    -drive if=ide,index=3,media=cdrom \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 \
    -drive "$cd,if=none,id=t0" -device ide-cd,bus=t.0,unit=0,drive=t0 \
    -device ide-cd,bus=t.0,unit=1
  kit_check "the driver test runs to its end" kit_wait_console "kit: exit status" 90 || return
  local out=$KIT_WORK/drvtest.txt
  kit_console | grep -E '^(position|drvtest)' > "$out"
  local inq='ATAPI, inquiry "QEMU    QEMU DVD-ROM    " revision "2.5+"'
  local read='READ(10) 16384 bytes in 8 DRQ blocks, equal to the image'
  local want
  want=$(cat <<EOF
position 0 (primary master): ATA
position 1 (primary slave): $inq
position 1: $read
position 2 (secondary master): $inq
position 2: $read
position 3 (secondary slave): $inq
position 3: READ(10) no disc in the drive
position 4 (tertiary master): $inq
position 4: $read
position 5 (tertiary slave): $inq
position 5: READ(10) no disc in the drive
drvtest: done
EOF
)
  kit_check "INQUIRY on every position and multi-DRQ READ(10) equal to the ISO" \
    diff -u <(echo "$want") "$out"
  kit_check "the driver test's exit status is 0" kit_wait_console "kit: exit status 0" 1
}

# With ATA drivers of the kernel loaded, kestrivo refuses before it touches
# the screen or a port; a running kestrivo (its lock held) refuses the next.
scenario_kernel_drivers() {
  kit_guest_file "$KESTRIVO" bin/kestrivo
  kit_guest_program "$(command -v flock)"
  prepare_work
  cat > "$KIT_WORK/root/kit/script.sh" <<'EOF'
echo "kit: with ata_piix and pata_legacy"
kestrivo; echo "kit: status $?"
grep -E 'ata_piix|pata_legacy' /proc/ioports | sed 's/^ */kit: ioports /'
rmmod ata_piix
echo "kit: pata_legacy alone"
kestrivo; echo "kit: status $?"
grep -E 'pata_legacy' /proc/ioports | sed 's/^ */kit: ioports /'
echo "kit: lock held"
# pata_legacy stays (unloading it oopses this kernel): the third channel
# moves out of its way, so that the lock is what refuses.
mkdir -p /run/kestrivo; flock /run/kestrivo/kestrivo.lock sleep 3 & sleep 1
kestrivo p160 i12; echo "kit: status $?"
wait
echo "kit: ATA errors in the kernel log: $(dmesg | grep -cE 'ata[0-9.]+: .*(timeout|failed command|hard resetting|SRST failed)')"
echo "kit: script done"
EOF
  kit_initramfs script "" "scsi_common scsi_mod libata ata_piix pata_legacy:probe_all=1"
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  make_iso "$KIT_WORK/cd.iso"
  kit_boot $(disk0) -cdrom "$KIT_WORK/cd.iso" \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 -device ide-cd,bus=t.0,unit=0
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 90 || return
  local log=$KIT_WORK/console.txt
  kit_console > "$log"
  kit_check "ata_piix: one line naming the primary channel and the driver, status 11" \
    kit_holds "kestrivo: the primary IDE channel (ports 1F0h-1F7h, 3F6h) is held by the kernel driver ata_piix: unload it (modprobe -r ata_piix) or boot a system without it
kit: status 11" "$log"
  kit_check "pata_legacy alone: one line naming its channel and the driver, status 11" \
    kit_holds_re "kit: pata_legacy alone
kestrivo: the (primary|secondary|tertiary) IDE channel \(ports [^)]*\) is held by the kernel driver pata_legacy: unload it \(modprobe -r pata_legacy\) or boot a system without it
kit: status 11" "$log"
  kit_check "a held lock: another kestrivo is running, status 12" \
    kit_holds_re "kestrivo: another kestrivo is running[^[:cntrl:]]*
kit: status 12" "$log"
  kit_check "no refusal drew a screen" bash -c '! grep -qE "Choose the port|Press any key" "$1"' _ "$log"
  kit_check "the kernel drivers kept their ports undisturbed (no ATA error in the kernel log)" \
    grep -qF "kit: ATA errors in the kernel log: 0" "$log"
}

# kestrivo and the ending signals: TERM, INT and HUP at the device list end
# the run at once, the terminal given back and the lock released. (During
# the transfer they wait for the countdown's end: qemu's drives refuse the
# download, so the simulator's test shows that, tests/tmux/signals_check.sh.)
scenario_signals() {
  prepare_guest script "" ""
  kit_guest_program "$(command -v flock)"
  cat > "$KIT_WORK/root/kit/script.sh" <<'EOF'
. /kit/lib.sh
lock_free() { flock -n /run/kestrivo/kestrivo.lock true && echo "kit: lock free after $1"; }
for sig in TERM INT HUP; do
  (
    kit_await "$sig"
    p=$(pidof kestrivo) t=$(kit_cs)
    kill -s $sig $p
    while [ -d /proc/$p ] && ! grep -q '^State:.*Z' /proc/$p/status 2>/dev/null; do usleep 10000; done
    echo "kit: $sig took $(($(kit_cs) - t)) cs"
  ) &
  setsid cttyhack kestrivo; echo "kit: $sig run status $?"
  wait
  lock_free $sig
  kit_await next
done
echo "kit: script done"
EOF
  kit_initramfs script "" ""
  make_iso "$KIT_WORK/cd.iso"
  kit_boot -cdrom "$KIT_WORK/cd.iso"
  local sig status
  for sig in TERM INT HUP; do
    case $sig in TERM) status=143 ;; INT) status=130 ;; HUP) status=129 ;; esac
    kit_check "the device list comes up ($sig)" to_device_list || return
    kit_tell $sig
    kit_check "$sig at the device list ends the run (status $status)" \
      kit_wait_console "kit: $sig run status $status" 20
    kit_check "within a second" took_under_a_second $sig
    kit_check "and gives the terminal back (main screen)" \
      bash -c '[ "$($1 display-message -p -t kit "#{alternate_on}")" = 0 ]' _ "$KIT_TMUX"
    kit_check "the lock is released" kit_wait_console "kit: lock free after $sig" 5
    kit_tell next
  done
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 20
}

# The guest's watcher prints its line only after the run's own status line,
# so it is waited for first.
took_under_a_second() {
  local cs
  kit_wait_console "kit: $1 took " 10 || return 1
  cs=$(kit_console | sed -n "s/^kit: $1 took \([0-9]*\) cs$/\1/p" | tail -n 1)
  [ -n "$cs" ] && [ "$cs" -le 100 ] || { kit_log "$1 took ${cs:-?} cs"; return 1; }
}

# What a hostile local user may have put at the lock's path, or its folder:
# each refused with its one line and status 15, and what is there left as
# it was.
scenario_lock() {
  kit_guest_file "$KESTRIVO" bin/kestrivo
  prepare_work
  cat > "$KIT_WORK/root/kit/script.sh" <<'EOF'
mkdir -p /run/kestrivo; L=/run/kestrivo/kestrivo.lock
cd /floppy
printf 'root:secret:19000::::::\n' > /tmp/target; chmod 600 /tmp/target
before=$(md5sum < /tmp/target)
ln -s /tmp/target $L
kestrivo; echo "kit: symlink status $?"
[ "$(md5sum < /tmp/target)" = "$before" ] && [ -L $L ] && echo "kit: the symlink's target is unchanged"
rm $L; mkfifo $L
kestrivo; echo "kit: fifo status $?"
[ -p $L ] && echo "kit: the FIFO is still a FIFO"
rm $L; echo 4242 > $L; chown 65534:65534 $L; before=$(md5sum < $L)
kestrivo; echo "kit: foreign status $?"
[ "$(md5sum < $L)" = "$before" ] && echo "kit: the foreign file is unchanged"
rm $L
# The folder itself: sticky and open to all (as /run/lock is), or a link.
rmdir /run/kestrivo; mkdir -m 1777 /run/kestrivo
kestrivo; echo "kit: sticky status $?"
rmdir /run/kestrivo; mkdir /tmp/elsewhere; ln -s /tmp/elsewhere /run/kestrivo
kestrivo; echo "kit: linked status $?"
[ -z "$(ls -A /tmp/elsewhere)" ] && echo "kit: nothing was made through the link"
rm /run/kestrivo
echo "kit: script done"
EOF
  kit_initramfs script "" ""
  kit_boot -cdrom /dev/null
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 60 || return
  local log=$KIT_WORK/console.txt
  kit_console > "$log"
  local what why
  for what in symlink fifo foreign; do
    case $what in
      symlink) why="it is a symbolic link" ;;
      fifo) why="it is not a regular file" ;;
      foreign) why="it belongs to user 65534" ;;
    esac
    kit_check "$what at the lock's path: one line, status 15" kit_holds \
      "kestrivo: cannot take the lock /run/kestrivo/kestrivo.lock: $why: remove it if no kestrivo runs
kit: $what status 15" "$log"
  done
  kit_check "a sticky folder open to all: one line, status 15" kit_holds \
    "kestrivo: cannot take the lock /run/kestrivo/kestrivo.lock: other users may change the folder /run/kestrivo
kit: sticky status 15" "$log"
  kit_check "a folder that is a symbolic link: one line, status 15" kit_holds \
    "kestrivo: cannot take the lock /run/kestrivo/kestrivo.lock: the folder /run/kestrivo is a symbolic link
kit: linked status 15" "$log"
  kit_check "nothing was made through the link" grep -qF "kit: nothing was made through the link" "$log"
  kit_check "the symlink's target is unchanged" grep -qF "kit: the symlink's target is unchanged" "$log"
  kit_check "the FIFO is still a FIFO" grep -qF "kit: the FIFO is still a FIFO" "$log"
  kit_check "the foreign file is unchanged" grep -qF "kit: the foreign file is unchanged" "$log"
  kit_check "no refusal drew a screen" bash -c '! grep -qE "Choose the port|Press any key" "$1"' _ "$log"
}

# A tertiary base that would touch ports not meant, and a /proc/ioports
# that is not the kernel's list: each refused with its line before any IDE
# port is touched (qemu's trace of the IDE ports shows nothing between the
# guest's marks around the runs).
scenario_refusals() {
  KIT_TRACE=1
  kit_guest_file "$KESTRIVO" bin/kestrivo
  prepare_work
  cat > "$KIT_WORK/root/kit/script.sh" <<'EOF'
. /kit/lib.sh
cd /floppy
kit_mark 0x1f1
kestrivo p170 i15; echo "kit: overlap status $?"
kestrivo pFFFF i1; echo "kit: range status $?"
kestrivo pzz i10; echo "kit: base 0 status $?"
printf 'garbage\n' > /tmp/garbage; mount -o bind /tmp/garbage /proc/ioports
kestrivo; echo "kit: garbage status $?"
umount /proc/ioports
: > /tmp/empty; mount -o bind /tmp/empty /proc/ioports
kestrivo; echo "kit: empty status $?"
umount /proc/ioports
kit_mark 0x1f2
echo "kit: script done"
EOF
  kit_initramfs script "" ""
  dd if=/dev/zero of="$KIT_WORK/hd.img" bs=1M count=2 status=none
  make_iso "$KIT_WORK/cd.iso"
  kit_boot $(disk0) -cdrom "$KIT_WORK/cd.iso" \
    -device isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10 -device ide-cd,bus=t.0,unit=0
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 60 || return
  kit_wait_console "kit: qemu ended" 30 > /dev/null
  local log=$KIT_WORK/console.txt
  kit_console > "$log"
  kit_check "p170: overlaps the secondary channel, status 16" kit_holds \
    "kestrivo: the tertiary IDE channel at 170h (ports 170h-177h, 376h) overlaps the secondary channel (ports 170h-177h, 376h): give the tertiary channel's real base with pXXX iXX
kit: overlap status 16" "$log"
  kit_check "pFFFF: outside the port space, status 16" kit_holds \
    "kestrivo: the tertiary IDE channel at FFFFh (ports FFFFh-10006h, 10205h) would reach ports outside 100h-FFFFh: give its real base, 100h to FDF9h, with pXXX iXX
kit: range status 16" "$log"
  kit_check "pzz (base 0, the DMA controller): status 16" kit_holds \
    "kestrivo: the tertiary IDE channel at 0h (ports 0h-7h, 206h) would reach ports outside 100h-FFFFh: give its real base, 100h to FDF9h, with pXXX iXX
kit: base 0 status 16" "$log"
  kit_check "/proc/ioports of garbage: refused as unreadable, status 11" kit_holds \
    "kestrivo: cannot read /proc/ioports (line 1 is not a port range) to see whether a kernel driver holds the IDE ports: mount the kernel's /proc
kit: garbage status 11" "$log"
  kit_check "an empty /proc/ioports: refused as unreadable, status 11" kit_holds \
    "kestrivo: cannot read /proc/ioports (line 1 is missing: the list is empty) to see whether a kernel driver holds the IDE ports: mount the kernel's /proc
kit: empty status 11" "$log"
  kit_check "no refusal drew a screen" bash -c '! grep -qE "Choose the port|Press any key" "$1"' _ "$log"
  kit_check "no IDE port was touched between the marks (qemu's trace)" no_ide_between 0x1f1 0x1f2
}

no_ide_between() {
  local lines
  lines=$(kit_ide_between "$1" "$2") || { kit_log "the marks are not in the trace"; return 1; }
  [ -z "$lines" ] || { kit_log "IDE accesses:"; head -n 5 <<<"$lines" | sed 's/^/    | /'; return 1; }
}

port_window_opens() {
  kit_keys P
  kit_wait "Current Port settings" 10 || return 1
  kit_keys Space
  sleep 1
}

kit_setup "$BUILD" "$NAME"
case "$NAME" in
  devices) scenario_devices ;;
  devices-p160) scenario_devices_p160 ;;
  slaves) scenario_slaves ;;
  flash) scenario_flash ;;
  driver) scenario_driver ;;
  kernel-drivers) scenario_kernel_drivers ;;
  signals) scenario_signals ;;
  lock) scenario_lock ;;
  refusals) scenario_refusals ;;
  *) echo "scenarios.sh: unknown scenario $NAME" >&2; exit 2 ;;
esac
kit_finish
