#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the tests' fixtures in each target's input layout (see the
comment at the top of each fuzz_*.cpp). Run again after changing a layout.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIG = b"QVR PXT5294 flash file \x1a\x00"


def sums(image):
    lin = rot = 0
    for b in image:
        lin = (lin + b) & 0xFFFF
        rot = (((rot >> 1) | (rot << 15)) + b) & 0xFFFF
    return lin, rot


def image(blocks, seed):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(blocks * 16384):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


def firmware(blocks, seed=1, length=None, cut=None, bad_rot=False, sig=SIG):
    img = image(blocks, seed)
    lin, rot = sums(img)
    if bad_rot:
        rot ^= 1
    n = len(img) if length is None else length
    data = sig.ljust(32, b"\x00")[:32] + struct.pack("<i", n) + img + struct.pack("<HH", lin, rot)
    return data if cut is None else data[:cut]


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def settings():
    probe = b"\x00"
    quoted20 = b"".join(b'"DRIVE%d"\n' % i for i in range(1, 21))
    cases = {
        "basic": b'[MANUFACTURER]\r\n"ACME Storage"\r\n[RECORDERS]\r\n"CD-RW PXT5294"\r\n[END]\r\n',
        "twenty": b"[RECORDERS]\n" + quoted20 + b"[END]\n",
        "comment": b'[RECORDERS]\n"CDRW 4012" ; the drive of the box\n[END]\n',
        "line59": b"[RECORDERS]\n\"" + b"V" * 57 + b"\"\n\"" + b"V" * 58 + b"\"\n[END]\n",
        "end_first": b"[RECORDERS]\n[END]\n\"LATE\"\n",
        "ends_after_header": b"[RECORDERS]",
        "lower": b'[recorders]\n"CDRW"\n[end]\n',
        "empty_value": b'[RECORDERS]\n""\n[END]\n',
        "ctrl_z": b'[RECORDERS]\r\n"ONE"\r\n\x1a"TWO"\r\n[END]\r\n',
        "manuf_last": b'[RECORDERS]\n"X"\n[END]\n[MANUFACTURER]',
        "manuf_blank": b'[MANUFACTURER]\n\n"Maker"\n[RECORDERS]\n"X"\n',
        "manuf_space": b'[MANUFACTURER]\n" Maker"\n',
        "manuf_empty": b'[MANUFACTURER]\n""\n',
        "long_line": b"[RECORDERS]\n" + b"x" * 300 + b'"CUT"\n' + b"[END]\n",
        "nul": b'[RECORDERS]\n"A\x00B"\n"C"\x00"D"\n[END]\n',
    }
    for name, data in cases.items():
        write("fuzz_settings", name, probe + data)


def firmware_inputs():
    def entry(name_pick, data, last):
        head = bytes([name_pick]) + struct.pack("<H", 15000)
        return head + (b"" if last else struct.pack("<H", len(data))) + data

    def files(chooser, prompt, *items):
        out = bytes([chooser, prompt, len(items)])
        for i, (pick, data) in enumerate(items):
            out += entry(pick, data, i + 1 == len(items))
        return out

    # chooser keys: 0 "1", 1 "2", 2 "3", 3 "9", 5 ESC; prompt keys: 0 ENTER, 1 ESC
    good = firmware(1)
    cases = {
        "one_good": files(0, 0, (0, good)),
        "mixed": files(1, 0, (1, b"not a firmware file"), (0, good), (4, firmware(2, 7))),
        "bad_rotated": files(0, 0, (0, firmware(1, bad_rot=True))),
        "cut_in_image": files(0, 0, (0, firmware(1, cut=10000))),
        "no_checksums": files(0, 0, (0, firmware(1, cut=36 + 16384))),
        "remainder": files(0, 0, (0, firmware(1, length=16384 + 100))),
        "short_len": files(0, 0, (0, firmware(0, length=512))),
        "short_file": files(0, 0, (0, good[:30])),
        "bad_sig": files(0, 0, (0, firmware(1, sig=b"QVR PXT5294 flash file \x1aX"))),
        "none": files(5, 1),
        "escape": files(5, 1, (2, good), (6, good)),
    }
    for name, data in cases.items():
        write("fuzz_firmware", name, data)


