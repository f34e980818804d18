#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""netboot.py BUILD SCENARIO: the --netboot folder served by qemu's user
network (its DHCP and TFTP), booted by SeaBIOS and by OVMF with Secure Boot
enforced, over the serial console. A UDP listener on the host's 127.0.0.1
(the guest's 10.0.2.2) stands for the log server.
Exit 0 when every check passed, 1 when one failed, 77 when a package is
missing.
"""
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "stick"))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
from bootkit import Failure  # noqa: E402
import stick  # noqa: E402

# A BIOS boots through the card's own PXE ROM (iPXE's); OVMF through its
# own driver of virtio's card and its own network stack, since the
# unsigned ROM would not run with Secure Boot.
ROM = "/usr/lib/ipxe/qemu/efi-e1000.rom"


class Netboot(stick.Stick):
    def folder(self, files, *flash):
        out = self.kit.path("net")
        cmd = [self.tool, "--netboot", out, "--console", "ttyS0", *files]
        if flash:
            cmd += ["--", *flash]
        import subprocess
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise Failure(f"kestrivo-boot-image --netboot failed: {r.stderr}")
        return out

    def listener(self, dir_):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        port = self.udp.getsockname()[1]
        cfg = os.path.join(dir_, "grub", "kestrivo.cfg")
        with open(cfg, "a") as f:
            f.write(f"set kestrivo_log=10.0.2.2:{port}\n")

    def received(self, seconds):
        self.udp.settimeout(0.5)
        lines, end = [], time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                lines.append(self.udp.recv(4096).decode("utf-8", "replace"))
            except socket.timeout:
                if len(lines) >= 2:
                    break
        return lines

    def boot_net(self, machine, dir_, bootfile, drives):
        self.guest = stick.Guest(self.kit, "guest")
        card = "virtio-net-pci,romfile=" if bootfile.endswith(".efi") else f"e1000,romfile={ROM}"
        net = ["-netdev", f"user,id=n0,tftp={dir_},bootfile={bootfile}",
               "-device", f"{card},netdev=n0,bootindex=1"]
        self.guest.start(machine, net + drives, serial=True)
        return self.guest

    def unattended_run(self, g):
        g.wait_text("KESTRIVO: unattended: kestrivo --flash QEMU0001.CVT", 240, whole=True)
        self.kit.log(f"the plan {time.monotonic() - g.started:.1f} s after power-on")
        g.wait_text("flashing in", 20, whole=True)
        c = g.console()
        self.check("the plan names the file and qemu's drive", "QEMU0001.CVT" in c and "QEMU DVD-ROM" in c, c[-1500:])

    def bios(self):
        """SeaBIOS: the unattended form without a key: plan, countdown,
        outcome, and the log server's lines."""
        k = self.kit
        fw = k.firmware("QEMU0001.CVT", 2)
        digest = stick.sha256(fw)
        dir_ = self.folder([k.settings("QEMU DVD-ROM"), fw], "--flash", "QEMU0001.CVT")
        self.listener(dir_)
        g = self.boot_net(["-machine", "pc"], dir_, "kestrivo.0", self.cd("cd", "ide"))
        self.unattended_run(g)
        g.wait_text("flashing in  5 s", 20, whole=True)
        self.check("the countdown runs without a key", True)
        g.wait_text("Please power down your computer and drive now.", 120, whole=True)
        c = g.console()
        self.kit.log(f"the outcome {time.monotonic() - g.started:.1f} s after power-on")
        self.check("the outcome in large letters: FAILED (qemu's CD refuses the download)",
                   "#####   ###   #####  #      #####  ####" in c, c[-2500:])
        lines = self.received(20)
        drive = [l for l in lines if " drive [kestrivo@32473 " in l]
        pc = [l for l in lines if " pc [kestrivo@32473 " in l]
        self.check("the log server got one RFC 5424 line for the drive: failed, with its reason, the file's SHA-256",
                   len(drive) == 1 and drive[0].startswith("<11>1 ") and 'result="failed"' in drive[0]
                   and 'reason="' in drive[0] and 'product="QEMU DVD-ROM"' in drive[0]
                   and 'mac="52:54:00:12:34:56"' in drive[0] and 'ip="10.0.2.15"' in drive[0]
                   and f'sha256="{digest}"' in drive[0], "\n".join(lines))
        self.check("and one line for the PC", len(pc) == 1 and 'result="failed"' in pc[0], "\n".join(lines))
        self.check("the same lines on the console", "KESTRIVO: 52:54:00:12:34:56 10.0.2.15 /dev/sg" in c, c[-2500:])

    def refused(self):
        """A plan kestrivo refuses (no drive of the settings file in the
        PC): nothing sent, NOT FLASHED with the reason, the PC's line at the
        log server, then the menu."""
        k = self.kit
        dir_ = self.folder([k.settings("NO SUCH DRIVE"), k.firmware("QEMU0001.CVT", 2)], "--flash", "QEMU0001.CVT")
        self.listener(dir_)
        g = self.boot_net(["-machine", "pc"], dir_, "kestrivo.0", self.cd("cd", "ide"))
        g.wait_text("Choose 1 to 4", 240, whole=True)
        c = g.console()
        self.check("NOT FLASHED in large letters, and no countdown",
                   "#   #   ###   #####       #####  #       ###    ####" in c and "flashing in" not in c, c[-2500:])
        lines = self.received(20)
        self.check("one line for the PC at the log server: refused, with kestrivo's status",
                   len(lines) == 1 and " pc [kestrivo@32473 " in lines[0] and 'result="refused"' in lines[0]
                   and "nothing flashed" in lines[0], "\n".join(lines))

    def stick_unattended(self):
        """The stick takes the same form from FLASH.TXT on its FAT, and the
        log server from the kernel's command line; the card is the one
        with a link (no GRUB of the network to name it)."""
        k = self.kit
        self.usb_bus = "xhci0"
        fw = k.firmware("QEMU0001.CVT", 2)
        image = self.make("stick.img", [k.settings("QEMU DVD-ROM"), fw], "--stick", "--console", "ttyS0")
        with open(k.path("FLASH.TXT"), "w") as f:
            f.write("# the unattended run\r\n--flash QEMU0001.CVT\r\n")
        self.mcopy(image, k.path("FLASH.TXT"), "FLASH.TXT")
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        cfg = k.mtools("mtype", "-i", image + "@@1M", "::EFI/DEBIAN/GRUB.CFG")
        cfg = cfg.replace("kestrivo.stick=", f"kestrivo.log=10.0.2.2:{self.udp.getsockname()[1]} kestrivo.stick=")
        with open(k.path("grub.cfg"), "w") as f:
            f.write(cfg)
        k.mtools("mcopy", "-o", "-i", image + "@@1M", k.path("grub.cfg"), "::EFI/DEBIAN/GRUB.CFG")
        # The image's bytes as the PC gets them, to compare after the run.
        g = self.boot(image, self.ovmf(), self.cd("sata", "q35-sata")
                      + ["-netdev", "user,id=n0", "-device", "e1000,netdev=n0,romfile="], serial=True)
        self.unattended_run(g)
        g.wait_text("Please power down your computer and drive now.", 150, whole=True)
        lines = self.received(20)
        self.check("the stick's run: a failed line for the drive and one for the PC at the log server",
                   len([l for l in lines if " drive [kestrivo@32473 " in l and 'result="failed"' in l]) == 1
                   and len([l for l in lines if " pc [kestrivo@32473 " in l]) == 1, "\n".join(lines))
        self.unchanged()

    def uefi_secure(self):
        """OVMF with Secure Boot enforced: shim and the signed network GRUB
        from TFTP, Secure Boot said; a key in the countdown gives the
        interactive program, the CD listed."""
        k = self.kit
        dir_ = self.folder([k.settings("QEMU DVD-ROM"), k.firmware("QEMU0001.CVT", 2)], "--flash", "QEMU0001.CVT")
        g = self.boot_net(self.ovmf(secure=True), dir_, "bootx64.efi", self.cd("sata", "q35-sata"))
        self.unattended_run(g)
        c = g.console()
        self.check("Secure Boot on, said", "Secure Boot on, kernel lockdown integrity." in c, c[-2000:])
        g.keys("x")
        g.wait_text(stick.INTRO, 60)
        self.check("a key in the countdown: the interactive program", "a key: no unattended flash" in g.console())
        g.keys("Space")
        self.serial_list({0: stick.DVD})


if __name__ == "__main__":
    stick.run("netboot", Netboot, [] if os.path.exists(ROM) else ["ipxe-qemu"])
