#!/usr/bin/env python3
"""Golden images of the loop search index, built from the byte tables with struct, and a reader
of whole index files. The C++ tests compare their images with these bytes and read their files
back through this script.

  index_images.py header|record|key OUT   writes the fixed golden image of that kind to OUT
  index_images.py read FILE               prints the file's header, records and keys as JSON
"""
import json
import struct
import sys

HEADER = struct.Struct(">IIIIIH2sQI1025s3s")  # 1064 bytes
RECORD_HEAD = struct.Struct(">iIHHH2sfiiIII30s30s30s2sI")  # up to the descriptors
KEY = struct.Struct(">I30sHI")  # 40 bytes
RECORD_SIZE = 1464
FIRST_RECORD = 1064
assert HEADER.size == 1064 and KEY.size == 40 and RECORD_HEAD.size == 136


def text(value, width):
    raw = value.encode("utf-8")[: width - 1]
    return raw + b"\0" * (width - len(raw))


def untext(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def header(version, marker, enabled, state, records, key_offset, keys, root):
    return HEADER.pack(version, marker, enabled, state, records, 1, b"\0\0", key_offset, keys,
                       text(root, 1025), b"\0\0\0")


def record(file_id, index_time, num, den, scale, tempo, root_note, quarters, mismatch,
           no_transients, no_categories, instrument_type, instrument, genre, descriptors, path):
    slots = descriptors + [""] * (10 - len(descriptors))
    image = RECORD_HEAD.pack(file_id, index_time, num, den, scale, b"\0\0", tempo, root_note,
                             quarters, mismatch, no_transients, no_categories,
                             text(instrument_type, 30), text(instrument, 30), text(genre, 30),
                             b"\0\0", len(descriptors))
    image += b"".join(text(d, 30) for d in slots) + text(path, 1025) + b"\0\0\0"
    assert len(image) == RECORD_SIZE
    return image


def key(word, file_id):
    return KEY.pack(0, text(word, 30), 0, file_id)


# The fixed cases the tests build with the same values.
GOLDEN = {
    "header": lambda: header(2, 0xABCDDCBA, 1, 3, 7, 1064 + 7 * 1464, 12, "/loops/Drum Kits"),
    "record": lambda: record(5, 1700000000, 6, 8, 2, 96.5, 52, 16, 1, 0, 1, "Drums", "Kit",
                             "Funk", ["Dry", "Grooving"], "/loops/Drum Kits/Funky Beat 01.aif"),
    "key": lambda: key("Grooving", 5),
}


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    (version, marker, enabled, state, records, unnamed, _pad, key_offset, keys, root,
     _pad2) = HEADER.unpack_from(data, 0)
    out = {"size": len(data), "version": version, "marker": marker, "enabled": enabled,
           "state": state, "records": [], "unnamed": unnamed, "keyTableOffset": key_offset,
           "keys": [], "root": untext(root)}
    for n in range(records):
        offset = FIRST_RECORD + n * RECORD_SIZE
        fields = RECORD_HEAD.unpack_from(data, offset)
        count = fields[16]
        descriptors = [untext(data[offset + 136 + 30 * i: offset + 166 + 30 * i])
                       for i in range(min(count, 10))]
        out["records"].append({
            "offset": offset, "fileID": fields[0], "num": fields[2], "den": fields[3],
            "scale": fields[4], "tempo": fields[6], "rootNote": fields[7], "quarters": fields[8],
            "noCategories": fields[11], "instrumentType": untext(fields[12]),
            "instrument": untext(fields[13]), "genre": untext(fields[14]),
            "descriptors": descriptors,
            "path": untext(data[offset + 436: offset + 1461])})
    for n in range(keys):
        reserved, word, reserved2, file_id = KEY.unpack_from(data, key_offset + 40 * n)
        out["keys"].append([untext(word), file_id, reserved, reserved2])
    return out


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(json.dumps(read(sys.argv[2]), sort_keys=True))
    else:
        with open(sys.argv[2], "wb") as f:
            f.write(GOLDEN[sys.argv[1]]())
