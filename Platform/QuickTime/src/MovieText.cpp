// Timed text: samples read as stored, text samples built under their text description, user data
// items set and descriptions replaced.

#include "BigEndian.h"
#include "EditedSamples.h"
#include "MovieEditingPrivate.h"

#include <QuickTime/MovieText.h>

#include <algorithm>
#include <cstring>

namespace
{

using qtbytes::put16;
using qtbytes::put32;

// Reads single samples back out of a media, edits user data items and sample descriptions, and
// builds text samples for the edit model. Reading takes the edit model's own store when the track
// has one and GetMediaSample2 otherwise, and both routes end in the same output code. Text samples
// depend on a buffer kept on the media: TextMediaSetTextSampleData appends boxes to it, and the
// next TextMediaAddTextSample writes them behind its text and empties it. A set call must
// therefore come before the add it is meant for.
void putColor(std::vector<UInt8>& out, const RGBColor* color, UInt16 fallback)
{
    put16(out, color ? color->red : fallback);
    put16(out, color ? color->green : fallback);
    put16(out, color ? color->blue : fallback);
}

// A sample of a media the edit model holds, read from its store.
OSErr readEditedSample(const EditMedia& media, TimeValue time, std::vector<UInt8>& bytes, SInt64& start,
    SInt64& duration, UInt32& descriptionIndex, bool& sync)
{
    SamplePlace place;
    // Times run from 0 up to but not including the duration: a media of 600 units accepts 0 to
    // 599.
    if (time < 0 || time >= media.duration || !sampleAtTime(media, time, place))
        return noSampleFoundErr;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return memFullErr;
    SampleStoreReader reader;
    const bool read = reader.read(media, place, packet);
    if (read)
        bytes.assign(packet->data, packet->data + packet->size);
    // The bytes were copied out above because the packet owns its data. Freeing it before the
    // result is tested releases it on both paths.
    av_packet_free(&packet);
    if (!read)
        return qtParamErr;
    // Description index and sync flag belong to the whole run, while start and duration are those
    // of the one sample found.
    const SampleRun& run = media.runs[place.run];
    start = place.start;
    duration = place.duration;
    descriptionIndex = run.descriptionIndex;
    sync = run.sync;
    return noErr;
}

} // namespace

