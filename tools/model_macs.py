#!/usr/bin/env python3
"""Counts the multiply-adds of a TFLite model's convolutions straight from the
file, without the runtime: a second, independent count for the floor test.
  tools/model_macs.py MODEL.tflite
Prints, per operator code, the operators and their multiply-adds: a convolution's
output elements times its filter's window and input channels, a depthwise
convolution's output elements times its window."""
import struct
import sys

CONV_2D, DEPTHWISE_CONV_2D = 3, 4


class Table:
    def __init__(self, buf, pos):
        self.buf, self.pos = buf, pos
        vt = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vt_len = struct.unpack_from('<H', buf, vt)[0]
        self.vt = vt

    def _field(self, i):
        off = 4 + 2 * i
        if off >= self.vt_len:
            return 0
        return struct.unpack_from('<H', self.buf, self.vt + off)[0]

    def scalar(self, i, fmt, default=0):
        f = self._field(i)
        return struct.unpack_from(fmt, self.buf, self.pos + f)[0] if f else default

    def _vector(self, i):
        f = self._field(i)
        if not f:
            return None, 0
        p = self.pos + f
        p += struct.unpack_from('<I', self.buf, p)[0]
        return p + 4, struct.unpack_from('<I', self.buf, p)[0]

    def ints(self, i):
        p, n = self._vector(i)
        return [] if p is None else list(struct.unpack_from('<%di' % n, self.buf, p))

    def tables(self, i):
        p, n = self._vector(i)
        if p is None:
            return []
        return [Table(self.buf, p + 4 * k + struct.unpack_from('<I', self.buf, p + 4 * k)[0])
                for k in range(n)]


def count(path):
    buf = open(path, 'rb').read()
    model = Table(buf, struct.unpack_from('<I', buf, 0)[0])
    codes = []
    for c in model.tables(1):
        code = max(c.scalar(0, '<b'), c.scalar(3, '<i'))
        codes.append(code)
    graph = model.tables(2)[0]
    shapes = [t.ints(0) for t in graph.tables(0)]
    work = {}
    for op in graph.tables(3):
        code = codes[op.scalar(0, '<I')]
        if code not in (CONV_2D, DEPTHWISE_CONV_2D):
            continue
        ins, outs = op.ints(1), op.ints(2)
        y, w = shapes[outs[0]], shapes[ins[1]]
        elements = y[0] * y[1] * y[2] * y[3]
        macs = elements * w[1] * w[2] * (w[3] if code == CONV_2D else 1)
        n, total = work.get(code, (0, 0))
        work[code] = (n + 1, total + macs)
    return work


if __name__ == '__main__':
    names = {CONV_2D: 'CONV_2D', DEPTHWISE_CONV_2D: 'DEPTHWISE_CONV_2D'}
    for path in sys.argv[1:]:
        work = count(path)
        print(path)
        for code, (n, macs) in sorted(work.items()):
            print('  %-18s x%-3d %d' % (names[code], n, macs))
        print('  total %d' % sum(m for _, m in work.values()))
