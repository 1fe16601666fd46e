# Frames coded by FFmpeg (libx264, libx265, libvpx) for the seed writers of the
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


def access_units(stream, delimiter):
    marks = []
    i = stream.find(delimiter)
    while i >= 0:
        marks.append(i)
        i = stream.find(delimiter, i + 1)
    return [stream[a:b] for a, b in zip(marks, marks[1:] + [len(stream)])]


def h264_frames(size='176x144', frames=5):
    # x264 with aud=1: every access unit starts with an access unit delimiter.
    stream = coded(['-c:v', 'libx264', '-bf', '0', '-x264-params', 'aud=1'], 'h264', size, frames)
    return access_units(stream, b'\x00\x00\x00\x01\x09')


def h265_frames(size='176x144', frames=5):
    stream = coded(['-c:v', 'libx265', '-x265-params', 'aud=1:bframes=0:log-level=none'], 'hevc', size, frames)
    return access_units(stream, b'\x00\x00\x00\x01\x46')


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
