#!/usr/bin/env python3
"""Writes resources/res/ios_meta_cache_demo.plist: the template of the metadata keyed archive
that the transfer into an iPhone writes beside each picture or video it adds. It encodes one
dictionary {contentID, data, appID, state, fileURL, progress} as a binary keyed archive; the
content id (object 8), app id (object 10) and file URL (object 12) are replaced per message.

Usage: tools/make_meta_cache_template.py [output path]
"""
import plistlib
import sys
from pathlib import Path

keys = ["contentID", "data", "appID", "state", "fileURL", "progress"]
values = [
    "5f0c2a7e-3b1d-4e8a-9c6f-0a1b2c3d4e5f",  # sample content id, always replaced
    b"",
    "com.kik.ext.gallery",
    1,
    "http://content.example/5f0c2a7e-3b1d-4e8a-9c6f-0a1b2c3d4e5f",  # always replaced
    1.0,
]
objects = ["$null",
           {"NS.keys": [plistlib.UID(2 + i) for i in range(len(keys))],
            "NS.objects": [plistlib.UID(2 + len(keys) + i) for i in range(len(values))],
            "$class": plistlib.UID(2 + len(keys) + len(values))}]
objects += keys + values
objects.append({"$classes": ["NSDictionary", "NSObject"], "$classname": "NSDictionary"})
archive = {
    "$version": 100000,
    "$archiver": "NSKeyedArchiver",
    "$top": {"$0": plistlib.UID(1)},
    "$objects": objects,
}
out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
    Path(__file__).resolve().parent.parent / "resources" / "res" / "ios_meta_cache_demo.plist"
out.parent.mkdir(parents=True, exist_ok=True)
out.write_bytes(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY, sort_keys=False))
