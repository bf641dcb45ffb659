#!/usr/bin/env python3
"""Document archives seen from outside the program.

  document-archives.py check ARCHIVE [--section-uuid TEXT] [--effect-description W,W,W,W,W]
      Loads a document archive with plistlib and checks its layout: the archiver and version,
      the root under "$top", every UID link, the class chains and the keys of every record.
  document-archives.py variants ARCHIVE OUTDIR
      Writes archives made from ARCHIVE (a document with at least one pattern, two tracks, a
      section and an effect): older versions, migrations, and hostile changes, one file each.
  document-archives.py drop ARCHIVE OUT CLASS KEY
      Writes ARCHIVE to OUT without KEY in every record of CLASS, as an older document had it.
"""

import math
import plistlib
import struct
import sys
import uuid
from pathlib import Path

SHAPE_A = {"position", "duration"}
SHAPE_B = {"number of objects", "is time based"}
ROW = {"name", "image", "selected", "explicitly named", "has explicit image", "show envelopes",
       "bypass effects", "panner surround mode", "parameters", "input device uid",
       "input channels array", "input file channel count", "number of envelopes",
       "number of effects", "is locked", "uuid"}
EFFECT = {"name", "enabled", "expanded", "parameters", "preset ID", "preset", "preset data",
          "description"}
ROOT = {"specified duration", "snapping", "snap to markers", "snap to adjacent tracks",
        "time ruler visible", "user specified frame rate", "time ruler units", "pixels per beat",
        "vertical zoom factor", "quantization", "no ruler quantization", "key",
        "audio pulldown rate", "vidoe pulldown rate", "time signature top",
        "time signature bottom", "loop transport", "master row", "movie audio row",
        "pattern sequence", "video sequence", "split location", "sample rate",
        "timeslice start", "timeslice end", "master timeslice", "loop range start",
        "loop range end", "show marker title", "show marker line", "show grid lines",
        "show guide line", "show track headers", "mix destination", "mute movie audio",
        "save coalesced", "save unused coalesced", "coalesce video", "save compressed",
        "create media locally", "file was collected", "window frame", "incoming sync",
        "dominant ruler", "envelope selection mode", "automation mode",
        "allows overlapping clips", "start timecode", "playhead location", "KVZ XML",
        "KVZ XML sequence name", "Persistent Control Surface Data",
        "update original file on save", "original file to update", "number of patterns",
        "number of rows", "output busses", "send busses", "unused sources", "peaks cache",
        "video peaks cache", "number of markers", "number of podcast markers"}
MT = {"save coalesced relative path", "video track visible", "podcast track visible",
      "tracks visible", "send busses visible", "output busses visible", "mixer tracks visible",
      "mixer send busses visible", "mixer output busses visible", "nudge amount"}
