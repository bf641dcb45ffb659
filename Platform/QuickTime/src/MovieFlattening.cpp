// Flattening: every sample the tracks use, copied from where it lies into one 'mdat', then a
// movie box of our own that describes them with the media's descriptions as stored. The mov
// muxer of the media libraries cannot take stored descriptions and track user data as they are,
// so the boxes are written here. All writes go through the data handler the caller names.

#include "BigEndian.h"
#include "MovieEditingPrivate.h"
#include "MovieMetaDataPrivate.h"

#include <CoreFoundation/PathBytes.h>
#include <CoreFoundation/RegularFile.h>
#include <QuickTime/MovieEditing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace
{

// 4 << 20 is 4,194,304 bytes. It sizes both the copier's buffer and the largest single append of
// sample data, so a full block is the point at which add() has to flush.
constexpr std::size_t kCopyBlock = 4 << 20;
// 1.0 in 16.16 fixed point, used for rates and for the matrix diagonal.
constexpr UInt32 kFixedOne = 0x10000;

// Builds boxes in one growing byte vector, with every integer written high byte first. A box is
// opened with a placeholder size and closed once its contents are in, so nested boxes must be
// closed from the inside out: close() measures up to the current end of the vector.
class BoxWriter
{
public:
    std::vector<UInt8> bytes;

    void u8(UInt8 v) { bytes.push_back(v); }
    void u16(UInt16 v)
    {
        u8(UInt8(v >> 8));
        u8(UInt8(v));
    }
    void u32(UInt32 v)
    {
        u16(UInt16(v >> 16));
        u16(UInt16(v));
    }
    void u64(UInt64 v)
    {
        u32(UInt32(v >> 32));
        u32(UInt32(v));
    }
    void type(OSType t) { u32(t); }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void raw(const std::vector<UInt8>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Returns an index and not a pointer, because later appends may reallocate the vector. The
    // value must be handed back to close(), or the size stays 0.
    std::size_t open(OSType t)
    {
        const std::size_t at = bytes.size();
        u32(0);
        type(t);
        return at;
    }
    // The size covers the 8-byte header too: a box opened at 100 with 4 bytes of content ends at
    // 112 and gets size 12.
    void close(std::size_t at) { qtbytes::writeBig32(bytes.data() + at, UInt32(bytes.size() - at)); }
    void matrix()
    {
        // The identity matrix. The last entry is 1.0 in 2.30 fixed point, unlike the 16.16
        // diagonal entries before it.
        const UInt32 m[9] = { kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000 };
        for (UInt32 v : m)
            u32(v);
    }
    void userData(const MovieUserData& data)
    {
        // Without items no 'udta' box is written at all, rather than an empty one.
        if (data.items.empty())
            return;
        const std::size_t udta = open('udta');
        for (const StoredUserDataItem& item : data.items) {
            const std::size_t box = open(item.type);
            raw(item.bytes);
            close(box);
        }
        close(udta);
    }
};

// One track to be written. The pointers are borrowed from the movie, which must outlive this.
// flatten() fills offsets with one entry per run, in run order, and resolveReferences() fills
// references; both must be done before writeTrack() runs. A track's place in the vector decides
// its ID.
struct FlatTrack {
    MovieTrack* track;
    EditMedia* media;
    std::vector<SInt64> offsets; // of each run, in the new file or in referencedPath
    std::vector<std::pair<OSType, std::vector<UInt32>>> references; // by track ID in the new file
    std::string referencedPath; // the other file every sample stays in; empty: copied into the new file
};

// The one other file that holds every sample of the media, as an absolute path; empty when the
// samples lie in memory, in several files, or in the file the movie replaces (which will be gone).
std::string soleOtherFile(EditMedia& media, const std::string& replacedPath)
{
    if (media.runs.empty())
        return {};
    // An empty path marks a store that lives in memory. For a file store, pending samples are
    // written out first, since the new movie will point at bytes that must really be in that file.
    const std::shared_ptr<SampleStore>& first = media.runs.front().store;
    if (first->path.empty() || !writePendingSamples(*first))
        return {};
    // Paths are compared, not stores, so runs from different stores over the same path still count
    // as one file.
    for (const SampleRun& run : media.runs)
        if (run.store->path != first->path)
            return {};
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(first->path, error);
    if (error || !std::filesystem::is_regular_file(path, error))
        return {};
    // The plain comparison comes first; equivalent() then catches two spellings or links that lead
    // to the same file. If replacedPath does not exist yet, equivalent() reports an error and
    // yields false, so the reference is kept.
    if (!replacedPath.empty()
        && (path == std::filesystem::absolute(replacedPath, error)
            || std::filesystem::equivalent(path, replacedPath, error)))
        return {};
    return path.lexically_normal().string();
}

// Each track's references by the IDs its targets get in the new file (their place, from 1);
// references to tracks that are not written are left out. A video track without a timecode
// reference gets one to the first timecode track: readers give a video the timecode of the track
// it refers to, and a new movie's copied tracks carry no reference of their own.
void resolveReferences(std::vector<FlatTrack>& tracks)
{
    // Gives 0 for a track that is not being written. Real IDs start at 1, so 0 can stand for
    // "none" here and in firstTimecode.
    const auto idOf = [&](const MovieTrack* target) -> UInt32 {
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].track == target)
                return UInt32(i + 1);
        return 0;
    };
    UInt32 firstTimecode = 0;
    for (std::size_t i = 0; i < tracks.size() && firstTimecode == 0; ++i)
        if (tracks[i].track->mediaType == 'tmcd')
            firstTimecode = UInt32(i + 1);
    for (FlatTrack& flat : tracks) {
        for (const TrackReferences& kind : flat.track->references) {
            std::vector<UInt32> ids;
            for (const MovieTrack* target : kind.tracks)
                if (const UInt32 id = idOf(target); id != 0)
                    ids.push_back(id);
            // A kind whose targets were all dropped is left out entirely, so no empty reference
            // box appears. For a video track that lost its 'tmcd' targets this also lets the
            // fallback below apply.
            if (!ids.empty())
                flat.references.emplace_back(kind.type, std::move(ids));
        }
        const bool hasTimecode = std::any_of(flat.references.begin(), flat.references.end(),
            [](const auto& kind) { return kind.first == 'tmcd'; });
        if (flat.track->mediaType == 'vide' && !hasTimecode && firstTimecode != 0)
            flat.references.push_back({ 'tmcd', { firstTimecode } });
    }
}

