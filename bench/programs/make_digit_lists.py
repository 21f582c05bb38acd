#!/usr/bin/env python3
"""Writes the fixed lists of factor's timing table: for each of 20, 26, 30, 35 and 40 digits, three
products of two primes of about half the digits, drawn with a fixed seed, as digits-<d>.fil. Run
once; the lists are committed, so the table never depends on this script's randomness."""
import random

from make_semiprimes import random_prime

SEED = 20261223
DIGITS = (20, 26, 30, 35, 40)


def main():
    rng = random.Random(SEED)
    for digits in DIGITS:
        found = []
        while len(found) < 3:
            p = random_prime((digits + 1) // 2, rng)
            q = random_prime(digits // 2, rng)
            if p != q and len(str(p * q)) == digits:
                found.append(p * q)
        with open(f"digits-{digits}.fil", "w", newline="") as out:
            out.write("".join(f"{n}\r\n" for n in found))


if __name__ == "__main__":
    main()
