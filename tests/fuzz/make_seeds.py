#!/usr/bin/env python3
"""Writes the seed corpus of the ArithCall fuzz targets (corpus/arith-<build>/seed-*).

Input layout (arith_target.cpp): one byte, the request count minus one; the 16-byte request
records; then patches of the program storage (16-bit offset from 0x2000, 16-bit length, bytes).
Run from any folder; the seeds are rewritten in place, and inputs found by fuzzing (other names)
are left alone.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
P = 0x1000
DATA = 0x2000


class Build:
    def __init__(self, name, words, repdemo):
        self.name, self.w, self.repdemo = name, words, repdemo
        self.work_area = 83 + 10 * words
        self.product_area = 40
        self.quotient_area = 40 + 4 * words
        self.product_end = self.quotient_area - 2
        self.quotient_end = self.quotient_area + 2 * words - 2
        self.size_message = self.work_area
        self.name_table = self.work_area + 49 + 53
        self.ten = self.name_table + 56 + 12


BUILDS = [Build("standard", 32, False), Build("wide", 630, False), Build("repdemo", 32, True)]


def far(offset):
    """The far address a program uses for a window offset (its data paragraph above 0x2000)."""
    if offset >= DATA:
        return (offset - DATA) & 0xFFFF, P + DATA // 16
    return offset, P


def record(name, op1, op2, l1=0, l2=0, raw1=None, raw2=None):
    o1 = raw1 if raw1 is not None else far(op1)
    o2 = raw2 if raw2 is not None else far(op2)
    return name.encode("latin-1")[:4].ljust(4) + struct.pack("<HHHHHH", o1[0], o1[1], o2[0],
                                                           o2[1], l1 & 0xFFFF, l2 & 0xFFFF)


def words_of(value, length=None):
    out = []
    while value:
        out.append(value & 0xFFFF)
        value >>= 16
    out = out[::-1] or [0]
    if length is not None:
        out = [0] * (length - len(out)) + out
    return out


def number_bytes(words, scratch=0):
    return struct.pack("<%dH" % (len(words) + 1), scratch, *words)


class Input:
    def __init__(self):
        self.requests, self.patches = [], []

    def ask(self, *args, **kwargs):
        self.requests.append(record(*args, **kwargs))
        return self

    def put(self, offset, data):
        assert offset >= DATA
        self.patches.append(struct.pack("<HH", offset - DATA, len(data)) + data)
        return self

    def number(self, offset, value, length=None, scratch=0):
        """Places a number with word 0 at `offset`; returns its length."""
        words = words_of(value, length)
        self.put(offset, number_bytes(words, scratch))
        return len(words)

    def bytes(self):
        assert 1 <= len(self.requests) <= 8
        return bytes([len(self.requests) - 1]) + b"".join(self.requests) + b"".join(self.patches)


def is_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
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


def seeds(b, rng):
    """(name, Input) pairs for build b."""
    A, B, C, T, M = 0x2200, 0x3000, 0x5000, 0x6000, 0x7000  # operand places
    w = b.w
    out = []

    def big(words):
        return rng.getrandbits(16 * words) | 1 << (16 * words - 1)

    # Valid requests of every routine, small and at the build's limits.
    for n1, n2 in [(1, 1), (3, 5), (5, 3), (w - 1, w - 1), (2, w - 2)]:
        x, y = big(n1), big(n2)
        i = Input()
        i.number(A, x), i.number(B, y)
        out.append((f"adde-{n1}-{n2}", i.ask("ADDE", A, B, n1, n2)))
        i = Input()
        i.number(A, max(x, y), max(n1, n2)), i.number(B, min(x, y), min(n1, n2))
        out.append((f"subt-{n1}-{n2}", i.ask("SUBT", A, B, max(n1, n2), min(n1, n2))))
        i = Input()
        i.number(A, x), i.number(B, y)
        out.append((f"mult-{n1}-{n2}", i.ask("MULT", A, B, n1, n2)))
        i = Input()
        i.number(A, max(x, y), max(n1, n2)), i.number(B, min(x, y), min(n1, n2))
        out.append((f"divi-{n1}-{n2}", i.ask("DIVI", A, B, max(n1, n2), min(n1, n2))))
        i = Input()
        i.number(A, x)
        out.append((f"conb-{n1}", i.ask("CONB", C, A, 0, n1)))
    i = Input()
    i.number(A, 0xFFFF_FFFF)
    out.append(("adde-same", i.ask("ADDE", A, A, 2, 2)))
    out.append(("subt-same", Input().ask("SUBT", A, A, 1, 1).put(A, number_bytes([7]))))
    for k in (0, 1, 15):
        i = Input()
        i.number(A, 0x8001_0002)
        i.put(B, struct.pack("<H", 1 << k))
        out.append((f"shif-{k}", i.ask("SHIF", A, B, 2)))
    out.append(("mult-zero", Input().ask("MULT", A, B, 1, 3).put(A, number_bytes([0]))
                .put(B, number_bytes([1, 2, 3]))))
    out.append(("mult-too-long", Input().ask("MULT", A, B, w, w)
                .put(A, number_bytes([1] * w)).put(B, number_bytes([1] * w))))
    # DIVI's named cases: by zero, zero dividend, smaller, add-back, U0 = D1, growth.
    for name, x, y in [("by-zero", 12345, 0), ("zero", 0, 5), ("smaller", 7, 10),
                       ("add-back", 8662262856134533990, 260840821992027),
                       ("u0-d1", 2 ** 47, 2 ** 31 + 1), ("grows", 281470681808895, 65537),
                       ("itself", 2 ** 40 + 3, 2 ** 40 + 3)]:
        i = Input()
        n1, n2 = i.number(A, x), i.number(B, y)
        out.append((f"divi-{name}", i.ask("DIVI", A, B, n1, n2)))
    for value in (0, 65536 ** 2, 65536 ** w - 1):
        i = Input()
        n = i.number(A, value)
        out.append((f"conb-{n}w-{value % 1000}", i.ask("CONB", C, A, 0, n)))
    for name, text in [("commas", b"50,001 "), ("blanks", b"  007 "), ("65536", b"65,536 "),
                       ("long", str(big(w - 1)).encode() + b" "),
                       ("too-big", str(65536 ** (w - 1)).encode() + b" ")]:
        out.append((f"cond-{name}", Input().ask("COND", T, C).put(C, text)))
    out.append(("cond-then-conb", Input().ask("COND", T, C).ask("CONB", M, T + 2 * (w - 3), 0, 2)
                .put(C, b"4294967296 ")))
    for value in (50001, 3, 561, 2 ** 61 - 1, 1, 1000003):
        i = Input()
        n = i.number(A, value)
        out.append((f"prob-{value}", i.ask("PROB", A, A, n, n).ask("PROB", A, A, n, n)))
    p = big(min(w - 2, 31)) | 1
    while not is_prime(p):
        p += 2
    i = Input()
    n = i.number(A, p)
    out.append((f"prob-prime-{n}w", i.ask("PROB", A, A, n, n)))
    i = Input()
    n = i.number(A, big(w - 2) | 1)
    out.append((f"prob-odd-{n}w", i.ask("PROB", A, A, n, n)))
    # The dispatcher's own ends: unknown names, operands it cannot address.
    out.append(("name-lower", Input().ask("adde", A, A, 1, 1)))
    out.append(("name-blanks", Input().ask("    ", A, A, 1, 1)))
    out.append(("name-between", Input().ask("CONC", A, A, 1, 1)))
    out.append(("size-last-byte", Input().ask("XXXX", 0, A, raw1=(15, P + 4095))))
    out.append(("size-carry", Input().ask("XXXX", 0, A, raw1=(16, P + 4095))))
    out.append(("size-below", Input().ask("ADDE", 0, A, raw1=(0, P - 1))))
    out.append(("size-prob-op2", Input().ask("PROB", A, 0, 1, raw2=(0xFFF0, P + 0xFFF))
                .put(A, number_bytes([7]))))
    if b.repdemo:
        out.append(("mult-leading-zeros", Input().ask("MULT", A, B, 3, 2)
                    .put(A, number_bytes([0, 0, 9])).put(B, number_bytes([0, 5]))))
        out.append(("size-bits-11-12", Input().ask("ADDE", 0, A, raw1=(0, P + 2048))))

    # Wild requests: any value, but only a normal return or an exact fatal message.
    out.append(("wild-divi-overlap-1", Input().ask("DIVI", 0x2102, 0x2100, 1, 1)
                .put(0x2100, struct.pack("<3H", 0, 5, 7))))
    out.append(("wild-divi-overlap-3-2", Input().ask("DIVI", 0x2102, 0x2100, 3, 2)
                .put(0x2100, struct.pack("<5H", 0, 1, 0x100, 1, 9))))
    out.append(("wild-divi-overlap-9-5", Input().ask("DIVI", 0x2102, 0x2100, 9, 5)
                .put(0x2100, struct.pack("<11H", 0, 0x8000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF))))
    out.append(("wild-conb-on-ten", Input().ask("CONB", C, 0, 0, 1, raw2=(b.ten, P))))
    out.append(("wild-subt-ten-then-conb", Input()
                .ask("SUBT", 0, 0, 1, 1, raw1=(b.ten, P), raw2=(b.ten, P))
                .ask("CONB", C, A, 0, 1).put(A, number_bytes([12345]))))
    count = (0x10000 - 0xFF00 + b.name_table + 56) // 2
    out.append(("wild-shif-wraps-then-unknown", Input()
                .ask("SHIF", 0xFF00, B, count, 0).ask("QQQQ", A, A, 1, 1)
                .put(0xFF00, bytes(rng.getrandbits(8) for _ in range(256)))
                .put(B, struct.pack("<H", 2))))
    out.append(("wild-shif-wraps-then-prob", Input()
                .ask("SHIF", 0xFF00, B, count, 0).ask("PROB", A, A, 1, 1)
                .put(0xFF00, bytes(rng.getrandbits(8) for _ in range(256)))
                .put(B, struct.pack("<H", 2)).put(A, number_bytes([7]))))
    out.append(("wild-mult-length-wraps", Input().ask("MULT", A, B, 65535, 2)
                .put(A, number_bytes([1, 2])).put(B, number_bytes([3, 4]))))
    # A dividend that runs off the window's end onto the messages, refused for its size.
    count = (0x10000 - 0xFF00 + b.size_message + 49 + 53) // 2
    out.append(("wild-divi-off-window-end", Input().ask("DIVI", 0xFF00, B, count, 2)
                .put(0xFF00, bytes([1] * 256)).put(B, number_bytes([1, 1]))))
    # At the size limits: a W-1 word PROB, and a DIVI of a product where it lies with a W-word
    # quotient: the right answer or the size message.
    q = big(w - 1) | 1
    while w <= 32 and not is_prime(q):
        q += 2
    i = Input()
    n = i.number(A, q)
    out.append((f"limit-prob-{n}w", i.ask("PROB", A, A, n, n)))
    x, y = 65536 ** (w - 1) - 1 - rng.getrandbits(64), 65536 ** (w - 1) - 1 - rng.getrandbits(64)
    i = Input()
    i.number(A, x), i.number(B, y), i.number(C, big(w - 1))
    product_at = b.product_end - 2 * (2 * w - 2)
    out.append(("limit-mult-then-divi-in-place", i.ask("MULT", A, B, w - 1, w - 1)
                .ask("DIVI", 0, C, 2 * w - 2, w - 1, raw1=(product_at, P))))
    return out


# Seeds of faults not yet fixed: kept in corpus-pending/, which the suite does not run, and
# moved to corpus/ with the fix.
PENDING = set()


def main():
    rng = random.Random(20240601)
    for b in BUILDS:
        folders = [os.path.join(HERE, top, "arith-" + b.name) for top in ("corpus", "corpus-pending")]
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(folder):
                if name.startswith("seed-"):
                    os.remove(os.path.join(folder, name))
        for name, data in seeds(b, rng):
            with open(os.path.join(folders[name in PENDING], "seed-" + name), "wb") as f:
                f.write(data.bytes())


if __name__ == "__main__":
    main()
