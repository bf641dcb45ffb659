// Text and caption samples of a movie instance, and the chapter tracks it builds.

#include "CMovieInstance.h"
#include "StatusErrors.h"

#include "CException.h"
#include "CHandle.h"
#include "MovieTextSamples.h"

#include <CoreFoundation/CFScoped.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieText.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

// The 3GPP text description of linked chapters: its header native (as descriptions are handed to
// the toolbox), the rest as a file stores it.
std::vector<UInt8> timedTextDescription(const Rect& box)
{
    std::vector<UInt8> d;
    d.reserve(65);
    d.resize(8);
    // The size must equal the bytes appended below: 46 up to and including the text colour, plus
    // 19 for the font table. A field added or removed changes this number, and one inside the
    // table changes the 19 as well.
    const SInt32 size = 65;
    const OSType format = 'tx3g';
    std::memcpy(d.data(), &size, 4);
    std::memcpy(d.data() + 4, &format, 4);
    d.insert(d.end(), 6, 0); // reserved
    put16(d, 0); // data reference index
    put32(d, 0); // display flags
    d.push_back(1); // horizontal justification
    d.push_back(1); // vertical justification
    d.insert(d.end(), 4, 0); // background colour
    for (const short edge : { box.top, box.left, box.bottom, box.right })
        put16(d, UInt16(edge));
    put16(d, 0); // style start
    put16(d, 0); // style end
    // Refers to the single entry of the font table at the end, which carries the same ID.
    put16(d, 1); // font ID
    d.push_back(0); // face
    d.push_back(18); // size
    d.insert(d.end(), 4, 255); // text colour
    // The table's own length: 4 for this size, 4 for the type, 2 for the entry count, 2 for the
    // ID, 1 for the name's length, 5 for the name and 1 for the closing zero.
    put32(d, 19);
    put32(d, 'ftab');
    put16(d, 1);
    put16(d, 1);
    d.push_back(5);
    for (const char c : { 'S', 'e', 'r', 'i', 'f' })
        d.push_back(UInt8(c));
    d.push_back(0);
    return d;
}

} // namespace

TimeValue CMovieInstance::timeCodeToTimeValue(const CTimeCode& tc, TimeScale scale)
{
    // Rounds to the nearest unit, because the float product can land just beside a whole number: a
    // result slightly under 1001 still gives 1001, where truncation would give 1000.
    const float value = float(tc.getSeconds()) * float(scale);
    return TimeValue(std::lround(value));
}

namespace
{

// The start of sample k + 1 of the n-th track of that media type, in seconds; false when there is
// no such sample.
Media mediaOfType(Movie movie, SInt32 n, OSType type, Track* trackOut = nullptr)
{
    // Tracks count from 1. A null movie or an n below 1 gives null without asking the toolbox, and
    // trackOut is then set to null too.
    Track track = movie && n >= 1 ? GetMovieIndTrackType(movie, n, type, movieTrackMediaType) : nullptr;
    if (trackOut)
        *trackOut = track;
    return track ? GetTrackMedia(track) : nullptr;
}

// The track's offset counts in the movie's scale and the sample time in the media's, so each is
// divided by its own before they are added. An offset of 1200 at 600 and a sample at 45000 of
// 90000 give 2 + 0.5 = 2.5 seconds. A scale of 0 drops its term instead of dividing by it.
double startSeconds(Movie movie, Track track, Media media, TimeValue sampleTime)
{
    const TimeScale movieScale = GetMovieTimeScale(movie);
    const TimeScale mediaScale = GetMediaTimeScale(media);
    double seconds = 0.0;
    if (movieScale > 0)
        seconds += double(GetTrackOffset(track)) / movieScale;
    if (mediaScale > 0)
        seconds += double(sampleTime) / mediaScale;
    return seconds;
}

} // namespace

// A track that does not exist counts as 0 samples, so a caller can loop over k from 0 without
// checking for the track first.
SInt32 CMovieInstance::getTextSampleCount(SInt32 track)
{
    Media media = mediaOfType(m_movie, track, 'text');
    return media ? SInt32(GetMediaSampleCount(media)) : 0;
}

SInt32 CMovieInstance::getClosedCaptionSampleCount(SInt32 track)
{
    Media media = mediaOfType(m_movie, track, 'clcp');
    return media ? SInt32(GetMediaSampleCount(media)) : 0;
}

