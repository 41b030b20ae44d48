#!/usr/bin/python3 -IS
"""Reference for the Android backup archive benchmark: the same work with python's own zlib
and tarfile, streaming both ways.

  reference.py pack <folder> <out.ab>
  reference.py unpack <in.ab> <folder>

Prints "maxrss_kb=<peak resident size>" when done.
"""
import os
import resource
import sys
import tarfile
import zlib

HEADER = b"ANDROID BACKUP\n1\n1\nnone\n"
CHUNK = 256 * 1024


class DeflateWriter:
    def __init__(self, f):
        self.f = f
        self.z = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION)

    def write(self, data):
        self.f.write(self.z.compress(data))
        return len(data)

    def close(self):
        self.f.write(self.z.flush())


class InflateReader:
    def __init__(self, f):
        self.f = f
        self.z = zlib.decompressobj()

    def read(self, size=-1):
        limit = size if size >= 0 else 1 << 62
        pieces = []
        while limit > 0 and not self.z.eof:
            data = self.z.unconsumed_tail or self.f.read(CHUNK)
            if not data:
                break
            piece = self.z.decompress(data, limit if size >= 0 else 0)
            pieces.append(piece)
            limit -= len(piece)
        return b"".join(pieces)


def pack(folder, out_path):
    with open(out_path, "wb") as f:
        f.write(HEADER)
        writer = DeflateWriter(f)
        with tarfile.open(fileobj=writer, mode="w|", format=tarfile.USTAR_FORMAT) as tar:
            for root, dirs, files in os.walk(folder):
                dirs.sort()
                for name in sorted(files):
                    path = os.path.join(root, name)
                    tar.add(path, arcname=os.path.relpath(path, folder), recursive=False)
        writer.close()


def unpack(in_path, folder):
    with open(in_path, "rb") as f:
        for _ in range(4):
            f.readline()
        with tarfile.open(fileobj=InflateReader(f), mode="r|") as tar:
            tar.extractall(folder)


if __name__ == "__main__":
    if sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3])
    else:
        unpack(sys.argv[2], sys.argv[3])
    print("maxrss_kb=%d" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