// Sample tables of one media with its runs at their new offsets.
void writeSampleTable(BoxWriter& w, const FlatTrack& flat)
{
    const EditMedia& media = *flat.media;
    const std::size_t stbl = w.open('stbl');

    const std::size_t stsd = w.open('stsd');
    w.u32(0);
    w.u32(UInt32(media.descriptions.size()));
    // Each entry is a copy on purpose: the size and data reference index are patched for the new
    // file while the media's stored description stays as it was. Bytes 14 and 15 hold that index,
    // so entries shorter than 16 bytes are written unpatched.
    for (std::vector<UInt8> entry : media.descriptions) {
        if (entry.size() >= 16) {
            qtbytes::writeBig32(entry.data(), UInt32(entry.size()));
            entry[14] = 0;
            entry[15] = 1; // the one data reference: this file, or the file the samples stay in
        }
        w.raw(entry);
    }
    w.close(stsd);

    // Times: equal durations joined.
    std::vector<std::pair<UInt64, SInt64>> times;
    for (const SampleRun& run : media.runs) {
        // Only neighbouring runs are joined, as the table follows sample order. Runs of 30 and 20
        // samples lasting 100 each, then 10 lasting 50, become (50, 100) and (10, 50).
        if (!times.empty() && times.back().second == run.durationPerSample)
            times.back().first += UInt64(run.count);
        else
            times.push_back({ UInt64(run.count), run.durationPerSample });
    }
    const std::size_t stts = w.open('stts');
    w.u32(0);
    // The entry count precedes the entries, so this pass must split exactly as the writing pass
    // below does. A count of 0x100000000 does not fit 32 bits and takes two entries, 0xFFFFFFFF
    // and 1; a count of 0 takes none.
    std::size_t entries = 0;
    for (const auto& [count, duration] : times)
        for (UInt64 left = count; left > 0; left -= std::min<UInt64>(left, 0xFFFFFFFFu))
            ++entries;
    w.u32(UInt32(entries));
    for (const auto& [count, duration] : times)
        for (UInt64 left = count; left > 0;) {
            const UInt64 part = std::min<UInt64>(left, 0xFFFFFFFFu);
            w.u32(UInt32(part));
            w.u32(UInt32(duration));
            left -= part;
        }
    w.close(stts);

    // Display offsets of frames stored out of display order: version 1 (signed) where one is
    // negative.
    const bool reordered = std::any_of(
        media.runs.begin(), media.runs.end(), [](const SampleRun& r) { return r.displayOffset != 0; });
    // When every offset is zero the table is left out, which readers take as display order equal
    // to decode order.
    if (reordered) {
        std::vector<std::pair<UInt64, SInt64>> offsets;
        bool negative = false;
        for (const SampleRun& run : media.runs) {
            negative = negative || run.displayOffset < 0;
            if (!offsets.empty() && offsets.back().second == run.displayOffset)
                offsets.back().first += UInt64(run.count);
            else
                offsets.push_back({ UInt64(run.count), run.displayOffset });
        }
        const std::size_t ctts = w.open('ctts');
        w.u32(negative ? 0x01000000u : 0u);
        std::size_t offsetEntries = 0;
        // Rounds up to whole entries: a count of 1 gives 1, 0xFFFFFFFF gives 1 and 0x100000000
        // gives 2, matching the split in the loop below.
        for (const auto& [count, offset] : offsets)
            offsetEntries += std::size_t((count + 0xFFFFFFFEu) / 0xFFFFFFFFu);
        w.u32(UInt32(offsetEntries));
        for (const auto& [count, offset] : offsets)
            for (UInt64 left = count; left > 0;) {
                const UInt64 part = std::min<UInt64>(left, 0xFFFFFFFFu);
                w.u32(UInt32(part));
                // Offsets out of range are pinned, not wrapped. The upper limit depends on the
                // version chosen above: signed entries stop at INT32_MAX, unsigned ones at
                // UINT32_MAX.
                w.u32(UInt32(std::clamp<SInt64>(offset, INT32_MIN, negative ? INT32_MAX : UINT32_MAX)));
                left -= part;
            }
        w.close(ctts);
    }

    const bool allSync
        = std::all_of(media.runs.begin(), media.runs.end(), [](const SampleRun& r) { return r.sync; });
    // Leaving out 'stss' means that every sample is a sync sample, so the box is needed as soon as
    // one run is not. With no sync run at all it is still written, with zero entries.
    if (!allSync) {
        std::vector<UInt32> sync;
        // Sample numbers count from 1 and advance over non-sync runs as well. A sync run of 1, a
        // non-sync run of 4 and another sync run of 1 list samples 1 and 6.
        UInt64 number = 1;
        for (const SampleRun& run : media.runs) {
            if (run.sync)
                for (SInt64 i = 0; i < run.count; ++i)
                    sync.push_back(UInt32(number + UInt64(i)));
            number += UInt64(run.count);
        }
        const std::size_t stss = w.open('stss');
        w.u32(0);
        w.u32(UInt32(sync.size()));
        for (UInt32 n : sync)
            w.u32(n);
        w.close(stss);
    }

    // One chunk per run.
    const std::size_t stsc = w.open('stsc');
    w.u32(0);
    std::vector<std::array<UInt32, 3>> chunks;
    for (std::size_t i = 0; i < media.runs.size(); ++i) {
        const SampleRun& run = media.runs[i];
        // An entry holds first chunk, samples per chunk and description index, and stays valid
        // until the next entry, so a run like the previous one adds nothing. Runs of 10, 10 and 5
        // samples with description 1 give (1, 10, 1) and (3, 5, 1).
        if (!chunks.empty() && chunks.back()[1] == UInt32(run.count)
            && chunks.back()[2] == run.descriptionIndex)
            continue;
        chunks.push_back({ UInt32(i + 1), UInt32(run.count), run.descriptionIndex });
    }
    w.u32(UInt32(chunks.size()));
    for (const auto& chunk : chunks)
        for (UInt32 v : chunk)
            w.u32(v);
    w.close(stsc);

    const std::size_t stsz = w.open('stsz');
    w.u32(0);
    // A common size is stored once, with no per-sample list. A media without runs must not reach
    // runs[0], so it takes the other branch and writes size 0 and count 0.
    const bool sameSize = !media.runs.empty()
        && std::all_of(media.runs.begin(), media.runs.end(),
            [&](const SampleRun& r) { return r.sampleSize == media.runs[0].sampleSize; });
    UInt64 total = 0;
    for (const SampleRun& run : media.runs)
        total += UInt64(run.count);
    if (sameSize) {
        w.u32(media.runs[0].sampleSize);
        w.u32(UInt32(total));
    } else {
        w.u32(0);
        w.u32(UInt32(total));
        for (const SampleRun& run : media.runs)
            for (SInt64 i = 0; i < run.count; ++i)
                w.u32(run.sampleSize);
    }
    w.close(stsz);

    // The entry width holds for the whole table, so a single offset past 0xFFFFFFFF moves all of
    // them to 'co64'. Offsets into a referenced file are judged the same way.
    const bool wide
        = std::any_of(flat.offsets.begin(), flat.offsets.end(), [](SInt64 o) { return o > 0xFFFFFFFFll; });
    const std::size_t stco = w.open(wide ? 'co64' : 'stco');
    w.u32(0);
    w.u32(UInt32(flat.offsets.size()));
    for (SInt64 offset : flat.offsets) {
        if (wide)
            w.u64(UInt64(offset));
        else
            w.u32(UInt32(offset));
    }
    w.close(stco);
    w.close(stbl);
}

