#!/usr/bin/env python3
# Writes the seeds of vbfec_decoder_fuzz: runs of frame steps carrying
# frames coded here by FFmpeg (libx264, libvpx), at FEC levels 1 to 4, with
# some packets lost, a gap in the frame numbers, repeats and clock steps,
# in the target's format.
#   make_seeds.py OUTDIR
import os
import struct
import subprocess
import sys
import tempfile


def frame_step(frame, level, lost=0, flip=0, advance=1, repeat=False):
    op = (advance << 2) | (0x80 if repeat else 0)
    return bytes([op & 0xFF, level]) + struct.pack('<HB', lost, flip) + struct.pack('<H', len(frame) - 1) + frame


def clock(ms4):
    return bytes([2 | (ms4 << 2)])


def coded(args, fmt, size):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'out')
        subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=%s:rate=15' % size,
                        '-frames:v', '6'] + args + ['-f', fmt, out], check=True)
        return open(out, 'rb').read()


def h264_access_units(stream):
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
    h264 = h264_access_units(coded(['-c:v', 'libx264', '-bf', '0', '-x264-params', 'aud=1'], 'h264', '320x180'))
    vp8 = ivf_frames(coded(['-c:v', 'libvpx'], 'ivf', '320x180'))
    seeds = {
        'h264_levels': b''.join(frame_step(f, 1 + i % 4, advance=0) + clock(3) for i, f in enumerate(h264)),
        'h264_losses': b''.join(frame_step(f, 2, lost=0b101 << (i % 3), advance=0) + clock(5)
                                for i, f in enumerate(h264)),
        'vp8_gap_and_repeats': b''.join(frame_step(f, 3, advance=2 if i == 2 else 0, repeat=i % 2 == 1) + clock(10)
                                        for i, f in enumerate(vp8)),
        'vp8_one_flipped': b''.join(frame_step(f, 1, flip=0x21 if i == 1 else 0, advance=0) + clock(8)
                                    for i, f in enumerate(vp8)),
    }
    os.makedirs(outdir, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
