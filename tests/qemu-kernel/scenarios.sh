#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scenarios.sh BUILD NAME KESTRIVO CVT [BACKSTORE NEIGHBOUR]: one scenario of the
# kernel path in qemu.
#
# The guest loads the kernel's own drivers (libata with ata_piix and ahci,
# usb-storage on xhci, virtio_scsi, sr_mod and sg) from linux-image-amd64,
# so that kestrivo finds its drives through /dev/sg*. Built on the qemu kit
# of tests/qemu (kit.sh): tmux is the terminal, the screen is read as a
# user sees it. Exit 0 when every check passed, 1 when one failed, 77 when
# the kit's packages are missing and cannot be installed.
set -uo pipefail
export LC_ALL=C.UTF-8
BUILD=$1 NAME=$2 KESTRIVO=$3 CVT=$4 BACKSTORE=${5:-} NEIGHBOUR=${6:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../qemu/kit.sh"

DVD='QEMU    QEMU DVD-ROM    '   # qemu's ide-cd
CD='QEMU    QEMU CD-ROM     '    # qemu's scsi-cd

# The kernel modules for NAMES (file names without .ko) and everything they
# depend on, each after its dependencies, from the kernel's modules.dep.
modules_for() {
  local dep=$KIT_MODULES_DIR/../modules.dep
  declare -A seen=()
  local out=()
  visit() {
    local m=$1 line d
    [ -n "${seen[$m]:-}" ] && return
    seen[$m]=1
    line=$(grep -E "(^|/)$m\.ko(\.[a-z]+)?:" "$dep" | head -n 1)
    [ -n "$line" ] || { kit_log "FAIL: module $m not in modules.dep"; exit 1; }
    for d in ${line#*:}; do
      d=${d##*/}
      visit "${d%%.ko*}"
    done
    out+=("$m")
  }
  for m in "$@"; do visit "$m"; done
  echo "${out[*]}"
}

# The drivers of the four transports, in the order that numbers their SCSI
# hosts: virtio-scsi before USB, whose host comes only once the hub has
# enumerated the enclosure. usb-storage without its settling delay.
transport_modules() {
  modules_for sg sr_mod ata_piix ahci virtio_pci virtio_scsi xhci-pci usb-storage uas "$@" |
    sed 's/\busb-storage\b/usb-storage:delay_use=0/'
}

shows_at() { [ "$(inquiry_at "$1")" = "$2" ] && [ "$(revision_at "$1")" = "2.5+" ]; }
no_device_at() { [[ "$(inquiry_at "$1")" == "$NO_DEVICE"* ]]; }
empty_at() {
  local p
  for p in "$@"; do no_device_at "$p" || return 1; done
}

# The guest's folder: a settings file that lets qemu's drives be flashed (or
# ours, for the target subsystem) and one firmware file of two blocks.
prepare_work() {
  local work=$KIT_WORK/root/floppy image=$KIT_WORK/image.bin
  mkdir -p "$work"
  printf '[MANUFACTURER]\r\n"qemu kit"\r\n[RECORDERS]\r\n"QEMU DVD-ROM"\r\n"QEMU CD-ROM"\r\n"CD-RW PXT5294"\r\n[END]\r\n' \
    > "$work/KESTRIVO.INI"
  head -c $((2 * 16384)) /dev/urandom > "$image"
  "$CVT" pack "$image" "$work/QEMU0001.CVT" >/dev/null || { kit_log "FAIL: kestrivo-cvt pack"; exit 1; }
}

# The guest script: wait for COUNT sg devices, list them, run kestrivo with
# each argument set in turn; its standard error is the console too. An
# argument set "TERM ARGS" runs ARGS and sends kestrivo SIGTERM when the host
# says TERM (kit_tell); "SH COMMANDS" is a step of the guest's own between
# runs.
guest_script() {
  local count=$1
  shift
  {
    echo "want=$count"
    cat <<'EOF'
. /kit/lib.sh
n=0
while [ "$(ls /sys/class/scsi_generic 2>/dev/null | wc -l)" -lt "$want" ] && [ $n -lt 300 ]; do
  sleep 0.1; n=$((n + 1))
done
for d in /sys/class/scsi_generic/*; do
  case "$(readlink -f "$d/device")" in
    */usb*) via=usb ;;
    */virtio*) via=virtio ;;
    */ata[0-9]*) via=libata:$(cat "$d"/device/../../scsi_host/host*/proc_name 2>/dev/null) ;;
    *) via=other ;;
  esac
  echo "kit: sg $(basename "$d") $(basename "$(readlink "$d/device")") type $(cat "$d/device/type") $via"
done
# Media polling every 2 s, as a desktop's udev rules set it; sampled while
# kestrivo runs.
for b in /sys/block/sr*; do [ -e "$b" ] && echo 2000 > "$b/events_poll_msecs"; done
run() {
  echo "kit: run $*"
  ( while :; do cat /sys/block/sr0/events_poll_msecs 2>/dev/null; sleep 0.2; done > /tmp/poll.log ) &
  sampler=$!
  setsid cttyhack ${run_as:-} /bin/kestrivo "$@"
  echo "kit: exit status $?"
  kill $sampler
  echo "kit: sr0 polling: seen $(sort -un /tmp/poll.log | tr '\n' ' ')now $(cat /sys/block/sr0/events_poll_msecs 2>/dev/null)"
  if [ -d /run/kestrivo ]; then
    echo "kit: /run/kestrivo: $(stat -c '%u %a' /run/kestrivo) holds: $(ls -ln /run/kestrivo | awk 'NR > 1 { print $3, $NF }' | tr '\n' ' ')"
  else
    echo "kit: /run/kestrivo: missing"
  fi
  echo "kit: sr nodes: $(sr_nodes)"
}
sr_nodes() { ls /dev | grep '^sr' | tr '\n' ' '; }
# Until process $1 has $2 open as its descriptor 3 (at most 10 s). A holder
# started with & opens its node after the script has gone on, and the next
# run may start at once (its ENTER typed already): it would come before the
# open is done and rightly find nothing holding the drive.
holding() {
  local i=0
  until [ "$(readlink /proc/$1/fd/3 2>/dev/null)" = "$2" ] || [ $i -ge 100 ]; do
    sleep 0.1; i=$((i + 1))
  done
}
# A normal user's run, with the sg nodes opened up as a desktop's cdrom
# group would, on a PC where root has not run kestrivo since it started.
as_user() {
  rm -rf /run/kestrivo
  chmod 666 /dev/sg*
  echo "kit: as user 65534"
  run_as="kit-setpriv --reuid=65534 --regid=65534 --clear-groups --"
  run "$@"
  run_as=
  chmod 600 /dev/sg*
}
EOF
    # Between runs the script waits for ENTER, so that the console (the
    # normal screen) can be read before the next run's screen covers it.
    local a first=1
    for a in "$@"; do
      case "$a" in SH\ *) echo "${a#SH }"; continue ;; esac
      [ $first = 1 ] || echo 'echo "kit: ENTER for the next run"; read -r _ </dev/ttyS0'
      first=0
      case "$a" in
        TERM\ *)
          echo '( kit_await TERM; kill -s TERM $(pidof kestrivo) ) &'
          echo "run ${a#TERM }" ;;
        USER\ *) echo "as_user ${a#USER }" ;;
        *) echo "run $a" ;;
      esac
    done
    echo 'echo "kit: script done"'
  } > "$KIT_WORK/root/kit/script.sh"
}