def cmdline():
    cases = {
        "default": (1, b"p168", b"i10"), "upper": (1, b"P1f0", b"I14"),
        "five": (1, b"p12345", b"i10"), "nonhex": (1, b"pxyz", b"i10"),
        "empty_port": (1, b"p", b"i10"), "empty_irq": (1, b"p168", b"i"),
        "sign": (1, b"p168", b"i-32769"), "blank": (1, b"p168", b"i 12"),
        "long": (1, b"p" + b"Z" * 36 + b"01F0", b"i" + b"1234567890" * 4),
        "one_arg": (0, b"p168", b""), "swapped": (1, b"i10", b"p168"),
        "q": (1, b"q168", b"i10"), "empty_first": (1, b"", b"i10"),
    }
    for name, (two, a1, a2) in cases.items():
        write("fuzz_cmdline", name, bytes([two]) + a1 + b"\x00" + a2)


def flash():
    # mode, fault kind and argument, interrupt choice, two checksum words,
    # then the file. Fault kinds: 3 download:N, 4 busy:N, 5 no-irq, 6 gone:N.
    def given(blocks, seed):
        return struct.pack("<HH", *sums(image(blocks, seed)))

    cases = {
        "one_block": (0, 0, 0, 0, b"\0" * 4, firmware(1)),
        "two_blocks": (0, 0, 0, 0, b"\0" * 4, firmware(2, 3)),
        "refused_last": (0, 3, 1, 0, b"\0" * 4, firmware(2, 5)),
        "busy_in_transfer": (0, 4, 3, 0, b"\0" * 4, firmware(2, 5)),
        "gone_at_identify": (0, 6, 2, 0, b"\0" * 4, firmware(1)),
        "cut": (1, 0, 0, 0, given(2, 1), firmware(2, cut=36 + 20000)),
        "given_sums": (1, 0, 0, 0, given(1, 1), firmware(1)),
        "wrong_sums": (1, 0, 0, 0, b"\1\2\3\4", firmware(1)),
        "no_irq": (0, 5, 0, 0, b"\0" * 4, firmware(1)),
        "polled": (2, 0, 0, 0, b"\0" * 4, firmware(1)),
        "bad_irq": (0, 0, 0, 6, b"\0" * 4, firmware(1)),
    }
    for name, (mode, fault, arg, irq, cs, data) in cases.items():
        write("fuzz_flash", name, bytes([mode, fault, arg, irq]) + cs + data)


def driver():
    # A CD-RW's answers, roughly: floating until the selection, then its
    # signature, ready status, the identify's DRQ and data, a packet's phases.
    write("fuzz_driver", "quiet", b"\x00" * 64)
    write("fuzz_driver", "signature", bytes([0, 0x14, 0xEB, 0x00, 0x00, 0x58, 0x02]) * 40)
    write("fuzz_driver", "floating", b"\xff" * 16)
    # The same answers to the scan (choice bits 3-4: 01) and to the flash
    # procedure (10), with the interrupt; quiet ones without device interrupts.
    sig = bytes([0, 0x14, 0xEB, 0x00, 0x00, 0x58, 0x02]) * 40
    write("fuzz_driver", "scan_signature", bytes([0x09]) + sig[1:])
    write("fuzz_driver", "flash_signature", bytes([0x11]) + sig[1:])
    write("fuzz_driver", "flash_quiet", bytes([0x12]) + b"\x00" * 63)
    # The sound drive (11): alone, and with a lie after 40 true answers.
    write("fuzz_driver", "sound", bytes([0x19]) + b"\x00" * 8)
    write("fuzz_driver", "sound_lie", bytes([0x19]) + b"\x00" * 8 + bytes([40, 0x51]))


