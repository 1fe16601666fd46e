#!/usr/bin/env python3
# Writes the seeds of rtp_rtcp_ulpfec_receiver_fuzz: generations of frames
# coded here by FFmpeg (libx264, libvpx), cut into media packets and
# protected by the target's send side at several rates, with losses the FEC
# can rebuild and some it cannot, repeats, reordering, a sequence wrap, a
# flipped byte and checked generations, in the target's format.
#   make_ulpfec_seeds.py OUTDIR
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
while not os.path.isdir(os.path.join(here, 'tests', 'support', 'fuzz')):
    here = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, 'tests', 'support', 'fuzz'))
from coded_frames import h264_frames, vp8_frames, write_seeds  # noqa: E402

FEC_FIRST, BURSTY, REPEAT, REVERSE = 0x04, 0x08, 0x10, 0x80


def lost_mask(indexes):
    bits = 0
    for i in indexes:
        bits |= 1 << i
    return bits.to_bytes(6, 'little')


def generation(frame, factor, chunk, lost=(), fec_lost=0, flip=0, jump=0, flags=0, csrcs=0):
    op = 0 | flags | csrcs << 5
    return (bytes([op]) + struct.pack('<HBH', jump, factor, chunk) + lost_mask(lost) +
            bytes([fec_lost, flip]) + struct.pack('<H', len(frame) - 1) + frame)


def checked(frame, factor, chunk, lost, csrcs=0):
    return bytes([2 | csrcs << 2]) + struct.pack('<BHB', factor - 1, chunk, lost) + struct.pack(
        '<H', len(frame) - 1) + frame


def replay(index, cut=0, flip=0):
    return bytes([3, index]) + struct.pack('<HB', cut, flip)


def main(outdir):
    h264 = h264_frames('320x180', 4)
    vp8 = vp8_frames('320x180', 4)
    seeds = {
        'h264_single_losses': b''.join(generation(f, 128, 300, lost=[i % 3]) for i, f in enumerate(h264)),
        'h264_bursts_bursty_masks': b''.join(generation(f, 200, 200, lost=[1, 2, 3], flags=BURSTY)
                                             for f in h264),
        'vp8_fec_first_repeats': b''.join(generation(f, 255, 400, lost=[0], flags=FEC_FIRST | REPEAT, csrcs=2)
                                          for f in vp8),
        'vp8_reversed_wrap': generation(vp8[0], 90, 500, jump=65300) + b''.join(
            generation(f, 60, 500, lost=[1], flags=REVERSE) for f in vp8[1:]),
        'h264_flip_and_replays': generation(h264[0], 128, 250, lost=[2], flip=0x5A) +
            replay(1, flip=0x11) + replay(9, cut=20) + generation(h264[1], 128, 250, fec_lost=1, lost=[0]),
        'h264_checked': checked(h264[0], 100, 300, 4) + checked(h264[1], 30, 100, 0, csrcs=1),
    }
    write_seeds(outdir, seeds)


if __name__ == '__main__':
    main(sys.argv[1])