prepare_guest() {  # prepare_guest COUNT ARGS...
  kit_guest_file "$KESTRIVO" bin/kestrivo
  # util-linux's, under a name of its own: busybox's takes no user.
  kit_guest_program "$(command -v setpriv)"
  mv "$KIT_WORK/root/bin/setpriv" "$KIT_WORK/root/bin/kit-setpriv"
  kit_guest_program "$(command -v flock)"
  mv "$KIT_WORK/root/bin/flock" "$KIT_WORK/root/bin/kit-flock"
  mkdir -p "$KIT_WORK/root/usr/lib/locale"
  [ -d /usr/lib/locale/C.utf8 ] && cp -r /usr/lib/locale/C.utf8 "$KIT_WORK/root/usr/lib/locale/"
  prepare_work
  guest_script "$@"
  kit_initramfs script "" "$(transport_modules $EXTRA_MODULES)"
}
EXTRA_MODULES=

# Past the intro at its first line (its prompt's own timing is pinned on the
# software PC), and past the scan, to the device list.
to_device_list() {
  local end=$((SECONDS + 120)) pressed=0
  while [ $SECONDS -lt $end ]; do
    # A moment for the program to reach its key wait.
    kit_screen | grep -qF "Choose the port number" && { sleep 1; return 0; }
    # One key per intro: a second one would reach the device list.
    if kit_screen | grep -qF "Firmware update utility for"; then
      [ $pressed -le 0 ] && { kit_keys Space; pressed=4; }
      pressed=$((pressed - 1))
    else
      pressed=0
    fi
    sleep 0.5
  done
  kit_wait "Choose the port number" 1
}

# The four transports, each with its own disc image (qemu's CDs need a
# medium only for reads; the FAh refusal comes without one); the PATA one's
# holds a file system, to be mounted.
four_transports() {
  local iso=$KIT_WORK/cd.iso files=$KIT_WORK/iso-files
  head -c $((64 * 2048)) /dev/zero > "$iso"
  mkdir -p "$files" && echo "a medium to mount" > "$files/README.TXT"
  xorriso -as mkisofs -quiet -V KESTRIVO -o "$KIT_WORK/files.iso" "$files" 2>/dev/null ||
    { kit_log "FAIL: xorriso"; exit 1; }
  local cd="file=$iso,format=raw,media=cdrom,readonly=on,if=none"
  echo -drive "file=$KIT_WORK/files.iso,format=raw,media=cdrom,readonly=on,if=none,id=pata" \
    -device ide-cd,drive=pata,bus=ide.1,unit=0 \
    -device ahci,id=ahci -drive "$cd,id=sata" -device ide-cd,drive=sata,bus=ahci.0 \
    -device qemu-xhci,id=xhci -device usb-bot,id=bot,bus=xhci.0 \
    -drive "$cd,id=usb" -device scsi-cd,drive=usb,bus=bot.0,lun=0 \
    -device virtio-scsi-pci,id=vs -drive "$cd,id=vio" -device scsi-cd,drive=vio,bus=vs.0
}

# The lines of run N on the console, from its "kit: run", and a wait until
# they hold TEXT.
run_section() { kit_console | awk -v run="$1" '/^kit: run /{n++} n == run'; }
wait_run() {  # wait_run RUN TEXT [SECONDS]
  local end=$((SECONDS + ${3:-30}))
  while [ $SECONDS -lt $end ]; do
    run_section "$1" | grep -qF -- "$2" && return 0
    sleep 0.2
  done
  kit_log "timed out waiting for run $1 to show: $2"
  run_section "$1" | tail -n 20 | sed 's/^/    | /'
  return 1
}

# What kestrivo said stands at position P, on standard error before the
# screen, in run N.
said_at() {  # said_at RUN P TEXT
  kit_console | awk -v run="$1" '/^kit: run /{n++} n == run' | grep -E "^kestrivo: +$2 " |
    grep -qF -- "$3"
}

said_at_all() {  # RUN TEXT POSITION...
  local run=$1 text=$2 p
  shift 2
  for p in "$@"; do said_at "$run" "$p" "$text" || return 1; done
}
not_said_at_any() {  # RUN TEXT POSITION...
  local run=$1 text=$2 p
  shift 2
  for p in "$@"; do ! said_at "$run" "$p" "$text" || return 1; done
}

# The transport of sgN as the guest's sysfs showed it.
via_of() { kit_console | sed -n "s/^kit: sg $1 [0-9:]* type 5 //p" | head -n 1; }
# Position P of run N is sgN of transport VIA.
stands_at() {  # stands_at RUN P VIA
  local sg
  sg=$(kit_console | awk -v run="$1" '/^kit: run /{n++} n == run' |
    sed -n "s|^kestrivo: *$2 [a-z ]*/dev/\(sg[0-9]*\) .*|\1|p" | head -n 1)
  [ -n "$sg" ] && [[ "$(via_of "$sg")" == $3 ]]
}

