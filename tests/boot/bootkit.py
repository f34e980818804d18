# SPDX-License-Identifier: GPL-2.0-or-later
"""The boot kit: KESTRIVO's boot image in qemu and Bochs, seen through port
E9h, where the loader writes its log, the program's standard output and
the program's screen dumps (the 4000 bytes of video memory each time it
waits for a key, and the loader's last screen).

A scenario builds an image with build/boot/kestrivo-boot-image, starts an
emulator with IDE drives, types keys into the emulated keyboard controller
(qemu's monitor sendkey; Bochs's own keyboard through its terminal display)
and waits, each wait bounded, for the dumps it expects.

KIT_QEMU_EXTRA adds qemu options, e.g. "-trace ide_ioport_read -D FILE".
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

SKIP = 77


class Screen:
    """One dump: 80 x 25 cells of character and attribute."""

    def __init__(self, name, ticks, data):
        self.name, self.ticks, self.data = name, ticks, data

    def ch(self, row, col):  # 1-based, as the program counts
        return self.data[((row - 1) * 80 + col - 1) * 2]

    def attr(self, row, col):
        return self.data[((row - 1) * 80 + col - 1) * 2 + 1]

    def text(self, row, col, length):
        return "".join(chr(self.ch(row, c)) for c in range(col, col + length))

    def row(self, row):
        return self.text(row, 1, 80)

    def contains(self, s):
        return any(s in self.row(r) for r in range(1, 26))

    def picture(self):
        rows = []
        for r in range(1, 26):
            rows.append("".join(chr(c) if 32 <= c < 127 else "#" for c in self.data[(r - 1) * 160:r * 160:2]))
        return "\n".join("    | " + line for line in rows)


class Failure(Exception):
    pass


class Port:
    """The E9h stream as the emulator wrote it to a file."""

    def __init__(self, path):
        self.path = path
        self.pos = 0
        self.pending = b""
        self.screens = []   # every dump, in order
        self.log = []       # the loader's log lines
        self.stdout = b""   # the program's standard output
        self.bad = []       # lines of the kit's own format that did not parse

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.pos)
                chunk = f.read()
        except FileNotFoundError:
            return
        self.pos += len(chunk)
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        for raw in lines:
            # Bochs may put its own text before ours on a line.
            for tag in (b"kestrivo-screen ", b"kestrivo-boot: ", b"kestrivo-stdout "):
                at = raw.find(tag)
                if at >= 0:
                    self._line(tag, raw[at + len(tag):])
                    break

    def _line(self, tag, rest):
        text = rest.decode("latin-1")
        if tag == b"kestrivo-boot: ":
            self.log.append(text)
            return
        if tag == b"kestrivo-stdout ":
            try:
                self.stdout += bytes.fromhex(text.strip())
            except ValueError:
                self.bad.append(text)
            return
        m = re.fullmatch(r"(\S+) t=(\d+) ([0-9a-f]*)", text.strip())
        if not m or len(m.group(3)) != 8000:
            self.bad.append(text[:60])
            return
        s = Screen(m.group(1), int(m.group(2)), bytes.fromhex(m.group(3)))
        s.seen_at = time.monotonic()  # when the kit read it: a wall-clock figure
        self.screens.append(s)


class Run:
    """One emulator run."""

    def __init__(self, kit, name):
        self.kit, self.name = kit, name
        self.work = os.path.join(kit.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.port = Port(os.path.join(self.work, "e9.txt"))
        self.proc = None
        self.seen = 0  # dumps already handed out by wait_screen
        self.started = None

    # -- waiting ----------------------------------------------------------
    def wait_screen(self, what, want, timeout=60):
        """The first dump not yet handed out that satisfies `want`."""
        end = time.monotonic() + timeout
        while True:
            self.port.poll()
            while self.seen < len(self.port.screens):
                s = self.port.screens[self.seen]
                self.seen += 1
                if want(s):
                    return s
            if time.monotonic() > end or (self.proc and self.proc.poll() is not None):
                self.port.poll()
                if self.seen < len(self.port.screens):
                    continue
                last = self.port.screens[-1].picture() if self.port.screens else "    (no dump)"
                raise Failure(f"no dump showed {what} within {timeout} s; the last one:\n{last}\n"
                              + self.log_tail())
            time.sleep(0.05)

    def wait_log(self, pattern, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.port.poll()
            for line in self.port.log:
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        raise Failure(f"the loader never logged /{pattern}/\n" + self.log_tail())

    def log_tail(self):
        return "  loader log:\n" + "\n".join("    " + l for l in self.port.log[-15:])

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_end(self, timeout):
        """True when the emulator ends within the time."""
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class QemuRun(Run):
    def start(self, image, drives, seconds=120, usb=False):
        self.monitor_path = os.path.join(self.work, "monitor.sock")
        if usb:  # a USB stick on the EHCI controller, booted by SeaBIOS as a disk
            boot = ["-device", "usb-ehci,id=ehci", "-drive", f"if=none,id=stick,file={image},format=raw",
                    "-device", "usb-storage,bus=ehci.0,drive=stick,bootindex=1"]
        else:
            boot = ["-drive", f"file={image},if=floppy,format=raw,index=0", "-boot", "a"]
        cmd = ["timeout", "-k", "5", str(seconds), "qemu-system-i386", "-machine", "pc", "-accel", "tcg",
               "-m", "16", "-nodefaults", "-vga", "std", "-display", "none", "-no-reboot",
               *boot,
               "-debugcon", f"file:{self.port.path}",
               "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
               "-serial", "none", "-parallel", "none",
               # A keyboard hands the controller its next byte about 1 ms
               # after the last was read; qemu's i8042 does so only with the
               # throttle, and at once without it, so that a second read of
               # port 60h in the same interrupt (the reboot-key lock's
               # previous handler) would take the next byte.
               "-global", "i8042.kbd-throttle=on", *self.kit.qemu_extra, *drives]
        with open(os.path.join(self.work, "qemu.sh"), "w") as f:
            f.write(" ".join(cmd) + "\n")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=open(os.path.join(self.work, "qemu.out"), "wb"),
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.monitor = None
        end = time.monotonic() + 10
        while self.monitor is None:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.monitor_path)
                s.setblocking(False)
                self.monitor = s
            except OSError:
                if time.monotonic() > end or self.proc.poll() is not None:
                    raise Failure("qemu did not start:\n" + self.output())
                time.sleep(0.05)

    def output(self):
        try:
            return open(os.path.join(self.work, "qemu.out"), errors="replace").read()
        except OSError:
            return ""

    def video(self, timeout=10):
        """The text screen (80 x 25 at B8000h), read through the monitor: for
        what the boot sector writes before the loader can dump anything."""
        path = os.path.join(self.work, "video.bin")
        if os.path.exists(path):
            os.remove(path)
        self.monitor.sendall(f'pmemsave 0xb8000 4000 "{path}"\n'.encode())
        end = time.monotonic() + timeout
        while not (os.path.exists(path) and os.path.getsize(path) == 4000):
            if time.monotonic() > end:
                raise Failure("qemu's monitor saved no video memory")
            time.sleep(0.05)
        with open(path, "rb") as f:
            return Screen("video", 0, f.read())

    def key(self, name):
        """A key as qemu's monitor names it: spc ret esc 2 p ctrl-alt-delete."""
        self.monitor.sendall(f"sendkey {name}\n".encode())
        time.sleep(0.15)
        try:
            while self.monitor.recv(4096):
                pass
        except (BlockingIOError, OSError):
            pass


