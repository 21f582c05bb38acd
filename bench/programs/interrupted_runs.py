#!/usr/bin/env python3
"""What an interrupted factor or primegen leaves: results on the screen against results in the
output file, and how the run ended.

    python3 bench/programs/interrupted_runs.py [--factor PATH] [--primegen PATH] [--seed N]

Runs factor on 3,000 products of two primes of 7 to 10 digits (a fixed list, made here) with the
bundled prime list, in a scratch folder, and sends each row's signal at a random moment (the
seed fixes them); then primegen on a pseudo-terminal with SIGINT after 10 and 30 ms. Prints one
table row a run: the results the screen received, those in outfile.fil (PRIMESOUT.FIL), the
status, and the time from the signal to the end.
"""
import argparse
import os
import pty
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty

from make_semiprimes import random_prime

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def semiprimes(count, rng):
    lines = []
    for _ in range(count):
        d = rng.choice([7, 8, 9, 10])
        lines.append(str(random_prime(d, rng) * random_prime(d + rng.choice([0, 1]), rng)))
    return "\r\n".join(lines) + "\r\n"


def results(screen):
    count = 0
    for line in screen.split(b"\r\n"):
        words = line.split(b" ")
        if len(words) == 2 and words[0].isdigit() and b"x" in words[1]:
            g, _, h = words[1].partition(b"x")
            count += g.isdigit() and h.isdigit()
    return count


def run(args, screen, sig, delay):
    """Runs `args` with its screen on a terminal, a file or a pipe; the signal after `delay`."""
    received = bytearray()
    reader = None
    if screen == "file":
        out = open("screen.txt", "wb")
        child = subprocess.Popen(args, stdout=out)
    elif screen == "pipe":
        child = subprocess.Popen(args, stdout=subprocess.PIPE)
        reader = threading.Thread(target=lambda: received.extend(child.stdout.read()))
    else:
        master, slave = pty.openpty()
        tty.setraw(slave)
        child = subprocess.Popen(args, stdout=slave)
        os.close(slave)

        def read_terminal():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                received.extend(data)
        reader = threading.Thread(target=read_terminal)
    if reader:
        reader.start()
    time.sleep(delay)
    sent = time.monotonic()
    child.send_signal(sig)
    status = child.wait()
    took = time.monotonic() - sent
    if screen == "file":
        out.close()
        received = open("screen.txt", "rb").read()
    else:
        reader.join()
    return bytes(received), status, took


def status_text(status):
    return f"killed by {signal.Signals(-status).name}" if status < 0 else f"status {status}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--factor", default=os.path.join(TOP, "build/bench/factor/factor"))
    parser.add_argument("--primegen", default=os.path.join(TOP, "build/bench/primegen/primegen"))
    parser.add_argument("--seed", type=int, default=11)
    options = parser.parse_args()
    factor = os.path.abspath(options.factor)
    primegen = os.path.abspath(options.primegen)
    rng = random.Random(options.seed)
    folder = tempfile.mkdtemp(prefix="interrupted-")
    try:
        os.chdir(folder)
        with open("nsin.fil", "w", newline="") as f:
            f.write(semiprimes(3000, random.Random(7)))
        shutil.copy(os.path.join(TOP, "examples/primes.fil"), "primes.fil")
        print("| how the run ended | results on the screen | results in the file | status | end after the signal |")
        print("|---|---:|---:|---|---:|")
        rows = [(signal.SIGINT, True, "terminal"), (signal.SIGTERM, True, "terminal"),
                (signal.SIGHUP, False, "terminal"), (signal.SIGINT, False, "terminal"),
                (signal.SIGTERM, False, "file"), (signal.SIGTERM, True, "pipe"),
                (signal.SIGKILL, True, "pipe"), (signal.SIGKILL, False, "file")]
        for sig, one_job, screen in rows:
            delay = round(rng.uniform(1, 6) if one_job else rng.uniform(0.5, 3), 1)
            if os.path.exists("outfile.fil"):
                os.remove("outfile.fil")
            args = [factor] + (["--jobs", "1"] if one_job else [])
            shown, status, took = run(args, screen, sig, delay)
            kept = open("outfile.fil", "rb").read()
            jobs = "--jobs 1" if one_job else "all CPUs"
            print(f"| factor, {sig.name}, screen {screen}, {jobs}, after {delay} s | "
                  f"{results(shown)} | {results(kept)} | {status_text(status)} | {took * 1000:.0f} ms |")
        for delay in (0.01, 0.03):
            if os.path.exists("PRIMESOUT.FIL"):
                os.remove("PRIMESOUT.FIL")
            shown, status, took = run([primegen], "terminal", signal.SIGINT, delay)
            kept = open("PRIMESOUT.FIL", "rb").read()
            primes_shown, primes_kept = shown.count(b"\n"), kept.count(b"\n")
            print(f"| primegen, SIGINT, screen terminal, after {delay * 1000:.0f} ms | "
                  f"{primes_shown} | {primes_kept} | {status_text(status)} | {took * 1000:.0f} ms |")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