scenario_list() {
  # Default placement, then one device put at position 5 by hand, then the
  # IDE ports asked for; then a tertiary base on the secondary's ports (the
  # ports are held, the kernel has drives: still refused first) and a
  # malformed option, each with its own status.
  # A normal user's run, refused, comes before root's last. Then the PATA
  # drive's medium mounted and the SATA drive's block device held open by a
  # program: both left out, and --drive naming the mounted one refused. Last
  # a run beside another kestrivo, played by a program that holds the lock
  # and every sg node open.
  EXTRA_MODULES=isofs
  prepare_guest 4 "" "--drive=5:/dev/sg3" "--ports" "p170 i15" "--drive=7:/dev/sg0" "USER " \
    "TERM --kernel" \
    "SH mkdir -p /mnt/cd && mount -t iso9660 -o ro /dev/sr0 /mnt/cd && echo \"kit: mounted sr0\"" \
    "SH sleep 600 3</dev/sr1 & holder=\$!; holding \$holder /dev/sr1; echo \"kit: holder \$holder\"" \
    "SH pata=\$(ls /sys/block/sr0/device/scsi_generic)" \
    "" "--drive=0:/dev/\$pata" "SH kill \$holder; umount /mnt/cd" \
    "SH kit-flock /run/kestrivo/kestrivo.lock sleep 600 3</dev/sg0 4</dev/sg1 5</dev/sg2 6</dev/sg3 & other=\$!; echo \"kit: another kestrivo \$other\"" \
    "" "SH kill \$other"
  kit_boot $(four_transports)
  kit_check "the device list comes up" to_device_list || return
  kit_shot device-list
  # The PATA CD is ata_piix's secondary master, at the legacy ports: 2, as
  # on the ports. The others take the positions left in the kernel's order:
  # ahci's six ports, then virtio-scsi and the USB enclosure, as loaded.
  kit_check "position 0: the SATA CD, QEMU DVD-ROM 2.5+" shows_at 0 "$DVD"
  kit_check "position 1: the virtio-scsi CD, QEMU CD-ROM 2.5+" shows_at 1 "$CD"
  kit_check "position 2: the PATA CD at the secondary master, QEMU DVD-ROM 2.5+" shows_at 2 "$DVD"
  kit_check "position 3: the USB CD, QEMU CD-ROM 2.5+" shows_at 3 "$CD"
  kit_check "positions 4 and 5 are empty" empty_at 4 5
  kit_keys Escape
  kit_check "ESC ends the first run with status 0" kit_wait_console "kit: exit status 0" 30 || return
  kit_check "kestrivo said which device stands where, before the screen, and how to ask for the ports" \
    kit_wait_console "kestrivo: through the kernel's SCSI generic devices, since it has CD/DVD devices (--ports for the IDE ports themselves):" 5
  # ata_piix's CD (the secondary channel: host 1) at its own channel's
  # position; ahci's, virtio-scsi's and the USB enclosure's in the others.
  kit_check "position 2 is ata_piix's CD, host 1, said as the secondary master" \
    stands_at 1 2 "libata:ata_piix"
  kit_check "position 0 is ahci's" stands_at 1 0 "libata:ahci"
  kit_check "position 1 is virtio-scsi's" stands_at 1 1 virtio
  kit_check "position 3 is the USB enclosure's" stands_at 1 3 usb
  kit_check "each said with its H:C:T:L, block device and inquiry text" \
    said_at 1 2 "secondary master /dev/sg0  [1:0:0:0] sr0  QEMU    QEMU DVD-ROM    2.5+"
  kit_check "libata's drives answer IDENTIFY PACKET DEVICE through ATA PASS-THROUGH" \
    said_at_all 1 "2.5+  ATA identify" 0 2
  kit_check "virtio-scsi's and USB's get one made from their INQUIRY data" \
    not_said_at_any 1 "ATA identify" 1 3
  kit_check "the block layer's media polling was off during the run and is back after it" \
    kit_wait_console "kit: sr0 polling: seen 0 2000 now 2000" 1
  kit_keys Enter
  kit_check "the second run's device list" to_device_list || return
  kit_shot device-list-drive5
  kit_check "--drive=5:/dev/sg3 puts that drive at 5" shows_at 5 "$CD"
  kit_check "and nothing else anywhere" empty_at 0 1 2 3 4
  kit_keys Escape
  kit_check "ESC ends the second run" kit_wait_console "kit: ENTER for the next run" 30 || return
  kit_keys Enter
  kit_check "the --ports run ends at once" kit_wait_console "kit: exit status 11" 30 || return
  kit_check "--ports: the ports' one-line refusal, as before the kernel path, status 11" \
    kit_holds "kit: run --ports
kestrivo: the primary IDE channel (ports 1F0h-1F7h, 3F6h) is held by the kernel driver ata_piix: unload it (modprobe -r ata_piix) or boot a system without it
kit: exit status 11"
  kit_check "the second run said position 5 is /dev/sg3, alone" \
    bash -c '[ "$(awk "/^kit: run /{n++} n == 2" <<<"$1" | grep -cE "^kestrivo: +[0-5] ")" = 1 ]' _ "$(kit_console)"
  kit_check "the second run said position 5 is /dev/sg3" said_at 2 5 "/dev/sg3"
  kit_check "the --ports run waits for ENTER" kit_wait_console "kit: ENTER for the next run" 5 || return
  kit_keys Enter
  kit_check "the p170 run ends at once" kit_wait_console "kit: exit status 16" 30 || return
  kit_check "p170 i15: the tertiary base refused before either way is taken, status 16" \
    bash -c 'awk "/^kit: run /{n++} n == 4" <<<"$1" | grep -q "^kestrivo: the tertiary IDE channel at 170h" &&
      awk "/^kit: run /{n++} n == 4" <<<"$1" | grep -q "^kit: exit status 16"' _ "$(kit_console)"
  kit_check "p170 i15: no device said, no screen" \
    bash -c '[ "$(awk "/^kit: run /{n++} n == 4" <<<"$1" | grep -cE "^kestrivo: +[0-5] |through the kernel")" = 0 ]' \
    _ "$(kit_console)"
  kit_keys Enter
  kit_check "the malformed option's run ends at once" kit_wait_console "kit: exit status 18" 30 || return
  kit_check "--drive=7:/dev/sg0: one line, status 18" \
    kit_holds "kit: run --drive=7:/dev/sg0
kestrivo: --drive=7:/dev/sg0: give a position 0 to 5 and a device, as --drive=2:/dev/sg1
kit: exit status 18"
  # A normal user with the sg nodes opened up: refused before the screen,
  # since the kernel would refuse the download; the polling untouched, and
  # nothing left under /run that could keep root out.
  kit_keys Enter
  kit_check "the normal user's run ends at once" kit_wait_console "kit: exit status 19" 30 || return
  kit_check "a normal user: the kernel refuses vendor commands without CAP_SYS_RAWIO, one line, status 19" \
    kit_holds "kit: as user 65534
kit: run 
kestrivo: the kernel passes the firmware download (a vendor command) only to a caller with CAP_SYS_RAWIO, whatever the mode of /dev/sg*: run kestrivo as root
kit: exit status 19"
  # The folder's line comes last of the run's: waited for first.
  kit_check "the user's run made nothing under /run" kit_wait_console "kit: /run/kestrivo: missing" 5
  kit_check "and the media polling was never stopped" \
    bash -c 'awk "/^kit: run /{n++} n == 6" <<<"$1" | grep -q "^kit: sr0 polling: seen 2000 now 2000"' \
    _ "$(kit_console)"
  # The signal rules of the ports path hold on the kernel path too; root's
  # run after the user's goes on.
  kit_keys Enter
  kit_check "root's --kernel run after the user's: its device list" to_device_list || return
  kit_tell TERM
  kit_check "TERM at the device list ends the kernel path's run at once, status 143" \
    kit_wait_console "kit: exit status 143" 20
  kit_check "and every sr node is still there" wait_run 7 "kit: sr nodes: sr0 sr1 sr2 sr3 "
  placement_in_use
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 20
  kit_check "and the media polling is back after it" \
    bash -c 'awk "/^kit: run /{n++} n == 7" <<<"$1" | grep -q "^kit: sr0 polling: seen 0 2000 now 2000"' \
    _ "$(kit_console)"
  kit_check "root's run made kestrivo's folder, root's and 0755, with root's lock file alone in it" \
    bash -c 'awk "/^kit: run /{n++} n == 7" <<<"$1" | grep -qx "kit: /run/kestrivo: 0 755 holds: 0 kestrivo.lock "' \
    _ "$(kit_console)"
}

