#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""scenarios.py BUILD EMULATOR SCENARIO: one scenario of the boot kit.

KESTRIVO.EXE booted from the image in qemu (SeaBIOS, -machine pc) or Bochs,
on their IDE controllers, with interrupts. Exit 0 when every check passed,
1 when one failed, 77 when the emulator is not installed.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bootkit import Failure, Kit  # noqa: E402

QEMU_CD = "QEMU    QEMU DVD-ROM    "
NO_DEVICE = "No atapi device found"
LIST_TITLE = "Choose the port number of the Atapi device to be flashed"
BLINKING = 0x9F


def is_intro(s):
    return s.contains("Firmware update utility for")


def is_list(s):
    return s.contains(LIST_TITLE) and not s.contains("Current Port settings") and not s.contains("Help information")


def list_row(p):
    return 8 + p


def ticks(line):
    m = re.match(r"t=(\d+) ", line)
    return int(m.group(1)) if m else None


class Scenarios:
    def __init__(self, kit):
        self.kit = kit
        self.check = kit.check

    # -- shared steps ---------------------------------------------------------
    def boot(self, name, files, drives, args=()):
        image = self.kit.image(name + ".img", files, args)
        run = self.kit.run(name)
        run.start(image, drives)
        return run

    def to_list(self, run):
        intro = run.wait_screen("the intro", is_intro, 30)
        run.key("spc")
        return intro, run.wait_screen("the device list", is_list, 60)

    def check_list(self, s, cds, blink=True):
        # qemu's CD answers INQUIRY with "QEMU    QEMU DVD-ROM    " revision
        # 2.5+, Bochs's with "BOCHS   Generic CD-ROM n" revision 1.0.
        if self.kit.emulator == "qemu":
            inquiry, revision = re.escape(QEMU_CD), "2.5+"
        else:
            inquiry, revision = r"BOCHS   Generic CD-ROM \d", "1.0 "
        for p in range(6):
            r = list_row(p)
            if p in cds:
                self.check(f"position {p} shows /{inquiry}/ revision {revision}",
                           re.fullmatch(inquiry, s.text(r, 31, 24)) and s.text(r, 62, 4) == revision, s.picture())
                if blink:
                    self.check(f"position {p} blinks (listed in KESTRIVO.INI)", s.attr(r, 11) == BLINKING,
                               f"attribute {s.attr(r, 11):02X}h")
                else:
                    self.check(f"position {p} does not blink (not listed)", not s.attr(r, 11) & 0x80)
            else:
                self.check(f"position {p} shows \"{NO_DEVICE}\"", s.text(r, 31, 21) == NO_DEVICE, s.picture())
                self.check(f"position {p} does not blink", not s.attr(r, 11) & 0x80)

    def scan_ticks(self, run):
        """BIOS ticks (55 ms) from the settings file's last close to the
        reboot-key lock's vector read, which follows the scan at once."""
        log = run.port.log
        lock = next(i for i, l in enumerate(log) if "get vector 09h" in l)
        close = max(i for i in range(lock) if " close " in log[i])
        return ticks(log[lock]) - ticks(log[close])

    def no_timeout(self, run, what):
        # One time-out of the driver is 20 s (364 ticks); a scan without one
        # takes well under a second of machine time per channel.
        n = self.scan_ticks(run)
        self.kit.log(f"{what} took {n} ticks of 55 ms (machine time)")
        self.check(f"{what} waited out no time-out (under 100 ticks)", n < 100, f"{n} ticks")

    def quit(self, run):
        run.key("esc")
        end = run.wait_screen("the loader's last screen", lambda s: s.name == "end", 30)
        self.check("ESC ends KESTRIVO with status 0 on the loader's last screen",
                   end.contains("KESTRIVO has ended (exit status 0).") and
                   end.contains("It is now safe to switch the PC off."), end.picture())
        self.check("the program's last dump before it is the blank screen it leaves",
                   all(c == 0x20 for c in run.port.screens[-2].data[::2]), run.port.screens[-2].picture())

    def not_rebooted(self, run):
        # qemu ends on a reboot (-no-reboot); Bochs boots the loader again.
        run.port.poll()
        return run.running() and sum("loader started" in l for l in run.port.log) == 1

    def no_unknown_dos_calls(self, run):
        bad = [l for l in run.port.log if "unsupported" in l]
        self.check("the program asked for no DOS service the loader lacks", not bad, "\n".join(bad))

    def qemu_drives(self, tertiary=(0x168, 0x36E, 10)):
        k = self.kit
        base, base2, irq = tertiary
        return ["-drive", f"file={k.disk()},format=raw,if=ide,index=0,media=disk",
                "-drive", f"file={k.iso()},format=raw,if=ide,index=2,media=cdrom",
                "-device", f"isa-ide,id=t,iobase={base:#x},iobase2={base2:#x},irq={irq}",
                "-drive", f"file={k.iso('cd3.iso')},format=raw,if=none,id=t0,media=cdrom",
                "-device", "ide-cd,bus=t.0,unit=0,drive=t0"]

    # -- the scenarios ------------------------------------------------------
    def devices(self):
        k = self.kit
        run = self.boot("devices", [k.settings()], self.drives())
        on_image = k.path("from-image.exe")
        k.mtools("mcopy", "-n", "-i", k.path("devices.img"), "::KESTRIVO.EXE", on_image)
        built = os.path.join(k.build, "dos", "KESTRIVO.EXE")
        self.check("KESTRIVO.EXE on the image is the one the build made, byte for byte",
                   open(on_image, "rb").read() == open(built, "rb").read())
        intro, s = self.to_list(run)
        k.log(f"wall time from the emulator's start to the intro's first dump: {intro.seen_at - run.started:.2f} s")
        self.check("the intro shows the settings file's manufacturer", intro.contains("boot kit"), intro.picture())
        self.check_list(s, (2, 4))
        self.no_timeout(run, "the scan")
        self.screenshot_dump(s)
        self.quit(run)
        self.no_unknown_dos_calls(run)

    def usb(self):
        """The hard-disk image on a USB stick: master boot record, FAT16
        partition, the loader reading by LBA; the same device list."""
        k = self.kit
        image = k.image("usb.img", [k.settings()], ("p168", "i10"), usb=True)
        run = k.run("usb")
        run.start(image, self.drives(), usb=True)
        run.wait_log(r"loader started from drive 80h")
        run.wait_log(r'command tail " p168 i10"')
        _, s = self.to_list(run)
        self.check_list(s, (2, 4))
        self.quit(run)
        self.no_unknown_dos_calls(run)

    def usage(self):
        """A bad command line in CMDLINE.TXT: the usage text on the screen
        (DOS's standard output), status 0, no screen of the program."""
        k = self.kit
        run = self.boot("usage", [k.settings()], [], ("p168",))
        end = run.wait_screen("the loader's last screen", lambda s: s.name == "end", 30)
        out = run.port.stdout.decode("latin-1")
        self.check("the usage text went to standard output, in DOS's CR LF lines",
                   out.startswith("\r\n Invalid command line parameters.\r\n") and
                   " Example: p168 i10 (Default)\r\n" in out, repr(out[:200]))
        self.check("it stays on the screen above the loader's last words",
                   end.contains(" Invalid command line parameters.") and
                   end.contains("KESTRIVO has ended (exit status 0).") and
                   end.contains("It is now safe to switch the PC off."), end.picture())
        self.check("the program drew no screen of its own (no intro)",
                   not any(is_intro(d) for d in run.port.screens))

    def no_settings(self):
        """No KESTRIVO.INI on the image: the program's refusal, then the
        loader's last screen with the program's status 255."""
        run = self.boot("noini", [], [])
        run.wait_screen("the intro", is_intro, 30)
        run.key("spc")
        run.wait_screen("the settings refusal", lambda d: d.contains("Missing KESTRIVO.INI file, can't continue."), 30)
        run.key("spc")
        end = run.wait_screen("the loader's last screen", lambda s: s.name == "end", 30)
        self.check("the loader shows the program's status 255",
                   end.contains("KESTRIVO has ended (exit status 255)."), end.picture())
        self.check("the open of the missing file was answered as DOS does (not found)",
                   any(re.search(r"open KESTRIVOINI: -2$", l) for l in run.port.log), run.log_tail())

    def devices_p160(self):
        k = self.kit
        run = self.boot("p160", [k.settings()], self.drives((0x160, 0x366, 12)), ("p160", "i12"))
        run.wait_log(r'command tail " p160 i12"')
        _, s = self.to_list(run)
        self.check_list(s, (2, 4))
        run.key("p")
        ports = run.wait_screen("the port window", lambda d: d.contains(" Current Port settings "), 20)
        want = [("1F0", "14"), ("1F0", "14"), ("170", "15"), ("170", "15"), ("160", "12"), ("160", "12")]
        self.check("the port window shows the tertiary channel at 160h, IRQ 12",
                   all(ports.text(17 + p, 54, 3) == a and ports.text(17 + p, 75, 2) == i
                       for p, (a, i) in enumerate(want)), ports.picture())
        run.key("spc")
        back = run.wait_screen("the list again", is_list, 20)
        self.check("the list is back unchanged", back.data == s.data, back.picture())
        self.quit(run)

    def slaves(self):
        """CDs on the slave positions only, then a lone master on each
        channel; the settings file lists another drive."""
        k = self.kit
        ini = k.settings(listed="KESTRIVO CD-RW")
        for name, cds in (("slaves", (1, 3, 5)), ("masters", (0, 2, 4))):
            run = self.boot(name, [ini], self.lone_drives(cds))
            _, s = self.to_list(run)
            self.check_list(s, cds, blink=False)
            self.no_timeout(run, f"{name}: the scan")
            if name == "slaves":
                run.key(str(cds[1]))
                run.wait_screen("the notice", lambda d: d.contains("is not recognized as a supported"), 20)
                run.key("spc")
                back = run.wait_screen("the list again", is_list, 20)
                self.check("a key closes the notice; the list is intact", back.data == s.data, back.picture())
            self.quit(run)
            run.stop()

    def flash(self):
        k = self.kit
        # The firmware file goes on in three pieces, into the holes that two
        # deleted files left and after the last file, and reaches past cluster 341,
        # whose FAT12 entry straddles two sectors of the FAT: the integrity
        # check passes only if the loader follows the chain right.
        gap = k.path("GAP.BIN")
        with open(gap, "wb") as f:
            f.write(os.urandom(5000))
        image = k.image("flash.img", [k.settings(), gap])
        k.mtools("mcopy", "-i", image, gap, "::GAP2.BIN")
        k.mtools("mcopy", "-i", image, gap, "::GAP3.BIN")
        k.mtools("mcopy", "-i", image, gap, "::GAP4.BIN")
        k.mtools("mdel", "-i", image, "::GAP.BIN", "::GAP3.BIN")
        k.mtools("mcopy", "-i", image, k.firmware("QEMU0001.CVT", 12), "::QEMU0001.CVT")
        chain = k.mtools("mshowfat", "-i", image, "::QEMU0001.CVT")
        self.check("the firmware file lies in three pieces", chain.count("<") == 3 and chain.count("-") == 3,
                   chain)
        run = self.kit.run("flash")
        run.start(image, self.drives())
        self.to_list(run)
        run.key("2")
        run.wait_screen("the firmware file chooser", lambda d: d.contains("QEMU0001.CVT"), 20)
        run.key("1")
        ok = run.wait_screen("the integrity check's ENTER", lambda d: d.contains("ENTER"), 60)
        self.check("the integrity check of the file read through the loader passes",
                   ok.contains("File QEMU0001.CVT checksum: Passed."), ok.picture())
        run.key("ret")
        # The reboot key during the transfer: swallowed by the lock.
        run.key("ctrl-alt-delete")
        failed = run.wait_screen("\"Failed !\"", lambda d: d.contains("Failed !"), 60)
        self.check("\"Failed !\" after \"Transferring firmware to drive memory:\"",
                   "Transferring firmware to drive memory: Failed !" in failed.row(13), failed.picture())
        self.check("the error line: could not send firmware data",
                   "Error: Could not send firmware data to drive." in failed.row(14), failed.picture())
        self.check("Ctrl-Alt-Del during the transfer did not reboot", self.not_rebooted(run))
        run.key("spc")
        done = run.wait_screen("the completion screen",
                               lambda d: d.contains("Firmware update failed to complete."), 20)
        col = done.row(12).find("Firmware update failed to complete.") + 1
        self.check("its text stands on red", col > 0 and (done.attr(12, col) >> 4) & 7 == 4, done.picture())
        # After a few seconds, the prompt of its second stage.
        done = run.wait_screen("the power-down prompt",
                               lambda d: d.contains(" Please power down your computer and drive now. "), 40)
        self.check("the completion screen asks to power down", done.contains("Firmware update failed to complete."),
                   done.picture())
        self.check("it has no success text", not done.contains("Firmware update complete."))
        run.key("esc")
        run.key("ret")
        run.key("ctrl-alt-delete")
        time.sleep(2)
        run.port.poll()
        self.check("the completion screen stays: no exit, no reboot",
                   self.not_rebooted(run) and not any(s.name == "end" for s in run.port.screens) and
                   not any("exit status" in l for l in run.port.log))
        self.no_unknown_dos_calls(run)

    def reboot_key(self):
        k = self.kit
        ini = k.settings()
        run = self.boot("intro", [ini], self.drives())
        run.wait_screen("the intro", is_intro, 30)
        run.key("ctrl-alt-delete")
        self.check("Ctrl-Alt-Del during the intro reboots (qemu ends, -no-reboot)", run.wait_end(15))
        run = self.boot("list", [ini], self.drives())
        _, s = self.to_list(run)
        run.key("ctrl-alt-delete")
        time.sleep(2)
        self.check("Ctrl-Alt-Del at the device list does not reboot", self.not_rebooted(run))
        run.key("p")
        run.wait_screen("the port window after it", lambda d: d.contains(" Current Port settings "), 20)
        run.key("spc")
        back = run.wait_screen("the list again", is_list, 20)
        self.check("the keyboard still works after it", back.data == s.data, back.picture())
        self.quit(run)

    def tertiary(self):
        """CDs on the third channel at 168h, IRQ 10 (a level-triggered line
        in qemu's PC), on its slave alone or on both positions, beside a disk
        at the primary master and a CD at the primary slave or the secondary
        master; the default port table, no command line."""
        k = self.kit
        ini = k.settings()
        for name, cds in (("slave", (2, 5)), ("both", (2, 4, 5)), ("primary-slave", (1, 5))):
            args = ["-drive", f"file={k.disk()},format=raw,if=ide,index=0,media=disk",
                    "-device", "isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10"]
            for p in cds:
                iso = k.iso(f"cd{p}.iso")
                if p < 4:
                    args += ["-drive", f"file={iso},format=raw,if=ide,index={p},media=cdrom"]
                else:
                    args += ["-drive", f"file={iso},format=raw,if=none,id=t{p % 2},media=cdrom",
                             "-device", f"ide-cd,bus=t.0,unit={p % 2},drive=t{p % 2}"]
            run = self.boot(name, [ini], args)
            _, s = self.to_list(run)
            self.check_list(s, cds)
            self.no_timeout(run, f"{name}: the scan")
            self.quit(run)
            run.stop()

    # -- drives -------------------------------------------------------------
    def drives(self, tertiary=(0x168, 0x36E, 10)):
        if self.kit.emulator == "qemu":
            return self.qemu_drives(tertiary)
        return {"disk0": self.kit.disk(), "cd": {2: self.kit.iso(), 4: self.kit.iso("cd3.iso")},
                "tertiary": tertiary}

    def lone_drives(self, cds):
        if self.kit.emulator == "qemu":
            args = ["-device", "isa-ide,id=t,iobase=0x168,iobase2=0x36e,irq=10"]
            for p in cds:
                if p < 4:
                    args += ["-drive", f"if=ide,bus={p // 2},unit={p % 2},media=cdrom"]
                else:
                    args += ["-device", f"ide-cd,bus=t.0,unit={p % 2}"]
            return args
        return {"cd": {p: None for p in cds}, "tertiary": (0x168, 0x36E, 10)}

    def screenshot_dump(self, s):
        out = os.environ.get("KESTRIVO_BOOT_SCREEN")
        if out:
            with open(out, "wb") as f:
                f.write(s.data)


    # -- damaged disks -------------------------------------------------------
    # Each image is the kit's own with one damage; all boot at once. A damage
    # must end on a message that stays, never in a hang or in garbage.
    def damaged_boot_sector(self):
        """BPB damages the boot sector meets before the loader runs."""
        damaged = "KESTRIVO: the boot sector of this disk is damaged."
        self.damaged({
            "spt0": ([(0x18, 2, 0)], damaged),
            "heads0": ([(0x1A, 2, 0)], damaged),
            "hidden": ([(0x1C, 4, 100)], damaged),   # the loader looked for 100 sectors on
            "reserved0": ([(0x0E, 2, 0)], damaged),
            "reserved2": ([(0x0E, 2, 2)], damaged),  # a loader cut to one sector
        })

    def damaged_exe(self):
        """Damages of KESTRIVO.EXE and its chain, which the loader meets."""
        start = "KESTRIVO could not be started: "
        self.damaged({
            "relocations": ("relocations", start + "KESTRIVO.EXE is damaged."),
            "loop": ("loop", start + "KESTRIVO.EXE is damaged."),
            "empty": ("empty", start + "KESTRIVO.EXE is empty."),
        })

    def damaged(self, cases):
        k = self.kit
        runs = {}
        for name, (damage, _) in cases.items():
            image = k.image(name + ".img", [k.settings()])
            self.damage(image, damage)
            runs[name] = k.run(name)
            runs[name].start(image, [])
        for name, (_, text) in cases.items():
            run = runs[name]
            end = time.monotonic() + 20
            while not run.video().contains(text) and time.monotonic() < end and run.running():
                time.sleep(0.2)
            time.sleep(0.5)
            s = run.video()
            self.check(f"{name}: the screen says \"{text}\" and stays", s.contains(text) and run.running(),
                       s.picture())
            run.port.poll()
            self.check(f"{name}: the program did not run",
                       not any("running KESTRIVO.EXE" in l for l in run.port.log), run.log_tail())
            run.stop()

    def damage(self, image, damage):
        with open(image, "r+b") as f:
            disk = bytearray(f.read())
            bpb = lambda at, n: int.from_bytes(disk[at:at + n], "little")
            if isinstance(damage, list):
                for at, n, value in damage:
                    disk[at:at + n] = value.to_bytes(n, "little")
            else:
                fat = bpb(0x0E, 2) * 512
                root = fat + disk[0x10] * bpb(0x16, 2) * 512
                data = root + bpb(0x11, 2) * 32
                at = next(root + i * 32 for i in range(bpb(0x11, 2)) if disk[root + i * 32:root + i * 32 + 11] == b"KESTRIVOEXE")
                first = int.from_bytes(disk[at + 26:at + 28], "little")
                if damage == "relocations":  # a count of FFFFh
                    disk[data + (first - 2) * 512 + 6:data + (first - 2) * 512 + 8] = b"\xff\xff"
                elif damage == "empty":
                    disk[at + 28:at + 32] = bytes(4)
                    disk[at + 26:at + 28] = bytes(2)
                elif damage == "loop":  # the third cluster leads back to the second
                    chain = [first]
                    for _ in range(2):
                        c = chain[-1]
                        e = int.from_bytes(disk[fat + c * 3 // 2:fat + c * 3 // 2 + 2], "little")
                        chain.append(e >> 4 if c & 1 else e & 0xFFF)
                    c, to = chain[2], chain[1]
                    off = fat + c * 3 // 2
                    e = int.from_bytes(disk[off:off + 2], "little")
                    e = (e & 0x000F) | to << 4 if c & 1 else (e & 0xF000) | to
                    disk[off:off + 2] = e.to_bytes(2, "little")
            f.seek(0)
            f.write(disk)

def main():
    build, emulator, scenario = sys.argv[1:4]
    kit = Kit(build, emulator, scenario)
    kit.need("qemu-system-i386" if emulator == "qemu" else "bochs", "mkfs.fat", "mcopy")
    sc = Scenarios(kit)
    try:
        getattr(sc, scenario.replace("-", "_"))()
    except Failure as e:
        kit.check(str(e).split("\n")[0], False, "\n".join(str(e).split("\n")[1:]))
    kit.finish()


if __name__ == "__main__":
    main()