class Kit:
    def __init__(self, build, emulator, scenario):
        self.build = os.path.abspath(build)
        self.emulator, self.scenario = emulator, scenario
        self.work = os.path.join(self.build, "boot-kit", f"{emulator}-{scenario}")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.passed = self.failed = 0
        self.runs = []
        self.qemu_extra = os.environ.get("KIT_QEMU_EXTRA", "").split()

    def log(self, text):
        print(f"[{self.emulator} {self.scenario}] {text}", flush=True)

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            self.log(f"ok: {what}")
        else:
            self.failed += 1
            self.log(f"FAILED: {what}" + (f"\n{detail}" if detail else ""))
        return ok

    def need(self, *tools):
        missing = [t for t in tools if shutil.which(t) is None]
        if missing:
            self.log(f"SKIP: {' '.join(missing)} not installed (scripts/setup.sh installs them)")
            sys.exit(SKIP)

    # -- files --------------------------------------------------------------
    def path(self, name):
        return os.path.join(self.work, name)

    def image(self, name, files, args=(), usb=False):
        out = self.path(name)
        cmd = [os.path.join(self.build, "boot", "kestrivo-boot-image"), *(["--usb"] if usb else []), out, *files]
        if args:
            cmd += ["--", *args]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise Failure(f"kestrivo-boot-image failed: {r.stderr}")
        return out

    def mtools(self, *cmd):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
        r = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if r.returncode:
            raise Failure(f"{' '.join(cmd)}: {r.stderr}")
        return r.stdout

    def settings(self, listed=None, manufacturer="boot kit"):
        """KESTRIVO.INI listing the emulator's own CD (or `listed`)."""
        if listed is None:
            listed = "QEMU DVD-ROM" if self.emulator == "qemu" else "Generic CD-ROM"
        p = self.path("KESTRIVO.INI")
        with open(p, "wb") as f:
            f.write(f'[MANUFACTURER]\r\n"{manufacturer}"\r\n[RECORDERS]\r\n"{listed}"\r\n[END]\r\n'.encode())
        return p

    def firmware(self, name, blocks):
        """A firmware file of `blocks` blocks of 16384 bytes, both checksums right."""
        image = os.urandom(blocks * 16384)
        lin = sum(image) & 0xFFFF
        rot = 0
        for b in image:  # the rotated sum (BSD sum)
            rot = ((rot >> 1) | ((rot & 1) << 15)) + b
            rot &= 0xFFFF
        head = b"QVR PXT5294 flash file \x1a" + bytes(8) + len(image).to_bytes(4, "little")
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(head + image + lin.to_bytes(2, "little") + rot.to_bytes(2, "little"))
        return p

    def disk(self, name="hd.img"):
        """An empty disk of 4 x 16 x 63 sectors (about 2 MB)."""
        p = self.path(name)
        with open(p, "wb") as f:
            f.truncate(4 * 16 * 63 * 512)
        return p

    def iso(self, name="cd.iso", sectors=64):
        p = self.path(name)
        with open(p, "wb") as f:
            for s in range(sectors):
                f.write(f"sector {s:06d} ".encode() + os.urandom(2034))
        return p

    def run(self, name):
        r = QemuRun(self, name) if self.emulator == "qemu" else self.bochs_run(name)
        self.runs.append(r)
        return r

    def bochs_run(self, name):
        from bochs import BochsRun
        return BochsRun(self, name)

    def finish(self):
        for r in self.runs:
            r.stop()
            r.port.poll()
            if r.port.bad:
                self.check("every line of the port parsed", False, "\n".join(r.port.bad[:5]))
        self.log(f"{self.passed} passed, {self.failed} failed")
        sys.exit(0 if self.failed == 0 and self.passed > 0 else 1)
