#!/usr/bin/env python3
"""Writes jobs-30.fil, the list of the jobs benchmark: 16 products of two primes of 15 digits
each, 30 digits in all, drawn with a fixed seed. Run once; the list is committed."""
import random

from make_semiprimes import semiprimes

SEED = 20261224


def main():
    rng = random.Random(SEED)
    with open("jobs-30.fil", "w", newline="") as out:
        out.write("".join(f"{n}\r\n" for n in semiprimes(30, 16, rng)))


if __name__ == "__main__":
    main()