// Writes the whole 'trak' box. Two time scales meet here: the track header and edit durations are
// in the movie's scale, while the media header, edit start times and sample durations are in the
// media's. trackID must be the track's place in the list plus one, or the references resolved
// earlier point at the wrong tracks.
void writeTrack(BoxWriter& w, const FlatTrack& flat, UInt32 trackID, TimeScale movieScale)
{
    const MovieTrack& track = *flat.track;
    const EditMedia& media = *flat.media;
    const SInt64 duration = editedDuration(track);
    const std::size_t trak = w.open('trak');

    const std::size_t tkhd = w.open('tkhd');
    w.u32(track.enabled ? 0x000003 : 0x000002); // in movie; enabled
    w.u32(0);
    w.u32(0);
    w.u32(trackID);
    w.u32(0);
    // Durations beyond 32 bits are pinned at 0xFFFFFFFF, here and in the other headers, instead of
    // wrapping to a short value.
    w.u32(UInt32(std::min<SInt64>(duration, 0xFFFFFFFF)));
    w.zeros(8);
    w.u16(0); // layer
    w.u16(0); // alternate group
    w.u16(track.mediaType == 'soun' ? 0x0100 : 0);
    w.u16(0);
    w.matrix();
    w.u32(UInt32(track.width));
    w.u32(UInt32(track.height));
    w.close(tkhd);

    if (!track.segments.empty()) {
        const std::size_t edts = w.open('edts');
        const std::size_t elst = w.open('elst');
        w.u32(0);
        w.u32(UInt32(track.segments.size()));
        for (const EditSegment& segment : track.segments) {
            w.u32(UInt32(std::min<SInt64>(segment.duration, 0xFFFFFFFF)));
            // The start time is signed: -1, the format's mark for an empty edit, goes out as
            // 0xFFFFFFFF.
            w.u32(UInt32(SInt32(segment.mediaTime)));
            w.u32(kFixedOne);
        }
        w.close(elst);
        w.close(edts);
    }
    (void)movieScale;
    if (!flat.references.empty()) {
        const std::size_t tref = w.open('tref');
        for (const auto& [kind, ids] : flat.references) {
            const std::size_t box = w.open(kind);
            for (UInt32 id : ids)
                w.u32(id);
            w.close(box);
        }
        w.close(tref);
    }

    const std::size_t mdia = w.open('mdia');
    const std::size_t mdhd = w.open('mdhd');
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(UInt32(track.mediaTimeScale));
    w.u32(UInt32(std::min<SInt64>(media.duration, 0xFFFFFFFF)));
    w.u16(0);
    w.u16(0);
    w.close(mdhd);
    const std::size_t hdlr = w.open('hdlr');
    w.u32(0);
    w.type('mhlr');
    w.type(track.mediaType);
    w.zeros(12);
    w.u8(0); // no name
    w.close(hdlr);

    const std::size_t minf = w.open('minf');
    if (track.mediaType == 'vide') {
        const std::size_t vmhd = w.open('vmhd');
        w.u32(1);
        w.u16(0x40);
        w.u16(0x8000);
        w.u16(0x8000);
        w.u16(0x8000);
        w.close(vmhd);
    } else if (track.mediaType == 'soun') {
        const std::size_t smhd = w.open('smhd');
        w.u32(0);
        w.u32(0);
        w.close(smhd);
    } else {
        const std::size_t gmhd = w.open('gmhd');
        const std::size_t gmin = w.open('gmin');
        w.u32(0);
        w.u16(0x40);
        w.u16(0x8000);
        w.u16(0x8000);
        w.u16(0x8000);
        w.u32(0);
        w.close(gmin);
        w.close(gmhd);
    }
    // Decides both the data handler type and the single 'dref' entry; the two must agree. Every
    // description was given data reference index 1, which is this entry.
    const bool elsewhere = !flat.referencedPath.empty();
    const std::size_t dhdlr = w.open('hdlr');
    w.u32(0);
    w.type('dhlr');
    w.type(elsewhere ? 'url ' : 'alis');
    w.zeros(12);
    w.u8(0);
    w.close(dhdlr);
    const std::size_t dinf = w.open('dinf');
    const std::size_t dref = w.open('dref');
    w.u32(0);
    w.u32(1);
    if (elsewhere) {
        const std::size_t url = w.open('url ');
        // With the self-contained flag clear, the zero-terminated location that follows tells
        // readers where the samples are.
        w.u32(0); // not this file
        const std::string location = pathbytes::fileURLOfBytes(flat.referencedPath);
        w.raw(std::vector<UInt8>(location.begin(), location.end()));
        w.u8(0);
        w.close(url);
    } else {
        const std::size_t alis = w.open('alis');
        w.u32(1); // self reference
        w.close(alis);
    }
    w.close(dref);
    w.close(dinf);
    writeSampleTable(w, flat);
    w.close(minf);
    w.close(mdia);

    w.userData(track.userData);
    w.close(trak);
}