def boot_disk(relocations=((0, 4), (0, 0x1F0), (0x20, 0x11))):
    """A small volume: 1 reserved sector, one FAT, a root of 16 entries, one
    sector a cluster; KESTRIVO.EXE with relocations across two clusters, a
    settings file, a hidden and a system file, the label, a deleted entry,
    a long-name piece, a folder."""
    total, fat_sectors = 32, 1
    disk = bytearray(total * 512)
    disk[0:3] = b"\xeb\x3c\x90"
    struct.pack_into("<HBHBHHBHHHI", disk, 0x0B, 512, 1, 1, 1, 16, total, 0xF8, fat_sectors, 32, 2, 0)
    fat, root, data = 512, 1024, 1536
    entries = []

    def set_fat(c, v):  # FAT12: 29 clusters
        at = fat + c * 3 // 2
        e = struct.unpack_from("<H", disk, at)[0]
        e = (e & 0x000F) | (v << 4) if c & 1 else (e & 0xF000) | v
        struct.pack_into("<H", disk, at, e)

    next_cluster = [2]

    def add(name, body, attrib=0):
        first = next_cluster[0] if body else 0
        n = (len(body) + 511) // 512
        for i in range(n):
            c = first + i
            set_fat(c, c + 1 if i + 1 < n else 0xFFF)
            disk[data + (c - 2) * 512:data + (c - 2) * 512 + 512] = body[i * 512:(i + 1) * 512].ljust(512, b"\0")
        next_cluster[0] += n
        entries.append(name.ljust(11).encode("latin-1")[:11] + bytes([attrib]) + bytes(14) +
                       struct.pack("<HI", first, len(body)))

    code = bytes((i * 7) & 0xFF for i in range(1000))
    table = b"".join(struct.pack("<HH", off, seg) for seg, off in relocations)
    header = (28 + len(table) + 15) // 16 * 16
    size = header + len(code)
    mz = bytearray(header)
    struct.pack_into("<2sHHHHHHHHHHHH", mz, 0, b"MZ", size % 512, (size + 511) // 512, len(relocations),
                     header // 16, 0x40, 0xFFFF, 0x40, 0x100, 0, 0x10, 0, 0x1C)
    mz[0x1C:0x1C + len(table)] = table
    entries.append(b"KESTRIVO   " + bytes([0x08]) + bytes(20))
    add("KESTRIVOEXE", bytes(mz) + code)  # at cluster 2, sector 3
    add("\xe5OLD    CVT", b"gone")
    add("KESTRIVOINI", b'[MANUFACTURER]\r\n"boot"\r\n[END]\r\n')
    add("HIDDEN  CVT", b"h" * 600, 0x02)
    add("SYSTEM  CVT", b"s" * 10, 0x04)
    entries.append(b"LONGNAME   " + bytes([0x0F]) + bytes(20))
    entries.append(b"FOLDER     " + bytes([0x10]) + bytes(20))
    set_fat(0, 0xFF8)
    set_fat(1, 0xFFF)
    for i, e in enumerate(entries):
        disk[root + i * 32:root + i * 32 + 32] = e
    return bytes(disk)


def boot():
    write("fuzz_boot", "floppy", boot_disk())
    write("fuzz_boot", "no_relocations", boot_disk(relocations=()))
    d = bytearray(boot_disk())
    struct.pack_into("<H", d, 1536 + 6, 0xFFFF)  # the count of FFFFh, in the seeds too
    write("fuzz_boot", "relocations_ffff", bytes(d))


if __name__ == "__main__":
    which = sys.argv[1:] or ["settings", "firmware", "cmdline", "flash", "driver", "boot"]
    for w in which:
        {"settings": settings, "firmware": firmware_inputs, "cmdline": cmdline, "flash": flash,
         "driver": driver, "boot": boot}[w]()