# Keys each record may hold, and those it always writes.
RECORDS = {
    "LoopModel": (ROOT, {"master row", "number of patterns", "number of rows", "number of markers",
                         "number of podcast markers", "quantization", "sample rate"}),
    "MTModel": (ROOT | MT, {"master row", "nudge amount", "save coalesced relative path"}),
    "LoopRow": (ROW, {"parameters", "number of envelopes", "number of effects"}),
    "AudioTrack": (ROW | {"output bus"}, {"parameters", "number of envelopes"}),
    "SendBus": (ROW | {"output bus"}, {"parameters", "number of envelopes"}),
    "OutputBus": (ROW | {"kOutputBusBaseChannelKey", "kOutputBusNumberOfChannelsKey"},
                  {"kOutputBusBaseChannelKey", "kOutputBusNumberOfChannelsKey"}),
    "LoopGroup": (ROW | {"rows"}, {"rows"}),
    "LoopEffect": (EFFECT, {"name", "description"}),
    "LoopSendEffect": (EFFECT | {"send bus"}, {"name", "description"}),
    "LoopParameterList": ({"row", "effect", "number of parameters"}, {"number of parameters"}),
    "LoopParameter": ({"parameter ID", "name", "local effect", "unit type", "value", "minimum",
                       "maximum", "automated", "automatable", "tempo linked",
                       "tempo at link time"}, {"parameter ID", "value"}),
    "Envelope": ({"parameter"} | SHAPE_B | {"background color", "visible", "primary label",
                                            "secondary label", "minimum value", "maximum value",
                                            "always hidden from user"},
                 {"parameter", "number of objects", "minimum value", "maximum value"}),
    "EnvelopePoint": (SHAPE_A | {"value", "curve", "locked"}, {"position", "value", "curve"}),
    "LoopSequence": (SHAPE_B, SHAPE_B),
    "RowInstance": (SHAPE_B | {"row", "model"}, {"number of objects", "row"}),
    "LoopPattern": ({"name", "specified duration", "transpose", "number of row instances"},
                    {"number of row instances"}),
    "PatternInstance": (SHAPE_A | {"pattern"}, {"position", "pattern"}),
    "AudioSection": ({"position", "mode", "duration seconds", "offsetSeconds", "duration",
                      "offset", "transpose", "speed", "fade in", "fade out", "custom fade in",
                      "custom fade out", "fade in curve type key", "fade out curve type key",
                      "enabled", "locked", "name", "uuid", "item history", "color",
                      "channel map", "set selected when dropped", "url", "track index",
                      "read as separate tracks"}, {"position", "mode", "speed"}),
    "VideoSection": (SHAPE_A | {"duration seconds", "url", "create audio sequence"}, {"url"}),
}


def fail(message):
    print("document-archives: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def save(archive, path):
    with open(path, "wb") as f:
        plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)


def class_name(archive, record):
    return archive["$objects"][record["$class"].data]["$classname"]


def records_of(archive, name):
    return [r for r in archive["$objects"]
            if isinstance(r, dict) and "$class" in r and class_name(archive, r) == name]


def root_of(archive):
    return archive["$objects"][archive["$top"]["root"].data]


def check(path, section_uuid=None, effect_words=None):
    archive = load(path)
    if archive.get("$archiver") != "NSKeyedArchiver":
        fail('"$archiver" is not "NSKeyedArchiver"')
    if archive.get("$version") != 100000:
        fail('"$version" is not 100000')
    objects = archive["$objects"]
    if objects[0] != "$null":
        fail('"$objects" does not start with "$null"')
    if not isinstance(archive["$top"].get("root"), plistlib.UID):
        fail("no root under $top")

    def links(value):
        if isinstance(value, plistlib.UID):
            yield value
        elif isinstance(value, dict):
            for v in value.values():
                yield from links(v)
        elif isinstance(value, list):
            for v in value:
                yield from links(v)

    for value in objects:
        for uid in links(value):
            if uid.data >= len(objects):
                fail("UID %d outside $objects" % uid.data)
    for record in objects:
        if not isinstance(record, dict) or "$class" not in record:
            continue
        cls = objects[record["$class"].data]
        chain = cls.get("$classes")
        if not chain or chain[0] != cls.get("$classname") or chain[-1] != "NSObject":
            fail("class chain of %s is %r" % (cls.get("$classname"), chain))
        name = cls["$classname"]
        if name not in RECORDS:
            continue
        allowed, required = RECORDS[name]
        keys = {k for k in record if k != "$class" and not k.startswith("$")}
        if keys - allowed:
            fail("%s writes keys it should not: %s" % (name, sorted(keys - allowed)))
        if required - keys:
            fail("%s lacks keys: %s" % (name, sorted(required - keys)))
    if root_of(archive)["$class"] is None:
        fail("root without class")
    if section_uuid is not None:
        found = [r["uuid"] for r in records_of(archive, "AudioSection") if "uuid" in r]
        if uuid.UUID(section_uuid).bytes not in found:
            fail("no section stores the bytes of %s" % section_uuid)
    if effect_words is not None:
        packed = struct.pack(">5I", *effect_words)
        if packed not in [r.get("description") for r in records_of(archive, "LoopEffect")]:
            fail("no effect stores the description %r" % (effect_words,))
    print("ok")


