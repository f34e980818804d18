#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""flash_json.py TOOK FAILED LEFT_OUT SIGNAL [report] < RUN: one run of kestrivo --flash
--json as the console shows it. Every line that begins with "{" is one JSON
object; the last is the summary; the table's rows, the left-out lines, the
events and the report ("kit: report: ...", required with "report") say the
same as the summary.
Exit 0 when all agree, 1 with the differences on standard error."""
import json
import re
import sys

took, failed, left_out = (int(a) for a in sys.argv[1:4])
signal = int(sys.argv[4])
want_report = sys.argv[5:] == ["report"]
problems = []
objects, table, left, report = [], {}, {}, None
for line in sys.stdin.read().splitlines():
    line = line.rstrip()
    if line.startswith("{"):
        try:
            objects.append((line, json.loads(line)))
        except ValueError as e:
            problems.append(f"not one JSON object: {line[:80]} ({e})")
    elif line.startswith("kit: report: "):
        report = line[len("kit: report: "):]
    m = re.match(r"^(/dev/sg\d+) +\S+ +.*?(Firmware update complete\.|Firmware update failed to complete\.)", line)
    if m:
        table[m.group(1)] = "failed" if "failed" in m.group(2) else "done"
    m = re.match(r"^(/dev/sg\d+) +left out: (.*)$", line)
    if m:
        left[m.group(1)] = m.group(2)

if not objects or objects[-1][1].get("event") != "summary":
    problems.append("the last JSON line is no summary")
else:
    text, s = objects[-1]
    results = {d["device"]: d["result"] for d in s["drives"]}
    if results != table:
        problems.append(f"summary {results} != table {table}")
    if {d["device"]: d["reason"] for d in s["left_out"]} != left:
        problems.append(f"summary left out {s['left_out']} != table {left}")
    want = {"took": took, "failed": failed, "signal": signal}
    got = {k: s[k] for k in want}
    if got != want or len(s["left_out"]) != left_out:
        problems.append(f"summary {got}, {len(s['left_out'])} left out; want {want}, {left_out}")
    for ev in ("done", "failed"):
        devices = sorted(o["device"] for _, o in objects if o.get("event") == ev)
        if devices != sorted(d for d, r in results.items() if r == ev):
            problems.append(f"{ev} events {devices} != summary")
    for d in s["drives"]:
        if d["result"] == "done" and d["blocks_sent"] != s["blocks"]:
            problems.append(f"{d['device']} took {d['blocks_sent']} of {s['blocks']} blocks")
    if want_report and report is None:
        problems.append("no report line")
    if report is not None and report != text:
        problems.append("the report is not the summary line")
for p in problems:
    print("flash_json: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
