#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""stick.py BUILD SCENARIO: the --stick image (and --iso) in qemu, booted
once per scenario by firmware nobody here wrote: SeaBIOS on the i440fx PC,
OVMF on q35, OVMF with Secure Boot enforced.

The DOS entry's screen is read as the boot tests read it (the loader's
dumps on port E9h); the Linux form's on tty1 from video memory (qemu's
monitor), or over the serial console in an 80 x 25 tmux pane.
Exit 0 when every check passed, 1 when one failed, 77 when a package is
missing.
"""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
from bootkit import SKIP, Failure, Kit, Port, Screen  # noqa: E402

DVD = "QEMU    QEMU DVD-ROM    "   # ide-cd, on IDE or AHCI
CD = "QEMU    QEMU CD-ROM     "    # usb-storage's CD
NO_DEVICE = "No atapi device found"
LIST_TITLE = "Choose the port number of the Atapi device to be flashed"
INTRO = "Firmware update utility for"   # the intro's first line: a key there skips its waits
OVMF = "/usr/share/OVMF"
STICK_MEMORY = 160   # MB: what docs/stick.md gives as enough for the Linux entry
PACKAGES = os.path.join(HERE, "..", "..", "scripts", "packages", "stick.txt")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Guest:
    """One qemu run: its monitor, its E9h port, its serial console in tmux."""

    def __init__(self, kit, name):
        self.kit, self.name = kit, name
        self.work = kit.path(name)
        os.makedirs(self.work, exist_ok=True)
        self.port = Port(os.path.join(self.work, "e9.txt"))
        self.monitor_path = os.path.join(self.work, "monitor.sock")
        self.tmux = ["tmux", "-L", f"kestrivo-stick-{kit.scenario}-{name}-{os.getpid()}", "-f", "/dev/null"]
        self.proc = None
        self.serial = False
        self.seen = 0

    def start(self, machine, args, serial=False, seconds=240, memory=512):
        cmd = ["timeout", "--foreground", "-k", "5", str(seconds), "qemu-system-x86_64", *machine,
               "-accel", "tcg", "-m", str(memory), "-nodefaults", "-vga", "std", "-display", "none", "-no-reboot",
               "-debugcon", f"file:{self.port.path}",
               "-monitor", f"unix:{self.monitor_path},server=on,wait=off", *args]
        self.serial = serial
        if serial:
            cmd += ["-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"]
            script = os.path.join(self.work, "qemu.sh")
            with open(script, "w") as f:
                f.write(" ".join(f"'{c}'" for c in cmd) + f" 2>'{self.work}/qemu.err'\n")
            subprocess.run([*self.tmux, "new-session", "-d", "-s", "k", "-x", "80", "-y", "25",
                            f"bash {script}", ";", "set-option", "-g", "status", "off", ";",
                            "set-option", "-g", "remain-on-exit", "on", ";",
                            "set-option", "-g", "history-limit", "3000"], check=True)
        else:
            cmd += ["-serial", "none"]
            self.proc = subprocess.Popen(cmd, stdout=open(os.path.join(self.work, "qemu.out"), "wb"),
                                         stderr=subprocess.STDOUT, start_new_session=True)
        self.started = time.monotonic()
        end = time.monotonic() + 15
        self.monitor = None
        while self.monitor is None:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.monitor_path)
                self.monitor = s
            except OSError:
                if time.monotonic() > end:
                    raise Failure("qemu did not start:\n" + self.output())
                time.sleep(0.05)
        self.hmp_read()

    def output(self):
        for n in ("qemu.out", "qemu.err"):
            p = os.path.join(self.work, n)
            if os.path.exists(p):
                return open(p, errors="replace").read()
        return ""

    # -- the monitor --------------------------------------------------------
    def hmp_read(self):
        buf = b""
        self.monitor.settimeout(10)
        while not buf.endswith(b"(qemu) "):
            chunk = self.monitor.recv(65536)
            if not chunk:
                break
            buf += chunk
        return buf.decode("latin-1")

    def hmp(self, command):
        self.monitor.sendall(command.encode() + b"\n")
        return self.hmp_read()

    def key(self, name):
        self.hmp(f"sendkey {name}")
        time.sleep(0.15)

    def vga(self):
        """The text screen in video memory, as a dump of 80 x 25 cells."""
        out = self.hmp("xp /2000xh 0xb8000")
        cells = []
        for m in re.finditer(r"^[0-9a-f]+: ((?:0x[0-9a-f]{4} ?)+)", out, re.M):
            cells += [int(v, 16) for v in m.group(1).split()]
        data = b"".join(bytes((c & 0xFF, c >> 8)) for c in cells[:2000])
        return Screen("vga", 0, data.ljust(4000, b"\0"))

    def wait_vga(self, what, want, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            s = self.vga()
            if want(s):
                return s
            time.sleep(0.5)
        raise Failure(f"video memory never showed {what} within {timeout} s:\n{self.vga().picture()}")

    # -- the E9h port (the DOS entry) ----------------------------------------
    def wait_dump(self, what, want, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.port.poll()
            while self.seen < len(self.port.screens):
                s = self.port.screens[self.seen]
                self.seen += 1
                if want(s):
                    return s
            time.sleep(0.1)
        last = self.port.screens[-1].picture() if self.port.screens else "    (no dump)"
        raise Failure(f"no dump showed {what} within {timeout} s; the last:\n{last}")

    # -- the serial console ---------------------------------------------------
    def screen(self):
        r = subprocess.run([*self.tmux, "capture-pane", "-p", "-t", "k"], capture_output=True, text=True)
        return r.stdout

    def console(self):
        r = subprocess.run([*self.tmux, "capture-pane", "-p", "-J", "-S", "-", "-t", "k"],
                           capture_output=True, text=True)
        return r.stdout

    def wait_text(self, text, timeout, whole=False):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in (self.console() if whole else self.screen()):
                return True
            time.sleep(0.25)
        raise Failure(f"the console never showed \"{text}\" within {timeout} s:\n"
                      + "\n".join("    | " + l for l in self.console().splitlines()[-30:]))

    def keys(self, *names):
        subprocess.run([*self.tmux, "send-keys", "-t", "k", *names], check=True)

    def row(self, n):
        lines = self.screen().split("\n")
        return lines[n - 1].ljust(80) if n <= len(lines) else " " * 80

    def stop(self):
        if self.monitor:
            try:
                self.monitor.sendall(b"quit\n")
            except OSError:
                pass
            self.monitor = None
        if self.serial:
            with open(os.path.join(self.work, "console.log"), "w") as f:
                f.write(self.console())
            time.sleep(0.5)
            subprocess.run([*self.tmux, "kill-server"], capture_output=True)
            self.serial = False  # stopped: a second stop keeps the log
        elif self.proc:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


class Stick:
    def __init__(self, kit):
        self.kit = kit
        self.check = kit.check
        self.tool = os.path.join(kit.build, "boot", "kestrivo-boot-image")
        self.guest = None

    def make(self, name, files, *options):
        out = self.kit.path(name)
        r = subprocess.run([self.tool, *options[:1], out, *options[1:], *files], capture_output=True, text=True)
        if r.returncode:
            raise Failure(f"kestrivo-boot-image failed: {r.stderr}")
        return out

    def mcopy(self, image, path, name):
        self.kit.mtools("mcopy", "-i", image + "@@1M", path, "::" + name)

    def boot(self, image, machine, drives, serial=False, iso=False, memory=512):
        self.image, self.before = image, sha256(image)
        self.guest = Guest(self.kit, "guest")
        if iso:
            medium = ["-drive", f"file={image},format=raw,if=none,id=boot,media=cdrom,readonly=on",
                      "-device", "ide-cd,drive=boot,bus=ide.1,bootindex=1"]
            medium += ["-device", "qemu-xhci,id=xhci0"] if "q35" in machine[1] else ["-device", "usb-ehci,id=ehci"]
        elif "q35" in machine[1]:
            medium = ["-device", "qemu-xhci,id=xhci0", "-drive", f"file={image},format=raw,if=none,id=stick",
                      "-device", "usb-storage,bus=xhci0.0,drive=stick,bootindex=1"]
        else:
            medium = ["-device", "usb-ehci,id=ehci", "-drive", f"file={image},format=raw,if=none,id=stick",
                      "-device", "usb-storage,bus=ehci.0,drive=stick,bootindex=1"]
        self.guest.start(machine, medium + drives, serial=serial, memory=memory)
        return self.guest

    def unchanged(self):
        self.guest.stop()
        self.check("the image's bytes are the same after the run (nothing wrote to the stick)",
                   sha256(self.image) == self.before)

    def cd(self, name, bus):
        """A CD with a blank disc on BUS: ide.0 unit 1, ahci, usb."""
        disc = self.kit.iso(f"{name}.iso", 64)
        d = ["-drive", f"file={disc},format=raw,if=none,id={name},media=cdrom,readonly=on"]
        if bus == "usb":
            return d + ["-device", f"usb-storage,bus={self.usb_bus}.0,drive={name}"]
        if bus == "ahci":
            return d + ["-device", "ahci,id=ahci0", "-device", f"ide-cd,drive={name},bus=ahci0.0"]
        if bus == "q35-sata":
            return d + ["-device", f"ide-cd,drive={name},bus=ide.0"]
        return d + ["-device", f"ide-cd,drive={name},bus=ide.0,unit=1"]

    def ovmf(self, secure=False, pc="q35", vars_name="vars.fd"):
        """qemu's q35 PC with OVMF (a fresh copy of its variables); with
        Secure Boot enforced: the Microsoft keys enrolled, SMM on."""
        vars_ = self.kit.path(vars_name)
        shutil.copy(f"{OVMF}/OVMF_VARS_4M{'.ms' if secure else ''}.fd", vars_)
        code = f"{OVMF}/OVMF_CODE_4M{'.secboot' if secure else ''}.fd"
        machine = ["-machine", "q35,smm=on" if secure else pc]
        if secure:
            machine += ["-global", "driver=cfi.pflash01,property=secure,value=on",
                        "-global", "ICH9-LPC.disable_s3=1"]
        return machine + ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
                          "-drive", f"if=pflash,format=raw,unit=1,file={vars_}"]

    # -- the serial console's device list -------------------------------------
    def list_shows(self, pos, inquiry):
        return self.guest.row(8 + pos)[30:54] == inquiry

    def serial_list(self, cds):
        g = self.guest
        g.wait_text(LIST_TITLE, 150)
        time.sleep(1)
        self.kit.log(f"the device list {time.monotonic() - g.started:.1f} s after power-on")
        for p in range(6):
            want = cds.get(p)
            shown = g.row(8 + p)[30:54]
            if want:
                self.check(f"position {p} shows {want.strip()}", shown == want, g.screen())
            else:
                self.check(f"position {p} shows \"{NO_DEVICE}\"", shown.startswith(NO_DEVICE), g.screen())

    # -- the scenarios --------------------------------------------------------
    def bios_dos(self):
        k = self.kit
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM")], "--stick")
        # A processor without long mode: GRUB's menu says the Linux entry
        # cannot run and points to the DOS entry, which runs.
        g = self.boot(image, ["-machine", "pc", "-cpu", "qemu32"], self.cd("cd", "ide"))
        menu = g.wait_vga("GRUB's menu", lambda s: s.contains("KESTRIVO on Linux"), 60)
        # GRUB draws the menu a character at a time under TCG: the whole line
        # within a few seconds, well before the menu's 5 s are up.
        words = "KESTRIVO on Linux needs a 64-bit processor: use KESTRIVO for DOS"
        end = time.monotonic() + 3
        while not menu.contains(words) and time.monotonic() < end:
            time.sleep(0.2)
            menu = g.vga()
        self.check("on a 32-bit processor GRUB's menu points to the DOS entry", menu.contains(words), menu.picture())
        # The menu's default: the DOS entry, GRUB chain-loading the partition.
        intro = g.wait_dump("the intro", lambda s: s.contains(INTRO), 90)
        self.check("the DOS entry starts by default: the intro", intro is not None)
        g.key("spc")
        s = g.wait_dump("the device list", lambda s: s.contains(LIST_TITLE), 60)
        self.check("position 1 (primary slave) shows qemu's CD: QEMU DVD-ROM 2.5+",
                   s.text(9, 31, 24) == DVD and s.text(9, 62, 4) == "2.5+", s.picture())
        for p in (0, 2, 3, 4, 5):
            self.check(f"position {p} shows \"{NO_DEVICE}\"", s.text(8 + p, 31, 21) == NO_DEVICE, s.picture())
        self.check("our loader started from the stick (drive 80h), chain-loaded by GRUB",
                   any("loader started from drive 80h" in l for l in g.port.log), "\n".join(g.port.log[-10:]))
        self.unchanged()

    def bios_linux(self):
        """The Linux entry on tty1 with a second stick of the same tool (other
        files, its own serial) on another USB port and KESTRIVO's own ISO in
        the AHCI CD drive: the booted stick's files are used, the second
        label is said, the ISO is a drive and no damaged stick. Ctrl-Alt-Del
        at the device list does nothing; the menu after the run is drawn on a
        cleared screen. Run with the memory docs/stick.md gives as enough."""
        k = self.kit
        self.usb_bus = "ehci"
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM"), k.firmware("QEMU0001.CVT", 2)], "--stick")
        other_dir = k.path("other")
        os.makedirs(other_dir, exist_ok=True)
        other_fw = os.path.join(other_dir, "OTHER001.CVT")
        shutil.copy(k.firmware("OTHER001.CVT", 2), other_fw)
        other = self.make("other.img", [other_fw], "--stick")
        iso = self.make("kestrivo.iso", [k.settings("QEMU DVD-ROM")], "--iso")
        drives = ["-drive", f"file={iso},format=raw,if=none,id=isocd,media=cdrom,readonly=on",
                  "-device", "ahci,id=ahci0", "-device", "ide-cd,drive=isocd,bus=ahci0.0",
                  "-drive", f"file={other},format=raw,if=none,id=other,readonly=on",
                  "-device", "usb-storage,bus=ehci.0,drive=other"]
        g = self.boot(image, ["-machine", "pc"], drives + self.cd("usbcd", "usb"), memory=STICK_MEMORY)
        g.wait_vga("GRUB's menu", lambda s: s.contains("KESTRIVO on Linux"), 60)
        g.key("down")
        g.key("ret")
        s = g.wait_vga("the intro", lambda s: s.contains(INTRO), 120)
        k.log(f"the intro {time.monotonic() - g.started:.1f} s after power-on")
        g.key("spc")
        s = g.wait_vga("the device list", lambda s: s.contains(LIST_TITLE) and s.contains("5 Tertiary Slave"), 60)
        # tty1 in text mode: the rows where the DOS program has them.
        rows = {s.text(r, 31, 24): r for r in range(8, 14)}
        self.check("the AHCI CD holding KESTRIVO's ISO is listed on tty1: QEMU DVD-ROM", DVD in rows, s.picture())
        self.check("the USB CD is listed on tty1: QEMU CD-ROM", CD in rows, s.picture())
        g.hmp("sendkey ctrl-alt-delete")
        time.sleep(3)
        if g.proc.poll() is not None:
            raise Failure("Ctrl-Alt-Del at the device list rebooted the PC (qemu, run with -no-reboot, ended)")
        after = g.vga()
        self.check("Ctrl-Alt-Del at the device list does nothing: the PC runs on, the list stays",
                   after.contains(LIST_TITLE), after.picture())
        g.key("esc")
        menu = g.wait_vga("the menu after the run", lambda s: s.contains("Choose 1 to 4"), 30)
        self.check("the menu after the run is drawn on a cleared screen",
                   not menu.contains(LIST_TITLE) and not menu.contains("Tertiary Slave")
                   and menu.contains("kestrivo ended with status 0."), menu.picture())
        for c in "4":
            g.key(c)
        g.key("ret")
        time.sleep(1)
        for word in ("clear", "ls /stick", "cat /run/kestrivo-init.log"):
            for c in word:
                g.key({" ": "spc", "/": "slash", "-": "minus", ".": "dot"}.get(c, c))
            g.key("ret")
        def flat(screen):  # the rows as one text: a wrapped line reads on
            return "".join(screen.row(r) for r in range(1, 26))
        shown = g.wait_vga("the shell's answers", lambda s: "QEMU0001.CVT" in flat(s) and "more than one" in flat(s), 30)
        self.check("the booted stick's files are used, not the second stick's",
                   "OTHER001.CVT" not in flat(shown), shown.picture())
        self.check("the second volume labelled KESTRIVO (the other stick, the ISO) is said, the booted one used",
                   re.search(r"more than one volume is labelled KESTRIVO \((/dev/s[dr][a-z0-9]+ ?){3}\): +using "
                             r"/dev/sd[a-z]1, the stick this PC booted from", flat(shown)) is not None, shown.picture())
        self.unchanged()

    def uefi(self):
        k = self.kit
        self.usb_bus = "xhci0"
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM")], "--stick", "--console", "ttyS0")
        # The init's debug log and two of its break points, added to the
        # kernel's command line as a technician adds them at GRUB's menu.
        cfg = k.mtools("mtype", "-i", image + "@@1M", "::EFI/DEBIAN/GRUB.CFG")
        cfg = cfg.replace("kestrivo.stick=", "kestrivo.debug kestrivo.break=stick,run kestrivo.stick=")
        with open(k.path("grub.cfg"), "w") as f:
            f.write(cfg)
        k.mtools("mcopy", "-o", "-i", image + "@@1M", k.path("grub.cfg"), "::EFI/DEBIAN/GRUB.CFG")
        g = self.boot(image, self.ovmf(), self.cd("sata", "q35-sata") + self.cd("usbcd", "usb"), serial=True)
        for point in ("stick", "run"):
            g.wait_text(f"KESTRIVO: break point {point}: a shell; leave it with exit to go on", 150)
            self.check(f"kestrivo.break={point}: a shell there", True)
            g.keys("exit", "Enter")
        g.wait_text(INTRO, 60)
        c = g.console()
        self.check("the stick was looked for between the two break points, kestrivo started after the second",
                   c.index("break point stick") < c.index("looking for the stick's partition") < c.index("break point run"),
                   c[-1500:])
        self.check("Secure Boot off, no lockdown, said", "Secure Boot off, kernel lockdown none." in c)
        g.keys("Space")
        self.serial_list({0: DVD, 1: CD})
        # ESC ends kestrivo; init's menu runs it again.
        g.keys("Escape")
        g.wait_text("Choose 1 to 4", 30)
        self.check("kestrivo's end is said on a cleared screen, then the menu",
                   "KESTRIVO: kestrivo ended with status 0." in g.screen() and LIST_TITLE not in g.screen()
                   and "1  Run KESTRIVO again" in g.screen(), g.screen())
        g.keys("4", "Enter")
        g.keys("clear; grep -c '^[0-9.]* insmod ' /run/kestrivo-init.log; grep -c 'mounted /dev/sd' /run/kestrivo-init.log;"
               " stty size < /dev/tty1", "Enter")
        time.sleep(2)
        counts = [l.strip() for l in g.screen().splitlines() if l.strip().isdigit()]
        self.check("kestrivo.debug: the log in the shell names each driver loaded and the stick mounted",
                   len(counts) == 2 and int(counts[0]) > 20 and counts[1] == "1", g.screen())
        self.check("on the UEFI framebuffer GRUB chose 640 x 480: tty1 has 80 columns (30 rows)",
                   any(l.strip() == "30 80" for l in g.screen().splitlines()), g.screen())
        g.keys("exit", "Enter")
        g.wait_text("Choose 1 to 4", 30)
        g.keys("1", "Enter")
        self.guest.wait_text(INTRO, 30)
        self.check("1 runs kestrivo again", True)
        self.unchanged()

    def secure_boot(self):
        k = self.kit
        self.usb_bus = "xhci0"
        # The firmware file comes later, as a user adds it with mcopy.
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM")], "--stick", "--console", "ttyS0")
        self.mcopy(image, k.firmware("QEMU0001.CVT", 2), "QEMU0001.CVT")
        g = self.boot(image, self.ovmf(secure=True), self.cd("sata", "q35-sata") + self.cd("usbcd", "usb"),
                      serial=True)
        g.wait_text(INTRO, 180)
        c = g.console()
        self.check("the guest says Secure Boot on and the kernel's lockdown",
                   "Secure Boot on, kernel lockdown integrity." in c, c[-2000:])
        self.check("kestrivo went through the kernel's drivers", "kestrivo: through the kernel's SCSI generic devices" in c)
        g.keys("Space")
        self.serial_list({0: DVD, 1: CD})
        g.keys("0")
        g.wait_text("QEMU0001.CVT", 30)
        self.check("the chooser offers the firmware file added with mcopy", True)
        g.keys("1")
        g.wait_text("ENTER", 60)
        g.keys("Enter")
        g.wait_text("Failed !", 90)
        self.check("qemu refuses the first FAh block: \"Failed !\"", True)
        self.check("the error line: could not send firmware data",
                   "Error: Could not send firmware data to drive." in g.screen(), g.screen())
        g.keys("Space")
        g.wait_text("Firmware update failed to complete.", 30)
        self.check("the completion screen in its failure form", "Firmware update complete." not in g.screen())
        self.unchanged()

    def damaged(self):
        k = self.kit
        self.usb_bus = "ehci"
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM")], "--stick", "--console", "ttyS0")
        # A root folder of 511 entries, not whole sectors: GRUB still reads
        # the partition, the kernel's FAT refuses it.
        with open(image, "r+b") as f:
            f.seek(1024 * 1024 + 0x11)
            f.write((511).to_bytes(2, "little"))
        g = self.boot(image, ["-machine", "pc"], [], serial=True)
        g.wait_text("KESTRIVO on Linux", 60)
        g.keys("Down")
        g.keys("Enter")
        g.wait_text("A shell follows", 120, whole=True)
        c = g.console()
        self.check("a FAT the kernel refuses: init names the partition and the damage, then a shell",
                   re.search(r"KESTRIVO: the stick's partition /dev/sd[a-z]1 \(label KESTRIVO\) cannot be mounted: "
                             r"its FAT file system is damaged", c) is not None, c[-1500:])
        g.keys("exit", "Enter")
        g.wait_text("Choose 1 to 4", 20)
        self.check("after the shell, the menu: look again, power off, reboot, shell",
                   "1  Look for the stick again" in g.screen() and "4  Shell" in g.screen(), g.screen())
        g.keys("2", "Enter")
        end = time.monotonic() + 30
        while time.monotonic() < end and self.qemu_running(g):
            time.sleep(0.25)
        self.check("2 powers the PC off", not self.qemu_running(g))
        self.unchanged()

    def twins(self):
        """Two sticks written from one image carry one serial: the init
        cannot tell which one the PC booted from, says so and uses neither;
        with the copy unplugged, 1 finds the stick."""
        self.usb_bus = "ehci"
        image = self.make("stick.img", [self.kit.settings("QEMU DVD-ROM")], "--stick", "--console", "ttyS0")
        twin = self.kit.path("twin.img")
        shutil.copy(image, twin)
        drives = ["-drive", f"file={twin},format=raw,if=none,id=twin,readonly=on",
                  "-device", "usb-storage,bus=ehci.0,drive=twin,id=twindev"]
        g = self.boot(image, ["-machine", "pc"], drives, serial=True)
        g.wait_text("KESTRIVO on Linux", 60)
        g.keys("Down")
        g.keys("Enter")
        g.wait_text("A shell follows", 120, whole=True)
        c = g.console()
        self.check("two volumes with the booted stick's serial: said, neither used",
                   re.search(r"KESTRIVO: 2 FAT volumes carry the serial of the stick this PC booted from "
                             r"\(/dev/sd[a-z]1 /dev/sd[a-z]1\): copies of one image; unplug all but the one to use",
                             c.replace("\n", "")) is not None, c[-1500:])
        g.keys("exit", "Enter")
        g.wait_text("Choose 1 to 4", 20)
        g.hmp("device_del twindev")
        time.sleep(2)
        g.keys("1", "Enter")
        g.wait_text(INTRO, 60)
        self.check("with the copy unplugged, 1 finds the booted stick and runs kestrivo", True)
        self.unchanged()

    def qemu_running(self, g):
        r = subprocess.run([*g.tmux, "list-panes", "-t", "k", "-F", "#{pane_dead}"], capture_output=True, text=True)
        return r.stdout.strip() == "0"

    def uefi_pc(self):
        """OVMF on the i440fx PC: the kernel's PATA driver takes the legacy
        IDE ports and finds no CD on them; the init unloads it, says so, and
        kestrivo lists the drive on the ports at its own position."""
        k = self.kit
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM")], "--stick", "--console", "ttyS0")
        g = self.boot(image, self.ovmf(pc="pc"), self.cd("cd", "ide"), serial=True)
        g.wait_text(INTRO, 150)
        c = g.console()
        self.check("the init says it unloaded the PATA driver that held the ports",
                   re.search(r"KESTRIVO: the kernel found no CD/DVD device, and its driver (\w+) held the IDE ports: "
                             r"\1 is unloaded, kestrivo uses the ports\.", c) is not None, c[-1500:])
        g.keys("Space")
        self.serial_list({1: DVD})
        self.unchanged()

    def iso_uefi(self):
        k = self.kit
        self.usb_bus = "xhci0"
        image = self.make("kestrivo.iso", [k.settings("QEMU DVD-ROM"), k.firmware("QEMU0001.CVT", 2)], "--iso", "--console",
                          "ttyS0")
        self.boot(image, self.ovmf(), self.cd("usbcd", "usb"), serial=True, iso=True)
        self.guest.wait_text(INTRO, 150)
        self.guest.keys("Space")
        self.serial_list({0: DVD, 1: CD})
        self.guest.keys("0")
        self.guest.wait_text("QEMU0001.CVT", 30)
        self.check("the ISO's firmware file is offered", True)
        self.unchanged()

    def iso_bios(self):
        k = self.kit
        self.usb_bus = "ehci"
        image = self.make("kestrivo.iso", [k.settings("QEMU DVD-ROM")], "--iso", "--console", "ttyS0")
        self.boot(image, ["-machine", "pc"], self.cd("usbcd", "usb"), serial=True, iso=True)
        self.guest.wait_text(INTRO, 150)
        self.guest.keys("Space")
        # The ISO itself is a CD at the secondary master (ata_piix): 2, as on
        # DOS; the USB CD takes the first position left.
        self.serial_list({0: CD, 2: DVD})
        self.unchanged()


def packages_missing():
    want = []
    for line in open(PACKAGES):
        want += line.split("#")[0].split()
    missing = []
    for p in want:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        if "install ok installed" not in r.stdout:
            missing.append(p)
    return missing


def run(kind, scenarios, more_missing=()):
    """Runs the scenario of argv (BUILD SCENARIO) of `scenarios` (a class
    like Stick) in a kit named `kind`; skips where a package is missing."""
    build, scenario = sys.argv[1:3]
    kit = Kit(build, kind, scenario)
    missing = packages_missing() + list(more_missing)
    if missing:
        kit.log(f"SKIP: missing packages {' '.join(missing)} (scripts/setup.sh installs them)")
        sys.exit(SKIP)
    if not os.path.exists(os.path.join(kit.build, "boot", "kestrivo")):
        kit.log("SKIP: the static kestrivo is not built")
        sys.exit(SKIP)
    s = scenarios(kit)
    try:
        getattr(s, scenario.replace("-", "_"))()
    except Failure as e:
        kit.check(str(e).split("\n")[0], False, "\n".join(str(e).split("\n")[1:]))
    finally:
        if s.guest:
            s.guest.stop()
    kit.finish()


if __name__ == "__main__":
    run("stick", Stick)
