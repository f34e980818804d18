// SPDX-License-Identifier: GPL-2.0-or-later
// The flash procedure on arbitrary files against the simulated CD-RW drive,
// with the drive's faults switched on at chosen points. Either the run's own
// way (the integrity check first, its checksums handed on, flashing only
// after it passed) or with checksums taken from the input. Beside the
// sanitizers' checks:
//   - success only when every block of the image went to the drive, in turn
//     and accepted: with the verified checksums the drive's flash then holds
//     exactly the image;
//   - no packet after a refused one; block numbers run 0, 1, 2 ... modulo
//     256; every packet carries the same checksums, high byte first;
//   - whatever the outcome, the drive's flash is untouched or holds exactly
//     the image;
//   - the window, the file and the interrupt vector and masks are given back;
//   - the drive sees no slip of the host's protocol, but those past a drive
//     that hangs, and past a drive on another IRQ than the driver was told
//     (its interrupts reach no handler, the command the driver gives up
//     leaves its data waiting).
//
// Input: a mode byte, a fault byte and its argument, an interrupt choice,
// four bytes of checksums (used in the second mode), then the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "harness.h"
#include "machine/ide/ide.h"

using namespace kestrivo::fuzz;
using namespace kestrivo::machine::ide;
using kestrivo::machine::Outcome;

namespace {

const int16_t kIrqs[] = {14, 14, 14, 14, 15, 10, 0, -1, 16, 7};

Faults faults_from(uint8_t kind, uint8_t arg) {
  Faults f;
  uint32_t n = 1 + arg % 8;  // steps: config reset, reset, identify, then the blocks
  switch (kind % 10) {
    case 1: f.reset_from = n; break;
    case 2: f.identify = true; break;
    case 3: f.download_block = arg % 4; break;
    case 4: f.busy_from = n; break;
    case 5: f.no_irq = true; break;
    case 6: f.gone_from = n; break;
    case 7: f.download_block = arg % 4, f.no_irq = (arg & 0x80) != 0; break;
    default: break;  // a sound drive, most of the time
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  uint8_t mode = in.byte();
  uint8_t fault_kind = in.byte(), fault_arg = in.byte();
  int16_t irq = kIrqs[in.byte() % std::size(kIrqs)];
  uint16_t given_lin = in.word(), given_rot = in.word();
  std::string file(in.rest());
  bool verified_first = !(mode & 1);

  WorkDir &dir = WorkDir::get();
  dir.clear();
  dir.write("FW.CVT", file);

  kestrivo::machine::MachineOptions options;
  options.device_irqs = !(mode & 2);
  Pc pc(options);
  auto &m = pc.m();
  IdeConfig cfg = standard_ide();
  DriveConfig d;
  d.kind = Kind::cdrw;
  d.faults = faults_from(fault_kind, fault_arg);
  cfg.channels[0].device[0] = d;
  Ide ide = attach_ide(m, cfg);
  CdrwDrive &drive = *ide.channel(0).cdrw(0);

  const auto vector_before = m.vectors().get(0x76);
  const uint8_t masks_before[2] = {m.pics().master().mask(), m.pics().slave().mask()};

  uint16_t lin = given_lin, rot = given_rot;
  if (verified_first) {
    int16_t passed = 0;
    pc.keys_ahead({"ENTER"});
    pc.run([&] { passed = CheckFlashFileIntegrity("FW.CVT", &lin, &rot); });
    if (passed != 1) return 0;  // the run ends here; the fuzz_firmware target checks this stage
  }

  Target_t t{};
  t.AtapiDevice = 1;
  t.FlashableAtapiDevice = 1;
  t.Master_Slave = 0;
  t.BaseAddress = 0x1F0;
  t.Interrupt = irq;
  std::strcpy(t.InquiryString, "QVR     CD-RW PXT5294   ");
  int16_t result = -1;
  pc.keys_ahead({"ESC", "ESC"});
  Outcome out = pc.run([&] { result = FlashDrive(&t, "FW.CVT", &lin, &rot); });
  check(out == Outcome::running, "FlashDrive did not return", kestrivo::machine::outcome_name(out));
  check(result == 0 || result == 1, "FlashDrive result", std::to_string(result));

  // What the file holds: the blocks that can be read whole.
  int32_t len = 0;
  bool header_ok = file.size() >= 36 && std::memcmp(file.data(), kSignature, 25) == 0;
  if (file.size() >= 36) std::memcpy(&len, file.data() + 32, 4);
  size_t blocks = header_ok && len >= 16384 ? size_t(len) / 16384 : 0;
  size_t whole = file.size() >= 36 ? (file.size() - 36) / 16384 : 0;
  std::string image = file.substr(36 < file.size() ? 36 : file.size(),
                                  std::min(blocks, whole) * 16384);

  const auto &numbers = drive.download_block_numbers();
  std::vector<size_t> downloads;
  for (size_t i = 0; i < drive.packets().size(); ++i)
    if (drive.packets()[i][0] == 0xFA) downloads.push_back(i);
  check(numbers.size() == downloads.size(), "download packets miscounted");
  for (size_t i = 0; i < downloads.size(); ++i) {
    const auto &p = drive.packets()[downloads[i]];
    check(p[5] == uint8_t(i), "block number out of turn", std::to_string(i));
    check(p[1] == uint8_t(lin >> 8) && p[2] == uint8_t(lin) && p[3] == uint8_t(rot >> 8) &&
              p[4] == uint8_t(rot),
          "packet checksums differ from the image's");
    for (int b = 6; b < 12; ++b) check(p[size_t(b)] == 0, "packet byte 6-11 not zero");
  }
  check(downloads.size() <= std::min(blocks, whole), "more packets than blocks");

  const std::vector<uint8_t> &flash = drive.flash();
  bool flash_is_image = flash.size() == image.size() &&
                        std::equal(flash.begin(), flash.end(), image.begin(),
                                   [](uint8_t a, char b) { return a == uint8_t(b); });
  check(drive.flash_count() == 0 || flash_is_image, "the drive's flash holds something else");
  if (result == 1) {
    check(blocks >= 1 && whole >= blocks, "success for a file without its whole image");
    check(downloads.size() == blocks, "success without every block sent");
    if (verified_first)
      check(drive.flash_count() == 1 && flash_is_image, "success, but the image is not in flash");
    else
      check((drive.flash_count() == 1 && flash_is_image) || drive.blocks_received() == blocks,
            "success, but the drive did not take every block");
  }

  for (const Violation &v : ide.violations_at_end()) {
    bool hang = d.faults.busy_from || d.faults.reset_from || d.faults.no_irq || irq != 14;
    bool expected = (hang && (v.slip == Slip::select_while_busy || v.slip == Slip::abandoned_phase)) ||
                    (irq != 14 && v.slip == Slip::unhandled_interrupt);
    check(expected, "the drive saw a protocol slip", describe(v));
  }

  check(m.heap().blocks() == 0 && m.dos().files().open_count() == 0, "FlashDrive left a window or file open");
  check(m.vectors().get(0x76) == vector_before, "interrupt vector not restored");
  check(m.pics().master().mask() == masks_before[0] && m.pics().slave().mask() == masks_before[1],
        "interrupt masks not restored");
  return 0;
}
