/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The program's state in a section of its own, bounded as the linker bounds
   a section whose name is an identifier. The name starts with a dot so that
   the address sanitizer puts its red zones around each variable in it (it
   leaves identifier-named sections alone). */
SECTIONS {
  .kstate : {
    __start_kstate = .;
    KEEP(*(.kstate))
    __stop_kstate = .;
  }
}
INSERT AFTER .data;
