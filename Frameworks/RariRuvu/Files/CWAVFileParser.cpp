/*
 * Turns the loop-related chunks of a WAV file into the description kept by the base parser. Each
 * read method fetches its own chunk, checks its size before loading fields, and stores the result
 * through the base's setters. Where the 'acid' or 'strc' data is missing or unusable, beats are
 * estimated or transients detected instead. The text step builds on the base's own reading and
 * adds the time reference.
 */
#include "CWAVFileParser.h"

#include <AudioToolbox/AudioFileBytes.h>

namespace loop
{

namespace
{

using audiotoolbox::loadLE16;
using audiotoolbox::loadLE32;

constexpr std::size_t kStrcHeader = 28;
constexpr std::size_t kStrcEntry = 32;

} // namespace

CWAVFileParser::CWAVFileParser(const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList)
    : CCoreAudioFileParser(url, chunkBufferList)
{
}

CWAVFileParser::~CWAVFileParser() noexcept(false) = default;

void CWAVFileParser::readBasicInfo()
{
    const rurize::CBufferRef acid = getUserData('acid', 0);
    bool stored = false;
    // The highest field read ends at byte 16, so 24 bytes cover every load below.
    if (acid && acid->getSize() >= 24) {
        const auto* p = static_cast<const std::uint8_t*>(acid->getConstData());
        const std::uint32_t flags = loadLE32(p);
        BasicInfo info;
        info.version = 0;
        info.numberOfBeats = loadLE32(p + 12);
        info.loopType = (flags & 1) ? BasicInfo::kOneShot : BasicInfo::kLoop;
        info.rootNote = (flags & 2) ? static_cast<std::int16_t>(loadLE16(p + 4)) : BasicInfo::kNoRootNote;
        info.scaleType = BasicInfo::kScaleNeither;
        // A loop needs a beat count, so one with 0 beats is dropped and estimated below. A
        // one-shot may have 0: flags 3, note 60 and 0 beats are stored as a one-shot with root
        // note 60.
        if (!(info.loopType == BasicInfo::kLoop && info.numberOfBeats == 0)) {
            setBasicInfo(info);
            setFileBeatCount(info.numberOfBeats);
            setHasBasicInfo(true);
            stored = true;
        }
    }
    if (!stored) {
        estimateNumberOfBeats(0.0);
        setOneShot();
    }
    setTimeSignature(4, 4);
}

void CWAVFileParser::readHasTransients()
{
    // The chunk's presence is enough here; its entries are judged in readTransients.
    setHasTransients(countUserData('strc') > 0);
}

void CWAVFileParser::readTransients()
{
    const rurize::CBufferRef strc = getUserData('strc', 0);
    // Only a chunk with its whole header gives percent and division.
    if (!strc || static_cast<std::size_t>(strc->getSize()) < kStrcHeader) {
        detectTransients(false);
        return;
    }
    const auto* p = static_cast<const std::uint8_t*>(strc->getConstData());
    static const std::uint16_t kDivisions[] = { 1, 2, 4, 8, 16, 32, 64 };
    const std::uint32_t code = loadLE32(p + 24);
    // Stored before the entries are checked, so both values stay set when a bad list leads to
    // detection. Code 3 gives division 8, as does any code above 6.
    setTransientDetectionPercent(loadLE32(p + 20));
    setTransientDivision(code < 7 ? kDivisions[code] : 8);

    // Only entries that lie wholly inside the chunk are read.
    const std::size_t count = (static_cast<std::size_t>(strc->getSize()) - kStrcHeader) / kStrcEntry;
    auto kind = [&](std::size_t i) { return loadLE16(p + kStrcHeader + i * kStrcEntry); };
    auto frame = [&](std::size_t i) { return loadLE32(p + kStrcHeader + i * kStrcEntry + 8); };
    const std::uint64_t length = lengthInFrames();

    // The list starts at the last entry at frame 0 (a list may be stored after an older one).
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (frame(i) >= length) {
            detectTransients(false);
            return;
        }
        if (frame(i) == 0)
            start = i;
        // A frame 0 in the very last entry does not start a list. Frames 0, 500, 0 keep start at
        // the first entry, while 0, 500, 0, 300 move it to the third.
        if (i + 1 >= count || (frame(i + 1) == 0 && i + 2 >= count))
            break;
    }

    std::vector<TransientEntry> list;
    bool invalid = false;
    // Starts below 0 so that an entry at frame 0 passes the strictly-greater test.
    std::int64_t previous = -1;
    for (std::size_t i = start; i < count; ++i) {
        const auto current = static_cast<std::int32_t>(frame(i));
        const std::uint16_t k = kind(i);
        if ((k == 0 || k == 2) && current > previous) {
            TransientEntry e;
            e.type = 1;
            e.frame = static_cast<std::uint32_t>(current);
            list.push_back(e);
        }
        if (current > static_cast<std::int64_t>(length)) {
            invalid = true;
            break;
        }
        // Updated for entries of every kind, so a repeated frame is skipped even if the earlier
        // entry was not listed.
        previous = current;
        // A step backwards ends the list: frames 0, 500, 900, 300 give 0, 500, 900.
        if (i + 1 < count && static_cast<std::int32_t>(frame(i + 1)) < current)
            break;
    }
    // Fewer than two transients do not count as a list, and detection takes over.
    if (list.size() >= 2 && !invalid) {
        setTransients(list);
        setHasTransients(true);
        return;
    }
    detectTransients(false);
}

void CWAVFileParser::readTextInfo()
{
    // The base goes first: its text is then fetched, extended and stored again, so the other text
    // fields survive.
    CCoreAudioFileParser::readTextInfo();
    TextInfo text;
    getTextInfo(text);
    if (const rurize::CBufferRef bext = getUserData('bext', 0)) {
        // Kept even when invalid, so getBextChunk hands out whatever was parsed.
        m_bextChunk = CBextChunk(bext->getConstData(), static_cast<UInt32>(bext->getSize()));
        if (m_bextChunk.isValid()) {
            FormatInfo format;
            getFormatInfo(format);
            TimeCode reference(format.description.mSampleRate);
            // The time reference counts samples, hence the timecode at the file's sample rate:
            // 172800000 at 48000 Hz is one hour.
            reference.setFrameNumber(static_cast<std::int64_t>(m_bextChunk.timeReference()));
            text.timeReference = reference;
        }
    }
    setTextInfo(text);
}

} // namespace loop
