# SPDX-License-Identifier: GPL-2.0-or-later
"""Bochs for the boot kit: its own BIOS, VGA BIOS, 8259s, 8254, keyboard
controller and IDE channels (ata0-ata2). Debian's Bochs has no headless
display, so it runs with its VNC display (rfb), and the kit types into it
as a VNC client would; Bochs turns the keys into scan codes of its own
keyboard controller. Its built-in debugger stops before the first
instruction and is told to continue on stdin. Port E9h goes to stdout.

KIT_BOCHS_DEBUG="debug: action=ignore, harddrv=report" logs every register
access of its IDE channels to bochs.log.
"""
import os
import re
import socket
import struct
import subprocess
import threading
import time

from bootkit import Failure, Run

# X keysyms of the keys the scenarios type (qemu's monitor names).
KEYSYMS = {"spc": 0x20, "ret": 0xFF0D, "esc": 0xFF1B}


class BochsRun(Run):
    def start(self, image, drives, seconds=180):
        rc = os.path.join(self.work, "bochsrc")
        self.log_path = os.path.join(self.work, "bochs.log")
        with open(rc, "w") as f:
            f.write(self.config(image, drives))
        cmd = ["timeout", "-k", "5", str(seconds), "bochs", "-q", "-f", rc]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=open(self.port.path, "wb"),
                                     stderr=open(os.path.join(self.work, "bochs.err"), "wb"),
                                     cwd=self.work, start_new_session=True)
        self.proc.stdin.write(b"c\n")
        self.proc.stdin.flush()
        self.vnc = self.connect()
        # Bochs sends screen updates and blocks when nobody reads them.
        threading.Thread(target=self.drain, daemon=True).start()

    def config(self, image, drives):
        base, alt, irq = drives.get("tertiary", (0x168, 0x36E, 10))
        lines = [
            "megs: 16",
            "romimage: file=/usr/share/bochs/BIOS-bochs-latest",
            "vgaromimage: file=/usr/share/vgabios/vgabios.bin",
            f"floppya: 1_44={image}, status=inserted",
            "boot: floppy",
            'display_library: rfb, options="timeout=0"',
            "port_e9_hack: enabled=1",
            f"log: {self.log_path}",
            "panic: action=fatal", "error: action=report", "info: action=report",
            os.environ.get("KIT_BOCHS_DEBUG", "debug: action=ignore"),
            "clock: sync=realtime, time0=local",
            "speaker: enabled=0",
            "sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy",
            "keyboard: type=mf",
            # The channels as the PC has them; the third where the kit asks.
            "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14",
            "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15",
            f"ata2: enabled=1, ioaddr1={base:#x}, ioaddr2={alt - 6:#x}, irq={irq}",
        ]
        if drives.get("disk0"):
            # 4 cylinders of 16 heads and 63 sectors: the size of the image.
            lines.append(f"ata0-master: type=disk, path={drives['disk0']}, mode=flat, "
                         "cylinders=4, heads=16, spt=63")
        for p, iso in drives.get("cd", {}).items():
            where = f"ata{p // 2}-{'slave' if p % 2 else 'master'}"
            if iso:
                lines.append(f"{where}: type=cdrom, path={iso}, status=inserted")
            else:
                lines.append(f"{where}: type=cdrom, path={self.kit.iso('empty.iso', 1)}, status=ejected")
        return "\n".join(lines) + "\n"

    def rfb_port(self):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                m = re.search(r"listening for connections on port (\d+)", open(self.log_path, errors="replace").read())
                if m:
                    return int(m.group(1))
            except OSError:
                pass
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise Failure("Bochs did not open its display:\n" + self.output())

    def connect(self):
        port = self.rfb_port()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.settimeout(None)
        if not s.recv(12).startswith(b"RFB "):
            raise Failure("Bochs's display does not speak RFB")
        s.sendall(b"RFB 003.003\n")
        self.recv(s, 4)          # security: none
        s.sendall(b"\x01")      # shared
        init = self.recv(s, 24)  # size, pixel format, name length
        self.recv(s, struct.unpack(">I", init[20:24])[0])
        return s

    def drain(self):
        try:
            while self.vnc.recv(65536):
                pass
        except OSError:
            pass

    @staticmethod
    def recv(s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise Failure("Bochs closed its display")
            data += chunk
        return data

    def output(self):
        try:
            return open(os.path.join(self.work, "bochs.err"), errors="replace").read()[-2000:]
        except OSError:
            return ""

    def key(self, name):
        if name == "ctrl-alt-delete":
            syms = [0xFFE3, 0xFFE9, 0xFFFF]  # Control_L, Alt_L, Delete
        elif name in KEYSYMS or len(name) == 1:
            syms = [KEYSYMS.get(name) or ord(name)]
        else:
            raise Failure(f"no key {name} for Bochs")
        for sym in syms:
            self.vnc.sendall(struct.pack(">BBxxI", 4, 1, sym))
            time.sleep(0.05)
        time.sleep(0.1)
        for sym in reversed(syms):
            self.vnc.sendall(struct.pack(">BBxxI", 4, 0, sym))
            time.sleep(0.05)
        time.sleep(0.1)
