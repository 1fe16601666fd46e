#!/usr/bin/env python3
# Writes the seeds of video_receiver_fuzz: runs of steps over the target's
# own real streams (H.264, H.265, VP8 packets or whole frames) and over
# frames coded here by FFmpeg (libx264, libvpx), in the target's format.
#   make_receiver_seeds.py OUTDIR
import os
import struct
import subprocess
import sys
import tempfile

H264, H265, VP8 = 0, 1, 2


def real(codec, index, seq):
    return bytes([2 | codec << 3, index]) + struct.pack('<H', seq & 0xFFFF)


def own(codec, payload, seq, ts, frame, key, marker=True):
    op = 0 | codec << 3 | (0x40 if marker else 0) | (0x80 if key else 0)
    return bytes([op, 1]) + struct.pack('<HHB', seq, ts, frame) + struct.pack('<H', len(payload)) + payload


DECODE, PROCESS = bytes([4]), bytes([5])


def clock(ms10):
    return bytes([6, ms10])


def coded(args, fmt):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'out')
        subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=176x144:rate=15',
                        '-frames:v', '5'] + args + ['-f', fmt, out], check=True)
        return open(out, 'rb').read()


def h264_access_units(stream):
    # x264 with aud=1: every access unit starts with an access unit delimiter.
    marks = []
    i = stream.find(b'\x00\x00\x00\x01\x09')
    while i >= 0:
        marks.append(i)
        i = stream.find(b'\x00\x00\x00\x01\x09', i + 1)
    return [stream[a:b] for a, b in zip(marks, marks[1:] + [len(stream)])]


def ivf_frames(data):
    frames, at = [], 32
    while at + 12 <= len(data):
        size = struct.unpack_from('<I', data, at)[0]
        frames.append(data[at + 12:at + 12 + size])
        at += 12 + size
    return frames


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
    units = h264_access_units(coded(['-c:v', 'libx264', '-bf', '0', '-x264-params', 'aud=1'], 'h264'))
    seeds['h264_own_frames'] = bytes([1]) + b''.join(
        own(H264, u, 10 + i, 30 * i, i, i == 0) for i, u in enumerate(units))
    vp8 = ivf_frames(coded(['-c:v', 'libvpx'], 'ivf'))
    seeds['vp8_own_packets'] = bytes([0]) + b''.join(
        own(VP8, f, 7 + i, 30 * i, i, i == 0) + DECODE for i, f in enumerate(vp8))
    os.makedirs(outdir, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