// Builds the complete 'moov' in memory. It needs the final chunk offsets, so it can only run once
// all samples have been placed. References are resolved first, and since that appends to each
// track's list, this must be called once per track list.
std::vector<UInt8> movieBox(MovieBody& body, std::vector<FlatTrack>& tracks)
{
    resolveReferences(tracks);
    BoxWriter w;
    const std::size_t moov = w.open('moov');
    // The movie lasts as long as its longest edited track, and 0 when there are no tracks.
    SInt64 duration = 0;
    for (const FlatTrack& flat : tracks)
        duration = std::max(duration, editedDuration(*flat.track));
    const std::size_t mvhd = w.open('mvhd');
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(UInt32(body.timeScale));
    w.u32(UInt32(std::min<SInt64>(duration, 0xFFFFFFFF)));
    w.u32(kFixedOne); // rate
    w.u16(0x0100); // volume
    w.zeros(10);
    w.matrix();
    w.zeros(8); // preview
    w.u32(UInt32(body.posterTime));
    w.zeros(12); // selection, current time
    // The next free track ID: three tracks use 1 to 3, so 4 is stored.
    w.u32(UInt32(tracks.size() + 1));
    w.close(mvhd);
    UInt32 trackID = 1;
    for (const FlatTrack& flat : tracks)
        writeTrack(w, flat, trackID++, body.timeScale);
    w.userData(body.userData);
    w.raw(movieMetaDataBox(body));
    w.close(moov);
    // The bytes are a member of a local object, so a plain return would copy them; the move avoids
    // that.
    return std::move(w.bytes);
}

