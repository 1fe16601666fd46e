# Frames coded by FFmpeg (libx264, libvpx) for the seed writers of the
# stateful fuzz targets: a moving test pattern, split into access units.
import os
import struct
import subprocess
import sys
import tempfile


def coded(args, fmt, size='176x144', frames=5):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'out')
        subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=%s:rate=15' % size,
                        '-frames:v', str(frames)] + args + ['-f', fmt, out], check=True)
        return open(out, 'rb').read()


def h264_frames(size='176x144', frames=5):
    # x264 with aud=1: every access unit starts with an access unit delimiter.
    stream = coded(['-c:v', 'libx264', '-bf', '0', '-x264-params', 'aud=1'], 'h264', size, frames)
    marks = []
    i = stream.find(b'\x00\x00\x00\x01\x09')
    while i >= 0:
        marks.append(i)
        i = stream.find(b'\x00\x00\x00\x01\x09', i + 1)
    return [stream[a:b] for a, b in zip(marks, marks[1:] + [len(stream)])]


def vp8_frames(size='176x144', frames=5):
    data = coded(['-c:v', 'libvpx'], 'ivf', size, frames)
    out, at = [], 32
    while at + 12 <= len(data):
        length = struct.unpack_from('<I', data, at)[0]
        out.append(data[at + 12:at + 12 + length])
        at += 12 + length
    return out


def write_seeds(outdir, seeds):
    os.makedirs(outdir, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)
