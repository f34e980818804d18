// SPDX-License-Identifier: GPL-2.0-or-later
// One 16384-byte download block (packet FAh, data out) through the register
// driver against the simulated CD-RW drive, on the software PC.
//
// Counters per block:
//   register_accesses      port accesses beside the 8192 data words: task
//                          file, alternate status, packet words, and the
//                          interrupt controllers' acknowledgements
//   channel_accesses       the same, counting only the IDE channel's ports
// and the host time per MiB moved (s_per_MiB).
#include <benchmark/benchmark.h>

#include <cstring>

#include "ata/ataio.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"

using namespace kestrivo::machine;

namespace {

constexpr uint32_t kBlock = 16384;
constexpr uint32_t kDataWords = kBlock / 2;

void transfer_block(benchmark::State &state, bool device_irqs) {
  MachineOptions options;
  options.device_irqs = device_irqs;
  Machine m(options);
  ide::IdeConfig cfg = ide::standard_ide();
  cfg.channels[0].device[0].kind = ide::Kind::cdrw;
  ide::Ide bus = ide::attach_ide(m, cfg);
  ide::Channel &channel = bus.channel(0);
  MachineScope scope(m);

  static uint8_t block[kBlock];
  static uint8_t cdb[16];
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = uint8_t(i * 7);
  // Checksums the block never adds up to: the drive keeps taking block 0
  // as the start of a new image and never starts programming.
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = 0xFA;
  cdb[1] = 0x12;
  cdb[2] = 0x34;

  if (int_enable_irq(14) != 0) state.SkipWithError("IRQ 14 refused");
  pio_set_iobase_addr(0x1F0, 0x3F0);
  if (reg_config() != 1 || reg_reset(0, 0) != 0) state.SkipWithError("no drive");

  uint64_t accesses = 0, channel_accesses = 0, blocks = 0;
  for (auto _ : state) {
    m.reset_port_counters();
    channel.reset_counters();
    int16_t rc = reg_packet(0, 12, pc_far_seg(cdb), pc_far_off(cdb), 1, kBlock,
                            pc_far_seg(block), pc_far_off(block));
    if (rc != 0 || reg_cmd_info.totalBytesXfer != kBlock) {
      state.SkipWithError("download block failed");
      break;
    }
    const auto &c = m.port_counters();
    accesses += c.accesses + c.string_words - kDataWords;
    channel_accesses += channel.register_accesses() + channel.data_words() - kDataWords;
    ++blocks;
  }
  int_disable_irq();
  if (!blocks) return;
  state.counters["register_accesses"] = double(accesses) / double(blocks);
  state.counters["channel_accesses"] = double(channel_accesses) / double(blocks);
  state.counters["s_per_MiB"] = benchmark::Counter(double(blocks) * kBlock / (1024.0 * 1024.0),
                                                   benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
  state.SetBytesProcessed(int64_t(blocks * kBlock));
}

void BM_DownloadBlock_Interrupts(benchmark::State &state) { transfer_block(state, true); }
void BM_DownloadBlock_Polling(benchmark::State &state) { transfer_block(state, false); }

}  // namespace

BENCHMARK(BM_DownloadBlock_Interrupts);
BENCHMARK(BM_DownloadBlock_Polling);

BENCHMARK_MAIN();