def string_uid(archive, text):
    archive["$objects"].append(text)
    return plistlib.UID(len(archive["$objects"]) - 1)


def url_uid(archive, text):
    objects = archive["$objects"]
    url_class = next((i for i, o in enumerate(objects)
                      if isinstance(o, dict) and o.get("$classname") == "NSURL"), None)
    if url_class is None:
        objects.append({"$classname": "NSURL", "$classes": ["NSURL", "NSObject"]})
        url_class = len(objects) - 1
    objects.append({"$class": plistlib.UID(url_class), "NS.base": plistlib.UID(0),
                    "NS.relative": string_uid(archive, text)})
    return plistlib.UID(len(objects) - 1)


def variants(path, outdir):
    out = Path(outdir)
    out.mkdir(parents=True, exist_ok=True)
    raw = Path(path).read_bytes()

    def make(name, edit):
        archive = load(path)
        edit(archive, root_of(archive))
        save(archive, out / (name + ".bplist"))

    def set_keys(**values):
        def edit(archive, root):
            for key, value in values.items():
                key = key.replace("_", " ")
                if value is None:
                    root.pop(key, None)
                else:
                    root[key] = value
        return edit

    def each(name, edit):
        def run(archive, root):
            for record in records_of(archive, name):
                edit(archive, record)
        return run

    def first(name, edit):
        def run(archive, root):
            edit(archive, records_of(archive, name)[0])
        return run

    # Versions and migrations.
    make("version-9", set_keys(version=9))
    make("version-18", set_keys(version=18))
    make("version-11", set_keys(version=11, output_busses=None, quantization=2.0, snapping=False))
    make("version-13", set_keys(version=13, output_busses=None))

    def old_class_names(archive, root):
        for record in archive["$objects"]:
            if isinstance(record, dict) and record.get("$classname") in ("AudioTrack", "SendBus", "OutputBus"):
                record["$classname"] = "LoopRow"
                record["$classes"] = ["LoopRow", "NSObject"]
    make("old-class-names", old_class_names)

    def old_podcast_type(archive, root):
        index = root["number of patterns"] + root["number of rows"] + root["number of markers"]
        archive["$objects"][root["$%d" % index].data]["marker type"] = 1
    make("podcast-type-1", old_podcast_type)

    def value_type(archive, record):
        parameter = archive["$objects"][record["parameter"].data]
        if parameter.get("parameter ID") == 0:
            parameter["unit type"] = 0
            record["value type"] = 3
    make("value-type-3", each("Envelope", value_type))
    def old_effect_name(archive, record):
        if archive["$objects"][record["name"].data] == "Echo":
            record["name"] = string_uid(archive, "Sonavex Reverb")
    make("old-effect-name", each("LoopEffect", old_effect_name))
    make("absent-keys", set_keys(show_grid_lines=None, show_guide_line=None, show_track_headers=None,
                                 save_unused_coalesced=None, allows_overlapping_clips=None))

    # Hostile archives.
    (out / "truncated.bplist").write_bytes(raw[: len(raw) // 2])
    make("negative-count", set_keys(number_of_rows=-5, number_of_markers=-1))
    make("huge-count", set_keys(number_of_patterns=2**31 - 1, number_of_markers=2**31 - 1))
    make("huge-row-instances", first("LoopPattern", lambda a, r: r.__setitem__("number of row instances", 2**31 - 1)))
    make("huge-envelopes", first("AudioTrack", lambda a, r: r.__setitem__("number of envelopes", 2**31 - 1)))
    make("missing-unkeyed", lambda a, root: root.pop("$0"))
    make("missing-point", first("Envelope", lambda a, r: r.pop("$0", None)))
    make("wrong-types", set_keys(sample_rate="fast", number_of_rows=1.5, window_frame=7, quantization="x"))
    make("master-row-text", lambda a, root: root.__setitem__("master row", string_uid(a, "row")))
    def echo(edit):
        def run(archive, record):
            if archive["$objects"][record["name"].data] == "Echo":
                edit(record)
        return each("LoopEffect", run)
    make("description-19", echo(lambda r: r.__setitem__("description", b"\1" * 19)))
    make("description-absent", echo(lambda r: r.pop("description")))

    def tempo_points(value):
        def edit(archive, root):
            for envelope in records_of(archive, "Envelope"):
                parameter = archive["$objects"][envelope["parameter"].data]
                if parameter.get("parameter ID") == 6:
                    for key, ref in envelope.items():
                        if key.startswith("$") and isinstance(ref, plistlib.UID) and key != "$class":
                            archive["$objects"][ref.data]["value"] = value
        return edit
    make("tempo-0", tempo_points(0.0))
    make("tempo-nan", tempo_points(math.nan))
    make("sample-rate-0", set_keys(sample_rate=0.0))
    make("speed-nan", each("AudioSection", lambda a, r: r.__setitem__("speed", math.nan)))
    make("position-nan", each("AudioSection", lambda a, r: r.__setitem__("position", math.nan)))
    make("time-signature-0", set_keys(time_signature_top=0, time_signature_bottom=0))
    make("pull-down-0", set_keys(audio_pulldown_rate=0.0, vidoe_pulldown_rate=math.inf,
                                 user_specified_frame_rate=-1.0))

    def dot_urls(archive, root):
        archive["$objects"].append([])
        root["unused sources"] = url_uid(archive, "file:///tmp/..")
        root["save coalesced"] = True
    make("dot-dot-url", dot_urls)
    make("dot-dot-section-url", each("AudioSection", lambda a, r: r.__setitem__("url", url_uid(a, "file:///.."))))

    def swap_row_instances(archive, record):
        record["$0"], record["$1"] = record["$1"], record["$0"]
    make("row-instances-swapped", first("LoopPattern", swap_row_instances))
    make("row-instance-missing", first("LoopPattern", lambda a, r: r.__setitem__("number of row instances", 1)))

    def marker_in_envelope(archive, root):
        marker = next(i for i, o in enumerate(archive["$objects"])
                      if isinstance(o, dict) and "$class" in o and class_name(archive, o) == "TimelineMarker")
        records_of(archive, "Envelope")[0]["$0"] = plistlib.UID(marker)
    make("envelope-holds-marker", marker_in_envelope)

    def no_tempo_envelope(archive, root):
        master = archive["$objects"][root["master row"].data]
        unkeyed = [master.pop("$%d" % i) for i in range(len([k for k in master if k[1:].isdigit()]))]
        kept = [ref for ref in unkeyed
                if not (class_name(archive, archive["$objects"][ref.data]) == "Envelope"
                        and archive["$objects"][archive["$objects"][ref.data]["parameter"].data].get("parameter ID") == 6)]
        master["number of envelopes"] -= len(unkeyed) - len(kept)
        for i, ref in enumerate(kept):
            master["$%d" % i] = ref
    make("no-tempo-envelope", no_tempo_envelope)


def drop(path, out, name, key):
    archive = load(path)
    for record in records_of(archive, name):
        record.pop(key, None)
    save(archive, out)


def main(argv):
    if len(argv) >= 2 and argv[0] == "check":
        section_uuid = None
        words = None
        rest = argv[2:]
        while rest:
            if rest[0] == "--section-uuid":
                section_uuid = rest[1]
            elif rest[0] == "--effect-description":
                words = [int(w, 0) for w in rest[1].split(",")]
            else:
                fail("unknown option " + rest[0])
            rest = rest[2:]
        check(argv[1], section_uuid, words)
    elif len(argv) == 3 and argv[0] == "variants":
        variants(argv[1], argv[2])
    elif len(argv) == 5 and argv[0] == "drop":
        drop(argv[1], argv[2], argv[3], argv[4])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
