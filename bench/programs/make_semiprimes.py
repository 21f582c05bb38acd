#!/usr/bin/env python3
"""Writes the fixed benchmark list of semiprimes: 8 of 24 digits and 8 of 28 digits, each the
product of two primes of half the digits, drawn with a fixed seed. Run once; the list it wrote
is committed as semiprimes.fil, so the benchmark never depends on this script's randomness."""
import random
import sys

SEED = 20240511


def is_probable_prime(n, rng):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(32):
        a = rng.randrange(2, n - 1)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(digits, rng):
    while True:
        n = rng.randrange(10 ** (digits - 1), 10 ** digits) | 1
        if is_probable_prime(n, rng):
            return n


def semiprimes(digits, count, rng):
    found = []
    while len(found) < count:
        p, q = random_prime(digits // 2, rng), random_prime(digits // 2, rng)
        n = p * q
        if p != q and len(str(n)) == digits:
            found.append(n)
    return found


def main():
    rng = random.Random(SEED)
    lines = [f"* Benchmark list: 8 semiprimes of 24 digits, 8 of 28 digits (seed {SEED})"]
    lines += [str(n) for n in semiprimes(24, 8, rng) + semiprimes(28, 8, rng)]
    sys.stdout.write("".join(line + "\r\n" for line in lines))


if __name__ == "__main__":
    main()
