#!/usr/bin/env python3
"""The mixture weights of a pocketsphinx acoustic model, made from its sendump.

    sendump_mixw.py SENDUMP MIXTURE_WEIGHTS

Debian's model ships only the sendump: each weight as one byte, the negated
log (base 1.0001) shifted down by mixw_shift bits, laid out codebook by
codebook and codeword by codeword, every senone's byte in a row. sphinxtrain's
tools read the float file (senone, feature, codeword), so each byte is turned
back into the weight pocketsphinx decodes with: 1.0001 ** -(byte << shift),
not normalised, since the decoder does not normalise the sendump either.
sphinxtrain's mk_s2sendump (with a floor below the smallest weight) makes the
same sendump from it, byte for byte.
"""
import array
import os
import struct
import sys

LOG_BASE = 1.0001


def read_sendump(path):
    """(n_senones, n_features, n_codewords, shift, weights bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    swap = None

    def int32():
        nonlocal at, swap
        (n,) = struct.unpack_from("<I", data, at)
        if swap is None:
            swap = n > 65536  # the title's length tells the byte order
        if swap:
            (n,) = struct.unpack_from(">I", data, at)
        at += 4
        return n

    def string():
        nonlocal at
        n = int32()
        s = data[at:at + n]
        at += n
        return s.rstrip(b"\0").decode("ascii", "replace") if n else None

    if string() is None:
        raise ValueError("%s: no title" % path)
    header = {}
    while True:
        line = string()
        if line is None:
            break
        key, _, value = line.partition(" ")
        header[key] = value.strip()
    n_features = int(header.get("feature_count", "1"))
    shift = int(header.get("mixw_shift", "10"))
    if int(header.get("cluster_count", "0")) != 0:
        raise ValueError("%s: clustered weights are not read" % path)
    n_codewords = int32()
    n_senones = int32()
    body = data[at:]
    if len(body) != n_features * n_codewords * n_senones:
        raise ValueError("%s: %d bytes of weights, expected %d x %d x %d" %
                         (path, len(body), n_features, n_codewords, n_senones))
    return n_senones, n_features, n_codewords, shift, body


def write_mixw(path, n_senones, n_features, n_codewords, weights):
    """A sphinxtrain float file of 3 dimensions (version 1.0, no checksum)."""
    with open(path, "wb") as f:
        f.write(b"s3\nversion 1.0\n")
        # The data starts on a 4-byte boundary.
        pad = (4 - (f.tell() + len(b"endhdr\n")) % 4) % 4
        f.write(b" " * pad + b"endhdr\n")
        f.write(struct.pack("=i", 0x11223344))
        f.write(struct.pack("=IIII", n_senones, n_features, n_codewords, n_senones * n_features * n_codewords))
        f.write(weights.tobytes())


def mixture_weights(n_senones, n_features, n_codewords, shift, body):
    table = [LOG_BASE ** -(v << shift) for v in range(256)]
    out = array.array("f", bytes(4 * n_senones * n_features * n_codewords))
    for feat in range(n_features):
        for cw in range(n_codewords):
            row = (feat * n_codewords + cw) * n_senones
            at = feat * n_codewords + cw
            step = n_features * n_codewords
            out[at::step] = array.array("f", (table[v] for v in body[row:row + n_senones]))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: sendump_mixw.py SENDUMP MIXTURE_WEIGHTS")
    n_sen, n_feat, n_cw, shift, body = read_sendump(sys.argv[1])
    tmp = sys.argv[2] + ".tmp"
    write_mixw(tmp, n_sen, n_feat, n_cw, mixture_weights(n_sen, n_feat, n_cw, shift, body))
    os.replace(tmp, sys.argv[2])


if __name__ == "__main__":
    main()
