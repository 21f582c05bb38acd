#!/usr/bin/env python3
"""factor on many cores: runs the Release factor on three lists with --jobs 1, 2, 4, 8 and all
CPUs, each in a scratch folder of its own with the bundled prime list, and prints for each the
wall time, the speedup over --jobs 1 and the peak resident memory; every run's screen and
outfile.fil must be byte for byte those of --jobs 1, or the script fails. Beside the list of
many numbers, the same numbers as separate processes of one job each (`--lines i-i`), as many
at once as there are CPUs, their screens and output files joined in order: what a run spread
with examples/parallel.sh over one machine would take. The runs go in rounds (1, 2, 4, ...
jobs, the separate processes, then again), and the speedup is the median of the rounds'
ratios, so that a machine whose speed drifts moves every job count alike.

    python3 bench/programs/factor_jobs.py PROGRAM ROOT [--runs N]

(bench/programs/factor_jobs.sh builds the program and calls this.)"""
import os
import shutil
import statistics
import sys
import time

# (title, list, lines taken from its start or None for all, also as separate processes)
LISTS = (
    ("16 numbers of 30 digits", "bench/programs/jobs-30.fil", None, True),
    ("one number of 35 digits", "bench/programs/digits-35.fil", 1, False),
    ("one number of 40 digits", "bench/programs/digits-40.fil", 1, False),
)


def start(program, folder, arguments):
    """Starts factor in `folder` with its screen in screen.out; returns its process id."""
    with open(os.path.join(folder, "screen.out"), "wb") as screen:
        pid = os.fork()
        if pid == 0:
            os.chdir(folder)
            os.dup2(screen.fileno(), 1)
            os.execv(program, [program] + arguments)
    return pid


def results(folder):
    """The screen and outfile.fil a run left in `folder`."""
    with open(os.path.join(folder, "screen.out"), "rb") as f:
        screen_bytes = f.read()
    with open(os.path.join(folder, "outfile.fil"), "rb") as f:
        out_bytes = f.read()
    return screen_bytes, out_bytes


def run(program, folder, jobs):
    """Runs factor in `folder`; returns (seconds, peak RSS in MB, screen, outfile)."""
    began = time.monotonic()
    _, status, usage = os.wait4(start(program, folder, ["--jobs", str(jobs)]), 0)
    seconds = time.monotonic() - began
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"factor --jobs {jobs} ended with status {status}")
    return (seconds, usage.ru_maxrss / 1024) + results(folder)


def run_apart(program, folder, count, at_once):
    """Runs factor --jobs 1 --lines i-i for i = 1..count, each in a folder of its own under
    `folder` with the whole list, at most `at_once` at a time; returns (seconds, the largest
    peak RSS in MB, the screens and the output files joined in order)."""
    folders = []
    for i in range(1, count + 1):
        part = os.path.join(folder, "apart", str(i))
        os.makedirs(part, exist_ok=True)
        for name in ("nsin.fil", "primes.fil"):
            shutil.copy(os.path.join(folder, name), part)
        folders.append(part)
    began = time.monotonic()
    running, peak, waiting = 0, 0.0, list(enumerate(folders, 1))
    while waiting or running:
        while waiting and running < at_once:
            i, part = waiting.pop(0)
            start(program, part, ["--jobs", "1", "--lines", f"{i}-{i}"])
            running += 1
        _, status, usage = os.wait4(-1, 0)
        running -= 1
        peak = max(peak, usage.ru_maxrss / 1024)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"a separate factor --jobs 1 ended with status {status}")
    seconds = time.monotonic() - began
    joined = [results(part) for part in folders]
    return (seconds, peak, b"".join(screen for screen, _ in joined),
            b"".join(out for _, out in joined))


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
    for title, path, lines, apart in LISTS:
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
        kinds = counts + (["apart"] if apart else [])
        times = {kind: [] for kind in kinds}
        peaks = {kind: 0.0 for kind in kinds}
        for _ in range(runs):
            for kind in kinds:
                if kind == "apart":
                    seconds, rss, screen, out = run_apart(program, folder, len(numbers), cpus)
                else:
                    seconds, rss, screen, out = run(program, folder, kind)
                if reference is None:
                    reference = (screen, out)
                if (screen, out) != reference:
                    sys.exit(f"{title}: {kind} wrote other bytes than --jobs 1")
                times[kind].append(seconds)
                peaks[kind] = max(peaks[kind], rss)
        for kind in kinds:
            ratios = [one / t for one, t in zip(times[1], times[kind])]
            label = f"{len(numbers)} processes of 1 job, {cpus} at once" if kind == "apart" else kind
            print(f"| {title} | {label} | {statistics.median(times[kind]):.2f} | "
                  f"{statistics.median(ratios):.1f}x | {peaks[kind]:.1f} | same |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