// n counts from 1 but k from 0. Nothing found is not an error here: both outputs are then reset
// and false is returned, whereas getClosedCaptionSample raises for a missing track.
bool CMovieInstance::getTextSample(SInt32 n, SInt32 k, CTimeCode& time, CStringRef& text)
{
    Track track = nullptr;
    Media media = mediaOfType(m_movie, n, 'text', &track);
    if (media && k >= 0 && k < GetMediaSampleCount(media)) {
        TimeValue sampleTime = -1;
        // The toolbox numbers samples from 1, hence k + 1. The -1 set beforehand stays if no time
        // is found, and the check below then skips the read.
        SampleNumToMediaTime(media, k + 1, &sampleTime, nullptr);
        // Starts empty; GetMediaSample resizes it to fit the sample.
        Handle sample = NewHandle(0);
        long size = 0;
        if (sample && sampleTime >= 0
            && GetMediaSample(media, sample, 0, &size, sampleTime, nullptr, nullptr, nullptr, nullptr, 1,
                   nullptr, nullptr)
                == noErr) {
            time.setSeconds(startSeconds(m_movie, track, media, sampleTime), false);
            try {
                text = textOfTextSample(
                    reinterpret_cast<const UInt8*>(*sample), std::size_t(GetHandleSize(sample)));
            } catch (...) {
                // This handle has no owning object, so it must be disposed of by hand before the
                // exception goes on.
                DisposeHandle(sample);
                throw;
            }
            DisposeHandle(sample);
            return true;
        }
        if (sample)
            DisposeHandle(sample);
    }
    // Every unsuccessful path ends here, so the caller never sees values left from an earlier
    // call.
    time.setFrameNumber(0);
    text = CStringRef(new CString());
    return false;
}

// A missing track or media and a failed read raise. A k out of range just returns, leaving time
// and words as the caller passed them.
void CMovieInstance::getClosedCaptionSample(SInt32 n, SInt32 k, CTimeCode& time, std::vector<UInt16>& words)
{
    Track track = m_movie && n >= 1 ? GetMovieIndTrackType(m_movie, n, 'clcp', movieTrackMediaType) : nullptr;
    if (!track)
        raiseNullPointer("track");
    Media media = GetTrackMedia(track);
    if (!media)
        raiseNullPointer("media");
    if (k < 0 || k >= GetMediaSampleCount(media))
        return;
    TimeValue sampleTime = -1;
    SampleNumToMediaTime(media, k + 1, &sampleTime, nullptr);
    // Owned by the reference, so the raise below needs no clean-up.
    CHandleRef sample(new CHandle(0));
    const OSErr status = GetMediaSample(media, sample->getHandle(), 0, nullptr, sampleTime, nullptr, nullptr,
        nullptr, nullptr, 1, nullptr, nullptr);
    if (status != noErr)
        raiseFormattedStatus(status, "Failed to get media sample, status: %d\n", int(status));
    appendClosedCaptionWords(
        reinterpret_cast<const UInt8*>(*sample->getHandle()), std::size_t(sample->getSize()), words);
    time.setSeconds(startSeconds(m_movie, track, media, sampleTime), false);
}