# Most PCs of the last ten years: CDs on SATA and in a USB enclosure, and a
# legacy IDE controller that no driver holds, here with a CD of its own.
# With no option the kernel's drives are the way, and the line before the
# screen says how to ask for the ports; --ports finds the IDE CD, which the
# kernel never saw (the one mix the option is for).
scenario_default() {
  local iso=$KIT_WORK/cd.iso
  head -c $((64 * 2048)) /dev/zero > "$iso"
  local cd="file=$iso,format=raw,media=cdrom,readonly=on,if=none"
  kit_guest_file "$KESTRIVO" bin/kestrivo
  prepare_work
  guest_script 2 "" "--ports"
  kit_initramfs script "" "$(modules_for sg sr_mod ahci xhci-pci usb-storage |
    sed 's/\busb-storage\b/usb-storage:delay_use=0/')"
  kit_boot -drive "$cd,id=pata" -device ide-cd,drive=pata,bus=ide.1,unit=0 \
    -device ahci,id=ahci -drive "$cd,id=sata" -device ide-cd,drive=sata,bus=ahci.0 \
    -device qemu-xhci,id=xhci -device usb-bot,id=bot,bus=xhci.0 \
    -drive "$cd,id=usb" -device scsi-cd,drive=usb,bus=bot.0,lun=0
  kit_check "the device list comes up" to_device_list || return
  kit_shot device-list-default
  kit_check "position 0: the SATA CD" shows_at 0 "$DVD"
  kit_check "position 1: the USB CD" shows_at 1 "$CD"
  kit_check "nothing else: the IDE CD is no device of the kernel's" empty_at 2 3 4 5
  kit_keys Escape
  kit_check "ESC ends the first run" kit_wait_console "kit: exit status 0" 30 || return
  kit_check "no option: the kernel's devices, and the line says how to ask for the ports" \
    kit_holds "kit: run 
kestrivo: through the kernel's SCSI generic devices, since it has CD/DVD devices (--ports for the IDE ports themselves):"
  kit_check "the first run went by the kernel: position 0 is ahci's" stands_at 1 0 "libata:ahci"
  kit_keys Enter
  kit_check "the --ports run's device list" to_device_list || return
  kit_shot device-list-ports
  kit_check "--ports: the IDE CD at the secondary master" shows_at 2 "$DVD"
  kit_check "and nothing else: SATA and USB are beyond the ports" empty_at 0 1 3 4 5
  kit_keys Escape
  kit_check "ESC ends the --ports run" kit_wait_console "kit: script done" 30 || return
  kit_check "--ports: the line says it is the ports, and how to ask for the kernel's devices" \
    kit_holds "kit: run --ports
kestrivo: on the IDE ports themselves (--kernel for the kernel's CD/DVD devices)"
}

# Runs 8 and 9 of the list: sr0's medium mounted on /mnt/cd, sr1 held open
# by a sleep.
placement_in_use() {
  # Before ENTER: the next run's screen hides the console.
  kit_check "the medium of sr0 is mounted" kit_wait_console "kit: mounted sr0" 30 || return
  kit_wait_console "kit: holder " 10
  kit_keys Enter
  kit_check "the run with two drives in use comes to its device list" to_device_list || return
  kit_shot device-list-in-use
  kit_check "the two drives left, virtio-scsi's and USB's, close up at 0 and 1" shows_at 0 "$CD"
  kit_check "position 1: the other of them" shows_at 1 "$CD"
  kit_check "and 2 to 5 are empty" empty_at 2 3 4 5
  kit_keys Escape
  kit_check "ESC ends that run" wait_run 8 "kit: ENTER for the next run" || return
  local holder run8
  holder=$(kit_console | sed -n 's/^kit: holder \([0-9]*\)$/\1/p' | tail -n 1)
  run8=$(run_section 8)
  kit_check "the mounted drive's line, before the device table" \
    bash -c 'grep -B99 "through the kernel" <<<"$1" | grep -qxF "$2"' _ "$run8" \
    "kestrivo: /dev/sg0 /dev/sr0 left out: its medium is mounted on /mnt/cd: unmount it (umount /mnt/cd), and start kestrivo again"
  kit_check "the held drive's line names the program and its process number ($holder)" \
    bash -c 'grep -B99 "through the kernel" <<<"$1" | grep -qxF "$2"' _ "$run8" \
    "kestrivo: /dev/sg1 /dev/sr1 left out: sleep (process $holder) has /dev/sr1 open: close that program, and start kestrivo again"
  kit_keys Enter
  kit_check "--drive naming the mounted drive ends at once, status 21" \
    wait_run 9 "kit: exit status 21" || return
  kit_check "with the mounted drive's line as the refusal, and no device table" \
    kit_holds "kit: run --drive=0:/dev/sg0
kestrivo: --drive=0:/dev/sg0 refused: its medium is mounted on /mnt/cd: unmount it (umount /mnt/cd), and start kestrivo again
kit: exit status 21"
  kit_check "the other kestrivo holds the lock and every drive" kit_wait_console "kit: another kestrivo " 10 ||
    return
  kit_keys Enter
  kit_check "a run beside another kestrivo ends at once, status 12" wait_run 10 "kit: exit status" ||
    return
  # The lock file holds the number of the last kestrivo that had it.
  kit_check "saying that another kestrivo runs, in one line, not that its drives are in use" \
    kit_holds_re "kit: run 
kestrivo: another kestrivo is running \(process [0-9]+\): wait for it to end \(lock /run/kestrivo/kestrivo.lock\)
kit: exit status 12"
}

# Choose POSITION and the firmware file: qemu refuses the first FAh block.
flash_refused() {
  local pos=$1
  kit_check "the device list comes up" to_device_list || return
  kit_keys "$pos"
  kit_check "choosing $pos opens the firmware file chooser" kit_wait "QEMU0001.CVT" 20 || return
  kit_keys 1
  kit_check "the integrity check passes and asks for ENTER" kit_wait "ENTER" 30 || return
  kit_keys Enter
  kit_check "qemu refuses the first block: \"Failed !\"" kit_wait "Failed !" 60
  kit_shot flash-failed
  kit_check "the error line: could not send firmware data" \
    bash -c 'grep -qF "Error: Could not send firmware data to drive." <<<"$1"' _ "$(kit_screen)"
  kit_keys Space
  kit_check "the completion screen in its failure form" kit_wait "Firmware update failed to complete." 20
  kit_check "the completion screen has no success text" \
    bash -c '! grep -qF "Firmware update complete." <<<"$1"' _ "$(kit_screen)"
}

scenario_flash_sata() {
  prepare_guest 4 ""
  kit_boot $(four_transports)
  flash_refused 0
}

scenario_flash_usb() {
  prepare_guest 4 ""
  kit_boot $(four_transports)
  flash_refused 3
}

