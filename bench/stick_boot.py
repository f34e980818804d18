#!/usr/bin/env python3
"""stick_boot.py BUILD [RUNS]: power-on to the device list of the --stick
image in qemu without KVM (TCG), for the BIOS DOS entry, the BIOS Linux
entry and the UEFI form, and the image's size. A benchmark, not a test: it
prints figures and judges nothing.

Each run boots the image with one CD on the path it measures and presses
what a user presses as soon as it shows: nothing at GRUB's menu for the
DOS entry (its default, after the menu's 5 s), Down and Enter at once for
the Linux entry, a key at the program's intro screen. The clock starts
when qemu is started.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "stick"))
from stick import CD, DVD, LIST_TITLE, Kit, Stick  # noqa: E402


def dos(s, image):
    g = s.boot(image, ["-machine", "pc"], s.cd("cd", "ide"))
    g.wait_dump("the intro", lambda x: x.contains("Firmware update utility for"), 120)
    g.key("spc")
    g.wait_dump("the device list", lambda x: x.contains(LIST_TITLE), 60)
    return time.monotonic() - g.started


def bios_linux(s, image):
    s.usb_bus = "ehci"
    g = s.boot(image, ["-machine", "pc"], s.cd("usbcd", "usb"))
    g.wait_vga("GRUB's menu", lambda x: x.contains("KESTRIVO on Linux"), 60)
    g.key("down")
    g.key("ret")
    g.wait_vga("the intro", lambda x: x.contains("Firmware update utility for"), 120)
    g.key("spc")
    g.wait_vga("the device list", lambda x: x.contains(LIST_TITLE) and x.contains(CD), 60)
    return time.monotonic() - g.started


def uefi(s, image):
    s.usb_bus = "xhci0"
    g = s.boot(image, s.ovmf(), s.cd("sata", "q35-sata"), serial=True)
    g.wait_text("Press any key", 150)
    g.keys("Space")
    g.wait_text(LIST_TITLE, 60)
    while DVD not in g.screen():
        time.sleep(0.1)
    return time.monotonic() - g.started


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    kit = Kit(build, "bench", "stick")
    s = Stick(kit)
    ini = kit.settings("QEMU DVD-ROM")
    vga = s.make("stick.img", [ini], "--stick")
    serial = s.make("serial.img", [ini], "--stick", "--console", "ttyS0")
    iso = s.make("kestrivo.iso", [ini], "--iso")
    rows = []
    for name, fn, image in (("BIOS, KESTRIVO for DOS", dos, vga), ("BIOS, KESTRIVO on Linux (tty1)", bios_linux, vga),
                            ("UEFI (OVMF), serial console", uefi, serial)):
        times = []
        for _ in range(runs):
            try:
                times.append(fn(s, image))
            finally:
                s.guest.stop()
        rows.append((name, statistics.median(times), min(times), max(times)))
    print(f"{'form':34} {'median':>8} {'min':>7} {'max':>7}   (seconds from power-on to the device list, {runs} runs)")
    for name, med, lo, hi in rows:
        print(f"{name:34} {med:8.1f} {lo:7.1f} {hi:7.1f}")
    for label, path in (("--stick image", vga), ("--iso image", iso)):
        size = os.path.getsize(path)
        print(f"{label}: {size} bytes ({size / 1e6:.1f} MB, {size / 2**20:.1f} MiB)")
    free = kit.mtools("mdir", "-i", vga + "@@1M", "::").strip().splitlines()[-1]
    print(f"--stick room for the user's files: {free.strip()}")


if __name__ == "__main__":
    main()
