# SPDX-License-Identifier: GPL-2.0-or-later
# The qemu kit: boot a bare Linux guest on qemu's PC with chosen IDE drives,
# run kestrivo on its serial console inside tmux, and read the screen the way
# a user sees it. Sourced by the scenario scripts.
#
#   kit_setup BUILD NAME      work folder BUILD/qemu-kit/NAME, packages, kernel
#   kit_guest_file SRC DEST   put a file into the guest (DEST relative to /)
#   kit_initramfs MODE ARGS [MODULES]
#   kit_boot QEMU-DRIVE-ARGS...
#   kit_wait TEXT [SECONDS]   until TEXT is on the screen
#   kit_keys KEY...           tmux send-keys names: Enter Escape F1 Up 2 ...
#   kit_tell WORD             a line on the guest's control port (kit_await in /kit/lib.sh)
#   kit_ide_between A B       qemu's trace of the IDE ports between two marks (KIT_TRACE=1)
#   kit_check WHAT COMMAND... count a pass or a failure
#   kit_holds TEXT [FILE]     the console (or FILE) holds TEXT, lines in a row
#   kit_finish                stop qemu, print the count, exit 0 or 1

KIT_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KIT_REPO=$(cd "$KIT_HOME/../.." && pwd)
KIT_PASSED=0
KIT_FAILED=0
# Wall-clock bound of one guest run, boot to power-off.
KIT_QEMU_SECONDS=${KIT_QEMU_SECONDS:-180}

kit_log() { echo "[$KIT_NAME] $*"; }

# The kit's packages are installed by scripts/setup.sh (make test runs it);
# without them the scenario is skipped (77).
kit_require() {
  local missing=() p
  mapfile -t want < <(sed 's/#.*//' "$KIT_REPO/scripts/packages/qemu.txt" | tr -s ' \t' '\n' | grep -v '^$')
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    kit_log "SKIP: missing packages ${missing[*]} (scripts/setup.sh installs them)"
    exit 77
  fi
}

# The newest installed kernel, as an uncompressed ELF (cached), and its modules.
kit_kernel() {
  local vmlinuz
  vmlinuz=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
  [ -n "$vmlinuz" ] || { kit_log "FAIL: no kernel in /boot"; exit 1; }
  KIT_KVER=${vmlinuz#/boot/vmlinuz-}
  KIT_MODULES_DIR=/lib/modules/$KIT_KVER/kernel
  KIT_KERNEL=$KIT_CACHE/vmlinux-$KIT_KVER
  (
    flock 9
    [ -s "$KIT_KERNEL" ] || bash "$KIT_HOME/extract-vmlinux.sh" "$vmlinuz" "$KIT_KERNEL"
  ) 9>"$KIT_CACHE/kernel.lock" || { kit_log "FAIL: kernel extraction"; exit 1; }
}

kit_setup() {
  KIT_BUILD=$(cd "$1" && pwd)
  KIT_NAME=$2
  KIT_CACHE=$KIT_BUILD/qemu-kit/cache
  KIT_WORK=$KIT_BUILD/qemu-kit/$KIT_NAME
  rm -rf "$KIT_WORK"
  mkdir -p "$KIT_WORK/root" "$KIT_CACHE"
  KIT_TMUX="tmux -L kestrivo-kit-$KIT_NAME-$$ -f /dev/null"
  trap kit_stop EXIT
  kit_require
  kit_kernel
  local root=$KIT_WORK/root
  mkdir -p "$root"/{bin,proc,sys,dev,run,tmp,kit,floppy,lib/kit-modules,usr/share/terminfo/t}
  cp /bin/busybox "$root/bin/busybox"
  cp "$KIT_HOME/init" "$root/init"
  cat > "$root/kit/lib.sh" <<'EOF'
# Helpers of the guest's scripts.
# The host's words come on the control port, the second serial port.
stty -F /dev/ttyS1 -echo 2>/dev/null
# Waits for WORD from the host (kit_tell).
kit_await() {
  local w
  while read -r w < /dev/ttyS1; do [ "$w" = "$1" ] && return 0; done
  return 1
}
# Reads one register of the primary IDE channel: a mark in qemu's trace.
kit_mark() { dd if=/dev/port of=/dev/null bs=1 count=1 skip=$(($1)) 2>/dev/null; }
# Hundredths of a second since boot.
kit_cs() { awk '{ printf "%d\n", $1 * 100 }' /proc/uptime; }
EOF
  local ti
  for ti in /usr/share/terminfo/t/tmux-256color /lib/terminfo/t/tmux-256color; do
    [ -f "$ti" ] && { cp "$ti" "$root/usr/share/terminfo/t/"; break; }
  done
}

kit_guest_file() {
  mkdir -p "$(dirname "$KIT_WORK/root/$2")"
  cp "$1" "$KIT_WORK/root/$2"
}

# A host program for the guest, with the shared libraries it needs.
kit_guest_program() {
  local prog=$1 lib
  kit_guest_file "$prog" "bin/$(basename "$prog")"
  for lib in $(ldd "$prog" 2>/dev/null | grep -oE '/[^ ]+'); do
    kit_guest_file "$lib" "${lib#/}"
  done
}

# kit_initramfs MODE "ARGS" "MODULES": what the guest's /init runs (see
# tests/qemu/init).
kit_initramfs() {
  local root=$KIT_WORK/root m f
  {
    echo "KIT_MODE=$1"
    echo "KIT_ARGS='$2'"
    echo "KIT_MODULES='${3:-}'"
  } > "$root/kit/conf"
  for m in ${3:-}; do
    m=${m%%:*}
    f=$(find "$KIT_MODULES_DIR" -name "$m.ko*" | head -n 1)
    [ -n "$f" ] || { kit_log "FAIL: module $m not found"; exit 1; }
    case "$f" in
      *.ko.xz) xz -dc "$f" > "$root/lib/kit-modules/$m.ko" ;;
      *.ko.zst) zstd -dcq "$f" > "$root/lib/kit-modules/$m.ko" ;;
      *) cp "$f" "$root/lib/kit-modules/$m.ko" ;;
    esac
  done
  # Uncompressed: the guest's decompression would cost more under TCG than
  # reading the bytes.
  (cd "$root" && find . | cpio -o -H newc --quiet) > "$KIT_WORK/initramfs.cpio"
}