// Sample bytes read from their stores and appended through the data handler, in blocks. The
// block is never cleared or zero-filled: reads land in it and it goes out as it is.
class SampleCopier
{
public:
    // The allocation does not throw; a failure shows as a null block, which start() turns into
    // memFullErr. So start() must come before any add().
    explicit SampleCopier(DataHandler handler)
        : m_handler(handler)
        , m_block(new (std::nothrow) UInt8[kCopyBlock])
    {
    }
    ~SampleCopier()
    {
        // Failed opens are cached as -1 and have nothing to close.
        for (const auto& [path, fd] : m_files)
            if (fd >= 0)
                ::close(fd);
    }

    // Starts the 'mdat': the handler writes its header on the first append.
    OSErr start(SInt64& dataStart)
    {
        if (!m_block)
            return memFullErr;
        // An append of zero bytes makes the handler write its header and report where the first
        // sample byte will lie. Both positions start from there.
        wide offset {};
        static UInt8 none = 0;
        const ComponentResult status = DataHAppend64(m_handler, &none, &offset, 0);
        dataStart = SInt64(UInt64(UInt32(offset.hi)) << 32 | offset.lo);
        m_next = dataStart;
        m_blockStart = dataStart;
        return OSErr(status);
    }

    // Queues the run's bytes; answers where they will lie.
    OSErr add(const SampleRun& run, SInt64& newOffset)
    {
        // The position is known before the bytes are written, because appends are contiguous;
        // flush() checks that they really are.
        newOffset = m_next;
        const UInt64 size = UInt64(run.count) * run.sampleSize;
        UInt64 done = 0;
        const int fd = run.store->path.empty() ? -1 : fileOf(run.store->path);
        if (!run.store->path.empty() && fd < 0)
            return fnfErr;
        if (!run.store->path.empty() && !writePendingSamples(*run.store))
            return ioErr;
        // A memory run must lie wholly inside its store, since the memcpy below has no check of
        // its own. A file run that is too long shows up as eofErr while reading.
        if (run.store->path.empty() && UInt64(run.offset) + size > run.store->memory.size())
            return qtParamErr;
        while (done < size) {
            // Never 0 inside the loop, because a full block is flushed at once. A run larger than
            // the space left is split: with 1 MiB free, a 6 MiB run goes in as 1, 4 and 1 MiB.
            const std::size_t part = std::size_t(std::min<UInt64>(kCopyBlock - m_fill, size - done));
            UInt8* into = m_block.get() + m_fill;
            if (fd >= 0) {
                std::size_t got = 0;
                // pread may return fewer bytes than asked for, so it is repeated until the part is
                // filled. An interrupted call is simply tried again.
                while (got < part) {
                    const ssize_t n
                        = ::pread(fd, into + got, part - got, off_t(run.offset + SInt64(done + got)));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return n == 0 ? OSErr(eofErr) : OSErr(ioErr);
                    got += std::size_t(n);
                }
            } else {
                std::memcpy(into, run.store->memory.data() + run.offset + SInt64(done), part);
            }
            m_fill += part;
            done += part;
            m_next += SInt64(part);
            if (m_fill == kCopyBlock)
                if (const OSErr status = flush(); status != noErr)
                    return status;
        }
        return noErr;
    }