// Builds a text track in m_movie in a fixed order: the samples inside one edit session, then the
// media's insertion into the track, then the user data mark. Plain chapters are then tied to
// target by a 'chap' reference and the track is disabled; with links the track is returned before
// that.
Track CMovieInstance::addChapterTrack(
    const ChapterMap& chapters, Handle dataRef, OSType dataRefType, Track target, const LinkMap& links)
{
    Track video = m_movie ? GetMovieIndTrackType(m_movie, 1, 'vide', movieTrackMediaType) : nullptr;
    Track sound = m_movie ? GetMovieIndTrackType(m_movie, 1, 'soun', movieTrackMediaType) : nullptr;
    // A target given by the caller is kept. Otherwise plain chapters prefer the first video track
    // and linked ones the first sound track, each falling back on the other.
    if (!target)
        target = links.empty() ? (video ? video : sound) : (sound ? sound : video);
    // Sample times and the end of the last chapter follow the video's media when there is one,
    // whatever the target is. With neither, the movie's own scale and duration serve.
    Track timing = video ? video : target;

    SInt16 width = 320, height = 240;
    if (video) {
        Fixed w = 0, h = 0;
        GetTrackDimensions(video, &w, &h);
        // A Fixed holds its whole part in the upper 16 bits: 1920.0 is 0x07800000, and the shift
        // gives 1920. Without a video track the size stays 320 by 240.
        width = SInt16(w >> 16);
        height = SInt16(h >> 16);
    }
    const CRect frame(width, height);

    Track chapterTrack
        = m_movie ? NewMovieTrack(m_movie, Fixed(width) << 16, Fixed(height) << 16, 0) : nullptr;
    if (!chapterTrack)
        raiseNullPointer("chapterTrack");
    Media timingMedia = timing ? GetTrackMedia(timing) : nullptr;
    const TimeScale scale = timingMedia ? GetMediaTimeScale(timingMedia) : GetMovieTimeScale(m_movie);
    const TimeValue end = timingMedia ? GetMediaDuration(timingMedia) : GetMovieDuration(m_movie);

    Media chapterMedia = NewTrackMedia(chapterTrack, 'text', scale, dataRef, dataRefType);
    if (!chapterMedia)
        raiseNullPointer("chapterMedia");
    OSErr status = BeginMediaEdits(chapterMedia);
    if (status != noErr)
        raiseFormattedStatus(status, "BeginMediaEdits failed: %d", int(status));

    MediaHandler handler = GetMediaHandler(chapterMedia);
    for (auto chapter = chapters.begin(); chapter != chapters.end(); ++chapter) {
        // A chapter lasts until the next one starts, which relies on the map being in time order.
        // At scale 600 with an end of 18000, chapters at 0 and 10 seconds get durations of 6000
        // and 12000.
        const TimeValue start = timeCodeToTimeValue(chapter->first, scale);
        const auto next = std::next(chapter);
        const TimeValue until = next != chapters.end() ? timeCodeToTimeValue(next->first, scale) : end;
        // A chapter at or past the end still gets a sample the toolbox takes.
        const TimeValue duration = std::max<TimeValue>(until - start, 1);
        const CStringRef& name = chapter->second;
        const bool named = name && name->getLength() > 0;
        const auto link = links.find(chapter->first);
        if (!links.empty() && link != links.end()) {
            // A linked chapter without a name shows its link text instead.
            const CStringRef& display = named ? name : link->second;
            // For a height of 240 the box runs from 180 to 240, across the full width.
            const CRect lowerQuarter(
                frame.left(), SInt16(frame.top() + frame.height() * 3 / 4), frame.right(), frame.bottom());
            const std::vector<UInt8> description = timedTextDescription(lowerQuarter.toQDRect());
            const std::vector<UInt8> bytes = linkedChapterSample(display, link->second);
            CHandleRef descriptionHandle(new CHandle(Size(description.size())));
            std::memcpy(*descriptionHandle->getHandle(), description.data(), description.size());
            CHandleRef sample(new CHandle(Size(bytes.size())));
            std::memcpy(*sample->getHandle(), bytes.data(), bytes.size());
            status = AddMediaSample(chapterMedia, sample->getHandle(), 0, bytes.size(), duration,
                reinterpret_cast<SampleDescriptionHandle>(descriptionHandle->getHandle()), 1, 0, nullptr);
            if (status != noErr)
                raiseFormattedStatus(status, "AddMediaSample failed: %d", int(status));
        } else if (named) {
            // Has to be set on the handler before the text is added, since the bytes that follow
            // are UTF-16.
            SInt32 encoding = 256;
            status = OSErr(TextMediaSetTextSampleData(handler, &encoding, 'encd'));
            if (status != noErr)
                raiseFormattedStatus(status, "TextMediaSetTextSampleData failed: %d", int(status));
            // A loss byte of 0 makes the conversion return null rather than substitute characters,
            // and that raises below. The length handed on is in bytes, not characters.
            CFScoped<CFDataRef> utf16(CFStringCreateExternalRepresentation(
                nullptr, name->getCFString(), kCFStringEncodingUnicode, 0));
            if (!utf16.get())
                raiseNullPointer("utf16Data");
            Rect box = frame.toQDRect();
            status = OSErr(TextMediaAddTextSample(handler,
                reinterpret_cast<Ptr>(const_cast<UInt8*>(CFDataGetBytePtr(utf16.get()))),
                (unsigned long)CFDataGetLength(utf16.get()), 1, 12, 0, nullptr, nullptr, 1, &box,
                dfClipToTextBox, 0, 0, 0, nullptr, duration, nullptr));
            if (status != noErr)
                raiseFormattedStatus(status, "TextMediaAddTextSample failed: %d", int(status));
        }
    }

    status = EndMediaEdits(chapterMedia);
    // The samples start at media time 0, so the first chapter's time is applied here as the
    // insertion point, in the movie's scale and not the media's. A first chapter at 5 seconds in a
    // movie of scale 600 goes in at 3000. The last argument is the rate, 1.0 as a Fixed. An empty
    // map leaves the track without a segment.
    if (status == noErr && !chapters.empty())
        status = InsertMediaIntoTrack(chapterTrack,
            timeCodeToTimeValue(chapters.begin()->first, GetMovieTimeScale(m_movie)), 0,
            GetMediaDuration(chapterMedia), 0x00010000);
    if (status != noErr)
        raiseFormattedStatus(status, "Failed to add chapter to track: %d", int(status));

    UserData userData = nullptr;
    status = GetTrackUserData(chapterTrack, &userData);
    if (status == noErr) {
        // Set ahead of the early return, so linked and plain chapter tracks both carry this item.
        char code[4] = { 'c', 'h', 'a', 'p' };
        status = SetUserDataItem(userData, code, 4, 'zbtx', 0);
    }
    if (status != noErr)
        raiseFormattedStatus(status, "SetUserDataItem failed: %d", int(status));

    // Linked chapters get no track reference and are not disabled, so their track stays part of
    // normal playback.
    if (!links.empty())
        return chapterTrack;
    // Still null when the caller gave none and the movie has neither video nor sound; the track is
    // then made without a reference.
    if (target) {
        status = AddTrackReference(target, chapterTrack, 'chap', nullptr);
        if (status != noErr)
            raiseFormattedStatus(status, "AddTrackReference failed: %d", int(status));
    }
    // Keeps the titles from being drawn over the picture; the reference leads to the track even
    // while it is disabled.
    SetTrackEnabled(chapterTrack, false);
    return chapterTrack;
}

} // namespace rurize
