#!/usr/bin/env python3
# Writes the seeds of avc_decoder_fuzz: access units coded here by FFmpeg
# (libx264, libx265) behind the target's codec byte (0 H.264, 1 H.265), a
# key frame with its parameter sets and the frames after it, at two sizes.
#   make_seeds.py OUTDIR
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
while not os.path.isdir(os.path.join(here, 'tests', 'support', 'fuzz')):
    here = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, 'tests', 'support', 'fuzz'))
from coded_frames import h264_frames, h265_frames, write_seeds  # noqa: E402


def main(outdir):
    seeds = {}
    for size in ('176x144', '320x180'):
        for i, unit in enumerate(h264_frames(size, 3)):
            seeds['h264_%s_%d' % (size, i)] = b'\x00' + unit
        for i, unit in enumerate(h265_frames(size, 3)):
            seeds['h265_%s_%d' % (size, i)] = b'\x01' + unit
    write_seeds(outdir, seeds)


if __name__ == '__main__':
    main(sys.argv[1])