    // Called by add() for each full block, and needed once more after the last run, or the tail of
    // the samples would stay in the buffer while end() already counts it.
    OSErr flush()
    {
        if (m_fill == 0)
            return noErr;
        wide offset {};
        const ComponentResult status = DataHAppend64(m_handler, m_block.get(), &offset, m_fill);
        if (status != noErr)
            return OSErr(status);
        // Appends must follow one another: the offsets of the table depend on it.
        if (SInt64(UInt64(UInt32(offset.hi)) << 32 | offset.lo) != m_blockStart)
            return ioErr;
        m_blockStart += SInt64(m_fill);
        m_fill = 0;
        return noErr;
    }

    // Counts queued bytes too, so it matches the file's real end only after flush().
    SInt64 end() const { return m_next; }

private:
    // Opens each path once and keeps the descriptor for later runs. A failure is remembered as
    // well, so the path is not tried again.
    int fileOf(const std::string& path)
    {
        auto found = m_files.find(path);
        if (found == m_files.end()) {
            const int fd = regularfile::open(path.c_str(), O_RDONLY);
            if (fd >= 0)
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            found = m_files.emplace(path, fd).first;
        }
        return found->second;
    }

    DataHandler m_handler;
    std::unique_ptr<UInt8[]> m_block;
    std::size_t m_fill = 0;
    std::map<std::string, int> m_files;
    // Where the next queued byte will lie. Between calls it equals m_blockStart + m_fill.
    SInt64 m_next = 0;
    // Where the first byte of the current block will lie; flush() compares it with the handler's
    // answer.
    SInt64 m_blockStart = 0;
};

// The low half comes first in the braces, then the signed high half.
wide toWide(SInt64 value)
{
    return wide { UInt32(UInt64(value)), SInt32(UInt64(value) >> 32) };
}

