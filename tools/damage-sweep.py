#!/usr/bin/env python3
"""Damaged audio files through the program's save path.

  damage-sweep.py run OUTDIR [--build build/run] [--per-seed N] [--seed S] [--seeds A,B,...] [--jobs J]
      Makes seed files with sox and ffmpeg (AIFF at 8 to 32 bits, with ID3 and APPL chunks; AIFC
      sowt, fl32, ima4, alaw, ulaw; WAV with bext, LIST, cue and smpl chunks; CAF lpcm mono and
      6 channels, ALAC, IMA4; odd-sized chunks with pad bytes; RF64), damages each N times (header
      fields, chunk sizes, chunks doubled, moved or removed, bytes inserted, files cut short), the
      same files for the same seed, and saves every file, with an edited author, as the program
      saves it: AIFF, AIFC and CAF files onto themselves, WAV files as their conversion to AIFF
      (through the entry point DamagedFileSaving.SweepEntryPoint of the tagging tests). Then
      compares ffmpeg's decode of each file before with the file saved, or the refused file's bytes
      with what they were, and prints the table. OUTDIR is emptied first.
  damage-sweep.py make OUTDIR [--per-seed N] [--seed S] [--seeds A,B,...]
      Only makes the seeds and the damaged files.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
from pathlib import Path

TONE = "-f lavfi -i sine=frequency=440:duration=0.3"
FF = "ffmpeg -v error -y -bitexact " + TONE


def sh(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---- Containers ----------------------------------------------------------------------------------

class Layout:
    """Where a container keeps its sizes: header bytes, chunk header bytes, size field form."""

    def __init__(self, data):
        if data[:4] in (b"FORM",):
            self.kind, self.header, self.chunk_header, self.form, self.pads = "aiff", 12, 8, ">I", True
            self.audio, self.describing = b"SSND", (b"COMM", b"FVER")
        elif data[:4] in (b"RIFF", b"RF64"):
            self.kind, self.header, self.chunk_header, self.form, self.pads = "wave", 12, 8, "<I", True
            self.audio, self.describing = b"data", (b"fmt ", b"fact", b"ds64")
        elif data[:4] == b"caff":
            self.kind, self.header, self.chunk_header, self.form, self.pads = "caf", 8, 12, ">q", False
            self.audio, self.describing = b"data", (b"desc", b"pakt", b"kuki")
        else:
            raise ValueError("not a container")

    def chunks(self, data):
        """(id, header offset, declared size) of each chunk the sizes lead to."""
        out, p = [], self.header
        while p + self.chunk_header <= len(data):
            size = struct.unpack(self.form, data[p + 4:p + self.chunk_header])[0]
            out.append((bytes(data[p:p + 4]), p, size))
            if size < 0:
                break
            p += self.chunk_header + size + (1 if self.pads and size & 1 else 0)
        return out

    def chunk_bytes(self, data, chunk):
        ident, at, size = chunk
        end = at + self.chunk_header + max(size, 0) + (1 if self.pads and size & 1 else 0)
        return data[at:min(end, len(data))]

    def set_size(self, data, at, size):
        form = self.form
        if form == ">q":
            size = max(min(size, 2**63 - 1), -1)
        else:
            size &= 0xFFFFFFFF
        struct.pack_into(form, data, at + 4, size)

    def fix_container(self, data):
        if self.kind != "caf":
            struct.pack_into(self.form, data, 4, (len(data) - 8) & 0xFFFFFFFF)


# ---- Seeds ---------------------------------------------------------------------------------------

def insert_chunk(path, chunk, before_audio=False, fix=True):
    data = bytearray(Path(path).read_bytes())
    layout = Layout(data)
    at = len(data)
    if before_audio:
        at = next(c[1] for c in layout.chunks(data) if c[0] == layout.audio)
    data[at:at] = chunk
    if fix:
        layout.fix_container(data)
    Path(path).write_bytes(bytes(data))


def riff_chunk(ident, body):
    return ident + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def iff_chunk(ident, body):
    return ident + struct.pack(">I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def caf_chunk(ident, body):
    return ident + struct.pack(">q", len(body)) + body


def seed_commands():
    """name, file name, command writing {p}, and an edit of the written file."""
    cue = riff_chunk(b"cue ", struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 100)
                     + struct.pack("<II4sIII", 2, 0, b"data", 0, 0, 5000))
    adtl = riff_chunk(b"LIST", b"adtl" + riff_chunk(b"labl", struct.pack("<I", 1) + b"one\0")
                      + riff_chunk(b"labl", struct.pack("<I", 2) + b"second\0"))
    smpl = riff_chunk(b"smpl", struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, 1, 0)
                      + struct.pack("<6I", 0, 0, 100, 5000, 0, 0))
    appl = iff_chunk(b"APPL", b"abcdodd bytes")
    anno = iff_chunk(b"ANNO", b"an odd note")
    info = caf_chunk(b"info", struct.pack(">I", 1) + b"title\0Tone\0")
    free = caf_chunk(b"free", bytes(37))
    return [
        ("aiff8", "aiff8.aiff", "sox -n -r 44100 -c 2 -b 8 {p} synth 0.3 sine 440", None),
        ("aiff16", "aiff16.aiff", "sox -n -r 44100 -c 2 -b 16 {p} synth 0.3 sine 440", None),
        ("aiff24", "aiff24.aiff", "sox -n -r 48000 -c 1 -b 24 {p} synth 0.3 sine 440", None),
        ("aiff32", "aiff32.aiff", "sox -n -r 22050 -c 2 -b 32 {p} synth 0.3 sine 440", None),
        ("aiff-id3", "id3.aiff", FF + " -ac 2 -c:a pcm_s16be -write_id3v2 1 -metadata title=Tone {p}", None),
        ("aiff-appl", "appl.aiff", "sox -n -r 44100 -c 1 -b 16 {p} synth 0.3 sine 440",
         lambda p: insert_chunk(p, appl)),
        ("aiff-odd", "odd.aiff", "sox -n -r 8000 -c 1 -b 8 {p} synth 0.3001 sine 440",
         lambda p: insert_chunk(p, anno, before_audio=True)),
        ("aifc-sowt", "sowt.aifc", FF + " -ac 2 -c:a pcm_s16le -f aiff {p}", None),
        ("aifc-fl32", "fl32.aifc", "sox -n -r 44100 -c 2 -e float -b 32 {p} synth 0.3 sine 440", None),
        ("aifc-ima4", "ima4.aifc", FF + " -ac 2 -c:a adpcm_ima_qt -f aiff {p}", None),
        ("aifc-alaw", "alaw.aifc", FF + " -ac 1 -c:a pcm_alaw -f aiff {p}", None),
        ("aifc-ulaw", "ulaw.aifc", FF + " -ac 1 -c:a pcm_mulaw -f aiff {p}", None),
        ("wav16", "wav16.wav", "sox -n -r 44100 -c 2 -b 16 {p} synth 0.3 sine 440", None),
        ("wav-bext", "bext.wav", FF + " -ac 2 -c:a pcm_s24le -write_bext 1 -metadata description=Tone {p}",
         None),
        ("wav-list", "list.wav", FF + " -ac 1 -c:a pcm_s16le -metadata title=Tone -metadata artist=Someone {p}",
         None),
        ("wav-cue", "cue.wav", "sox -n -r 44100 -c 2 -b 16 {p} synth 0.3 sine 440",
         lambda p: (insert_chunk(p, cue), insert_chunk(p, adtl))),
        ("wav-smpl", "smpl.wav", "sox -n -r 44100 -c 1 -b 16 {p} synth 0.3 sine 440",
         lambda p: insert_chunk(p, smpl)),
        ("wav-odd", "odd.wav", "sox -n -r 8000 -c 1 -b 8 {p} synth 0.3001 sine 440",
         lambda p: insert_chunk(p, riff_chunk(b"note", b"odd"), before_audio=True)),
        ("wav24-ext", "ext.wav", "sox -n -r 22050 -c 3 -b 24 {p} synth 0.3 sine 440", None),
        ("wav-float", "float.wav", "sox -n -r 44100 -c 2 -e float -b 32 {p} synth 0.3 sine 440", None),
        ("wav-ulaw", "ulaw.wav", "sox -n -r 8000 -c 1 -e u-law {p} synth 0.3 sine 440", None),
        ("caf-mono", "mono.caf", FF + " -ac 1 -c:a pcm_s16le -f caf {p}", None),
        ("caf-6ch", "six.caf", FF + " -ac 6 -c:a pcm_s24be -f caf {p}", None),
        ("caf-alac", "alac.caf", FF + " -ac 2 -c:a alac -metadata title=Tone -f caf {p}", None),
        ("caf-ima4", "ima4.caf", FF + " -ac 1 -c:a adpcm_ima_qt -f caf {p}", None),
        ("caf-s8", "s8.caf", FF + " -ac 1 -c:a pcm_s8 -f caf {p}", None),
        ("caf-info-free", "infofree.caf", FF + " -ac 2 -c:a pcm_s16be -f caf {p}",
         lambda p: (insert_chunk(p, info, before_audio=True), insert_chunk(p, free, before_audio=True))),
        ("rf64", "rf64.wav", FF + " -ac 2 -c:a pcm_s16le -rf64 always {p}", None),
        ("aiff-ssnd-odd", "ssndodd.aiff", "sox -n -r 11025 -c 1 -b 24 {p} synth 0.3001 sine 440", None),
    ]


def make_seeds(folder, names=None):
    folder.mkdir(parents=True, exist_ok=True)
    seeds = []
    for name, file_name, command, edit in seed_commands():
        if names and name not in names:
            continue
        path = folder / file_name
        sh(command.format(p="'%s'" % path))
        if edit:
            edit(str(path))
        seeds.append((name, path))
    return seeds


# ---- Damage --------------------------------------------------------------------------------------

# Field offsets (from a chunk's body) and widths of the format fields, by chunk.
FIELDS = {
    b"COMM": [(0, ">h"), (2, ">I"), (6, ">h"), (8, ">H"), (18, ">I")],  # channels frames bits rate compression
    b"fmt ": [(0, "<H"), (2, "<H"), (4, "<I"), (8, "<I"), (12, "<H"), (14, "<H"), (16, "<H"), (18, "<H"),
              (20, "<I"), (24, "<H")],  # tag ch rate byterate align bits cb valid mask subformat
    b"desc": [(0, ">d"), (8, ">I"), (12, ">I"), (16, ">I"), (20, ">I"), (24, ">I"), (28, ">I")],
    b"pakt": [(0, ">q"), (8, ">q"), (16, ">i"), (20, ">i"), (24, ">B")],
    b"SSND": [(0, ">I"), (4, ">I")],
    b"fact": [(0, "<I")],
    b"cue ": [(0, "<I"), (4, "<I"), (24, "<I")],
    b"smpl": [(28, "<I"), (36, "<I"), (44, "<I")],
}

CODES = [b"NONE", b"sowt", b"twos", b"fl32", b"fl64", b"ima4", b"ulaw", b"alaw", b"in24", b"raw ", b"xxxx"]
IDS = [b"lpcm", b"ima4", b"alac", b"ulaw", b"alaw", b"aac ", b".mp3"]


def field_value(rng, ident, form, old):
    if form == ">d":
        return rng.choice([8000.0, 22050.0, 44100.0, 48000.0, 0.0, -1.0, 1e9, old * 2])
    if ident == b"COMM" and form == ">I" and rng.random() < 0.5 and old in [struct.unpack(">I", c)[0] for c in CODES]:
        return struct.unpack(">I", rng.choice(CODES))[0]
    if ident == b"desc" and form == ">I" and old in [struct.unpack(">I", c)[0] for c in IDS]:
        return struct.unpack(">I", rng.choice(IDS))[0]
    small = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 33, 64, 0xFFFE]
    near = [old + d for d in (-3, -2, -1, 1, 2, 3)] + [old * 2, old // 2, old + 1000]
    value = rng.choice(small + near + [rng.getrandbits(16), rng.getrandbits(32)])
    bits = {"B": 8, "H": 16, "h": 16, "I": 32, "i": 32, "q": 64}[form[1]]
    return value & ((1 << bits) - 1)


def set_field(data, at, form, value):
    if form[1] in "hiq":
        bits = {"h": 16, "i": 32, "q": 64}[form[1]]
        value = value - (1 << bits) if value >= 1 << (bits - 1) else value
    struct.pack_into(form, data, at, value)


def damage_field(rng, data, layout):
    chunks = [c for c in layout.chunks(data) if c[0] in FIELDS]
    if not chunks:
        return damage_flip(rng, data, layout)
    ident, at, size = rng.choice(chunks)
    body = at + layout.chunk_header
    fields = [(o, f) for o, f in FIELDS[ident] if body + o + struct.calcsize(f) <= min(len(data), body + max(size, 0))]
    if not fields:
        return damage_flip(rng, data, layout)
    offset, form = rng.choice(fields)
    old = struct.unpack_from(form, data, body + offset)[0]
    value = field_value(rng, ident, form, old if isinstance(old, float) else old & 0xFFFFFFFFFFFFFFFF)
    set_field(data, body + offset, form, value) if form != ">d" else struct.pack_into(form, data, body + offset, value)
    return "%s field at %d: %s -> %s" % (ident.decode("latin-1"), offset, old, value)


def damage_chunk_size(rng, data, layout):
    ident, at, size = rng.choice(layout.chunks(data))
    value = rng.choice([size + 1, size - 1, size + 2, size - 2, size + rng.randint(3, 700),
                        max(size - rng.randint(3, 700), 0), 0, size * 2, size // 2, 0xFFFFFFFF, -1])
    layout.set_size(data, at, value)
    if rng.random() < 0.5:
        layout.fix_container(data)
    return "size of %s: %d -> %d" % (ident.decode("latin-1"), size, value)


def damage_container(rng, data, layout):
    if layout.kind == "caf":
        struct.pack_into(">H", data, 4, rng.choice([0, 2, 0xFFFF]))
        return "caf version"
    old = struct.unpack_from(layout.form, data, 4)[0]
    value = rng.choice([old + 1, old - 1, old + 2, old - 2, old + rng.randint(3, 900),
                        max(old - rng.randint(3, 900), 4), 0, 0xFFFFFFFF, 4])
    struct.pack_into(layout.form, data, 4, value & 0xFFFFFFFF)
    return "container size %d -> %d" % (old, value)


def other_audio(rng, chunk, layout):
    copy = bytearray(chunk)
    for i in range(layout.chunk_header + 8, len(copy), 7):
        copy[i] ^= 0x5A
    return bytes(copy)


def damage_duplicate(rng, data, layout):
    chunks = layout.chunks(data)
    audio = [c for c in chunks if c[0] == layout.audio]
    chunk = rng.choice(audio) if audio and rng.random() < 0.6 else rng.choice(chunks)
    piece = layout.chunk_bytes(data, chunk)
    if rng.random() < 0.5:
        piece = other_audio(rng, piece, layout)
    where = rng.choice(["after", "end"])
    at = chunk[1] + len(layout.chunk_bytes(data, chunk)) if where == "after" else len(data)
    data[at:at] = piece
    fixed = rng.random() < 0.5
    if fixed:
        layout.fix_container(data)
    return "%s doubled %s%s" % (chunk[0].decode("latin-1"), where, ", container fixed" if fixed else "")


def damage_remove(rng, data, layout):
    chunks = layout.chunks(data)
    chunk = rng.choice(chunks)
    piece = layout.chunk_bytes(data, chunk)
    del data[chunk[1]:chunk[1] + len(piece)]
    if rng.random() < 0.7:
        layout.fix_container(data)
    return "%s removed" % chunk[0].decode("latin-1")


def damage_insert(rng, data, layout):
    chunks = layout.chunks(data)
    at = rng.choice([c[1] for c in chunks] + [len(data)])
    length = rng.choice([1, 2, 3, 4, 7, 8, 16, 33, 100, 501])
    filler = bytes(length) if rng.random() < 0.3 else bytes(rng.getrandbits(8) for _ in range(length))
    if rng.random() < 0.3 and length >= 8:
        filler = b"SSND" + filler[4:] if layout.kind == "aiff" else b"data" + filler[4:]
    data[at:at] = filler
    if rng.random() < 0.5:
        layout.fix_container(data)
    return "%d bytes inserted at %d" % (length, at)


def damage_truncate(rng, data, layout):
    keep = rng.randint(layout.header + 1, len(data) - 1)
    del data[keep:]
    return "cut at %d" % keep


def damage_flip(rng, data, layout):
    chunks = layout.chunks(data)
    audio = [c for c in chunks if c[0] == layout.audio]
    limit = min(len(data), (audio[0][1] + layout.chunk_header + 16) if audio else 256)
    at = rng.randrange(0, max(limit, 1))
    data[at] ^= 1 << rng.randrange(8)
    return "bit flipped at %d" % at


def damage_move(rng, data, layout):
    chunks = layout.chunks(data)
    if len(chunks) < 2:
        return damage_flip(rng, data, layout)
    chunk = rng.choice(chunks)
    piece = bytes(layout.chunk_bytes(data, chunk))
    del data[chunk[1]:chunk[1] + len(piece)]
    rest = layout.chunks(data)
    at = rng.choice([c[1] for c in rest] + [len(data)])
    data[at:at] = piece
    return "%s moved" % chunk[0].decode("latin-1")


def damage_pad(rng, data, layout):
    chunks = layout.chunks(data)
    odd = [c for c in chunks if c[2] > 0 and c[2] & 1 and layout.pads]
    if odd:
        ident, at, size = rng.choice(odd)
        pad = at + layout.chunk_header + size
        if pad < len(data):
            del data[pad]
            if rng.random() < 0.5:
                layout.fix_container(data)
            return "pad byte of %s removed" % ident.decode("latin-1")
    data.append(0)
    return "a byte appended"


DAMAGES = [damage_field] * 5 + [damage_chunk_size] * 3 + [damage_container] * 2 + [damage_duplicate] * 2 + [
    damage_remove, damage_insert, damage_truncate, damage_flip, damage_move, damage_pad]


def make_damaged(seeds, folder, per_seed, seed):
    folder.mkdir(parents=True, exist_ok=True)
    made = []
    for name, path in seeds:
        original = path.read_bytes()
        for n in range(per_seed):
            rng = random.Random("%d/%s/%d" % (seed, name, n))
            data = bytearray(original)
            what = []
            for _ in range(1 if rng.random() < 0.7 else 2):
                try:
                    what.append(rng.choice(DAMAGES)(rng, data, Layout(data)))
                except (ValueError, IndexError, struct.error):
                    what.append(damage_flip(rng, data, Layout(original)))
            out = folder / ("%s-%04d%s" % (name, n, path.suffix))
            out.write_bytes(bytes(data))
            made.append((out, name, "; ".join(what)))
    return made


# ---- Outside reading -----------------------------------------------------------------------------

def decode(path):
    """What ffmpeg decodes from the file: rate, channels and samples, hashed; None when nothing."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels", "-of", "csv=p=0", str(path)],
                           capture_output=True, timeout=60)
    samples = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a:0", "-c:a", "pcm_s32le",
                              "-f", "s32le", "-"], capture_output=True, timeout=60)
    if not samples.stdout:
        return None
    return probe.stdout.strip().decode() + ":" + hashlib.sha256(samples.stdout).hexdigest()


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def converted_path(path):
    return path.parent / "Converted to AIFF" / (path.stem + ".aiff")


