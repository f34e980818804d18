#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the benchmarks (Release) and prints their figures side by side:
# the integrity check of a 64 MiB file against GNU sum -r, the transfer of
# one download block, the scan of six positions and the terminal's bytes
# per update. Each benchmark runs REPS times; the medians are shown.
#
#   scripts/bench.sh [BUILD_DIR]      (default: build-bench)
#   REPS=5 scripts/bench.sh
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
reps=${REPS:-3}

command -v python3 >/dev/null || { echo "bench.sh: python3 is needed to print the table" >&2; exit 1; }
command -v sum >/dev/null || { echo "bench.sh: GNU sum is needed for the comparison" >&2; exit 1; }

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target integrity_stage bench_checksum bench_transfer bench_scan bench_terminal >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for b in checksum transfer scan terminal; do
  "$build/bench/bench_$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out/$b.json" >/dev/null
done

python3 - "$out" "$reps" <<'EOF'
import json, os, sys

out, reps = sys.argv[1], sys.argv[2]
ctx = None
med = {}
for name in ("checksum", "transfer", "scan", "terminal"):
    with open(os.path.join(out, name + ".json")) as f:
        data = json.load(f)
    ctx = ctx or data["context"]
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            med[b["run_name"]] = b

def ms(name):
    b = med[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

def ctr(name, key):
    return med[name][key]

cpu = ""
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
print("KESTRIVO benchmarks, %s" % ctx["date"])
print("machine: %s, %d CPUs at %d MHz, %s build of the benchmark library"
      % (cpu or ctx.get("host_name", "?"), ctx["num_cpus"], ctx["mhz_per_cpu"], ctx["library_build_type"]))
print()

k, s = ms("BM_IntegrityStage_Process/real_time"), ms("BM_SumR_Process/real_time")
print("Integrity check of a 64 MiB firmware file, whole process (median of %s runs)" % reps)
print("  %-44s %9.1f ms" % ("KESTRIVO integrity_stage", k))
print("  %-44s %9.1f ms" % ("GNU sum -r", s))
print("  %-44s %9.2f     (goal: 1.00 or less)" % ("ratio KESTRIVO / sum -r", k / s))
print("  %-44s %9.1f ms" % ("  the stage in-process", ms("BM_IntegrityCheck_InProcess/real_time")))
print("  %-44s %9.1f ms" % ("  DOS open + close on the software PC", ms("BM_DosOpen/real_time")))
print("  %-44s %9.1f ms" % ("  both checksum loops", ms("BM_Checksums")))
print("  %-44s %9.1f ms" % ("  host: the file read whole into new memory", ms("BM_HostRead_Whole/real_time")))
print("  %-44s %9.1f ms" % ("  host: the file read in 16384-byte blocks", ms("BM_HostRead_Blocks/real_time")))
print()

print("Transfer of one 16384-byte download block (8192 data words)")
for mode in ("Interrupts", "Polling"):
    n = "BM_DownloadBlock_" + mode
    acc = ctr(n, "register_accesses")
    print("  %-12s register accesses %5.1f  (%.2f of the goal of 40)   host %6.2f ms per MiB"
          % (mode.lower(), acc, acc / 40.0, ctr(n, "s_per_MiB") * 1e3))
print()

e, d = ctr("BM_Scan_SixEmptyPositions", "program_s"), ctr("BM_Scan_SixDrives", "program_s")
print("Scan of the six positions, program time (machine time)")
print("  %-44s %9.4f s   (host %.3f ms)" % ("six empty positions", e, ms("BM_Scan_SixEmptyPositions")))
print("  %-44s %9.4f s   (host %.3f ms)" % ("six CD-RW drives", d, ms("BM_Scan_SixDrives")))
print("  %-44s %9.0f" % ("ratio drives / empty", d / e))
print()

print("Terminal, bytes sent per drawing")
print("  %-44s %9.1f" % ("progress %3d% moving on by one", ctr("BM_Terminal_ProgressUpdate", "bytes")))
print("  %-44s %9.1f" % ("countdown moving on by one second", ctr("BM_Terminal_CountdownUpdate", "bytes")))
EOF