// Writes the movie through the handler. With keepReferences, a media whose samples all lie in one
// other file refers to them there (its chunk offsets are that file's) instead of copying them.
OSErr flatten(MovieBody& body, DataHandler handler, bool keepReferences, const std::string& replacedPath)
{
    std::vector<FlatTrack> tracks;
    // Tracks without an edit model are skipped here, before IDs are given out, so the written IDs
    // have no gaps.
    for (const auto& track : body.tracks)
        if (EditMedia* media = editModelOf(track.get()))
            tracks.push_back({ track.get(), media, {}, {},
                keepReferences ? soleOtherFile(*media, replacedPath) : std::string() });
    SampleCopier copier(handler);
    SInt64 dataStart = 0;
    if (OSErr status = copier.start(dataStart); status != noErr)
        return status;
    // The header rewrite below may start 16 bytes before the samples, so that much room must
    // exist.
    if (dataStart < 16)
        return ioErr;
    for (FlatTrack& flat : tracks)
        for (const SampleRun& run : flat.media->runs) {
            if (!flat.referencedPath.empty()) {
                flat.offsets.push_back(run.offset);
                continue;
            }
            SInt64 offset = 0;
            if (OSErr status = copier.add(run, offset); status != noErr)
                return status;
            flat.offsets.push_back(offset);
        }
    if (OSErr status = copier.flush(); status != noErr)
        return status;
    // The handler's header is 'wide' then 'mdat': the 'mdat' size goes in place, or past 4 GiB
    // the two become one 64-bit 'mdat' header.
    const UInt64 mdatSize = UInt64(copier.end() - (dataStart - 8));
    UInt8 header[16];
    wide at {};
    long size = 0;
    if (mdatSize <= 0xFFFFFFFFu) {
        qtbytes::writeBig32(header, UInt32(mdatSize));
        at = toWide(dataStart - 8);
        size = 4;
    } else {
        qtbytes::writeBig32(header, 1);
        std::memcpy(header + 4, "mdat", 4);
        // The 64-bit header is 16 bytes long and starts where 'wide' did, so the size grows by 8.
        // The samples do not move and the offsets already collected stay valid.
        qtbytes::writeBig32(header + 8, UInt32((mdatSize + 8) >> 32));
        qtbytes::writeBig32(header + 12, UInt32(mdatSize + 8));
        at = toWide(dataStart - 16);
        size = 16;
    }
    if (ComponentResult status = DataHWrite64(handler, reinterpret_cast<Ptr>(header), &at, size, nullptr, 0);
        status != noErr)
        return OSErr(status);
    // The movie box goes last, behind the samples, once their offsets are final.
    std::vector<UInt8> moov = movieBox(body, tracks);
    wide moovAt {};
    return OSErr(DataHAppend64(handler, moov.data(), &moovAt, moov.size()));
}

} // namespace

// Each step runs only if those before it succeeded, and the first error is the one returned and
// left as the movies error. Once opened, the handler component is closed on every path.
OSErr writeMovieFile(Movie theMovie, Handle dataRef, OSType dataRefType, OSType creator,
    long createMovieFileFlags, bool keepReferences, const std::string& replacedPath)
{
    MovieBody* body = movieBody(theMovie);
    if (!body || !dataRef) {
        setMoviesError(body ? qtParamErr : invalidMovie);
        return GetMoviesError();
    }
    // Comes before the component lookup, so that the file data handler can be found by it.
    QTRegisterFileDataHandler();
    ComponentInstance handler = nullptr;
    OSErr status = OpenADefaultComponent('dhlr', dataRefType, &handler);
    if (status == noErr) {
        status = OSErr(DataHSetDataRef(handler, dataRef));
        if (status == noErr)
            status = OSErr(DataHCreateFile(
                handler, creator, (createMovieFileFlags & createMovieFileDeleteCurFile) != 0));
        if (status == noErr)
            status = OSErr(DataHOpenForWrite(handler));
        if (status == noErr) {
            status = flatten(*body, handler, keepReferences, replacedPath);
            // The file is closed even when flattening failed. A close error counts only if nothing
            // went wrong earlier, so it does not hide the first cause.
            const OSErr closed = OSErr(DataHCloseForWrite(handler));
            if (status == noErr)
                status = closed;
        }
        CloseComponent(handler);
    }
    setMoviesError(status);
    return status;
}

extern "C" Movie FlattenMovieDataToDataRef(Movie theMovie, long, Handle dataRef, OSType dataRefType,
    OSType creator, ScriptCode, long createMovieFileFlags)
{
    // Passing false copies all samples, so the new file does not depend on others. The returned
    // movie is null on success as well; callers learn the outcome from the movies error.
    writeMovieFile(theMovie, dataRef, dataRefType, creator, createMovieFileFlags, false, {});
    return nullptr;
}
