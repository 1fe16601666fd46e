#!/usr/bin/env python3
# Writes the seeds of video_receiver_fuzz: runs of steps over the target's
# own real streams (H.264, H.265, VP8 packets or whole frames) and over
# frames coded here by FFmpeg (libx264, libvpx), in the target's format.
#   make_receiver_seeds.py OUTDIR
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
while not os.path.isdir(os.path.join(here, 'tests', 'support', 'fuzz')):
    here = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, 'tests', 'support', 'fuzz'))
from coded_frames import h264_frames, vp8_frames, write_seeds  # noqa: E402

H264, H265, VP8 = 0, 1, 2


def real(codec, index, seq):
    return bytes([2 | codec << 3, index]) + struct.pack('<H', seq & 0xFFFF)


def own(codec, payload, seq, ts, frame, key, marker=True):
    op = 0 | codec << 3 | (0x40 if marker else 0) | (0x80 if key else 0)
    return bytes([op, 1]) + struct.pack('<HHB', seq, ts, frame) + struct.pack('<H', len(payload)) + payload


DECODE, PROCESS = bytes([4]), bytes([5])


def clock(ms10):
    return bytes([6, ms10])





def main(outdir):
    seeds = {}
    steps = b''
    for i in range(40):
        steps += real(H264, i, 100 + i) + (DECODE if i % 3 == 2 else b'')
    seeds['h264_packets_nack'] = bytes([4]) + steps + PROCESS + DECODE
    steps = b''
    for i in range(40):
        if i % 5 != 3:
            steps += real(H265, i, 65500 + i) + clock(2)
        steps += DECODE if i % 4 == 0 else b''
    seeds['h265_packets_live_loss'] = bytes([2]) + steps + DECODE
    seeds['h265_frames'] = bytes([1]) + b''.join(real(H265, i, i) for i in range(6))
    seeds['vp8_frames_live'] = bytes([3]) + b''.join(real(VP8, i, i) + clock(4) for i in range(6))
    units = h264_frames()
    seeds['h264_own_frames'] = bytes([1]) + b''.join(
        own(H264, u, 10 + i, 30 * i, i, i == 0) for i, u in enumerate(units))
    vp8 = vp8_frames()
    seeds['vp8_own_packets'] = bytes([0]) + b''.join(
        own(VP8, f, 7 + i, 30 * i, i, i == 0) + DECODE for i, f in enumerate(vp8))
    write_seeds(outdir, seeds)


if __name__ == '__main__':
    main(sys.argv[1])
