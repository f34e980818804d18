#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""stick_boot.py BUILD [RUNS]: power-on to the first line of the program's
intro for the --stick image and the --iso image in qemu without KVM (TCG):
the stick's BIOS DOS entry, its BIOS Linux entry and its UEFI form, the ISO
from a CD drive on a BIOS and on UEFI; and the images' sizes. A benchmark,
not a test: it prints figures and judges nothing.

Each run boots with one CD on the path it measures and presses what a user
presses as soon as it shows: nothing at GRUB's menu for the DOS entry (its
default, after the menu's 5 s), Down and Enter at once for the Linux entry,
and a key at the intro's first line (which the intro's own waits end).
The clock starts when qemu is started. KESTRIVO_BOOT_IMAGE names another
kestrivo-boot-image to measure (an older one, for a before and after).
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "stick"))
from stick import CD, DVD, INTRO, Kit, Stick  # noqa: E402


def dos(s, image):
    g = s.boot(image, ["-machine", "pc"], s.cd("cd", "ide"))
    g.wait_dump("the intro", lambda x: x.contains(INTRO), 120)
    t = time.monotonic() - g.started
    g.key("spc")
    return t


def bios_linux(s, image):
    s.usb_bus = "ehci"
    g = s.boot(image, ["-machine", "pc"], s.cd("usbcd", "usb"))
    g.wait_vga("GRUB's menu", lambda x: x.contains("KESTRIVO on Linux"), 60)
    g.key("down")
    g.key("ret")
    g.wait_vga("the intro", lambda x: x.contains(INTRO), 120)
    t = time.monotonic() - g.started
    g.key("spc")
    return t


def serial(s, image, machine, iso=False):
    s.usb_bus = "xhci0" if "q35" in machine[1] else "ehci"
    g = s.boot(image, machine, s.cd("sata", "q35-sata") if "q35" in machine[1] else [], serial=True, iso=iso)
    g.wait_text(INTRO, 150)
    t = time.monotonic() - g.started
    g.keys("Space")
    return t


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    kit = Kit(build, "bench", "stick")
    s = Stick(kit)
    s.tool = os.environ.get("KESTRIVO_BOOT_IMAGE", s.tool)
    ini = kit.settings("QEMU DVD-ROM")
    vga = s.make("stick.img", [ini], "--stick")
    ser = s.make("serial.img", [ini], "--stick", "--console", "ttyS0")
    iso = s.make("kestrivo.iso", [ini], "--iso", "--console", "ttyS0")
    forms = (("stick, BIOS, KESTRIVO for DOS", lambda: dos(s, vga)),
             ("stick, BIOS, KESTRIVO on Linux", lambda: bios_linux(s, vga)),
             ("stick, UEFI (OVMF, q35)", lambda: serial(s, ser, s.ovmf())),
             ("ISO, BIOS (CD drive)", lambda: serial(s, iso, ["-machine", "pc"], iso=True)),
             ("ISO, UEFI (OVMF, q35, CD drive)", lambda: serial(s, iso, s.ovmf(), iso=True)))
    rows = []
    for name, fn in forms:
        times = []
        for _ in range(runs):
            try:
                times.append(fn())
            finally:
                s.guest.stop()
        rows.append((name, statistics.median(times), min(times), max(times)))
    print(f"{'form':34} {'median':>8} {'min':>7} {'max':>7}   (seconds from power-on to the intro, {runs} runs)")
    for name, med, lo, hi in rows:
        print(f"{name:34} {med:8.1f} {lo:7.1f} {hi:7.1f}")
    for label, path in (("--stick image", vga), ("--iso image", iso)):
        size = os.path.getsize(path)
        print(f"{label}: {size} bytes ({size / 1e6:.1f} MB, {size / 2**20:.1f} MiB)")
    free = kit.mtools("mdir", "-i", vga + "@@1M", "::").strip().splitlines()[-1]
    print(f"--stick room for the user's files: {free.strip()}")


if __name__ == "__main__":
    main()
