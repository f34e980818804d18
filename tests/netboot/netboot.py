#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""netboot.py BUILD SCENARIO: the --netboot folder served by qemu's user
network (its DHCP and TFTP), booted by SeaBIOS and by OVMF with Secure Boot
enforced, over the serial console. A UDP listener on the host's 127.0.0.1
(the guest's 10.0.2.2) stands for the log server.
The `room` scenario serves it instead as docs/netboot.md says, with its
dnsmasq lines, to PCs on bridges of the test's own network namespace.
Exit 0 when every check passed, 1 when one failed, 77 when a package is
missing or no network namespace can be made.
"""
import os
import re
import signal
import socket
import subprocess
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
DOCS = os.path.join(HERE, "..", "..", "docs", "netboot.md")
# The rooms' servers end with the test, even one killed at its time limit.
ORPHANS_DIE = ["setpriv", "--pdeathsig", "KILL"]


def documented_dnsmasq():
    """docs/netboot.md's two dnsmasq configurations as written: (the room's
    only DHCP server, proxy DHCP beside another)."""
    blocks = re.findall(r"```\n(# /etc/dnsmasq.d/kestrivo.conf\n.*?)```", open(DOCS).read(), re.S)
    full = [b for b in blocks if ",proxy" not in b]
    proxy = [b for b in blocks if ",proxy" in b]
    if len(full) != 1 or len(proxy) != 1:
        raise Failure(f"docs/netboot.md: one full and one proxy dnsmasq configuration expected, found {len(blocks)} blocks")
    return full[0], proxy[0]


def received(udp, seconds, want=2):
    """The log server's lines: until `want` have come and then half a
    second passed without another, or `seconds`."""
    udp.settimeout(0.5)
    lines, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            lines.append(udp.recv(4096).decode("utf-8", "replace"))
        except socket.timeout:
            if len(lines) >= want:
                break
    return lines


class Room:
    """One room's network inside the test's own network namespace: a bridge
    for the PCs' taps, the boot server and (beside a DHCP server of the
    room's own) the router, each a namespace of its own with one card on
    the bridge, and the log server: a UDP socket of this test on the
    bridge, on syslog's port 514."""

    def __init__(self, kit, name, log_addr):
        self.kit, self.name, self.procs = kit, name, []
        self.work = kit.path(name)
        os.makedirs(self.work, exist_ok=True)
        self.ip("link", "add", name, "type", "bridge")
        self.ip("link", "set", name, "up")
        self.ip("addr", "add", f"{log_addr}/24", "dev", name)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((log_addr, 514))

    @staticmethod
    def ip(*args, ns=None):
        cmd = ["ip", *args] if ns is None else ["nsenter", "-t", str(ns), "-n", "ip", *args]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise Failure(f"{' '.join(cmd)}: {r.stderr.strip()}")

    def machine(self, name, card, addr):
        """A namespace held by a process of its own, its card on the bridge."""
        p = subprocess.Popen(["unshare", "-n", *ORPHANS_DIE, "sleep", "900"], start_new_session=True)
        self.procs.append(p)
        mine, end = os.readlink("/proc/self/ns/net"), time.monotonic() + 10
        while os.readlink(f"/proc/{p.pid}/ns/net") == mine:
            if time.monotonic() > end:
                raise Failure(f"{name}: no network namespace of its own")
            time.sleep(0.02)
        self.ip("link", "add", f"{self.name}-{name}", "type", "veth", "peer", "name", card, "netns", str(p.pid))
        self.ip("link", "set", f"{self.name}-{name}", "master", self.name, "up")
        self.ip("link", "set", "lo", "up", ns=p.pid)
        self.ip("addr", "add", f"{addr}/24", "dev", card, ns=p.pid)
        self.ip("link", "set", card, "up", ns=p.pid)
        return p.pid

    def daemon(self, ns, name, *cmd):
        log = open(os.path.join(self.work, f"{name}.log"), "w")
        self.procs.append(subprocess.Popen(["nsenter", "-t", str(ns), "-n", *ORPHANS_DIE, *cmd], stdout=log,
                                           stderr=subprocess.STDOUT, start_new_session=True))

    def dnsmasq(self, ns, lines, root):
        """dnsmasq with the documented lines; only the folder's place differs."""
        conf = os.path.join(self.work, "kestrivo.conf")
        with open(conf, "w") as f:
            f.write(lines.replace("/srv/kestrivo", root))
        # Root inside the test's user namespace: no user to drop to.
        self.daemon(ns, "dnsmasq", "dnsmasq", "--no-daemon", f"--conf-file={conf}", "--user=root",
                    "--pid-file", "--log-facility=-", f"--dhcp-leasefile={self.work}/leases")

    def log(self):
        return open(os.path.join(self.work, "dnsmasq.log"), errors="replace").read()

    def tap(self, name):
        self.ip("tuntap", "add", name, "mode", "tap")
        self.ip("link", "set", name, "master", self.name, "up")
        return ["-netdev", f"tap,id=n0,ifname={name},script=no,downscript=no"]

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait()