# kit_boot DRIVE-ARGS...: qemu in a detached 80 x 25 tmux pane whose
# terminal is the guest's serial console. timeout stays in the terminal's
# foreground group (--foreground): in a group of its own qemu would be
# stopped by the first access to the terminal.
kit_boot() {
  # The control port: what the host writes to ctl.in the guest reads on ttyS1.
  mkfifo "$KIT_WORK/ctl.in" "$KIT_WORK/ctl.out"
  local trace=()
  [ "${KIT_TRACE:-0}" = 1 ] && trace=(-trace 'ide_*' -D "$KIT_WORK/trace.log")
  local cmd=(timeout --foreground -k 5 "$KIT_QEMU_SECONDS" qemu-system-x86_64 -machine pc -accel tcg -m 256
    -nodefaults -display none -monitor none -chardev stdio,id=con,signal=off
    -serial chardev:con -chardev "pipe,id=ctl,path=$KIT_WORK/ctl" -serial chardev:ctl
    -no-reboot -nic none "${trace[@]}"
    -kernel "$KIT_KERNEL" -initrd "$KIT_WORK/initramfs.cpio"
    -append 'console=ttyS0 loglevel=4 panic=-1' "$@")
  printf '%q ' "${cmd[@]}" > "$KIT_WORK/qemu.sh"
  echo "2>$(printf '%q' "$KIT_WORK/qemu.err"); echo \"kit: qemu ended \$?\"" >> "$KIT_WORK/qemu.sh"
  $KIT_TMUX new-session -d -s kit -x 80 -y 25 "bash $(printf '%q' "$KIT_WORK/qemu.sh")" \; \
    set-option -g status off \; set-option -g remain-on-exit on \; \
    set-option -g history-limit 2000
  KIT_SHOTS=0
}

kit_screen() { $KIT_TMUX capture-pane -p -t kit 2>/dev/null; }
# The screen with its attributes as escape sequences.
kit_screen_esc() { $KIT_TMUX capture-pane -p -e -t kit 2>/dev/null; }
# Everything the console showed, scrolled-off lines included.
kit_console() { $KIT_TMUX capture-pane -p -J -S - -t kit 2>/dev/null; }

# Keeps a copy of the screen for the log of a failure.
kit_shot() {
  KIT_SHOTS=$((KIT_SHOTS + 1))
  kit_screen > "$KIT_WORK/screen-$(printf %02d $KIT_SHOTS)-$1.txt"
}

kit_wait() {
  local text=$1 seconds=${2:-60} end
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    kit_screen | grep -qF -- "$text" && return 0
    sleep 0.2
  done
  kit_log "timed out after ${seconds}s waiting for: $text"
  kit_log "screen:"
  kit_screen | sed 's/^/    | /'
  return 1
}

# Waits until TEXT has left the screen.
kit_wait_gone() {
  local text=$1 seconds=${2:-60} end
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    kit_screen | grep -qF -- "$text" || return 0
    sleep 0.2
  done
  kit_log "timed out after ${seconds}s waiting for this to go: $text"
  return 1
}

