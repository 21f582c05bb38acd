#!/usr/bin/env python3
"""factor on many cores: runs the Release factor on two lists with --jobs 1, 2, 4, 8 and all
CPUs, each in a scratch folder of its own with the bundled prime list, and prints for each the
wall time, the speedup over --jobs 1 and the peak resident memory; every run's screen and
outfile.fil must be byte for byte those of --jobs 1, or the script fails.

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
    print(f"CPUs this process may use: {cpus}; the median of {runs} run(s) each")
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
        reference = None
        one = None
        for jobs in counts:
            times, peak = [], 0.0
            for _ in range(runs):
                seconds, rss, screen, out = run(program, folder, jobs)
                if reference is None:
                    reference = (screen, out)
                if (screen, out) != reference:
                    sys.exit(f"{title}: --jobs {jobs} wrote other bytes than --jobs 1")
                times.append(seconds)
                peak = max(peak, rss)
            median = statistics.median(times)
            if one is None:
                one = median
            print(f"| {title} | {jobs} | {median:.2f} | {one / median:.1f}x | {peak:.1f} | same |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