extern "C" {

// Both branches fill the same locals, and the caller's outputs are written only once the read, the
// size limit and the handle resize have succeeded. An error before that leaves them untouched. One
// sample is returned per call.
OSErr GetMediaSample(Media theMedia, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
    TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
    long* sampleDescriptionIndex, long, long* numberOfSamples, short* sampleFlags)
{
    MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return invalidMedia;
    std::vector<UInt8> bytes;
    SInt64 start = 0, duration = 0;
    UInt32 descriptionIndex = 1;
    bool sync = true;
    if (track->edit) {
        const OSErr status
            = readEditedSample(*track->edit, time, bytes, start, duration, descriptionIndex, sync);
        if (status != noErr)
            return status;
    } else {
        ByteCount stored = 0;
        TimeValue64 start64 = 0, duration64 = 0;
        MediaSampleFlags flags = 0;
        // The first call passes no buffer and only asks for the sample's size; the second reads
        // into a vector of that size.
        OSErr status = GetMediaSample2(theMedia, nullptr, 0, &stored, time, &start64, &duration64, nullptr,
            nullptr, nullptr, 1, nullptr, &flags);
        if (status != noErr)
            return status;
        // Tested before the allocation, so an oversized sample is refused without being read. A
        // limit of zero or less means no limit.
        if (maxSizeToGrow > 0 && stored > ByteCount(maxSizeToGrow))
            return qtParamErr;
        bytes.resize(stored);
        status = GetMediaSample2(theMedia, bytes.data(), stored, &stored, time, &start64, &duration64,
            nullptr, nullptr, nullptr, 1, nullptr, &flags);
        if (status != noErr)
            return status;
        start = start64;
        duration = duration64;
        sync = !(flags & mediaSampleNotSync);
    }
    // The edit branch learns the size only by reading, so its limit is applied here.
    if (maxSizeToGrow > 0 && bytes.size() > std::size_t(maxSizeToGrow))
        return qtParamErr;
    if (dataOut) {
        // Resizing can move the block, so the handle is dereferenced only afterwards.
        // SetHandleSize returns nothing; MemError tells whether it worked.
        SetHandleSize(dataOut, Size(bytes.size()));
        if (MemError() != noErr)
            return memFullErr;
        if (!bytes.empty())
            std::memcpy(*dataOut, bytes.data(), bytes.size());
    }
    if (size)
        *size = long(bytes.size());
    // TimeValue has 32 bits, so a later start is pinned rather than wrapped: 3000000000 is
    // reported as 2147483647.
    if (sampleTime)
        *sampleTime = TimeValue(std::clamp<SInt64>(start, 0, 0x7fffffff));
    if (durationPerSample)
        *durationPerSample = TimeValue(std::clamp<SInt64>(duration, 0, 0x7fffffff));
    if (sampleDescriptionIndex)
        *sampleDescriptionIndex = long(descriptionIndex);
    if (sampleDescriptionH)
        GetMediaSampleDescription(theMedia, long(descriptionIndex), sampleDescriptionH);
    if (numberOfSamples)
        *numberOfSamples = 1;
    if (sampleFlags)
        *sampleFlags = sync ? 0 : short(mediaSampleNotSyncFlag);
    return noErr;
}

// The index counts from 1 among items of the same type. With two such items, 1 and 2 replace, 3
// appends and 4 gives userDataItemMissing; 0 appends whatever is there.
OSErr SetUserDataItem(UserData theUserData, void* data, long size, OSType udType, long index)
{
    if (!theUserData || size < 0 || (size > 0 && !data) || index < 0)
        return qtParamErr;
    MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    const auto* bytes = static_cast<const UInt8*>(data);
    std::vector<UInt8> payload(bytes, bytes + size);
    long seen = 0;
    for (StoredUserDataItem& item : userData->items) {
        // The type test comes first so that items of other types do not advance the count.
        if (item.type == udType && ++seen == index) {
            item.bytes = std::move(payload);
            return noErr;
        }
    }
    if (index != 0 && index != seen + 1)
        return userDataItemMissing;
    userData->items.push_back({ udType, std::move(payload) });
    return noErr;
}

// Replaces the description in its slot, so runs that refer to it by index pick up the new one
// without being changed.
OSErr SetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH)
{
    MovieTrack* track = mediaBody(theMedia);
    EditMedia* media = editModelOf(track);
    if (!media)
        return invalidMedia;
    // 16 bytes is the fixed header that starts a sample description; a shorter handle cannot hold
    // one. The index counts from 1.
    if (!descH || !*descH || GetHandleSize(reinterpret_cast<Handle>(descH)) < 16 || index < 1
        || std::size_t(index) > media->descriptions.size())
        return qtParamErr;
    media->descriptions[std::size_t(index - 1)]
        = storedDescription(reinterpret_cast<Handle>(descH), track->mediaType);
    // The codecs entry in the same slot goes with the old description, so it is reset. That list
    // may be shorter than the descriptions, hence the bound.
    if (std::size_t(index - 1) < media->codecs.size())
        media->codecs[std::size_t(index - 1)].reset();
    return noErr;
}

ComponentResult TextMediaSetTextSampleData(MediaHandler mh, void* data, OSType dataType)
{
    auto* track = reinterpret_cast<MovieTrack*>(mh);
    EditMedia* media = editModelOf(track);
    if (!media || track->mediaType != 'text')
        return invalidMedia;
    if (dataType != 'encd' || !data)
        return qtParamErr;
    // The value is copied out in native order, which needs no alignment of data, and put32 then
    // stores it big-endian. The box is 12 bytes: size, type and value, 4 each. A second call
    // before the add appends another box instead of replacing the first.
    UInt32 encoding = 0;
    std::memcpy(&encoding, data, 4);
    put32(media->nextTextSampleBoxes, 12);
    put32(media->nextTextSampleBoxes, 'encd');
    put32(media->nextTextSampleBoxes, encoding);
    return noErr;
}

