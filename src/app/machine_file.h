// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated PC of kestrivo-sim, from a TOML machine file or built in.
//
//   [pc]                      display, dos_version, desqview, windows
//   [tertiary]                base, irq: the third channel's card (optional)
//   [[channel]]               channel, bus, absent_slave
//   [[drive]]                 position, type, vendor, product, revision,
//                             new_revision, flash, program_seconds, fault,
//                             flash_size, drq, power_on_ms, reset_ms,
//                             command_us, packet_us, block_us
//
// Every mistake is reported before the PC starts, naming the file, the line
// and the key.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "machine/ide/config.h"
#include "machine/machine.h"

namespace kestrivo::app {

// The largest machine file read.
constexpr size_t kMaxMachineFileBytes = 1u << 20;

struct SimPc {
  bool mono = false;
  uint8_t dos_major = 6;   // dos_version "6.22": what DOS 30h reports
  uint8_t dos_minor = 22;
  bool desqview = false;
  bool windows = false;
  machine::ide::IdeConfig ide;  // primary, secondary and, when fitted, tertiary
};

class MachineFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The built-in demo PC: an ATA disk at position 0 and a CD-RW drive at 2.
SimPc demo_pc();

// Reads a machine file. Relative flash file names are taken relative to the
// file's folder. Throws MachineFileError ("FILE:LINE: key: what is wrong").
SimPc load_machine_file(const std::filesystem::path &file);

// The same for a text already read (`name` is used in the messages).
SimPc parse_machine_file(const std::string &text, const std::string &name,
                         const std::filesystem::path &base_dir);

}  // namespace kestrivo::app
