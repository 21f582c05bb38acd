#!/usr/bin/env python3
"""factor on many cores: runs the Release factor on two lists with --jobs 1, 2, 4, 8 and all
CPUs, each in a scratch folder of its own with the bundled prime list, and prints for each the
wall time, the speedup over --jobs 1 and the peak resident memory; every run's screen and
outfile.fil must be byte for byte those of --jobs 1, or the script fails. The runs go in rounds
(1, 2, 4, ... jobs, then again), and the speedup is the median of the rounds' ratios, so that a
machine whose speed drifts moves every job count alike.

    python3 bench/programs/factor_jobs.py PROGRAM ROOT [--runs N]

(bench/programs/factor_jobs.sh builds the program and calls this.)"""
import os
import shutil
import statistics
import sys
import time

LISTS = (
    ("16 numbers of 30 digits", "bench/programs/jobs-30.fil", None),
    ("one number of 40 digits", "bench/programs/digits-40.fil", 1),
)


def run(program, folder, jobs):
    """Runs factor in `folder`; returns (seconds, peak RSS in MB, screen, outfile)."""
    with open(os.path.join(folder, "screen.out"), "wb") as screen:
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os.chdir(folder)
            os.dup2(screen.fileno(), 1)
            os.execv(program, [program, "--jobs", str(jobs)])
        _, status, usage = os.wait4(pid, 0)
        seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"factor --jobs {jobs} ended with status {status}")
    with open(os.path.join(folder, "screen.out"), "rb") as f:
        screen_bytes = f.read()
    with open(os.path.join(folder, "outfile.fil"), "rb") as f:
        out_bytes = f.read()
    return seconds, usage.ru_maxrss / 1024, screen_bytes, out_bytes


def main():
    program, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--runs" else 1
    cpus = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, 4, 8, cpus} - {c for c in (2, 4, 8) if c > cpus})
    scratch = os.path.join(root, "run", "factor-jobs")
    print(f"CPUs this process may use: {cpus}; {runs} round(s), each running every job count once;")
    print("seconds: the median of the rounds; speedup: the median of the rounds' ratios to --jobs 1")
    print()
    print("| work | jobs | seconds | speedup | peak MB | bytes |")
    print("|---|---:|---:|---:|---:|---|")
    for title, path, lines in LISTS:
        with open(os.path.join(root, path), "rb") as f:
            numbers = f.read().splitlines(keepends=True)
        if lines is not None:
            numbers = numbers[:lines]
        folder = os.path.join(scratch, os.path.basename(path))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(os.path.join(root, "examples", "primes.fil"), folder)
        with open(os.path.join(folder, "nsin.fil"), "wb") as f:
            f.write(b"".join(numbers))
        # Every round runs each job count once, one after the other, so that a drift of the
        # machine's speed falls on all of them alike; the speedup is the median of the rounds'
        # ratios.
        reference = None
        times = {jobs: [] for jobs in counts}
        peaks = {jobs: 0.0 for jobs in counts}
        for _ in range(runs):
            for jobs in counts:
                seconds, rss, screen, out = run(program, folder, jobs)
                if reference is None:
                    reference = (screen, out)
                if (screen, out) != reference:
                    sys.exit(f"{title}: --jobs {jobs} wrote other bytes than --jobs 1")
                times[jobs].append(seconds)
                peaks[jobs] = max(peaks[jobs], rss)
        for jobs in counts:
            ratios = [one / t for one, t in zip(times[1], times[jobs])]
            print(f"| {title} | {jobs} | {statistics.median(times[jobs]):.2f} | "
                  f"{statistics.median(ratios):.1f}x | {peaks[jobs]:.1f} | same |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
