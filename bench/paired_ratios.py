#!/usr/bin/env python3
"""Medians of paired ratios from a Google Benchmark run with repetitions, interleaved.

Repetition k of benchmark A/arg is paired with repetition k of B/arg (with random
interleaving, both ran in the same round, close in time), and the ratio A / B of their real
times is taken pair by pair; prints the median, the range and the number of pairs per argument.

  build/bench/bench/lucas_lehmer_bench --benchmark_repetitions=15 \\
      --benchmark_enable_random_interleaving=true --benchmark_format=json \\
    | python3 bench/paired_ratios.py BM_LucasLehmerLoop BM_LucasLehmerLoopGmp
"""
import json
import statistics
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: paired_ratios.py A B < benchmark.json")
    first, second = sys.argv[1], sys.argv[2]
    times = {}  # (name, arg) -> the real times of its repetitions, in order
    for run in json.load(sys.stdin)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        name, _, arg = run["run_name"].partition("/")
        times.setdefault((name, arg), []).append(run["real_time"])
    args = [arg for (name, arg) in times if name == first and (second, arg) in times]
    print(f"| arg | {first} / {second} | min - max | median times | pairs |")
    for arg in sorted(args, key=lambda a: (len(a), a)):
        a, b = times[(first, arg)], times[(second, arg)]
        ratios = [x / y for x, y in zip(a, b)]
        print(f"| {arg} | {statistics.median(ratios):.3f} | {min(ratios):.3f} - {max(ratios):.3f} "
              f"| {statistics.median(a):.0f} / {statistics.median(b):.0f} | {len(ratios)} |")


if __name__ == "__main__":
    main()
