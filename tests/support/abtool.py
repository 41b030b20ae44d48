#!/usr/bin/python3 -IS
"""Android backup archives made and read with python's own zlib and tarfile, for the tests.

  abtool.py make <out.ab> <spec.json>
      spec: {"header": text (default "ANDROID BACKUP\\n1\\n1\\nnone\\n"),
             "entries": [entry, ...], "raw": false}
      entry: {"name": ..., "text": ... or "base64": ..., "type": "file" | "dir" | "symlink" |
              "hardlink" | "fifo", "link": target, "mode": int, "mtime": int}
      With "raw": true every entry is written as a hand-made ustar header (names and modes
      exactly as given, "typeflag" one character) so that hostile archives can be built.
  abtool.py pack <out.ab> <folder> [header]
      every file below folder, named by its path relative to it (folders sorted, "/"
      separated), in an archive with the given header text (default as above)
  abtool.py list <in.ab>
      prints JSON {"header": the text before the stream, "members": [{"name", "type", "mode",
      "uid", "gid", "mtime", "size", "base64"}]}
"""
import base64
import io
import json
import sys
import tarfile
import zlib

DEFAULT_HEADER = "ANDROID BACKUP\n1\n1\nnone\n"
TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}


def entry_data(entry):
    if "base64" in entry:
        return base64.b64decode(entry["base64"])
    return entry.get("text", "").encode("utf-8")


def raw_header(name, mode, size, typeflag, link, mtime):
    def octal(value, width):
        return ("%0*o" % (width - 1, value)).encode() + b"\0"

    header = bytearray(512)
    header[0:100] = name.encode("utf-8")[:100].ljust(100, b"\0")
    header[100:108] = octal(mode, 8)
    header[108:116] = octal(0, 8)
    header[116:124] = octal(0, 8)
    header[124:136] = octal(size, 12)
    header[136:148] = octal(mtime, 12)
    header[148:156] = b" " * 8
    header[156:157] = typeflag.encode()
    header[157:257] = link.encode("utf-8")[:100].ljust(100, b"\0")
    header[257:265] = b"ustar\x0000"
    checksum = sum(header)
    header[148:156] = ("%06o" % checksum).encode() + b"\0 "
    return bytes(header)


def make_tar(spec):
    buffer = io.BytesIO()
    if spec.get("raw"):
        for e in spec["entries"]:
            data = entry_data(e)
            buffer.write(raw_header(e["name"], e.get("mode", 0o644), len(data),
                                    e.get("typeflag", "0"), e.get("link", ""), e.get("mtime", 0)))
            buffer.write(data + b"\0" * (-len(data) % 512))
        buffer.write(b"\0" * 1024)
        return buffer.getvalue()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for e in spec["entries"]:
            info = tarfile.TarInfo(e["name"])
            info.type = TYPES[e.get("type", "file")]
            info.mode = e.get("mode", 0o644)
            info.mtime = e.get("mtime", 0)
            info.linkname = e.get("link", "")
            data = entry_data(e) if info.type == tarfile.REGTYPE else b""
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def make(out_path, spec_path):
    with open(spec_path) as f:
        spec = json.load(f)
    payload = zlib.compress(make_tar(spec))
    with open(out_path, "wb") as f:
        f.write(spec.get("header", DEFAULT_HEADER).encode("latin-1"))
        f.write(payload)


def pack(out_path, folder, header=DEFAULT_HEADER):
    import os

    entries = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                data = f.read()
            entries.append({"name": os.path.relpath(path, folder).replace(os.sep, "/"),
                            "base64": base64.b64encode(data).decode()})
    payload = zlib.compress(make_tar({"entries": entries}))
    with open(out_path, "wb") as f:
        f.write(header.encode("latin-1"))
        f.write(payload)


def list_archive(path):
    with open(path, "rb") as f:
        content = f.read()
    header_end = 0
    for _ in range(4):
        header_end = content.index(b"\n", header_end) + 1
    tar_bytes = zlib.decompress(content[header_end:])
    members = []
    with tarfile.open(fileobj=io.BytesIO(tar_bytes), mode="r:") as tar:
        for m in tar.getmembers():
            data = tar.extractfile(m).read() if m.isreg() else b""
            members.append({"name": m.name, "type": m.type.decode(), "mode": m.mode,
                            "uid": m.uid, "gid": m.gid, "mtime": m.mtime, "size": m.size,
                            "base64": base64.b64encode(data).decode()})
    json.dump({"header": content[:header_end].decode("latin-1"), "members": members}, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3], *sys.argv[4:5])
    elif sys.argv[1] == "list":
        list_archive(sys.argv[2])
    else:
        sys.exit("unknown command")
