// The edit model: media as runs of samples kept in files or memory, tracks as edit lists over
// them. A file's track joins the model the first time it is edited or copied from: its runs
// then point into the file, by the demuxer's index.

#include "BigEndian.h"
#include "EditedSamples.h"
#include "MovieEditingPrivate.h"
#include "PlainSoundSampleBytes.h"

#include <CoreFoundation/PathBytes.h>
#include <CoreFoundation/RegularFile.h>
#include <QuickTime/MovieEditing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace
{

// The handle is the address of the track's own self field, so it holds as long as the MovieTrack
// does. Tracks are owned through unique_ptr, so growth of the movie's track list does not move
// them or break handles already given out.
Track trackHandle(MovieTrack* track)
{
    return reinterpret_cast<Track>(&track->self);
}

// Converts a count of units from one time scale to another, rounding to the nearest: 1001 units at
// 30000 per second become 20 at 600. A scale that is zero or negative answers 0 instead of
// dividing by it.
SInt64 rescale(SInt64 value, SInt64 toScale, SInt64 fromScale)
{
    if (fromScale <= 0 || toScale <= 0)
        return 0;
    return av_rescale(value, toScale, fromScale);
}

// Byte widths of a description's fixed fields, from its start; the rest stays as stored.
std::vector<std::uint8_t> fieldWidths(OSType mediaType, int soundVersion)
{
    static const std::vector<std::uint8_t> kHeader = { 4, 4, 4, 2, 2 };
    // These widths add up to 86 bytes. The 32-byte field is passed over by swapFields, which
    // reverses only widths of 2, 4 and 8.
    static const std::vector<std::uint8_t> kImage
        = { 4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 2, 32, 2, 2 };
    // The three sound layouts share their first 36 bytes; version 1 adds four 4-byte fields for 52
    // in all, and version 2 reaches 72, the size kSoundV2Bytes stands for.
    static const std::vector<std::uint8_t> kSound0 = { 4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4 };
    static const std::vector<std::uint8_t> kSound1 = { 4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4, 4, 4, 4, 4 };
    static const std::vector<std::uint8_t> kSound2
        = { 4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4, 4, 8, 4, 4, 4, 4, 4, 4 };
    if (mediaType == 'vide')
        return kImage;
    // A sound version other than 1 or 2 is read with the version-0 layout, so only its first 36
    // bytes are swapped.
    if (mediaType == 'soun')
        return soundVersion == 2 ? kSound2 : soundVersion == 1 ? kSound1 : kSound0;
    // A timecode description: flags, then the timecode definition; its source reference stays as stored.
    static const std::vector<std::uint8_t> kTimecode = { 4, 4, 4, 2, 2, 4, 4, 4, 4, 1, 1 };
    if (mediaType == 'tmcd')
        return kTimecode;
    // Other media types have only the 16-byte header common to every description swapped; what
    // follows keeps its stored order.
    return kHeader;
}

// Reversing a field twice restores it, so the same routine serves both directions:
// storedDescription on the way out and nativeDescription on the way in.
void swapFields(UInt8* bytes, std::size_t size, const std::vector<std::uint8_t>& widths)
{
    std::size_t at = 0;
    for (const std::uint8_t width : widths) {
        // Stops at the first field that does not fit whole. A truncated description has its
        // leading fields swapped and its tail left as it was.
        if (at + width > size)
            break;
        if (width == 2 || width == 4 || width == 8)
            std::reverse(bytes + at, bytes + at + width);
        at += width;
    }
}

// A version-2 sound description keeps its channel layout in memory right after its 72 bytes of
// fixed fields, as the layout record itself; a file keeps it there as a 'chan' box, big-endian.
constexpr std::size_t kSoundV2Bytes = sizeof(SoundDescriptionV2);
constexpr std::size_t kLayoutHeadBytes = 12; // tag, bitmap, description count
constexpr std::size_t kChannelDescriptionBytes = 20; // label, flags, three coordinates

// Builds the box as 4 bytes of size, 4 of type, 4 that stay zero, then the layout's words in
// big-endian order. A layout with one channel description gives 12 + 12 + 20 = 44 bytes. Too short
// a layout gives no box at all.
std::vector<UInt8> chanBoxOfLayout(const UInt8* layout, std::size_t size)
{
    if (size < kLayoutHeadBytes)
        return {};
    UInt32 head[3];
    std::memcpy(head, layout, sizeof head);
    // The count in the record is trusted only as far as the bytes reach: a 32-byte layout that
    // claims 5 descriptions holds (32 - 12) / 20 = 1, and the head is rewritten to say so.
    const std::size_t count
        = std::min<std::size_t>(head[2], (size - kLayoutHeadBytes) / kChannelDescriptionBytes);
    head[2] = UInt32(count);
    // The vector starts zeroed, and the four bytes at offset 8 are not written below, which leaves
    // the box's version and flags at 0.
    std::vector<UInt8> box(12 + kLayoutHeadBytes + count * kChannelDescriptionBytes);
    qtbytes::writeBig32(box.data(), UInt32(box.size()));
    qtbytes::writeBig32(box.data() + 4, 'chan');
    for (int i = 0; i < 3; ++i)
        qtbytes::writeBig32(box.data() + 12 + 4 * i, head[i]);
    // A description is five 32-bit words. The coordinates are moved as bit patterns like the rest,
    // so no floating-point conversion takes place.
    for (std::size_t i = 0; i < count * 5; ++i) {
        UInt32 word;
        std::memcpy(&word, layout + kLayoutHeadBytes + 4 * i, 4);
        qtbytes::writeBig32(box.data() + 12 + kLayoutHeadBytes + 4 * i, word);
    }
    return box;
}

// The layout record of a 'chan' box; empty when the bytes are no whole 'chan' box.
std::vector<UInt8> layoutOfChanBox(const UInt8* box, std::size_t size)
{
    if (size < 12 + kLayoutHeadBytes || qtbytes::readBig32(box + 4) != 'chan')
        return {};
    // The box may claim more than is there or be followed by other bytes, so the smaller of the
    // two sizes bounds the reads; a claim below the 24 fixed bytes is refused next.
    const std::size_t boxSize = std::min<std::size_t>(qtbytes::readBig32(box), size);
    if (boxSize < 12 + kLayoutHeadBytes)
        return {};
    // Offset 20 is the third word of the layout head, after the 12-byte box header, the tag and
    // the bitmap.
    const std::size_t count = std::min<std::size_t>(
        qtbytes::readBig32(box + 20), (boxSize - 12 - kLayoutHeadBytes) / kChannelDescriptionBytes);
    std::vector<UInt8> layout(kLayoutHeadBytes + count * kChannelDescriptionBytes);
    // Copies the words in native order, except that word 2 takes the bounded count, so the record
    // does not promise descriptions beyond its own end.
    for (std::size_t i = 0; i < layout.size() / 4; ++i) {
        const UInt32 word = i == 2 ? UInt32(count) : qtbytes::readBig32(box + 12 + 4 * i);
        std::memcpy(layout.data() + 4 * i, &word, 4);
    }
    return layout;
}

// The version is the big-endian 16-bit field right after the 16-byte header. A description too
// short to hold it counts as version 0.
int storedSoundVersion(const std::vector<UInt8>& stored)
{
    return stored.size() >= 18 ? int(SInt16(UInt16(stored[16]) << 8 | stored[17])) : 0;
}

// Equal bytes settle it without making handles. Otherwise two sound descriptions are parsed to a
// format and compared field by field, which lets a version-1 and a version-2 description of the
// same PCM share one entry in the media's list.
bool sameDescription(const std::vector<UInt8>& a, const std::vector<UInt8>& b, OSType mediaType)
{
    if (a == b)
        return true;
    if (mediaType != 'soun')
        return false;
    // Sound descriptions of one format in two versions describe the same samples.
    AudioStreamBasicDescription fa {}, fb {};
    Handle ha = nativeDescription(a, mediaType), hb = nativeDescription(b, mediaType);
    const bool both = ha && hb && formatOfSoundDescription(reinterpret_cast<SoundDescriptionHandle>(ha), fa)
        && formatOfSoundDescription(reinterpret_cast<SoundDescriptionHandle>(hb), fb);
    if (ha)
        DisposeHandle(ha);
    if (hb)
        DisposeHandle(hb);
    // Only linear PCM may match on its format alone. For other formats these fields do not cover
    // all that the description stores, so anything but identical bytes counts as different.
    return both && fa.mFormatID == kAudioFormatLinearPCM && fa.mFormatID == fb.mFormatID
        && fa.mSampleRate == fb.mSampleRate && fa.mChannelsPerFrame == fb.mChannelsPerFrame
        && fa.mBitsPerChannel == fb.mBitsPerChannel && fa.mFormatFlags == fb.mFormatFlags;
}

// Finds the description in the media or adds it, and answers its index counted from 1, the form
// SampleRun::descriptionIndex holds. Runs keep these indices, so entries must not be removed or
// reordered.
UInt32 descriptionIndexIn(EditMedia& media, const std::vector<UInt8>& stored, OSType mediaType,
    const std::shared_ptr<const AVCodecParameters>& codec = nullptr)
{
    // The codecs list runs parallel to the descriptions but may be shorter, since a description
    // can be stored without parameters. Padding it with null keeps both lists on the same index.
    media.codecs.resize(media.descriptions.size());
    for (std::size_t i = 0; i < media.descriptions.size(); ++i)
        if (sameDescription(media.descriptions[i], stored, mediaType)) {
            // Parameters already held for the description stay; the caller's only fill an empty
            // place.
            if (!media.codecs[i])
                media.codecs[i] = codec;
            return UInt32(i + 1);
        }
    media.descriptions.push_back(stored);
    media.codecs.push_back(codec);
    return UInt32(media.descriptions.size());
}

// Null covers three cases alike: index 0, an index past the list, and a description stored without
// codec parameters.
std::shared_ptr<const AVCodecParameters> codecOf(const EditMedia& media, UInt32 descriptionIndex)
{
    return descriptionIndex >= 1 && descriptionIndex <= media.codecs.size()
        ? media.codecs[descriptionIndex - 1]
        : nullptr;
}

// Appends a run, joining it to the last one where it simply continues it.
void appendRun(EditMedia& media, const SampleRun& run)
{
    // An empty run would add nothing to the duration and give lookups a run without samples, so it
    // is dropped here.
    if (run.count <= 0)
        return;
    if (!media.runs.empty()) {
        SampleRun& last = media.runs.back();
        // A joined run must still be described by one offset, one size and one duration, so all of
        // them have to match and the bytes must be adjacent. Ten 4-byte samples at offset 1000 end
        // at 1040, and a run starting there joins them. Samples that are not sync samples stay in
        // runs of their own.
        if (last.store == run.store && last.sampleSize == run.sampleSize
            && last.durationPerSample == run.durationPerSample && last.displayOffset == run.displayOffset
            && last.descriptionIndex == run.descriptionIndex && last.sync && run.sync
            && last.offset + last.count * SInt64(last.sampleSize) == run.offset) {
            last.count += run.count;
            media.duration += run.count * run.durationPerSample;
            return;
        }
    }
    media.runs.push_back(run);
    // The media's duration is kept equal to the sum of its runs, which makes it the decode time
    // where the next appended sample starts; copySamples and AddMediaSample2 both read it that
    // way.
    media.duration += run.count * run.durationPerSample;
}

// An empty answer stands for every failure: a null handle, a type other than file or URL, or a URL
// that names no local file. Callers turn it into couldNotResolveDataRef.
std::string pathOfFileDataRef(Handle dataRef, OSType type)
{
    if (!dataRef || !*dataRef)
        return {};
    const Size size = GetHandleSize(dataRef);
    // The text ends at its first zero byte or at the handle's size, whichever comes first, so a
    // handle without a terminator is not read past its end.
    const std::string text(*dataRef, strnlen(*dataRef, std::size_t(size)));
    if (type == kDataRefFileType)
        return text;
    if (type == kDataRefURLType)
        return localPathOfFileURL(text);
    return {};
}

// Two pieces written one after the other from offset, in as few calls as the kernel allows.
bool writeAllVector(int fd, const UInt8* first, std::size_t firstSize, const UInt8* second,
    std::size_t secondSize, off_t offset)
{
    // An iovec takes a non-const pointer even for writing; pwritev only reads the bytes, so the
    // casts change nothing.
    iovec pieces[2]
        = { { const_cast<UInt8*>(first), firstSize }, { const_cast<UInt8*>(second), secondSize } };
    int at = 0;
    while (at < 2) {
        const ssize_t n = ::pwritev(fd, pieces + at, 2 - at, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too; treating it as progress would loop without end.
        if (n <= 0)
            return false;
        offset += n;
        std::size_t left = std::size_t(n);
        // Steps over the pieces this call finished and trims the one it stopped in. With pieces of
        // 16 and 100 bytes and 50 written, 34 remain after the first, so the second restarts 34
        // bytes in with 66 to go. The test is >= so that the empty second piece writeAll passes is
        // stepped over as well.
        while (at < 2 && left >= pieces[at].iov_len) {
            left -= pieces[at].iov_len;
            ++at;
        }
        if (at < 2) {
            pieces[at].iov_base = static_cast<UInt8*>(pieces[at].iov_base) + left;
            pieces[at].iov_len -= left;
        }
    }
    return true;
}

// Bytes held back before a write: large enough that the kernel's per-call cost disappears,
// a multiple of the page size.
constexpr std::size_t kWriteBehindBytes = std::size_t(1) << 20;

// The stores that last appended to each file in this process, so that one that appends after
// another closes that one's box first.
struct Appenders {
    std::mutex lock;
    // Keyed by the store's path. The pointers do not own: an entry goes when its store's box
    // closes, and the store's destructor closes the box, so no entry outlives the store it names.
    std::map<std::string, SampleStore*> last;
};

Appenders& appenders()
{
    static auto* shared = new Appenders; // outlives every store, whatever the order of exit
    return *shared;
}

bool writeAll(int fd, const UInt8* data, std::size_t size, off_t offset)
{
    return writeAllVector(fd, data, size, nullptr, 0, offset);
}

// Under the appenders' lock.
bool writePendingLocked(SampleStore& store)
{
    // The held bytes belong at pendingOffset in the file. A failed write leaves them and the
    // offset as they were, so the same call can be made again.
    if (store.pending.empty())
        return true;
    if (store.fd < 0
        || !writeAll(store.fd, store.pending.data(), store.pending.size(), off_t(store.pendingOffset)))
        return false;
    store.pendingOffset += SInt64(store.pending.size());
    store.pending.clear();
    return true;
}

// Under the appenders' lock.
bool closeBoxLocked(SampleStore& store)
{
    // The held bytes go out before the size is patched in, because the patched size covers them.
    bool written = writePendingLocked(store);
    if (store.boxStart >= 0) {
        UInt8 size[4];
        // The size counts the 8-byte header too: a box that starts at 1000 in a store that ends at
        // 1108 is written as 108.
        qtbytes::writeBig32(size, UInt32(store.end - store.boxStart));
        written = store.fd >= 0 && writeAll(store.fd, size, 4, off_t(store.boxStart)) && written;
        // -1 marks that no box is open, so the next append has to start one at the end of the
        // file.
        store.boxStart = -1;
    }
    // Only the store that owns the file's end may erase the entry; without the flag, a store that
    // lost its place would remove the record of the one that took it.
    if (store.ownsEnd) {
        store.ownsEnd = false;
        appenders().last.erase(store.path);
    }
    return written;
}

// Appends the bytes to the store: into memory, or to its file, where they continue the store's
// open box when nothing else was appended since.
OSErr storeSamples(SampleStore& store, const UInt8* data, std::size_t size, SInt64& offset)
{
    // A store without a path lives in memory, and its offsets are positions in that vector. It
    // needs no box and no lock on the appenders.
    if (store.path.empty()) {
        offset = SInt64(store.memory.size());
        try {
            store.memory.insert(store.memory.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
        return noErr;
    }
    if (store.fd < 0) {
        // The file is opened at the first sample and not truncated, so what it holds stays and new
        // samples go after it. As O_CREAT makes an absent file, ENOENT here means that a folder on
        // the way to it does not exist.
        store.fd = regularfile::open(store.path.c_str(), O_RDWR | O_CREAT, 0644);
        if (store.fd < 0)
            return errno == ENOENT ? OSErr(fnfErr) : OSErr(ioErr);
    }
    // Held to the end of the call: where the file ends depends on every store that appends to it,
    // so finding the end, claiming it and writing there must be one step.
    std::lock_guard<std::mutex> guard(appenders().lock);
    // The open box is continued only while its whole length, header included, still fits the
    // 32-bit size field that closeBoxLocked will fill in.
    const bool continues
        = store.ownsEnd && store.boxStart >= 0 && UInt64(store.end - store.boxStart) + size <= 0xFFFFFFFFu;
    if (!continues) {
        // Another store's box at the file's end closes before this one starts its own there.
        SampleStore*& last = appenders().last[store.path];
        // Closing the other store's box erases this map entry, so the reference last must not be
        // used after this line; the entry is looked up again when the new box is registered.
        if (last && last != &store && !closeBoxLocked(*last))
            return ioErr;
        // This store's own box may be open but full. Both closes also write out held bytes, which
        // must happen before the seek below can find the true end of the file.
        if (!closeBoxLocked(store))
            return ioErr;
        const off_t fileEnd = ::lseek(store.fd, 0, SEEK_END);
        if (fileEnd < 0)
            return ioErr;
        store.pendingOffset = store.end = SInt64(fileEnd);
        if (UInt64(size) + 16 > 0xFFFFFFFFu) {
            // Too large for a 32-bit box: one box of its own with the 64-bit size.
            UInt8 header[16];
            // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes
            // the header 16 bytes long and is why 16 is added to the size.
            qtbytes::writeBig32(header, 1);
            std::memcpy(header + 4, "mdat", 4);
            qtbytes::writeBig32(header + 8, UInt32((UInt64(size) + 16) >> 32));
            qtbytes::writeBig32(header + 12, UInt32(UInt64(size) + 16));
            if (!writeAllVector(store.fd, header, 16, data, size, fileEnd))
                return ioErr;
            offset = SInt64(fileEnd) + 16;
            // This box is complete as written, so boxStart stays -1 and ownsEnd false, and the
            // next append starts a box of its own.
            store.pendingOffset = store.end = offset + SInt64(size);
            return noErr;
        }
        // Size 0 until the box closes: a box that runs to the end of the file.
        const UInt8 header[8] = { 0, 0, 0, 0, 'm', 'd', 'a', 't' };
        // The header waits in the held bytes and goes out together with the first samples. In a
        // file of 1000 bytes the box starts at 1000 and its first sample lies at 1008.
        store.pending.assign(header, header + 8);
        store.boxStart = store.end;
        store.end += 8;
        store.ownsEnd = true;
        appenders().last[store.path] = &store;
    }
    // The offset is settled before the bytes are on disk. Whoever reads the file at it must have
    // the held bytes written first, with writePendingSamples or by closing the box.
    offset = store.end;
    // Makes room before adding: with 700,000 bytes held and 400,000 coming, the sum passes
    // 1,048,576, so the held bytes are written and the new ones then held alone.
    if (store.pending.size() + size > kWriteBehindBytes && !writePendingLocked(store))
        return ioErr;
    // Nothing is held at this point: data this large pushed any held bytes out in the step above.
    // It can go straight to the store's end without a copy and without getting ahead of earlier
    // samples.
    if (size >= kWriteBehindBytes) {
        if (!writeAll(store.fd, data, size, off_t(store.end)))
            return ioErr;
        store.pendingOffset = store.end + SInt64(size);
    } else {
        try {
            store.pending.insert(store.pending.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
    }
    // The end moves only after the bytes were written or held, so a failed append leaves the
    // store's end where it was and the next one reuses the place.
    store.end += SInt64(size);
    return noErr;
}

// The first description of a file's track, stored: as the file holds it, else made from what
// the demuxer says.
std::vector<std::vector<UInt8>> storedDescriptionsOf(MovieTrack& track)
{
    if (!track.storedDescriptions.empty())
        return track.storedDescriptions;
    // The empty handle is filled with description 1 in native form, then converted back to stored
    // order. The outcome is read from GetMoviesError, and a failure gives an empty list.
    Handle made = NewHandle(0);
    GetMediaSampleDescription(reinterpret_cast<Media>(&track.mediaSelf), 1, made);
    std::vector<std::vector<UInt8>> result;
    if (GetMoviesError() == noErr && GetHandleSize(made) > 0)
        result.push_back(storedDescription(made, track.mediaType));
    DisposeHandle(made);
    return result;
}

// Cuts the segment that spans time in two, so that an edit starts there; time past the end adds
// an empty segment up to it.
std::size_t boundaryAt(MovieTrack& track, SInt64 time)
{
    // Answers the index of the segment that starts at time, so a caller can insert or erase there.
    // One segment of 600 from media time 0, cut at 200 with scales of 600 and 44100, becomes 200
    // from 0 and 400 from 14700, and the answer is 1. Time must not be negative.
    SInt64 start = 0;
    for (std::size_t i = 0; i < track.segments.size(); ++i) {
        EditSegment& segment = track.segments[i];
        if (time == start)
            return i;
        if (time < start + segment.duration) {
            EditSegment rest = segment;
            const SInt64 head = time - start;
            segment.duration = head;
            rest.duration -= head;
            // Only a segment that plays media moves on in it; an empty one keeps its -1 in both
            // halves.
            if (rest.mediaTime >= 0)
                rest.mediaTime += rescale(head, track.mediaTimeScale, track.movie->timeScale);
            // The insertion can move the whole list, so the reference segment is not used past
            // this point.
            track.segments.insert(track.segments.begin() + std::ptrdiff_t(i) + 1, rest);
            return i + 1;
        }
        start += segment.duration;
    }
    // A track 500 long asked for 800 gains an empty segment of 300. At exactly the end nothing is
    // added, and the answer is the list's size, where an insertion appends.
    if (time > start)
        track.segments.push_back({ time - start, -1 });
    return track.segments.size();
}

SInt64 editedTrackDuration(const MovieTrack& track)
{
    SInt64 total = 0;
    for (const EditSegment& segment : track.segments)
        total += segment.duration;
    return total;
}

// References to the source media's samples that cover [start, start + length) (media units),
// added to the destination media, with runIn media units more before start where the source has
// them. Answers the destination media time where start lands.
SInt64 copySamples(const EditMedia& source, EditMedia& destination, SInt64 start, SInt64 length,
    const MovieTrack& from, const MovieTrack& to, SInt64 runIn = 0)
{
    // Stays -1 until the first run is copied, which alone decides where start lands.
    SInt64 landed = -1;
    SInt64 runStart = 0;
    const SInt64 end = start + length;
    // The run-in may ask for more than the source has before start; the copy then begins at media
    // time 0.
    const SInt64 copyStart = std::max<SInt64>(0, start - runIn);
    for (const SampleRun& run : source.runs) {
        const SInt64 runEnd = runStart + run.count * run.durationPerSample;
        if (runEnd > copyStart && runStart < end) {
            // Whole samples are taken, so the first rounds down and the last rounds up. With
            // samples of 1024, start 3000 and length 2000, first is 2 and last is 5: samples 2 to
            // 4 are copied, and start lands 952 units into them.
            const SInt64 first = std::max<SInt64>(0, (copyStart - runStart) / run.durationPerSample);
            const SInt64 last = std::min<SInt64>(
                run.count, (end - runStart + run.durationPerSample - 1) / run.durationPerSample);
            SampleRun piece = run;
            piece.offset += first * SInt64(run.sampleSize);
            piece.count = last - first;
            // At least one unit, however coarse the destination's scale: a duration of 0 would
            // break the divisions by durationPerSample that find samples by time.
            piece.durationPerSample
                = std::max<SInt64>(1, rescale(run.durationPerSample, to.mediaTimeScale, from.mediaTimeScale));
            piece.displayOffset = rescale(run.displayOffset, to.mediaTimeScale, from.mediaTimeScale);
            // The description's index belongs to the source media, so it is looked up or added in
            // the destination before the run moves there, along with its codec parameters.
            if (run.descriptionIndex >= 1 && run.descriptionIndex <= source.descriptions.size())
                piece.descriptionIndex
                    = descriptionIndexIn(destination, source.descriptions[run.descriptionIndex - 1],
                        to.mediaType, codecOf(source, run.descriptionIndex));
            // Must come before appendRun, which raises destination.duration. The distance is
            // measured from the first sample copied, so it covers any run-in and the part of that
            // sample before start.
            if (landed < 0)
                landed = destination.duration
                    + rescale(start - (runStart + first * run.durationPerSample), to.mediaTimeScale,
                        from.mediaTimeScale);
            appendRun(destination, piece);
        }
        runStart = runEnd;
        if (runStart >= end)
            break;
    }
    return landed < 0 ? destination.duration : landed;
}

// Media units copied before a copied range: samples that are not sync samples decode only after
// the sync sample before them, and codecs that overlap their blocks decode a block right only
// after the one before it.
SInt64 copyRunIn(const MovieTrack& from, const EditMedia& source, SInt64 mediaStart)
{
    SamplePlace place;
    if (!sampleShownAt(source, mediaStart, place))
        return 0;
    // For a sync sample this is just the distance into the sample; otherwise it reaches back to
    // the sample where decoding has to start.
    SInt64 runIn = mediaStart - decodeStartFor(source, place).start;
    AudioStreamBasicDescription format {};
    // Sound that editedSoundFormat does not accept as packed PCM gets two whole samples before the
    // one that holds mediaStart. At 5000, in a sample that starts at 4096 and lasts 1024, the
    // run-in is 904 + 2048 = 2952, so the copy begins at 2048.
    if (from.mediaType == 'soun' && !editedSoundFormat(from, format))
        runIn = std::max(runIn, mediaStart - place.start + 2 * place.duration);
    return runIn;
}

MovieTrack* newTrackIn(MovieBody* body, OSType mediaType, Fixed width, Fixed height)
{
    auto track = std::make_unique<MovieTrack>();
    track->movie = body;
    track->mediaType = mediaType;
    track->width = width;
    track->height = height;
    // The track has no media until NewTrackMedia or CopyMovieSelection gives it an edit model;
    // until then editModelOf answers null for it.
    track->hasMedia = false;
    track->enabled = true;
    body->tracks.push_back(std::move(track));
    // The raw pointer stays good while the track is in the list, because the list holds
    // unique_ptrs and growing it moves only those.
    return body->tracks.back().get();
}

// Reference lists hold plain pointers, so a track has to be taken out of them before it is
// destroyed. A kind left without tracks is removed as well.
void removeReferencesTo(MovieTrack& from, const MovieTrack* target)
{
    for (TrackReferences& kind : from.references)
        kind.tracks.erase(std::remove(kind.tracks.begin(), kind.tracks.end(), target), kind.tracks.end());
    from.references.erase(std::remove_if(from.references.begin(), from.references.end(),
                              [](const TrackReferences& kind) { return kind.tracks.empty(); }),
        from.references.end());
}

// The pointer leads into the track's reference list, so adding or erasing a kind there makes it
// invalid.
TrackReferences* referencesOfType(MovieTrack& track, OSType type)
{
    for (TrackReferences& kind : track.references)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

} // namespace

SampleStore::~SampleStore()
{
    {
        // The lock covers only the closing of the box, which writes held bytes, fills in the size
        // and removes the store from the appenders. The descriptor must stay open until that is
        // done.
        std::lock_guard<std::mutex> guard(appenders().lock);
        closeBoxLocked(*this);
    }
    if (fd >= 0)
        ::close(fd);
}

// Writes the held bytes but leaves the box open with its size still 0, so later samples continue
// it. Use closeSampleBox when the size has to be final.
bool writePendingSamples(SampleStore& store)
{
    std::lock_guard<std::mutex> guard(appenders().lock);
    return writePendingLocked(store);
}

bool closeSampleBox(SampleStore& store)
{
    std::lock_guard<std::mutex> guard(appenders().lock);
    return closeBoxLocked(store);
}

std::string localPathOfFileURL(const std::string& url)
{
    return pathbytes::bytesOfFileURL(url).value_or(std::string());
}

// The reverse of nativeDescription: fixed fields to big-endian, a version-2 channel layout to a
// 'chan' box, and the size field to match. A null or empty handle gives empty bytes.
std::vector<UInt8> storedDescription(Handle native, OSType mediaType)
{
    const Size size = native && *native ? GetHandleSize(native) : 0;
    std::vector<UInt8> bytes(std::size_t(std::max<Size>(size, 0)));
    if (bytes.empty())
        return bytes;
    std::memcpy(bytes.data(), *native, bytes.size());
    // The version decides which fields to swap, so it is read from the native handle and not from
    // the copy that is about to change.
    const int version = mediaType == 'soun' && bytes.size() >= 18
        ? reinterpret_cast<const SoundDescription*>(*native)->version
        : 0;
    swapFields(bytes.data(), bytes.size(), fieldWidths(mediaType, version));
    // The swap covered only the 72 fixed bytes, so the layout behind them is still in native
    // order, as chanBoxOfLayout expects. A tail too short for a layout is dropped.
    if (mediaType == 'soun' && version == 2 && bytes.size() > kSoundV2Bytes) {
        const std::vector<UInt8> box
            = chanBoxOfLayout(bytes.data() + kSoundV2Bytes, bytes.size() - kSoundV2Bytes);
        bytes.resize(kSoundV2Bytes);
        bytes.insert(bytes.end(), box.begin(), box.end());
    }
    // Written last, because replacing the layout with a box changes the length.
    if (bytes.size() >= 4)
        qtbytes::writeBig32(bytes.data(), UInt32(bytes.size()));
    return bytes;
}

// The caller owns the handle and must dispose of it. Null means that no handle could be made.
Handle nativeDescription(const std::vector<UInt8>& storedBytes, OSType mediaType)
{
    const std::vector<UInt8>* source = &storedBytes;
    std::vector<UInt8> withLayout;
    if (mediaType == 'soun' && storedSoundVersion(storedBytes) == 2 && storedBytes.size() > kSoundV2Bytes) {
        const std::vector<UInt8> layout
            = layoutOfChanBox(storedBytes.data() + kSoundV2Bytes, storedBytes.size() - kSoundV2Bytes);
        // With a whole 'chan' box, all that follows the fixed fields gives way to the layout
        // record. Any other tail stays behind them as stored.
        if (!layout.empty()) {
            withLayout.assign(storedBytes.begin(), storedBytes.begin() + kSoundV2Bytes);
            withLayout.insert(withLayout.end(), layout.begin(), layout.end());
            source = &withLayout;
        }
    }
    const std::vector<UInt8>& stored = *source;
    Handle handle = NewHandle(Size(stored.size()));
    if (!handle)
        return nullptr;
    std::memcpy(*handle, stored.data(), stored.size());
    // The version is taken from the stored bytes, since storedSoundVersion reads big-endian and
    // the handle is being turned to native order.
    swapFields(
        reinterpret_cast<UInt8*>(*handle), stored.size(), fieldWidths(mediaType, storedSoundVersion(stored)));
    if (stored.size() >= 4) {
        const SInt32 size = SInt32(stored.size());
        // The size is set from the real length, which differs from the stored field when a box was
        // replaced by a layout record.
        std::memcpy(*handle, &size, 4);
    }
    return handle;
}

EditMedia* editModelOf(MovieTrack* track)
{
    if (!track || !track->hasMedia)
        return nullptr;
    // The model is built once and then shared: later calls answer the same object, so edits made
    // through any of them are seen by all.
    if (track->edit)
        return track->edit.get();
    if (track->streamIndex < 0 || !track->movie->format)
        return nullptr;
    auto media = std::make_shared<EditMedia>();
    media->descriptions = storedDescriptionsOf(*track);
    if (!media->descriptions.empty()) {
        // The model keeps a copy of the codec parameters, not the stream's own. Runs copied into
        // another movie carry the shared pointer along, and it may be needed after this movie's
        // demuxer has closed.
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        if (parameters && avcodec_parameters_copy(parameters, track->stream()->codecpar) >= 0)
            media->codecs.emplace_back(parameters, [](const AVCodecParameters* p) {
                auto* owned = const_cast<AVCodecParameters*>(p);
                avcodec_parameters_free(&owned);
            });
        else
            avcodec_parameters_free(&parameters);
    }
    auto store = std::make_shared<SampleStore>();
    store->path = track->movie->path;
    // When the first data reference points to another file, the index offsets are places in that
    // file, so the runs must read from it.
    if (!track->dataReferences.empty() && !track->dataReferences.front().self)
        store->path = track->dataReferences.front().path;
    media->primaryPath = store->path;
    // Linear PCM is indexed in chunks of frames; other media one sample per entry.
    UInt32 bytesPerFrame = 0;
    // bytesPerFrame stays 0 for anything but linear PCM and serves below as the test for PCM.
    if (track->mediaType == 'soun') {
        AudioStreamBasicDescription format {};
        Handle desc = nativeDescription(
            media->descriptions.empty() ? std::vector<UInt8>() : media->descriptions[0], 'soun');
        if (desc && formatOfSoundDescription(reinterpret_cast<SoundDescriptionHandle>(desc), format)
            && format.mFormatID == kAudioFormatLinearPCM)
            bytesPerFrame = format.mBytesPerFrame;
        if (desc)
            DisposeHandle(desc);
    }
    AVStream* stream = track->stream();
    const char* container = track->movie->format->iformat->name;
    const bool wave = std::strcmp(container, "wav") == 0;
    const bool aiff = std::strcmp(container, "aiff") == 0;
    // WAV and AIFF sound has no index: its runs are the sample chunk's whole frames.
    const int entries = wave || aiff ? 0 : avformat_index_get_entries_count(stream);
    if ((wave || aiff) && bytesPerFrame > 0) {
        PlainSoundSampleBytes sampleBytes;
        if (findSampleBytesInFile(store->path, aiff, sampleBytes)) {
            SampleRun run;
            run.store = store;
            run.offset = sampleBytes.offset;
            run.sampleSize = bytesPerFrame;
            // Only whole frames count: 1003 bytes of 4-byte frames give 250, and the last 3 bytes
            // are left out.
            run.count = sampleBytes.size / SInt64(bytesPerFrame);
            appendRun(*media, run);
        }
    }
    // Media the model cannot index (CAF sound, say) stays with the demuxer, its timing whole: an
    // empty model would take its length and play silence.
    if (media->runs.empty() && entries == 0 && track->mediaDuration > 0)
        return nullptr;
    const AVRational mediaBase { 1, track->mediaTimeScale };
    // Frames stored out of display order keep their display times: drawing and flattening need them.
    const std::vector<SInt64> displayTimes
        = bytesPerFrame > 0 ? std::vector<SInt64>() : displayTimesInDecodeOrder(track);
    SInt64 first = 0;
    bool started = false;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        // The demuxer repeats the chunks before an edit's start for each edit, to be decoded and
        // dropped; linear PCM needs no run-in, so the repeats would play twice.
        if (bytesPerFrame > 0 && (entry->flags & AVINDEX_DISCARD_FRAME))
            continue;
        // Times are counted from the first entry kept, so the model's media time starts at 0 even
        // where the demuxer's timestamps start below it.
        if (!started)
            first = entry->timestamp;
        started = true;
        SampleRun run;
        run.store = store;
        run.offset = entry->pos;
        // An entry of 4096 bytes with 4-byte frames becomes 1024 samples of one unit each, and
        // appendRun joins chunks that lie next to each other in the file.
        if (bytesPerFrame > 0) {
            run.sampleSize = bytesPerFrame;
            run.count = entry->size / int(bytesPerFrame);
            run.durationPerSample = 1;
        } else {
            run.sampleSize = UInt32(entry->size);
            run.count = 1;
            // Each start is converted from the first timestamp, and a duration is the difference
            // of two such starts, so rounding does not build up over a long track. The last entry
            // has no successor and ends with the media's duration instead.
            const SInt64 start = av_rescale_q(entry->timestamp - first, stream->time_base, mediaBase);
            const SInt64 next = i + 1 < entries
                ? av_rescale_q(
                    avformat_index_get_entry(stream, i + 1)->timestamp - first, stream->time_base, mediaBase)
                : track->mediaDuration - av_rescale_q(first, stream->time_base, mediaBase);
            run.durationPerSample = std::max<SInt64>(1, next - start);
            // The offset from a sample's decode start to its display time, which may be negative
            // after reordering.
            if (size_t(i) < displayTimes.size())
                run.displayOffset = displayTimes[size_t(i)] - start;
            run.sync = (entry->flags & AVINDEX_KEYFRAME) != 0;
        }
        appendRun(*media, run);
    }
    // Compressed sound starts with the codec's priming samples, which the file's edit list skips
    // (the demuxer times them before zero): the track plays from the media time after them.
    SInt64 lead = 0;
    SInt64 playable = media->duration;
    if (track->mediaType == 'soun' && first < 0) {
        // With a first timestamp of -1024 in the media's own scale, a media of 10240 units plays
        // 9216 of them from media time 1024. The demuxer's duration can shorten that further,
        // which leaves out samples past the track's end.
        lead = std::min(media->duration, av_rescale_q(-first, stream->time_base, mediaBase));
        playable = media->duration - lead;
        if (track->mediaDuration > 0)
            playable = std::min(playable, track->mediaDuration);
    }
    // Reordered frames: the file's edit list starts at the first frame shown, not the first decoded.
    if (!displayTimes.empty()) {
        // The smallest display time is where the picture starts. Playing from there, not from 0,
        // keeps the decode-only lead at the front out of the track.
        lead = std::clamp<SInt64>(
            *std::min_element(displayTimes.begin(), displayTimes.end()), 0, media->duration);
        playable = media->duration - lead;
        if (track->mediaDuration > 0)
            playable = std::min(playable, track->mediaDuration);
    }
    const SInt64 trackDuration = rescale(playable, track->movie->timeScale, track->mediaTimeScale);
    // Building the model does not mark the track as edited, so one that was only copied from can
    // go on playing through the demuxer; playsEditModel makes that choice.
    track->edit = media;
    track->segments.clear();
    // A track that starts late gets an empty segment in front, which turns the file's offset into
    // an ordinary part of the edit list.
    if (const SInt64 offset = trackOffset(*track); offset > 0)
        track->segments.push_back({ offset, -1 });
    if (trackDuration > 0)
        track->segments.push_back({ trackDuration, lead });
    return track->edit.get();
}

SInt64 editedDuration(const MovieTrack& track)
{
    return editedTrackDuration(track);
}

void rescaleEditLists(MovieBody& movie, TimeScale toScale)
{
    // Reads the movie's present scale as the old one, so it has to be called before
    // movie.timeScale is changed.
    if (toScale <= 0 || toScale == movie.timeScale)
        return;
    for (const auto& track : movie.tracks) {
        // Each edit's end is rescaled from the track's start rather than each length alone, so
        // rounding never accumulates along the list and a scale there and back restores it.
        std::vector<EditSegment> segments;
        segments.reserve(track->segments.size());
        SInt64 oldEnd = 0, newEnd = 0;
        for (EditSegment segment : track->segments) {
            // Three edits of 1 taken from scale 600 to 400 end at 1, 1 and 2, so they last 1, 0
            // and 1, a true total of 2; rounding each alone would give 3. Media times stay as they
            // are, being in the media's own scale.
            oldEnd += segment.duration;
            const SInt64 end = rescale(oldEnd, toScale, movie.timeScale);
            segment.duration = end - newEnd;
            newEnd = end;
            // An edit shorter than one unit of the new scale plays nothing there.
            if (segment.duration > 0)
                segments.push_back(segment);
        }
        track->segments = std::move(segments);
    }
}

SInt64 trackOffset(const MovieTrack& track)
{
    // The offset comes in a scale of its own and is answered in movie units; without a scale there
    // is no offset.
    return track.offsetScale > 0 ? av_rescale(track.offset, track.movie->timeScale, track.offsetScale) : 0;
}

SInt64 editedOffset(const MovieTrack& track)
{
    // Adds up the empty segments before the first one that plays media. A list of empty segments
    // alone counts whole.
    SInt64 total = 0;
    for (const EditSegment& segment : track.segments) {
        if (segment.mediaTime >= 0)
            break;
        total += segment.duration;
    }
    return total;
}

bool playsEditModel(const MovieTrack& track)
{
    // The demuxer reads the movie's own file only: samples in another file are read by the model.
    const bool elsewhere = !track.dataReferences.empty() && !track.dataReferences.front().self;
    // Having a model is not enough: a track of the movie's own file that was not edited and starts
    // at 0 stays with the demuxer.
    return track.hasMedia && track.edit
        && (track.streamIndex < 0 || track.edited || elsewhere || track.offset > 0);
}

bool editedSoundFormat(const MovieTrack& track, AudioStreamBasicDescription& format)
{
    if (track.mediaType != 'soun' || !track.edit || track.edit->descriptions.empty())
        return false;
    // Only the first description is looked at, so the answer speaks for that one even if samples
    // of others follow.
    Handle desc = nativeDescription(track.edit->descriptions[0], 'soun');
    const bool known
        = desc && formatOfSoundDescription(reinterpret_cast<SoundDescriptionHandle>(desc), format);
    if (desc)
        DisposeHandle(desc);
    // The last condition asks for samples packed to whole bytes: 24-bit stereo must have 3 * 2 = 6
    // bytes a frame, and 24 bits kept in 4-byte words are refused. The format may have been filled
    // in even when the answer is false.
    return known && format.mFormatID == kAudioFormatLinearPCM && format.mBytesPerFrame > 0
        && format.mChannelsPerFrame > 0 && format.mSampleRate >= 1
        && format.mBytesPerFrame == (format.mBitsPerChannel + 7) / 8 * format.mChannelsPerFrame;
}

extern "C" {

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, short)
{
    MovieBody* body = movieBody(theMovie);
    if (!body) {
        setMoviesError(invalidMovie);
        return nullptr;
    }
    setMoviesError(noErr);
    // The track has no media type until NewTrackMedia sets one, and the last argument is not used.
    return trackHandle(newTrackIn(body, 0, width, height));
}

void DisposeMovieTrack(Track theTrack)
{
    MovieTrack* track = trackBody(theTrack);
    if (!track)
        return;
    auto& tracks = track->movie->tracks;
    // References go first, while the track still exists; after the erase, pointers to it in other
    // tracks would lead nowhere. The track's handle and its media's handle end with it.
    for (const auto& other : tracks)
        removeReferencesTo(*other, track);
    tracks.erase(
        std::remove_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.get() == track; }),
        tracks.end());
}

Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType)
{
    MovieTrack* track = trackBody(theTrack);
    // A track takes one media only. The data reference is resolved before anything is set, so a
    // failure leaves the track as it was.
    if (!track || track->hasMedia || timeScale <= 0) {
        setMoviesError(track ? qtParamErr : invalidTrack);
        return nullptr;
    }
    auto media = std::make_shared<EditMedia>();
    if (dataRef) {
        media->dataRefPath = pathOfFileDataRef(dataRef, dataRefType);
        if (media->dataRefPath.empty()) {
            setMoviesError(couldNotResolveDataRef);
            return nullptr;
        }
        media->hasDataRef = true;
    }
    track->mediaType = mediaType;
    track->mediaTimeScale = timeScale;
    track->edit = media;
    track->hasMedia = true;
    setMoviesError(noErr);
    return reinterpret_cast<Media>(&track->mediaSelf);
}

OSErr CopyTrackSettings(Track srcTrack, Track dstTrack)
{
    const MovieTrack* from = trackBody(srcTrack);
    MovieTrack* to = trackBody(dstTrack);
    if (!from || !to)
        return invalidTrack;
    to->width = from->width;
    to->height = from->height;
    to->enabled = from->enabled;
    // The destination's user data and source reference are replaced, not added to.
    to->userData.items = from->userData.items;
    to->sourceReference.items = from->sourceReference.items;
    // Timecode is taken over only where the destination has none, so its own samples are not lost.
    if (to->timecode.empty()) {
        to->timecode = from->timecode;
        to->timecodeRate = from->timecodeRate;
    }
    return noErr;
}

Track GetMediaTrack(Media theMedia)
{
    MovieTrack* track = mediaBody(theMedia);
    return track ? trackHandle(track) : nullptr;
}

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, long* addedIndex)
{
    MovieTrack* track = trackBody(theTrack);
    MovieTrack* target = trackBody(refTrack);
    if (addedIndex)
        *addedIndex = 0;
    if (!track || !target)
        return invalidTrack;
    // A reference leads to another track of the same movie; type 0 names no kind.
    if (track == target || track->movie != target->movie || refType == 0)
        return qtParamErr;
    TrackReferences* kind = referencesOfType(*track, refType);
    if (!kind) {
        // The pointer is taken after the addition, because adding a kind can move the list.
        track->references.push_back({ refType, {} });
        kind = &track->references.back();
    }
    // Adding the same track twice under one kind answers its existing index, so a kind holds no
    // duplicates.
    auto found = std::find(kind->tracks.begin(), kind->tracks.end(), target);
    if (found == kind->tracks.end())
        found = kind->tracks.insert(kind->tracks.end(), target);
    if (addedIndex)
        *addedIndex = long(found - kind->tracks.begin()) + 1;
    return noErr;
}

OSErr DeleteTrackReference(Track theTrack, OSType refType, long index)
{
    MovieTrack* track = trackBody(theTrack);
    if (!track)
        return invalidTrack;
    TrackReferences* kind = referencesOfType(*track, refType);
    if (!kind || index < 1 || std::size_t(index) > kind->tracks.size())
        return badTrackIndex;
    // The tracks after it move down by one, so indices the caller kept for them change.
    kind->tracks.erase(kind->tracks.begin() + std::ptrdiff_t(index - 1));
    // An empty kind is not kept; its place in the list is its distance from the list's first
    // element.
    if (kind->tracks.empty())
        track->references.erase(track->references.begin() + (kind - track->references.data()));
    return noErr;
}

Track GetTrackReference(Track theTrack, OSType refType, long index)
{
    MovieTrack* track = trackBody(theTrack);
    if (!track) {
        setMoviesError(invalidTrack);
        return nullptr;
    }
    TrackReferences* kind = referencesOfType(*track, refType);
    if (!kind || index < 1 || std::size_t(index) > kind->tracks.size()) {
        setMoviesError(badTrackIndex);
        return nullptr;
    }
    setMoviesError(noErr);
    return trackHandle(kind->tracks[std::size_t(index) - 1]);
}

long GetTrackReferenceCount(Track theTrack, OSType refType)
{
    MovieTrack* track = trackBody(theTrack);
    TrackReferences* kind = track ? referencesOfType(*track, refType) : nullptr;
    return kind ? long(kind->tracks.size()) : 0;
}

static OSErr beginMediaEdits(Media theMedia)
{
    EditMedia* media = editModelOf(mediaBody(theMedia));
    if (!media)
        return invalidMedia;
    // Sets the flag that AddMediaSample2 insists on. For a file's track this call also builds the
    // edit model if there is none yet.
    media->editing = true;
    return noErr;
}

static OSErr endMediaEdits(Media theMedia)
{
    EditMedia* media = editModelOf(mediaBody(theMedia));
    if (!media)
        return invalidMedia;
    media->editing = false;
    OSErr status = noErr;
    // There is a descriptor only if samples went to a file. Closing the box writes the held bytes
    // and the final size, so a full disk may first show here as ioErr.
    if (media->newSamples && media->newSamples->fd >= 0) {
        if (!closeSampleBox(*media->newSamples))
            status = ioErr;
        ::close(media->newSamples->fd);
        // -1 makes the next append open the file again, so the same store can serve another round
        // of edits.
        media->newSamples->fd = -1;
    }
    return status;
}

OSErr AddMediaSample2(Media theMedia, const UInt8* dataIn, ByteCount size, TimeValue64 durationPerSample,
    TimeValue64 displayOffset, SampleDescriptionHandle sampleDescriptionH, ItemCount numberOfSamples,
    MediaSampleFlags sampleFlags, TimeValue64* sampleDecodeTimeOut)
{
    MovieTrack* track = mediaBody(theMedia);
    EditMedia* media = editModelOf(track);
    OSErr status = noErr;
    if (!media)
        status = invalidMedia;
    else if (!media->editing)
        status = mediaEditsNotBegun;
    else if (!dataIn || size == 0 || numberOfSamples == 0 || durationPerSample <= 0
        || size % numberOfSamples != 0 || size / numberOfSamples > 0xFFFFFFFFu)
        status = qtParamErr;
    // Without a description the samples take the last one in the media's list, so there has to be
    // one.
    if (status == noErr && !sampleDescriptionH && media->descriptions.empty())
        status = qtParamErr;
    if (status != noErr) {
        setMoviesError(status);
        return status;
    }
    SampleRun run;
    run.descriptionIndex = sampleDescriptionH
        ? descriptionIndexIn(*media,
            storedDescription(reinterpret_cast<Handle>(sampleDescriptionH), track->mediaType),
            track->mediaType)
        : UInt32(media->descriptions.size());
    if (!media->newSamples) {
        media->newSamples = std::make_shared<SampleStore>();
        const MovieBody* body = track->movie;
        // The first that applies wins: the media's own data reference, the movie's default, the
        // movie's file. If the path is empty, the samples stay in memory. The choice is made once
        // for each media, so a default set later does not move it.
        media->newSamples->path = media->hasDataRef ? media->dataRefPath
            : body->hasDefaultDataRef               ? body->defaultDataRefPath
                                                    : body->path;
    }
    run.store = media->newSamples;
    // All samples of one call have the same size: 4000 bytes for 1000 samples are 4 each. Sizes
    // that do not divide evenly were refused above.
    run.sampleSize = UInt32(size / numberOfSamples);
    run.count = SInt64(numberOfSamples);
    run.durationPerSample = durationPerSample;
    run.displayOffset = displayOffset;
    run.sync = !(sampleFlags & mediaSampleNotSyncFlag);
    status = storeSamples(*run.store, dataIn, size, run.offset);
    // The run joins the media only after its bytes were stored. The decode time is read first,
    // since appendRun moves the duration past the new samples.
    if (status == noErr) {
        if (sampleDecodeTimeOut)
            *sampleDecodeTimeOut = media->duration;
        appendRun(*media, run);
    }
    setMoviesError(status);
    return status;
}

OSErr AddMediaSample(Media theMedia, Handle dataIn, long inOffset, unsigned long size,
    TimeValue durationPerSample, SampleDescriptionHandle sampleDescriptionH, long numberOfSamples,
    short sampleFlags, TimeValue* sampleTime)
{
    if (!dataIn || !*dataIn || inOffset < 0 || numberOfSamples <= 0
        || UInt64(inOffset) + size > UInt64(GetHandleSize(dataIn))) {
        setMoviesError(qtParamErr);
        return qtParamErr;
    }
    TimeValue64 time = 0;
    // Going through UInt16 keeps a negative short from spreading its sign bit over the wider
    // flags.
    const OSErr status = AddMediaSample2(theMedia, reinterpret_cast<const UInt8*>(*dataIn) + inOffset, size,
        durationPerSample, 0, sampleDescriptionH, ItemCount(numberOfSamples),
        MediaSampleFlags(UInt16(sampleFlags)), &time);
    // The older call answers a 32-bit time, so a later decode time is given as the largest one
    // that fits.
    if (sampleTime && status == noErr)
        *sampleTime = TimeValue(std::min<TimeValue64>(time, 0x7fffffff));
    return status;
}

static OSErr insertMediaIntoTrack(
    Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration, Fixed mediaRate)
{
    MovieTrack* track = trackBody(theTrack);
    EditMedia* media = editModelOf(track);
    if (!media)
        return track ? invalidMedia : invalidTrack;
    // Only a rate of 1.0 (0x10000 in 16.16) is taken. A media time of -1 inserts an empty edit;
    // any other range has to lie whole within the media.
    if (mediaRate != 0x10000 || mediaDuration < 0 || mediaTime < -1
        || (mediaTime >= 0 && mediaTime + SInt64(mediaDuration) > media->duration))
        return badEditList;
    // A negative start appends at the track's end, while one past the end makes boundaryAt fill
    // the gap.
    const SInt64 start = trackStart < 0 ? editedTrackDuration(*track) : trackStart;
    // The length is given in media units, but segments count movie units: 44100 at a media scale
    // of 44100 is 600 at a movie scale of 600. A length that rounds to 0 inserts nothing and is no
    // error.
    const SInt64 duration = rescale(mediaDuration, track->movie->timeScale, track->mediaTimeScale);
    if (duration <= 0)
        return noErr;
    const std::size_t at = boundaryAt(*track, start);
    track->segments.insert(track->segments.begin() + std::ptrdiff_t(at), EditSegment { duration, mediaTime });
    // This moves playback from the demuxer to the edit list.
    track->edited = true;
    return noErr;
}

static OSErr insertTrackSegment(
    Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn)
{
    MovieTrack* from = trackBody(srcTrack);
    MovieTrack* to = trackBody(dstTrack);
    if (!from || !to)
        return invalidTrack;
    EditMedia* source = editModelOf(from);
    EditMedia* destination = editModelOf(to);
    if (!source || !destination)
        return invalidMedia;
    if (srcIn < 0 || srcDuration < 0)
        return badEditList;
    // The pieces are gathered before the destination changes. Source and destination may be one
    // track, whose list must not be altered while it is walked.
    std::vector<EditSegment> made;
    const SInt64 end = SInt64(srcIn) + srcDuration;
    SInt64 segmentStart = 0;
    for (const EditSegment& segment : from->segments) {
        const SInt64 segmentEnd = segmentStart + segment.duration;
        // The part of this segment inside the asked range, in the source movie's units; a range
        // past the source's end finds nothing there.
        const SInt64 a = std::max<SInt64>(segmentStart, srcIn);
        const SInt64 b = std::min<SInt64>(segmentEnd, end);
        if (a < b) {
            EditSegment piece;
            piece.duration = rescale(b - a, to->movie->timeScale, from->movie->timeScale);
            if (segment.mediaTime < 0) {
                piece.mediaTime = -1;
            } else {
                const SInt64 mediaStart = segment.mediaTime
                    + rescale(a - segmentStart, from->mediaTimeScale, from->movie->timeScale);
                const SInt64 mediaLength = rescale(b - a, from->mediaTimeScale, from->movie->timeScale);
                // Within one media the samples are already in place, so the new segment just
                // points at them. Between two, the runs are copied with enough run-in to decode
                // from, and the segment starts where mediaStart landed.
                piece.mediaTime = source == destination
                    ? mediaStart
                    : copySamples(*source, *destination, mediaStart, mediaLength, *from, *to,
                        copyRunIn(*from, *source, mediaStart));
            }
            if (piece.duration > 0)
                made.push_back(piece);
        }
        segmentStart = segmentEnd;
    }
    const std::size_t at = boundaryAt(*to, dstIn < 0 ? editedTrackDuration(*to) : SInt64(dstIn));
    to->segments.insert(to->segments.begin() + std::ptrdiff_t(at), made.begin(), made.end());
    to->edited = true;
    return noErr;
}

static OSErr deleteTrackSegment(Track theTrack, TimeValue startTime, TimeValue duration)
{
    MovieTrack* track = trackBody(theTrack);
    if (!track)
        return invalidTrack;
    if (!editModelOf(track))
        return invalidMedia;
    if (startTime < 0 || duration < 0)
        return badEditList;
    const SInt64 total = editedTrackDuration(*track);
    // Both ends are held to the track's length; otherwise boundaryAt would add an empty segment
    // just to delete it.
    const SInt64 start = std::min<SInt64>(startTime, total);
    const SInt64 end = std::min<SInt64>(SInt64(startTime) + duration, total);
    const std::size_t first = boundaryAt(*track, start);
    // Must follow the first cut, which can add a segment and shift what comes after. Deleting 100
    // to 300 from a single segment of 600 gives first 1 and last 2, and leaves 100 and 300. The
    // media keeps all its samples.
    const std::size_t last = boundaryAt(*track, end);
    track->segments.erase(
        track->segments.begin() + std::ptrdiff_t(first), track->segments.begin() + std::ptrdiff_t(last));
    track->edited = true;
    return noErr;
}

OSErr GetMediaSampleReference(Media theMedia, long* dataOffset, long* size, TimeValue time,
    TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
    long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags)
{
    MovieTrack* track = mediaBody(theMedia);
    const EditMedia* media = editModelOf(track);
    if (!media)
        return invalidMedia;
    if (time < 0 || time >= media->duration)
        return invalidTime;
    SInt64 runStart = 0;
    for (const SampleRun& run : media->runs) {
        const SInt64 runEnd = runStart + run.count * run.durationPerSample;
        if (time >= runEnd) {
            runStart = runEnd;
            continue;
        }
        // The answer stays within one run, so fewer samples may come back than were asked for.
        // From 1000 samples of 4 bytes and one unit, time 250 and a maximum of 100 give 100
        // samples, 400 bytes, starting 1000 bytes into the run.
        const SInt64 first = (time - runStart) / run.durationPerSample;
        SInt64 count = run.count - first;
        if (maxNumberOfSamples > 0)
            count = std::min<SInt64>(count, maxNumberOfSamples);
        // Only samples in the media's own file have a place in it.
        const bool inFile = !run.store->path.empty() && run.store->path == media->primaryPath;
        if (dataOffset)
            *dataOffset = inFile ? long(run.offset + first * SInt64(run.sampleSize)) : -1;
        if (size)
            *size = long(count * SInt64(run.sampleSize));
        if (sampleTime)
            *sampleTime = TimeValue(runStart + first * run.durationPerSample);
        if (durationPerSample)
            *durationPerSample = TimeValue(run.durationPerSample);
        if (sampleDescriptionIndex)
            *sampleDescriptionIndex = long(run.descriptionIndex);
        if (numberOfSamples)
            *numberOfSamples = long(count);
        if (sampleFlags)
            *sampleFlags = run.sync ? 0 : mediaSampleNotSyncFlag;
        if (sampleDescriptionH && run.descriptionIndex >= 1
            && run.descriptionIndex <= media->descriptions.size()) {
            Handle native
                = nativeDescription(media->descriptions[run.descriptionIndex - 1], track->mediaType);
            if (native) {
                // The caller's handle is resized to fit and filled only if that worked; the other
                // answers are given either way.
                SetHandleSize(reinterpret_cast<Handle>(sampleDescriptionH), GetHandleSize(native));
                if (MemError() == noErr)
                    std::memcpy(*sampleDescriptionH, *native, std::size_t(GetHandleSize(native)));
                DisposeHandle(native);
            }
        }
        return noErr;
    }
    return invalidTime;
}

void GetMovieSelection(Movie theMovie, TimeValue* selectionTime, TimeValue* selectionDuration)
{
    const MovieBody* body = movieBody(theMovie);
    if (selectionTime)
        *selectionTime = body ? body->selectionTime : 0;
    if (selectionDuration)
        *selectionDuration = body ? body->selectionDuration : 0;
}

void SetMovieSelection(Movie theMovie, TimeValue selectionTime, TimeValue selectionDuration)
{
    if (MovieBody* body = movieBody(theMovie)) {
        body->selectionTime = std::max<TimeValue>(selectionTime, 0);
        body->selectionDuration = std::max<TimeValue>(selectionDuration, 0);
    }
}

Movie CopyMovieSelection(Movie theMovie)
{
    MovieBody* body = movieBody(theMovie);
    if (!body) {
        setMoviesError(invalidMovie);
        return nullptr;
    }
    // Owned here until the end, so the early return on a failed track frees the unfinished copy.
    auto copy = std::make_unique<MovieBody>();
    copy->timeScale = body->timeScale;
    copy->active = body->active;
    std::vector<std::pair<const MovieTrack*, MovieTrack*>> copies;
    for (const auto& source : body->tracks) {
        // A track without an edit model, such as one the demuxer alone can read, is left out of
        // the copy.
        if (!editModelOf(source.get()))
            continue;
        MovieTrack* track = newTrackIn(copy.get(), source->mediaType, source->width, source->height);
        copies.emplace_back(source.get(), track);
        CopyTrackSettings(trackHandle(source.get()), trackHandle(track));
        // Set before the insertion, which converts durations and media times by it. The new media
        // starts empty, so InsertTrackSegment copies the runs it needs into it.
        track->mediaTimeScale = source->mediaTimeScale;
        track->edit = std::make_shared<EditMedia>();
        track->hasMedia = true;
        const OSErr status = InsertTrackSegment(
            trackHandle(source.get()), trackHandle(track), body->selectionTime, body->selectionDuration, 0);
        if (status != noErr) {
            setMoviesError(status);
            return nullptr;
        }
    }
    // References between tracks that were both copied follow them into the new movie.
    const auto copyOf = [&](const MovieTrack* source) -> MovieTrack* {
        for (const auto& [from, to] : copies)
            if (from == source)
                return to;
        return nullptr;
    };
    // A second pass, because a reference may lead to a track that comes later in the list and has
    // no copy during the first. References to tracks that were left out are dropped.
    for (const auto& [from, to] : copies)
        for (const TrackReferences& kind : from->references)
            for (const MovieTrack* target : kind.tracks)
                if (MovieTrack* copied = copyOf(target))
                    AddTrackReference(trackHandle(to), trackHandle(copied), kind.type, nullptr);
    setMoviesError(noErr);
    // Ownership of the new movie passes to the caller with the handle.
    return reinterpret_cast<Movie>(&copy.release()->self);
}

OSErr CopyMovieSettings(Movie srcMovie, Movie dstMovie)
{
    const MovieBody* from = movieBody(srcMovie);
    MovieBody* to = movieBody(dstMovie);
    if (!from || !to)
        return invalidMovie;
    // The order matters: rescaleEditLists converts from the movie's old scale, which the next line
    // overwrites.
    rescaleEditLists(*to, from->timeScale);
    to->timeScale = from->timeScale;
    return noErr;
}

OSErr CopyMovieUserData(Movie srcMovie, Movie dstMovie, OSType copyRule)
{
    const MovieBody* from = movieBody(srcMovie);
    MovieBody* to = movieBody(dstMovie);
    if (!from || !to)
        return invalidMovie;
    // Only 'rplc' replaces; every other rule appends the source's items after the ones already
    // there.
    if (copyRule == 'rplc')
        to->userData.items = from->userData.items;
    else
        to->userData.items.insert(
            to->userData.items.end(), from->userData.items.begin(), from->userData.items.end());
    return noErr;
}

UserData GetMovieUserData(Movie theMovie)
{
    MovieBody* body = movieBody(theMovie);
    return body ? reinterpret_cast<UserData>(&body->userData.self) : nullptr;
}

OSErr AddUserData(UserData theUserData, Handle data, OSType udType)
{
    if (!theUserData || !data)
        return qtParamErr;
    // The handle is the address of a self field that holds the pointer to the user data, so one
    // step through it gives the object.
    MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    const auto* bytes = reinterpret_cast<const UInt8*>(*data);
    // The bytes are copied, and the caller still owns the handle.
    userData->items.push_back({ udType, std::vector<UInt8>(bytes, bytes + GetHandleSize(data)) });
    return noErr;
}

long CountUserDataType(UserData theUserData, OSType udType)
{
    if (!theUserData)
        return 0;
    const MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    return long(std::count_if(userData->items.begin(), userData->items.end(),
        [&](const auto& item) { return item.type == udType; }));
}

OSErr RemoveUserData(UserData theUserData, OSType udType, long index)
{
    if (!theUserData || index < 1)
        return userDataItemMissing;
    MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    // The index counts from 1 among items of this type only, since it goes down only on a match:
    // with types a, b, a, index 2 of a removes the third item.
    for (auto item = userData->items.begin(); item != userData->items.end(); ++item)
        if (item->type == udType && --index == 0) {
            userData->items.erase(item);
            return noErr;
        }
    return userDataItemMissing;
}

OSErr GetMovieDefaultDataRef(Movie theMovie, Handle* dataRef, OSType* dataRefType)
{
    const MovieBody* body = movieBody(theMovie);
    if (!body)
        return invalidMovie;
    const std::string& path = body->hasDefaultDataRef ? body->defaultDataRefPath : body->path;
    if (dataRef) {
        *dataRef = nullptr;
        // The cleared extra byte ends the path with a zero. The caller owns the handle; a movie
        // without a path answers a null handle, type 0 and no error.
        if (!path.empty()) {
            *dataRef = NewHandleClear(Size(path.size() + 1));
            if (!*dataRef)
                return memFullErr;
            std::memcpy(**dataRef, path.data(), path.size());
        }
    }
    if (dataRefType)
        *dataRefType = path.empty() ? 0 : OSType(kDataRefFileType);
    return noErr;
}

OSErr SetMovieDefaultDataRef(Movie theMovie, Handle dataRef, OSType dataRefType)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return invalidMovie;
    const std::string path = pathOfFileDataRef(dataRef, dataRefType);
    // Checked before anything is stored, so a reference that cannot be resolved leaves the earlier
    // default in force.
    if (path.empty())
        return couldNotResolveDataRef;
    body->defaultDataRefPath = path;
    body->hasDefaultDataRef = true;
    return noErr;
}

// The edit calls report to GetMoviesError (and so to the sticky error) as well.
OSErr BeginMediaEdits(Media theMedia)
{
    const OSErr status = beginMediaEdits(theMedia);
    setMoviesError(status);
    return status;
}

OSErr EndMediaEdits(Media theMedia)
{
    const OSErr status = endMediaEdits(theMedia);
    setMoviesError(status);
    return status;
}

OSErr InsertMediaIntoTrack(
    Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration, Fixed mediaRate)
{
    const OSErr status = insertMediaIntoTrack(theTrack, trackStart, mediaTime, mediaDuration, mediaRate);
    setMoviesError(status);
    return status;
}

OSErr InsertTrackSegment(
    Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn)
{
    const OSErr status = insertTrackSegment(srcTrack, dstTrack, srcIn, srcDuration, dstIn);
    setMoviesError(status);
    return status;
}

OSErr DeleteTrackSegment(Track theTrack, TimeValue startTime, TimeValue duration)
{
    const OSErr status = deleteTrackSegment(theTrack, startTime, duration);
    setMoviesError(status);
    return status;
}

} // extern "C"