ComponentResult TextMediaAddTextSample(MediaHandler mh, Ptr text, unsigned long size, short fontNumber,
    short fontSize, Style textFace, RGBColor* textColor, RGBColor* backColor, short textJustification,
    Rect* textBox, long displayFlags, TimeValue, short, short, RGBColor*, TimeValue duration,
    TimeValue* sampleTime)
{
    auto* track = reinterpret_cast<MovieTrack*>(mh);
    EditMedia* media = editModelOf(track);
    if (!media || track->mediaType != 'text')
        return invalidMedia;
    // The text length is stored in 16 bits in front of the text, so 65535 bytes is the most a
    // sample can carry.
    if ((size > 0 && !text) || size > 0xFFFF)
        return qtParamErr;

    // The text description: header native (as descriptions are handed over), the rest as stored.
    std::vector<UInt8> description(16, 0);
    // The fields must follow in exactly this order, since a reader finds them by position. They
    // add 44 bytes to the 16-byte header, 60 in all.
    put32(description, UInt32(displayFlags));
    put32(description, UInt32(SInt32(textJustification)));
    // Without a colour the background falls back to white and the text, further down, to black.
    putColor(description, backColor, 0xFFFF);
    const Rect box = textBox ? *textBox : Rect {};
    for (const short edge : { box.top, box.left, box.bottom, box.right })
        put16(description, UInt16(edge));
    description.insert(description.end(), 8, 0); // reserved
    put16(description, UInt16(fontNumber));
    put16(description, UInt16(textFace));
    description.push_back(0);
    put16(description, UInt16(fontSize));
    putColor(description, textColor, 0);
    description.push_back(0); // no font name
    // The size is known only now, so the header is patched in place: size at 0, format at 4, data
    // reference index at 14. Bytes 8 to 13 stay zero.
    const SInt32 descriptionSize = SInt32(description.size());
    const OSType format = 'text';
    std::memcpy(description.data(), &descriptionSize, 4);
    std::memcpy(description.data() + 4, &format, 4);
    const SInt16 dataRefIndex = 1;
    std::memcpy(description.data() + 14, &dataRefIndex, 2);

    std::vector<UInt8> sample;
    sample.reserve(2 + size + media->nextTextSampleBoxes.size());
    // "Hello" becomes 00 05 and five letters; with one pending 12-byte box the sample is 19 bytes.
    put16(sample, UInt16(size));
    if (size > 0)
        sample.insert(
            sample.end(), reinterpret_cast<const UInt8*>(text), reinterpret_cast<const UInt8*>(text) + size);
    sample.insert(sample.end(), media->nextTextSampleBoxes.begin(), media->nextTextSampleBoxes.end());
    // The boxes serve one sample only. They are dropped before the add, so a caller that retries
    // after an error must set them again.
    media->nextTextSampleBoxes.clear();

    Handle descriptionHandle = NewHandle(Size(description.size()));
    if (!descriptionHandle)
        return memFullErr;
    std::memcpy(*descriptionHandle, description.data(), description.size());
    TimeValue64 start = 0;
    const OSErr status
        = AddMediaSample2(reinterpret_cast<Media>(&track->mediaSelf), sample.data(), sample.size(), duration,
            0, reinterpret_cast<SampleDescriptionHandle>(descriptionHandle), 1, 0, &start);
    // The handle is still owned here after the add, and is released whether or not that succeeded.
    DisposeHandle(descriptionHandle);
    if (status == noErr && sampleTime)
        *sampleTime = TimeValue(std::clamp<SInt64>(start, 0, 0x7fffffff));
    return status;
}
}