# The success path through a real kernel: the CD-RW model as the backstore
# of target_core_user, reached through tcm_loop's SCSI host, so that
# kestrivo finds it as /dev/sgN and flashes it with SG_IO. The backstore
# reports the flash file on the third serial line (the second is the kit's
# control port).
target_boot() {  # target_boot ARGS...: the runs of prepare_guest
  EXTRA_MODULES="target_core_user tcm_loop"
  kit_guest_file "$BACKSTORE" bin/kestrivo-cdrw-backstore
  prepare_guest 1 "$@"
  ${TARGET_RUNS:-}  # more of the guest's own
  # Before the wait for the sg device: the target, its backstore, the LUN.
  local setup
  setup=$(cat <<'EOF'
# A systemd-inhibit that holds its "lock" while its command runs, as the
# real one does, and says on the model's line when it took and gave it back.
cat > /bin/systemd-inhibit <<'EOS'
#!/bin/sh
echo "inhibit: taken $* at $(cut -d' ' -f1 /proc/uptime)" > /dev/ttyS2
while [ $# -gt 0 ]; do case $1 in --*) shift ;; *) break ;; esac; done
"$@"
echo "inhibit: released at $(cut -d' ' -f1 /proc/uptime)" > /dev/ttyS2
EOS
chmod 755 /bin/systemd-inhibit
mount -t configfs none /sys/kernel/config
core=/sys/kernel/config/target/core/user_1/kcdrw
mkdir -p $core
echo -n dev_config=kestrivo/cdrw > $core/control
echo -n dev_size=1048576 > $core/control
echo -n 1 > $core/enable || echo "kit: target: cannot enable the user backstore"
/bin/kestrivo-cdrw-backstore tcm-user/1/kcdrw/kestrivo/cdrw /tmp/flash.bin 2000 2>/dev/ttyS2 &
sleep 0.5
naa=/sys/kernel/config/target/loopback/naa.50014054b57c0001
mkdir -p $naa/tpgt_1/lun/lun_0
echo -n naa.50014054b57c0002 > $naa/tpgt_1/nexus
ln -s $core $naa/tpgt_1/lun/lun_0/kcdrw || echo "kit: target: cannot link the LUN"
(
  while [ ! -s /tmp/flash.bin ]; do sleep 0.5; done
  sleep 1
  echo "flash: $(wc -c < /tmp/flash.bin) bytes, md5 $(md5sum < /tmp/flash.bin | cut -d' ' -f1)" > /dev/ttyS2
) &
EOF
)
  { echo "$setup"; cat "$KIT_WORK/root/kit/script.sh"; } > "$KIT_WORK/root/kit/script.sh.new"
  mv "$KIT_WORK/root/kit/script.sh.new" "$KIT_WORK/root/kit/script.sh"
  kit_initramfs script "" "$(transport_modules $EXTRA_MODULES)"
  kit_boot -chardev "file,id=line2,path=$KIT_WORK/ttyS2.txt" -serial chardev:line2
}

# Choose the model at 0 and the firmware file, ENTER: the transfer starts.
target_start() {
  kit_keys 0
  kit_check "choosing 0 opens the firmware file chooser" kit_wait "QEMU0001.CVT" 20 || return
  kit_keys 1
  kit_check "the integrity check passes and asks for ENTER" kit_wait "ENTER" 30 || return
  kit_keys Enter
}
# The same, to the transfer's end.
target_flash() {
  target_start || return
  kit_check "the transfer ends in \"Done.\"" kit_wait "Done." 60
}

# The flash file the model wrote is the image.
target_flash_file() {
  kit_check "the model programmed its flash and wrote the file" \
    bash -c 'for i in $(seq 60); do grep -q "^flash: " "$1" && exit 0; sleep 0.5; done; exit 1' _ "$1"
  local want
  want="flash: $(wc -c < "$KIT_WORK/image.bin") bytes, md5 $(md5sum < "$KIT_WORK/image.bin" | cut -d' ' -f1)"
  kit_check "the flash file equals the image" grep -qxF "$want" <(tr -d '\r' < "$1")
}

scenario_target() {
  # Five runs, one of them through the whole countdown (73 s).
  KIT_QEMU_SECONDS=${KIT_QEMU_SECONDS_TARGET:-330}
  kit_guest_file "$NEIGHBOUR" bin/kestrivo-neighbour
  TARGET_RUNS=target_runs target_boot ""
  local line2=$KIT_WORK/ttyS2.txt
  kit_check "the device list comes up" to_device_list || return
  kit_shot device-list
  kit_check "position 0: the CD-RW model, through the kernel" shows_at_rev 0 "QVR     CD-RW PXT5294   " "1.00"
  # The first run ends at the list, so that the console shows what it said.
  kit_keys Escape
  kit_check "ESC ends the first run" kit_wait_console "kit: exit status 0" 30 || return
  kit_check "kestrivo said position 0 is tcm_loop's device (target 1, LUN 0)" \
    bash -c 'grep -qE "^kestrivo: +0 primary master +/dev/sg[0-9]+ +\[[0-9]+:0:1:0\] +sr[0-9]+ +QVR     CD-RW PXT5294   1.00" <<<"$1"' \
    _ "$(kit_console)"
  unbind_refused
  hostile_neighbours "$line2"
  killed_and_started_again
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 20
  # The failed transfer, the flash and the SIGKILLed countdown each took the
  # lock, and each gave it back: the last when kestrivo died.
  kit_check "three locks taken, three given back, the SIGKILLed run's too" \
    bash -c '[ "$(tr -d "\r" < "$1" | grep -c "^inhibit: taken ")" = 3 ] &&
      for i in $(seq 20); do [ "$(tr -d "\r" < "$1" | grep -c "^inhibit: released ")" = 3 ] && exit 0; sleep 0.25; done; exit 1' \
    _ "$KIT_WORK/ttyS2.txt"
}

# The target's runs after the first (ESC at the list), each started by
# ENTER: sr's unbind made a file that takes the write and does nothing;
# the flash with busy neighbours; a flash killed after its first block;
# the start after it; and one while a program holds /dev/sr0 open.
target_runs() {
  sed -i '$d' "$KIT_WORK/root/kit/script.sh"  # "script done" comes at the end
  cat >> "$KIT_WORK/root/kit/script.sh" <<'EOF'
next() { echo "kit: ENTER for the next run"; read -r _ </dev/ttyS0; }
next
echo > /tmp/unbind && mount -o bind /tmp/unbind /sys/bus/scsi/drivers/sr/unbind &&
  echo "kit: mark unbind blocked" > /dev/ttyS2
( kit_await TERM; kill -s TERM $(pidof kestrivo) ) &
run
umount /sys/bus/scsi/drivers/sr/unbind
echo "kit: mark unbind back" > /dev/ttyS2
next
(
  kit_await NEIGHBOURS
  ( while :; do dd if=/dev/sr0 of=/dev/null bs=2048 count=1 iflag=direct 2>/dev/null; sleep 0.1; done ) &
  echo $! > /tmp/dd.pid
  /bin/kestrivo-neighbour /dev/sr0 > /tmp/neighbour.log &
  echo $! > /tmp/neighbour.pid
  echo "kit: neighbours on" > /dev/ttyS2
  kit_await COUNTDOWN
  echo "kit: countdown over" > /dev/ttyS2
  kit_await TERM
  kill -s TERM $(pidof kestrivo)
) &
run
kill $(cat /tmp/dd.pid) $(cat /tmp/neighbour.pid)
sleep 0.5
cat /tmp/neighbour.log
next
( kit_await KILL; kill -s KILL $(pidof kestrivo) ) &
echo "kit: run to be killed"
setsid cttyhack /bin/kestrivo
st=$?
# Nothing gave the terminal back.
stty sane
printf '\033[?1049l\033[?25h\033[0m'
echo "kit: exit status $st"
echo "kit: sr nodes after SIGKILL: $(sr_nodes)"
echo "kit: record: $(grep -v '^#' /run/kestrivo/drives | tr '\n' ' ')"
next
run
echo "kit: record after the new start: $(cat /run/kestrivo/drives 2>/dev/null || echo none)"
# The drive may still be programming what the killed run sent it: sr opens
# it only once it is ready. The host types the next ENTER meanwhile, so the
# next run starts as soon as the holder holds.
i=0
until (exec 3</dev/sr0) 2>/dev/null || [ $i -ge 120 ]; do sleep 1; i=$((i + 1)); done
sleep 600 3</dev/sr0 &
holder=$!
holding $holder /dev/sr0
next
run
kill $holder
echo "kit: script done"
EOF
}

unbind_refused() {
  kit_keys Enter
  kit_check "the device list" to_device_list || return
  target_start || return
  kit_check "a drive sr keeps: the program's own failure, \"Failed !\"" kit_wait "Failed !" 60 || return
  kit_check "its error line: could not send firmware data" \
    bash -c 'grep -qF "Error: Could not send firmware data to drive." <<<"$1"' _ "$(kit_screen)"
  kit_tell TERM
  kit_check "TERM ends that run" wait_run 2 "kit: sr nodes: " || return
  kit_check "standard error says why, once the terminal is back" \
    bash -c 'grep -qE "^kestrivo: no byte of the image went to /dev/sg[0-9]+ \[[0-9]+:0:1:0\]: it could not be taken from the sr driver \(the sr driver kept it\)$" <<<"$1"' \
    _ "$(run_section 2)"
  kit_check "no download block reached the model" \
    bash -c '! tr -d "\r" < "$1" | sed -n "/^kit: mark unbind blocked/,/^kit: mark unbind back/p" | grep -q "^backstore: FA"' \
    _ "$KIT_WORK/ttyS2.txt"
}

# The model's log from a line matching A to one matching B.
log_between() { tr -d '\r' < "$1" | sed -n "/$2/,/$3/p"; }

# The flash's window of the model's log (from the first download block to
# the countdown's end): the shutdown and sleep lock, asked of logind through
# systemd-inhibit, taken before the first block and given back only after
# the countdown (61 steps of 1.2 s).
inhibitor_held() {
  local window=$1 taken released
  kit_check "the shutdown and sleep lock was taken, in block mode, before the first block" \
    bash -c 'grep -B9999 -m1 "^backstore: FA" <<<"$1" | grep -q "^inhibit: taken --what=shutdown:sleep:handle-lid-switch --who=kestrivo --why=A CD/DVD drive is taking new firmware --mode=block cat at "' \
    _ "$(log_between "$KIT_WORK/ttyS2.txt" "^kit: neighbours on" "^kit: countdown over")"
  taken=$(log_between "$KIT_WORK/ttyS2.txt" "^kit: neighbours on" "^kit: countdown over" |
    sed -n 's/^inhibit: taken .* at \([0-9.]*\)$/\1/p' | tail -n 1)
  released=$(sed -n 's/^inhibit: released at \([0-9.]*\)$/\1/p' <<<"$window" | tail -n 1)
  kit_log "the lock held from ${taken:-?} s to ${released:-?} s of the guest's uptime"
  kit_check "and given back after the countdown, not before (held 70 s or more)" \
    awk -v a="${taken:-0}" -v b="${released:-0}" 'BEGIN { exit !(b != 0 && b - a >= 70) }'
}

hostile_neighbours() {
  local line2=$1 window foreign
  kit_keys Enter
  kit_check "the flash run's device list" to_device_list || return
  kit_tell NEIGHBOURS
  kit_check "the neighbours reach the drive through /dev/sr0 (INQUIRY through sr)" \
    bash -c 'for i in $(seq 40); do tr -d "\r" < "$1" | sed -n "/^kit: neighbours on/,\$p" | grep -q "^backstore: 12 " && exit 0; sleep 0.25; done; exit 1' \
    _ "$line2"
  target_flash || return
  kit_shot transferred
  kit_check "the completion screen in its success form" kit_wait "Firmware update complete." 120 || return
  kit_tell COUNTDOWN
  kit_check "the countdown's end is marked in the model's log" \
    bash -c 'for i in $(seq 40); do grep -q "^kit: countdown over" "$1" && exit 0; sleep 0.25; done; exit 1' _ "$line2"
  # From the first download block on, anything but a download block came
  # from someone else.
  window=$(log_between "$line2" "^kit: neighbours on" "^kit: countdown over" | sed -n '/^backstore: FA/,$p')
  foreign=$(grep '^backstore: ' <<<"$window" | grep -vc '^backstore: FA')
  kit_log "commands of others that reached the model from the first download block to the countdown's end: $foreign"
  kit_check "from the first download block to the countdown's end, only the program's own commands" \
    test "$foreign" = 0
  target_flash_file "$line2"
  # What the kernel passed on to the model: the two download packets as the
  # program built them (the image's sums, the block number), each with its
  # 16384 bytes, and nothing refused.
  local sums blocks
  sums=$("$CVT" sum "$KIT_WORK/image.bin" | sed -E 's/^(..)(..) (..)(..)$/\1 \2 \3 \4/')
  blocks=$(grep -E "^backstore: FA " <<<"$window" | sed 's/^backstore: //')
  kit_check "the model got FAh blocks 0 and 1 as built, 16384 bytes each, both taken" \
    test "$blocks" = "FA $sums 00, 16384 bytes out: status 00 sense key -1
FA $sums 01, 16384 bytes out: status 00 sense key -1"
  kit_check "the model saw no protocol slip of the backstore" \
    bash -c '! grep -q "^backstore: slip" "$1"' _ "$line2"
  inhibitor_held "$window"
  kit_tell TERM
  kit_check "TERM at the completion screen ends the run" wait_run 3 "kit: exit status 143" || return
  wait_run 3 "kit: sr nodes: " 10
  kit_check "the drive is sr's again, said on standard error" \
    bash -c 'grep -qE "^kestrivo: [0-9]+:0:1:0 is the sr driver.s again \(/dev/sr0\)$" <<<"$1"' _ "$(run_section 3)"
  kit_check "/dev/sr0 is back after the run, polling as before" \
    bash -c 'grep -q "^kit: sr0 polling: .*now 2000$" <<<"$1" && grep -q "^kit: sr nodes: sr0 $" <<<"$1"' \
    _ "$(run_section 3)"
  wait_run 3 "neighbour: " 10 && kit_log "$(kit_console | grep '^neighbour: ' | tail -n 1)"
}

killed_and_started_again() {
  kit_keys Enter
  kit_check "the device list" to_device_list || return
  target_flash || return
  kit_tell KILL
  kit_check "SIGKILL in the countdown" wait_run 4 "kit: exit status 137" || return
  wait_run 4 "kit: record: " 10
  kit_check "leaves the drive without its sr node" \
    bash -c 'grep -q "^kit: sr nodes after SIGKILL: $" <<<"$1"' _ "$(run_section 4)"
  kit_check "and the record in /run/kestrivo says so" \
    bash -c 'grep -qE "^kit: record: (polling [0-9]+:0:1:0 2000 )?unbound [0-9]+:0:1:0 (polling [0-9]+:0:1:0 2000 )?$" <<<"$1"' _ "$(run_section 4)"
  kit_keys Enter
  kit_check "the next start comes to its device list" to_device_list || return
  kit_keys Escape
  kit_check "and ends on ESC" wait_run 5 "kit: record after the new start" || return
  kit_check "the next start gave the drive back and said so, before the device table" \
    bash -c 'grep -B99 "through the kernel" <<<"$1" | grep -qE "^kestrivo: gave [0-9]+:0:1:0 back to the sr driver \(/dev/sr0\): a kestrivo before this one had taken it for a flash and was killed$"' \
    _ "$(run_section 5)"
  kit_check "and its media polling" \
    bash -c 'grep -qE "^kestrivo: media polling of [0-9]+:0:1:0 back to 2000 ms" <<<"$1"' _ "$(run_section 5)"
  kit_check "/dev/sr0 is there, and no record is left" \
    bash -c 'grep -q "^kit: sr nodes: sr0 $" <<<"$1" && grep -q "^kit: record after the new start: none$" <<<"$1"' \
    _ "$(run_section 5)"
  kit_check "the device table shows the drive's block device again" \
    bash -c 'grep -qE "^kestrivo: +0 primary master +/dev/sg[0-9]+ +\[[0-9]+:0:1:0\] +sr0 " <<<"$1"' _ "$(run_section 5)"
  kit_keys Enter
  kit_check "with its only drive held open, a run ends at once" wait_run 6 "kit: exit status 17" || return
  kit_check "saying who holds it and that nothing is left" kit_holds_re \
    "kestrivo: /dev/sg[0-9]+ /dev/sr0 left out: sleep \(process [0-9]+\) has /dev/sr0 open: close that program, and start kestrivo again
kestrivo: every CD/DVD device of the kernel is in use \(above\)
kit: exit status 17"
}

# TERM held from the countdown's start to its end: the run ends
# after it (143), the flash whole, and standard error says how it ended,
# since the completion screen is never drawn.
scenario_target_held() {
  target_boot "TERM "
  kit_check "the device list comes up" to_device_list || return
  target_flash || return
  local since=$SECONDS
  kit_tell TERM
  kit_check "TERM in the countdown waits for its end, then ends the run (143)" \
    kit_wait_console "kit: exit status 143" 120 || return
  kit_check "not before the countdown's end (60 counts of 1.2 s)" test $((SECONDS - since)) -ge 60
  kit_check "the completion screen's first line, on standard error, just before the end" \
    kit_holds "kestrivo: Firmware update complete.
kit: exit status 143"
  target_flash_file "$KIT_WORK/ttyS2.txt"
  kit_check "and the drive, taken from sr for the flash, is sr's again" wait_run 1 "kit: sr nodes: sr0 "
}

# Eight CD-RW models behind tcm_loop, LUNs 0 to 7 of one target, each with
# its own backstore and flash file (/tmp/flashN.bin): LUN 5 refuses its
# second (last) download block, LUN 6 calls itself a drive KESTRIVO.INI does
# not list, and LUN 7's /dev/srN is held open by a program.
many_boot() {  # many_boot ARGS...: the runs of prepare_guest
  EXTRA_MODULES="target_core_user tcm_loop"
  kit_guest_file "$BACKSTORE" bin/kestrivo-cdrw-backstore
  prepare_guest 8 "$@"
  local setup
  setup=$(cat <<'EOF2'
mount -t configfs none /sys/kernel/config
naa=/sys/kernel/config/target/loopback/naa.50014054b57c0001
for n in 0 1 2 3 4 5 6 7; do
  core=/sys/kernel/config/target/core/user_1/kcdrw$n
  mkdir -p $core
  echo -n dev_config=kestrivo/cdrw$n > $core/control
  echo -n dev_size=1048576 > $core/control
  echo -n 1 > $core/enable || echo "kit: target: cannot enable backstore $n"
  faults=- product="CD-RW PXT5294"
  [ $n = 5 ] && faults=download:1
  [ $n = 6 ] && product="DVD-RW QX9"
  /bin/kestrivo-cdrw-backstore tcm-user/1/kcdrw$n/kestrivo/cdrw$n /tmp/flash$n.bin 2000 $faults "$product" 2>/dev/ttyS2 &
done
sleep 1
for n in 0 1 2 3 4 5 6 7; do mkdir -p $naa/tpgt_1/lun/lun_$n; done
echo -n naa.50014054b57c0002 > $naa/tpgt_1/nexus
for n in 0 1 2 3 4 5 6 7; do
  ln -s /sys/kernel/config/target/core/user_1/kcdrw$n $naa/tpgt_1/lun/lun_$n/kcdrw$n ||
    echo "kit: target: cannot link LUN $n"
done
EOF2
)
  { echo "$setup"; cat "$KIT_WORK/root/kit/script.sh"; } > "$KIT_WORK/root/kit/script.sh.new"
  mv "$KIT_WORK/root/kit/script.sh.new" "$KIT_WORK/root/kit/script.sh"
  kit_initramfs script "" "$(transport_modules $EXTRA_MODULES)"
  kit_boot -chardev "file,id=line2,path=$KIT_WORK/ttyS2.txt" -serial chardev:line2
}

# The sg node of LUN N, as the guest said it.
sg_of_lun() { kit_console | sed -n "s/^kit: sg \(sg[0-9]*\) [0-9]*:0:1:$1 type 5 .*/\1/p" | head -n 1; }

# kestrivo --flash: all eight at once, one run with JSON lines and a report,
# one on the terminal with SIGTERM in its countdown, one naming the held
# drive, one whose report name is taken.
scenario_target_many() {
  KIT_QEMU_SECONDS=${KIT_QEMU_SECONDS_TARGET:-330}
  local hold after
  hold='SH d=$(ls -d /sys/bus/scsi/devices/*:0:1:7); n=0
while [ ! -d $d/block ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
held_sr=$(ls $d/block); held_sg=$(ls $d/scsi_generic)
sleep 600 3</dev/$held_sr & holder=$!
holding $holder /dev/$held_sr
echo "kit: held /dev/$held_sg /dev/$held_sr by $holder"'
  after='SH echo "kit: report: $(cat /tmp/report.json)"
for n in 0 1 2 3 4 5 6 7; do
  if [ -s /tmp/flash$n.bin ]; then echo "kit: flash$n: $(wc -c < /tmp/flash$n.bin) $(md5sum < /tmp/flash$n.bin | cut -d" " -f1)"
  else echo "kit: flash$n: none"; fi
done; rm -f /tmp/flash*.bin'
  many_boot "$hold" "--flash QEMU0001.CVT --yes --json --report=/tmp/report.json" "$after" \
    "TERM --flash QEMU0001.CVT --yes" \
    "--flash QEMU0001.CVT --yes --drive=/dev/\$held_sg" \
    "--flash QEMU0001.CVT --yes --report=/tmp/report.json" \
    "TERM --flash QEMU0001.CVT"
  kit_check "the first run flashes the drives and ends with 22" wait_run 1 "kit: exit status 22" 200 || return
  local run1 want sg
  wait_run 1 "kit: flash7: " 10
  run1=$(run_section 1)
  kit_check "each of the eight LUNs is an sg device of type 5" \
    bash -c '[ "$(grep -cE "^kit: sg sg[0-9]+ [0-9]+:0:1:[0-7] type 5 " <<<"$1")" = 8 ]' _ "$(kit_console)"
  kit_check "the plan names six drives, with their identity" \
    bash -c '[ "$(grep -cE "^kestrivo:   /dev/sg[0-9]+ +\[[0-9]+:0:1:[0-7]\]  QVR +CD-RW PXT5294 +1.00$" <<<"$1")" = 6 ]' _ "$run1"
  want="$(wc -c < "$KIT_WORK/image.bin") $(md5sum < "$KIT_WORK/image.bin" | cut -d' ' -f1)"
  kit_check "five flash files equal the image" \
    bash -c '[ "$(grep -c "^kit: flash[0-4]: $2$" <<<"$1")" = 5 ]' _ "$run1" "$want"
  kit_check "the model that refused its second block programmed nothing, nor the two left out" \
    bash -c 'grep -q "^kit: flash5: none$" <<<"$1" && grep -q "^kit: flash6: none$" <<<"$1" && grep -q "^kit: flash7: none$" <<<"$1"' _ "$run1"
  sg=$(sg_of_lun 5)
  kit_check "the failed drive is named in the table, with its block" \
    bash -c 'grep -qE "^/dev/$2 .*Firmware update failed to complete\. Could not send firmware data to drive \(block 1 of 2: refused, status 02h, sense key" <<<"$1"' _ "$run1" "$sg"
  sg=$(sg_of_lun 6)
  kit_check "the drive not listed is left out, said before the plan" \
    bash -c 'grep -qE "^kestrivo: /dev/$2 /dev/sr[0-9]+ left out: \"QVR     DVD-RW QX9      \" is not listed as flashable in KESTRIVO.INI$" <<<"$1"' _ "$run1" "$sg"
  local holder
  holder=$(kit_console | sed -n 's/^kit: held .* by \([0-9]*\)$/\1/p' | head -n 1)
  kit_check "the held drive is left out with its holder ($holder)" \
    bash -c 'grep -qE "^kestrivo: /dev/$2 /dev/sr[0-9]+ left out: sleep \(process $3\) has /dev/sr[0-9]+ open: close that program, and start kestrivo again$" <<<"$1"' \
    _ "$run1" "$(sg_of_lun 7)" "$holder"
  kit_check "the JSON lines, the report and the table agree: 5 took, 1 failed, 2 left out" \
    python3 "$HERE/flash_json.py" 5 1 2 0 report <<<"$run1"
  kit_check "every drive is the sr driver's again" \
    bash -c '[ "$(grep -cE "^kestrivo: [0-9]+:0:1:[0-5] is the sr driver.s again" <<<"$1")" = 6 ]' _ "$run1"

  # The second on the terminal: each drive's line redrawn in place.
  kit_keys Enter
  kit_check "the second run, on the terminal, counts down" wait_run 2 "programming, do not power down: " 60 || return
  kit_shot flash-many
  local since=$SECONDS
  kit_tell TERM
  kit_check "SIGTERM during the countdown waits for every drive, then 143" wait_run 2 "kit: exit status 143" 150 || return
  kit_check "not before the programming wait's end" test $((SECONDS - since)) -ge 60
  local run2
  run2=$(run_section 2)
  kit_check "each drive's line, redrawn in place, ends in its outcome: five complete, one failed" \
    bash -c '[ "$(grep -cE "^/dev/sg[0-9]+ +QVR +CD-RW PXT5294 +1\.[01]0  Firmware update complete\.$" <<<"$1")" = 5 ] &&
      [ "$(grep -cE "^/dev/sg[0-9]+ +QVR +CD-RW PXT5294 +1\.[01]0  Firmware update failed to complete\. C" <<<"$1")" = 1 ] &&
      ! grep -qF "[#" <<<"$1" && ! grep -q "programming, do not power down" <<<"$1"' _ "$run2"
  kit_check "the table names the same" \
    bash -c '[ "$(grep -cE "^/dev/sg[0-9]+ +[0-9]+:0:1:[0-5] +QVR .*Firmware update complete\.$" <<<"$1")" = 5 ]' _ "$run2"
  kit_check "then one outcome line per drive: five complete, one failed" \
    bash -c '[ "$(grep -cE "^kestrivo: /dev/sg[0-9]+: Firmware update complete\.$" <<<"$1")" = 5 ] &&
      [ "$(grep -cE "^kestrivo: /dev/sg[0-9]+: Firmware update failed to complete\.$" <<<"$1")" = 1 ]' _ "$run2"

  kit_keys Enter
  kit_check "--drive naming the held drive ends at once, status 21" wait_run 3 "kit: exit status 21" 30 || return
  kit_check "with the holder's line and nothing sent" \
    bash -c 'grep -qE "^kestrivo: --drive=/dev/sg[0-9]+ refused: sleep \(process [0-9]+\) has /dev/sr[0-9]+ open: close that program, and start kestrivo again$" <<<"$1" &&
      ! grep -q "Firmware update" <<<"$1"' _ "$(run_section 3)"
  kit_keys Enter
  kit_check "a report name that is taken refuses the run, status 18" wait_run 4 "kit: exit status 18" 30 || return
  kit_check "in one line" bash -c 'grep -qF "kestrivo: --report=/tmp/report.json: the file exists: the report goes only to a new file" <<<"$1"' _ "$(run_section 4)"
  # Without --yes it asks on the terminal; a signal before the first block
  # ends the run at once, nothing sent.
  local blocks_before
  blocks_before=$(grep -c "^backstore: FA" "$KIT_WORK/ttyS2.txt")
  kit_keys Enter
  kit_check "without --yes, the plan and one question on the terminal" \
    wait_run 5 "Flash 6 drives with QEMU0001.CVT? Type yes to go on: " 30 || return
  kit_tell TERM
  kit_check "SIGTERM at the question ends the run at once (143)" wait_run 5 "kit: exit status 143" 10 || return
  kit_check "and no download block reached any model" \
    test "$(grep -c "^backstore: FA" "$KIT_WORK/ttyS2.txt")" = "$blocks_before"
  kit_check "the guest script runs to its end" kit_wait_console "kit: script done" 20
}

shows_at_rev() { [ "$(inquiry_at "$1")" = "$2" ] && [ "$(revision_at "$1")" = "$3" ]; }

kit_setup "$BUILD" "kernel-$NAME"
case "$NAME" in
  list) scenario_list ;;
  default) scenario_default ;;
  flash-sata) scenario_flash_sata ;;
  flash-usb) scenario_flash_usb ;;
  target) scenario_target ;;
  target-held) scenario_target_held ;;
  target-many) scenario_target_many ;;
  *) echo "scenarios.sh: unknown scenario $NAME" >&2; exit 2 ;;
esac
kit_finish
