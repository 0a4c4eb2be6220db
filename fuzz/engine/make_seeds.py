#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_receive_path: whole exchanges in the target's
input layout (see fuzz_receive_path.cpp), so that mutation starts from real frames."""
import os
import sys

KINDS = [0, 3, 5, 7, 9, 13, 19, 21, 22, 25, 27, 37]  # opKinds in the target's order
IDLE, PROBE = 1, 0


def busy(kind, chained=False):
    return 2 + KINDS.index(kind) + (0x10 if chained else 0)


def crc16(data):
    crc = 0
    for b in data:
        t = 0x4A12 if crc & 1 else 0
        crc = (t ^ (crc >> 1) ^ b) & 0xFFFF
    return crc


def frame(packet):
    out = bytearray([0xC0])
    for b in packet:
        out += {0xC0: b"\xDB\xDC", 0xDB: b"\xDB\xDD"}.get(b, bytes([b]))
    return bytes(out) + b"\xC0" + b"\xFF" * 5


def with_crc(body):
    c = crc16(body)
    return bytes(body) + bytes([c & 0xFF, c >> 8])


def reply(payload, length_field=None):
    n = len(payload) if length_field is None else length_field
    return frame(with_crc(bytes([0, 0, 0, 0x2E, 0, 0, n & 0xFF, n >> 8]) + bytes(payload)))


def code(c):
    return reply([c], 1)


def report(stage, status=0, progress=0, maximum=0):
    p = [0x5A, stage, status, progress & 0xFF, progress >> 8, maximum & 0xFF, maximum >> 8, 0]
    p[7] = (-sum(p)) & 0xFF
    return frame(with_crc(bytes(p)))


def probe(identity):
    p = bytearray([0xA3, 0xA5, 0x35, 0x01]) + bytes(18) + identity.encode()
    return frame(bytes(p.ljust(73, b"\0")))


def image(n):  # the target's image pattern
    return bytes((i * 31 + (i >> 10)) & 0xFF for i in range(n))


class Seed:
    def __init__(self, states, chip=0, dialog=0):
        self.data = bytearray(states) + bytes([chip, dialog])

    def feed(self, channel, data, ticks=0, halves=False):
        control = (channel - 1) | (ticks << 2) | (0x20 if halves else 0)
        for at in range(0, max(len(data), 1), 200):
            piece = data[at:at + 200]
            self.data += bytes([control, len(piece)]) + piece
        return self


def seeds():
    # Chip byte: bits 0-2 flash size (1 = 4 KB, 2 = 10 KB), 3-4 OTP size, 5 OTP,
    # 6 option bytes in the chain, 7 serial numbers.
    s = Seed([PROBE, PROBE, IDLE, IDLE], chip=0x01)
    s.feed(1, probe("VexlonMG-4 sim V1.0")).feed(2, probe("vexlonGD"))
    for st in (0x10, 0x20, 0x30):
        s.feed(1, report(st))
    s.feed(1, report(0x40, 0, 0, 128) + report(0x40, 0, 64, 128), halves=True)
    s.feed(3, report(0x70) + report(0xF0, 6) + report(0xF0, 0x1E) + report(0xF0, 0x21))
    yield "probe_and_reports", s

    s = Seed([busy(5, True), IDLE, IDLE, IDLE], chip=0x41 | 0x80)
    s.feed(1, code(0), ticks=3).feed(1, code(0)).feed(1, reply(image(4096))).feed(1, code(0))
    yield "chain_blank", s

    s = Seed([IDLE, busy(5, True), IDLE, IDLE], chip=0x02)
    s.feed(2, code(19)).feed(2, code(0))
    for _ in range(3):
        s.feed(2, code(6), ticks=1)
    img = bytearray(image(10 * 1024 + 4096))
    for blk in range(3):
        s.feed(2, reply(bytes(img[blk * 4096:(blk + 1) * 4096])))
    yield "chain_protected", s

    bad = bytearray(image(4096))
    bad[5] ^= 0xFF
    bad[7] ^= 0x0F
    s = Seed([IDLE, busy(9), IDLE, IDLE], chip=0x01, dialog=0x41)
    s.feed(2, reply(bytes(bad))).feed(2, report(0xF0, 6)).feed(3, report(0x20))
    yield "verify_difference", s

    s = Seed([IDLE, IDLE, busy(0), IDLE], chip=0x22)
    for _ in range(5):
        s.feed(3, code(0), ticks=2)
    s.feed(3, code(0))
    yield "download", s

    s = Seed([busy(22), busy(21), busy(37), busy(27)], chip=0x09, dialog=0x03)
    s.feed(1, reply(bytes(range(12))))
    s.feed(2, reply(bytes(range(48))))
    s.feed(3, reply(bytes(range(40))))
    s.feed(4, reply(bytes(range(256))))
    yield "single_replies", s

    s = Seed([busy(13), busy(25), busy(19), busy(3)], chip=0x01)
    s.feed(1, reply(image(4096)[::-1])).feed(2, code(45)).feed(3, code(6)).feed(4, code(132))
    yield "read_memory_and_results", s

    s = Seed([IDLE, busy(3), busy(7), busy(9)], chip=0x04)
    s.feed(1, bytes([0xC0, 0xDB, 0x00, 0x01, 0xC0]) + report(0xF0, 6))
    bad_crc = bytearray(code(0))
    bad_crc[9] ^= 1
    s.feed(2, bytes(bad_crc)).feed(3, bytes([0x11, 0xC0, 0xC0, 0x01, 0x02, 0xC0]))
    s.feed(4, bytes([0xC0]) + bytes([0x33]) * 700, ticks=7)
    s.feed(4, bytes([0x44]) * 200 + bytes([0xC0]) + code(0))
    # A frame longer than the receive buffer, in one 16 KiB chunk, then a report.
    s.data += bytes([0x00, 0xFF]) + (bytes([0xC0]) + bytes([0x5A]) * 16383)
    s.feed(1, bytes([0x5A]) * 100 + bytes([0xC0]) + report(0xF0, 6))
    yield "faults", s


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed.data)


if __name__ == "__main__":
    main()