# ---- Saving --------------------------------------------------------------------------------------

def run_saves(executable, files, work, batch=150, timeout=300):
    """Saves through the program; answers {path: (opened, outcome)} with "signal N" and "hang" outcomes."""
    results = {}
    pending = [str(f) for f in files]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LW_ALLOW_SKIPS="1")
    while pending:
        chunk = pending[:batch]
        listing = work / "list.txt"
        out = work / "out.txt"
        listing.write_text("\n".join(chunk) + "\n")
        out.unlink(missing_ok=True)
        env.update(LW_DAMAGE_SWEEP_LIST=str(listing), LW_DAMAGE_SWEEP_OUT=str(out))
        process = subprocess.Popen([str(executable), "--lw_test_file=DamagedFileSaveTests",
                                    "--gtest_filter=DamagedFileSaving.SweepEntryPoint"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        ending = None
        try:
            code = process.wait(timeout=timeout)
            if code < 0:
                ending = "signal %d" % -code
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            ending = "hang"
        current = None
        for line in out.read_text().splitlines() if out.exists() else []:
            parts = line.split("\t")
            if parts[0] == "start":
                current = parts[1]
            elif parts[0] == "done" and current:
                results[current] = (parts[1] == "1", parts[2] if len(parts) > 2 else "")
                current = None
        if current:
            results[current] = (True, ending or "ended without a result")
        elif ending and len(results) == 0:
            raise RuntimeError("the save driver ended (%s) before its first file" % ending)
        done = set(results)
        pending = [p for p in pending if p not in done]
    return results


def classify(files, before, saves):
    rows = []
    for path, name, what in files:
        opened, outcome = saves[str(path)]
        kind = None
        if outcome in ("hang",) or outcome.startswith("signal") or outcome.startswith("ended"):
            kind = "signal or hang"
        elif outcome.startswith("escaped"):
            kind = "escaped exception"
        elif not opened:
            kind = "not opened"
        elif outcome == "":
            written = converted_path(path) if path.suffix == ".wav" else path
            after = decode(written) if written.exists() else None
            if after is None and before[path][1] is None:
                kind = "saved, ffmpeg decodes nothing before or after"
            else:
                kind = "saved, same audio" if after == before[path][1] else "saved, other audio"
            if path.suffix == ".wav" and digest(path) != before[path][0]:
                kind = "saved, WAV changed"
        else:
            # Nothing written elsewhere either: a refused conversion leaves no AIFF file.
            untouched = digest(path) == before[path][0] and not (
                path.suffix == ".wav" and converted_path(path).exists())
            kind = "refused, unchanged" if untouched else "refused, changed"
        rows.append((path, name, what, kind, outcome))
    return rows


COLUMNS = ["not opened", "saved, same audio", "saved, ffmpeg decodes nothing before or after", "saved, other audio", "saved, WAV changed", "refused, unchanged",
           "refused, changed", "signal or hang", "escaped exception"]


def table(rows):
    lines = ["| outcome | files |", "|---|---|"]
    opened = sum(1 for r in rows if r[3] != "not opened")
    lines.append("| damaged files | %d |" % len(rows))
    lines.append("| opened | %d |" % opened)
    for column in COLUMNS:
        lines.append("| %s | %d |" % (column, sum(1 for r in rows if r[3] == column)))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["run", "make"])
    parser.add_argument("outdir", type=Path)
    parser.add_argument("--build", type=Path, default=Path("build/run"))
    parser.add_argument("--per-seed", type=int, default=110)
    parser.add_argument("--seed", type=int, default=184)
    parser.add_argument("--seeds", default="")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    if args.outdir.exists():
        shutil.rmtree(args.outdir)
    names = set(filter(None, args.seeds.split(",")))
    seeds = make_seeds(args.outdir / "seeds", names)
    files = make_damaged(seeds, args.outdir / "files", args.per_seed, args.seed)
    print("%d damaged files from %d seeds in %s" % (len(files), len(seeds), args.outdir / "files"))
    if args.action == "make":
        return 0

    executable = args.build / "Application" / "Tagger" / "ApplicationTagger_tests"
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        decoded = dict(zip([f[0] for f in files], pool.map(lambda f: (digest(f[0]), decode(f[0])), files)))
    saves = run_saves(executable.resolve(), [f[0] for f in files], args.outdir)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        chunks = [files[i::args.jobs] for i in range(args.jobs)]
        rows = [r for part in pool.map(lambda part: classify(part, decoded, saves), chunks) for r in part]
    rows.sort(key=lambda r: str(r[0]))
    with open(args.outdir / "results.tsv", "w") as out:
        for path, name, what, kind, outcome in rows:
            out.write("\t".join([path.name, name, kind, what, outcome]) + "\n")
    print(table(rows))
    print("each file's outcome: %s" % (args.outdir / "results.tsv"))
    bad = sum(1 for r in rows if r[3] in ("saved, other audio", "saved, WAV changed", "refused, changed",
                                          "signal or hang", "escaped exception"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
