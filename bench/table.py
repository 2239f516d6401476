#!/usr/bin/env python3
"""Prints one table from the JSON files Google Benchmark wrote (one per
benchmark program): bench/run.sh calls it. A counter that comes with
"<name>_low", "<name>_high" and "<name>_pairs" is a ratio from interleaved
pairs and is printed as "name median (low–high, n pairs)"; the label holds
the target and whether it is met.

Usage: table.py RESULT.json...
"""
import json
import pathlib
import sys


def number(v):
    if v == 0:
        return "0"
    a = abs(v)
    if a >= 1e5 or a < 1e-3:
        return f"{v:.3g}"
    if a >= 100:
        return f"{v:.0f}"
    if a >= 10:
        return f"{v:.1f}"
    return f"{v:.3g}"


def figures(run):
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
            "real_time", "cpu_time", "time_unit", "label", "family_index", "per_family_instance_index",
            "error_occurred", "error_message", "aggregate_name", "aggregate_unit", "bytes_per_second",
            "items_per_second"}
    counters = {k: v for k, v in run.items() if k not in skip and isinstance(v, (int, float))}
    out, used = [], set()
    for k in sorted(counters):
        if f"{k}_low" in counters and f"{k}_high" in counters:
            pairs = counters.get(f"{k}_pairs")
            n = f", {int(pairs)} pairs" if pairs else ""
            out.append(f"{k} {number(counters[k])} ({number(counters[k + '_low'])}\u2013"
                       f"{number(counters[k + '_high'])}{n})")
            used.update({k, f"{k}_low", f"{k}_high", f"{k}_pairs"})
    out += [f"{k}={number(v)}" for k, v in sorted(counters.items()) if k not in used]
    if "items_per_second" in run:
        out.append(f"items/s={number(run['items_per_second'])}")
    return out


def main(paths):
    rows = []
    for path in paths:
        program = pathlib.Path(path).stem
        try:
            data = json.loads(pathlib.Path(path).read_text())
        except (OSError, ValueError) as e:
            rows.append((program, "-", f"no results ({e})", ""))
            continue
        for run in data.get("benchmarks", []):
            name = run.get("run_name", run.get("name", "?"))
            if run.get("error_occurred"):
                rows.append((program, name, "ERROR: " + run.get("error_message", ""), ""))
                continue
            time = f"time {number(run['real_time'])} {run['time_unit']}"
            rows.append((program, name, "; ".join([time] + figures(run)), run.get("label", "")))
    widths = [max(len(r[i]) for r in rows + [("program", "benchmark", "figures", "target")]) for i in range(2)]
    head = ("program", "benchmark", "figures", "target")
    print(f"{head[0]:<{widths[0]}}  {head[1]:<{widths[1]}}  {head[2]}  |  {head[3]}")
    print("-" * (widths[0] + widths[1] + 40))
    for r in rows:
        target = f"  |  {r[3]}" if r[3] else ""
        print(f"{r[0]:<{widths[0]}}  {r[1]:<{widths[1]}}  {r[2]}{target}")


if __name__ == "__main__":
    main(sys.argv[1:])
