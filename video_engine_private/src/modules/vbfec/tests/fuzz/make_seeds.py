#!/usr/bin/env python3
# Writes the seeds of vbfec_decoder_fuzz: runs of frame steps carrying
# frames coded here by FFmpeg (libx264, libvpx), at FEC levels 1 to 4, with
# some packets lost, a gap in the frame numbers, repeats and clock steps,
# in the target's format.
#   make_seeds.py OUTDIR
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
while not os.path.isdir(os.path.join(here, 'tests', 'support', 'fuzz')):
    here = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, 'tests', 'support', 'fuzz'))
from coded_frames import h264_frames, vp8_frames, write_seeds  # noqa: E402


def frame_step(frame, level, lost=0, flip=0, advance=1, repeat=False):
    op = (advance << 2) | (0x80 if repeat else 0)
    return bytes([op & 0xFF, level]) + struct.pack('<HB', lost, flip) + struct.pack('<H', len(frame) - 1) + frame


def clock(ms4):
    return bytes([2 | (ms4 << 2)])





def main(outdir):
    h264 = h264_frames('320x180', 6)
    vp8 = vp8_frames('320x180', 6)
    seeds = {
        'h264_levels': b''.join(frame_step(f, 1 + i % 4, advance=0) + clock(3) for i, f in enumerate(h264)),
        'h264_losses': b''.join(frame_step(f, 2, lost=0b101 << (i % 3), advance=0) + clock(5)
                                for i, f in enumerate(h264)),
        'vp8_gap_and_repeats': b''.join(frame_step(f, 3, advance=2 if i == 2 else 0, repeat=i % 2 == 1) + clock(10)
                                        for i, f in enumerate(vp8)),
        'vp8_one_flipped': b''.join(frame_step(f, 1, flip=0x21 if i == 1 else 0, advance=0) + clock(8)
                                    for i, f in enumerate(vp8)),
    }
    write_seeds(outdir, seeds)


if __name__ == '__main__':
    main(sys.argv[1])