# Waits until the console (scrollback included) holds TEXT.
kit_wait_console() {
  local text=$1 seconds=${2:-60} end
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    kit_console | grep -qF -- "$text" && return 0
    sleep 0.2
  done
  kit_log "timed out after ${seconds}s waiting on the console for: $text"
  kit_console | tail -n 30 | sed 's/^/    | /'
  return 1
}

# kit_holds TEXT [FILE]: the console (or FILE) holds TEXT, its lines one
# after another. (grep -z would take each line of TEXT as a pattern of its
# own, and pass when any one of them is there.)
kit_holds() {
  local all
  if [ $# -gt 1 ]; then all=$(cat "$2"); else all=$(kit_console); fi
  [[ "$all" == *"$1"* ]] || { kit_log "not on the console, as one block:"; sed 's/^/    | /' <<<"$1"; return 1; }
}
# kit_holds_re RE [FILE]: the same for an extended regular expression, whose
# newlines are the lines' ends.
kit_holds_re() {
  local all re=$1
  if [ $# -gt 1 ]; then all=$(cat "$2"); else all=$(kit_console); fi
  [[ "$all" =~ $re ]] || { kit_log "not on the console, as one block:"; sed 's/^/    | /' <<<"$1"; return 1; }
}

kit_keys() { $KIT_TMUX send-keys -t kit "$@"; }

kit_tell() { printf '%s\n' "$1" > "$KIT_WORK/ctl.in"; }

# The trace lines of IDE port accesses strictly between the guest's marks
# (kit_mark) of registers A and B of the primary channel, e.g. 0x1f1 0x1f2;
# fails when a mark is missing. Read once qemu has ended (the log is whole).
kit_ide_between() {
  awk -v a="rd @ $1 (" -v b="rd @ $2 (" '
    index($0, a) && !seen_a { seen_a = 1; next }
    index($0, b) && seen_a { seen_b = 1; exit }
    seen_a { print }
    END { exit !(seen_a && seen_b) }' "$KIT_WORK/trace.log"
}

# The program's device list: position p on screen row p + 8; the digit at
# column 11, the inquiry text at 31 (24 characters), the revision at 62.
NO_DEVICE='No atapi device found'
# Screen cells of row ROW from column COL (1-based), LEN characters.
cells() {
  local line
  line=$(kit_row "$1")
  printf '%s' "${line:$(($2 - 1)):$3}"
}
list_row() { echo $(($1 + 8)); }
inquiry_at() { cells "$(list_row "$1")" 31 24; }
revision_at() { cells "$(list_row "$1")" 62 4; }

# kit_check WHAT COMMAND...: counts and logs one check; fails with it, so
# "kit_check ... || return" ends a scenario whose next steps build on it.
kit_check() {
  local what=$1
  shift
  if "$@"; then
    KIT_PASSED=$((KIT_PASSED + 1))
    kit_log "ok: $what"
  else
    KIT_FAILED=$((KIT_FAILED + 1))
    kit_log "FAILED: $what"
    return 1
  fi
}

# kit_row N: row N (1-based) of the screen.
kit_row() { kit_screen | sed -n "$1p"; }

# kit_blinking N: the blinking runs of row N, one space between runs.
kit_blinking() {
  kit_screen_esc | sed -n "${1}p" | LC_ALL=C awk '
    BEGIN { ESC = sprintf("%c", 27) }
    {
      line = $0; out = ""; blink = 0; run = 0
      while (length(line) > 0) {
        if (substr(line, 1, 2) == ESC "[") {
          m = match(line, /^\033\[[0-9;:]*m/)
          if (!m) { line = substr(line, 3); continue }
          params = substr(line, 3, RLENGTH - 3)
          line = substr(line, RLENGTH + 1)
          if (params == "") params = "0"
          n = split(params, p, ";")
          for (i = 1; i <= n; i++) {
            # colours 38;5;N and 38;2;R;G;B carry numbers that are no attributes
            if (p[i] == "38" || p[i] == "48" || p[i] == "58") { i += (p[i + 1] == "2") ? 4 : 2; continue }
            if (p[i] == "0") blink = 0
            else if (p[i] == "5") blink = 1
            else if (p[i] == "25") blink = 0
          }
          continue
        }
        c = substr(line, 1, 1); line = substr(line, 2)
        if (blink) { if (!run && out != "") out = out " "; out = out c; run = 1 }
        else run = 0
      }
      print out
    }'
}

kit_stop() {
  $KIT_TMUX kill-server 2>/dev/null || true
}

kit_finish() {
  kit_console > "$KIT_WORK/console.log"
  kit_stop
  trap - EXIT
  echo "$KIT_NAME: $KIT_PASSED passed, $KIT_FAILED failed"
  [ "$KIT_FAILED" -eq 0 ] && [ "$KIT_PASSED" -gt 0 ]
  exit $?
}