class Netboot(stick.Stick):
    def folder(self, files, *flash, name="net", log=None):
        """A --netboot folder; with `log`, its settings name that log server."""
        out = self.kit.path(name)
        cmd = [self.tool, "--netboot", out, "--console", "ttyS0", *files]
        if flash:
            cmd += ["--", *flash]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise Failure(f"kestrivo-boot-image --netboot failed: {r.stderr}")
        if log:
            with open(os.path.join(out, "grub", "kestrivo.cfg"), "a") as f:
                f.write(f"set kestrivo_log={log}\n")
        return out

    def listener(self):
        """The log server on the host, as the guests reach it: 10.0.2.2:PORT."""
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        return f"10.0.2.2:{self.udp.getsockname()[1]}"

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
        dir_ = self.folder([k.settings("QEMU DVD-ROM"), fw], "--flash", "QEMU0001.CVT", log=self.listener())
        g = self.boot_net(["-machine", "pc"], dir_, "kestrivo.0", self.cd("cd", "ide"))
        self.unattended_run(g)
        g.wait_text("flashing in  5 s", 20, whole=True)
        self.check("the countdown runs without a key", True)
        g.wait_text("Please power down your computer and drive now.", 120, whole=True)
        c = g.console()
        self.kit.log(f"the outcome {time.monotonic() - g.started:.1f} s after power-on")
        self.check("the outcome in large letters: FAILED (qemu's CD refuses the download)",
                   "#####   ###   #####  #      #####  ####" in c, c[-2500:])
        lines = received(self.udp, 20)
        drive = [l for l in lines if " drive [kestrivo@32473 " in l]
        pc = [l for l in lines if " pc [kestrivo@32473 " in l]
        self.check("the log server got one RFC 5424 line for the drive: failed, with its reason, the file's SHA-256",
                   len(drive) == 1 and drive[0].startswith("<11>1 ") and 'result="failed"' in drive[0]
                   and 'reason="' in drive[0] and 'product="QEMU DVD-ROM"' in drive[0]
                   and 'mac="52:54:00:12:34:56"' in drive[0] and 'ip="10.0.2.15"' in drive[0]
                   and f'sha256="{digest}"' in drive[0], "\n".join(lines))
        self.check("and one line for the PC", len(pc) == 1 and 'result="failed"' in pc[0], "\n".join(lines))
        self.check("the same lines on the console", "KESTRIVO: 52:54:00:12:34:56 10.0.2.15 /dev/sg" in c, c[-2500:])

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
        lines = received(self.udp, 20)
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

    def room(self):
        """docs/netboot.md as written, in two rooms of the test's own network
        namespace. Room a: dnsmasq as the only DHCP server. Room b: dnsmasq
        as proxy DHCP beside the room's router (busybox's udhcpd), which
        names the boot server as its next server. Each room has a SeaBIOS
        PC and one with OVMF, Secure Boot enforced: dnsmasq gives each its
        boot file and GRUB reads its menu from dnsmasq; one PC of each room
        then runs on, the other is stopped. Room a's UEFI PC has a USB CD
        the settings do not list: kestrivo refuses the plan, nothing is
        sent, NOT FLASHED, the PC's line at the log server, the menu. Room
        b's BIOS PC flashes unattended to the outcome, its lines at the log
        server."""
        k = self.kit
        # Every wait below is bounded, but not their sum: the test ends
        # itself, its PCs and servers stopped, before ctest's limit would.
        def late(signum, frame):
            raise Failure("the rooms took more than 540 s")
        signal.signal(signal.SIGALRM, late)
        signal.alarm(540)
        full, proxy = documented_dnsmasq()
        fw = k.firmware("QEMU0001.CVT", 2)
        digest = stick.sha256(fw)
        files = [k.settings("QEMU DVD-ROM"), fw]
        Room.ip("link", "set", "lo", "up")
        rooms, guests = [], []
        try:
            a = Room(k, "rooma", "192.168.50.10")
            rooms.append(a)
            dir_a = self.folder(files, "--flash", "QEMU0001.CVT", name="net-a", log="192.168.50.10")
            a.dnsmasq(a.machine("boot", "eth1", "192.168.50.1"), full, dir_a)

            b = Room(k, "roomb", "192.168.1.10")
            rooms.append(b)
            dir_b = self.folder(files, "--flash", "QEMU0001.CVT", name="net-b", log="192.168.1.10")
            router = b.machine("router", "eth0", "192.168.1.1")
            conf = os.path.join(b.work, "udhcpd.conf")
            with open(conf, "w") as f:
                f.write("interface eth0\nstart 192.168.1.100\nend 192.168.1.199\n"
                        "option subnet 255.255.255.0\noption router 192.168.1.1\n"
                        "siaddr 192.168.1.5\n"
                        f"lease_file {b.work}/udhcpd.leases\npidfile {b.work}/udhcpd.pid\n")
            open(os.path.join(b.work, "udhcpd.leases"), "w").close()
            b.daemon(router, "udhcpd", "busybox", "udhcpd", "-f", conf)
            b.dnsmasq(b.machine("boot", "eth1", "192.168.1.5"), proxy, dir_b)

            def pc(room, name, uefi, mac, runs_on, usb=False):
                g = stick.Guest(k, f"{room.name}-{name}")
                guests.append(g)
                card = ("virtio-net-pci,romfile=" if uefi else f"e1000,romfile={ROM}") + f",mac={mac}"
                machine = self.ovmf(secure=True, vars_name=f"{room.name}-{name}.fd") if uefi else ["-machine", "pc"]
                if usb:
                    self.usb_bus = "xhci0"
                    drives = ["-device", "qemu-xhci,id=xhci0"] + self.cd(f"{room.name}-{name}", "usb")
                else:
                    drives = self.cd(f"{room.name}-{name}", "q35-sata" if uefi else "ide")
                g.start(machine, room.tap(f"{room.name}-{name}") + ["-device", f"{card},netdev=n0,bootindex=1"]
                        + drives, serial=runs_on)
                return g

            a_uefi = pc(a, "uefi", True, "52:54:00:00:0a:01", True, usb=True)
            a_bios = pc(a, "bios", False, "52:54:00:00:0a:02", False)
            b_bios = pc(b, "bios", False, "52:54:00:00:0b:01", True)
            b_uefi = pc(b, "uefi", True, "52:54:00:00:0b:02", False)

            # Once GRUB has read the settings of both PCs of a room, the one
            # that does not run on is stopped: both rooms watched at once.
            stopped = {a.name: a_bios, b.name: b_uefi}
            menus, end = {}, time.monotonic() + 240
            while stopped and time.monotonic() < end:
                for room in rooms:
                    menus[room.name] = set(re.findall(r"sent \S*/grub/kestrivo\.cfg to (\S+)", room.log()))
                    if room.name in stopped and len(menus[room.name]) == 2:
                        stopped.pop(room.name).stop()
                time.sleep(0.25)
            for room in rooms:
                log = room.log()
                self.check(f"{room.name}: dnsmasq gave the BIOS PC kestrivo.0 and the UEFI PC shim and the signed "
                           "network GRUB, and GRUB read its menu from it on both",
                           len(menus[room.name]) == 2 and "/kestrivo.0 to" in log and "/bootx64.efi to" in log
                           and "/grubx64.efi to" in log, log[-3000:])

            self.unattended_run(b_bios)
            b_bios.wait_text("Please power down your computer and drive now.", 150, whole=True)
            self.check("roomb: FAILED in large letters (qemu's CD refuses the download)",
                       "#####   ###   #####  #      #####  ####" in b_bios.console(), b_bios.console()[-2500:])
            lines = [l for l in received(b.udp, 20) if 'mac="52:54:00:00:0b:01"' in l]
            drive = [l for l in lines if " drive [kestrivo@32473 " in l]
            pc_ = [l for l in lines if " pc [kestrivo@32473 " in l]
            self.check("roomb: the log server on port 514 got the drive's line (failed, its reason, the file's "
                       "SHA-256, the address the router gave) and the PC's",
                       len(drive) == 1 and 'result="failed"' in drive[0] and 'reason="' in drive[0]
                       and f'sha256="{digest}"' in drive[0] and 'ip="192.168.1.' in drive[0]
                       and len(pc_) == 1 and 'result="failed"' in pc_[0], "\n".join(lines))

            a_uefi.wait_text("Choose 1 to 4", 240, whole=True)
            c = a_uefi.console()
            self.check("rooma: Secure Boot on; a plan with no listed drive: NOT FLASHED in large letters, "
                       "no countdown, the menu",
                       "Secure Boot on, kernel lockdown integrity." in c
                       and "#   #   ###   #####       #####  #       ###    ####" in c and "flashing in" not in c,
                       c[-2500:])
            lines = [l for l in received(a.udp, 20, want=1) if 'mac="52:54:00:00:0a:01"' in l]
            self.check("rooma: one line for the PC at the log server: refused, with kestrivo's status, the "
                       "address dnsmasq gave",
                       len(lines) == 1 and " pc [kestrivo@32473 " in lines[0] and 'result="refused"' in lines[0]
                       and "nothing flashed" in lines[0] and 'ip="192.168.50.' in lines[0], "\n".join(lines))
        finally:
            for g in guests:
                g.stop()
            for room in rooms:
                room.close()



if __name__ == "__main__":
    if sys.argv[2:3] == ["room"] and os.environ.get("KESTRIVO_ROOM_NS") != "1":
        # The rooms' bridges, servers and PCs in a user and network
        # namespace of the test's own: nothing of the host's network seen
        # or changed, and no privilege needed beyond making namespaces.
        probe = subprocess.run(["unshare", "-Urn", "true"], capture_output=True, text=True)
        if probe.returncode:
            print(f"SKIP: no network namespace can be made here: {probe.stderr.strip()}")
            sys.exit(77)
        os.environ["KESTRIVO_ROOM_NS"] = "1"
        os.execvp("unshare", ["unshare", "-Urn", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    stick.run("netboot", Netboot, [] if os.path.exists(ROM) else ["ipxe-qemu"])
