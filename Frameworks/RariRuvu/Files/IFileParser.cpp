/*
 * Fills and serves the loop description of one audio file, leaving format-specific reading to
 * virtual steps. parse() opens the file through prepare(), runs the requested parts not yet read
 * and records them in m_parsedParts. The basic record comes before the transients, because
 * validateBasicInfo() may turn a loop into a one-shot and wantsTransients() depends on that type.
 * Detection has two stages joined by m_detectionBuffer: the audio is analysed in pieces, then
 * entries are picked with the current percent and division. It needs a valid format, a length and
 * a beat count first.
 */
#include "IFileParser.h"

#include "AudioFileUtilities.h"
#include "CException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace loop
{

// The field is cleared before the copy, so text must not point into the same field. With 48 ASCII
// bytes and then a two-byte character, the cut at 49 falls on a continuation byte and moves back
// to 48, dropping the whole character.
void setTextField(TextField& field, std::string_view text)
{
    field.fill(0);
    const std::size_t whole = std::min(text.find('\0'), text.size());
    std::size_t length = std::min<std::size_t>(whole, field.size() - 1);
    // A cut text ends before the character the cut would split (UTF-8 continuation bytes).
    if (length < whole)
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    if (length > 0)
        std::memcpy(field.data(), text.data(), length);
}

// The length is bounded as well, so a field without a terminating zero is not read past its end.
std::string textOfField(const TextField& field)
{
    return std::string(field.data(), strnlen(field.data(), field.size() - 1));
}

IFileParser::IFileParser(const CURLRef& url)
    : m_fileURL(url)
{
}

IFileParser::IFileParser() = default;

IFileParser::~IFileParser() noexcept(false) = default;

// m_isOpen is set last: if a step throws, the next call starts again with open().
void IFileParser::prepare()
{
    if (m_isOpen)
        return;
    open();
    readFormatInfo();
    readLength();
    m_parsedParts |= kParseFormatInfo | kParseLength;
    m_isOpen = true;
}

void IFileParser::raiseParseError() const
{
    rurize::CParamException("Could not parse file URL '%s'.", urlTextOf(m_fileURL).c_str()).raise();
}

// Only allocation failures are translated; other exceptions pass through unchanged.
void IFileParser::parse(std::uint16_t mask)
{
    try {
        parseParts(mask);
    } catch (const std::bad_alloc&) {
        // What a file claims must never surface as a foreign exception.
        raiseParseError();
    }
}

void IFileParser::parseParts(std::uint16_t mask)
{
    const std::uint16_t parts = mask & ~m_parsedParts;
    prepare();
    if (parts & kParseBasicInfo) {
        readBasicInfo();
        validateBasicInfo();
    }
    if ((parts & kParseTransients) && wantsTransients()) {
        // An analysis made while reading is not kept: of many files listed, only the few whose
        // settings the user changes need it again, and they make it again then.
        const bool analysed = !m_detectionBuffer.windowEnergies.empty();
        // This call may fill the detection buffer, so whether an analysis already existed has to
        // be noted before it.
        readTransients();
        thinTransients();
        if (!analysed)
            m_detectionBuffer = TransientDetectionState {};
    }
    if (parts & kParseTextInfo)
        readTextInfo();
    if (parts & kParseCategories)
        readCategories();
    if (parts & kParseHasTransients)
        readHasTransients();
    if (parts & kParseTakes)
        readTakes();
    if (parts & kParsePath)
        readPath();
    if (parts & kParseMarkers)
        readMarkers();
    // Reached only when no step threw; after a failure the next parse() repeats all parts of this
    // call. Transients skipped by wantsTransients() count as parsed too, so only reparse()
    // considers them again.
    m_parsedParts |= parts;
}

// Format and length are not read again even when the mask names them, since prepare() returns at
// once on an open parser.
void IFileParser::reparse(std::uint16_t mask)
{
    m_parsedParts &= static_cast<std::uint16_t>(~mask);
    parse(mask);
}

void IFileParser::getTimeSignature(std::int16_t& numerator, std::int16_t& denominator) const
{
    numerator = m_basicInfo.timeSignatureNumerator;
    denominator = m_basicInfo.timeSignatureDenominator;
}

void IFileParser::setTimeSignature(std::int16_t numerator, std::int16_t denominator)
{
    m_basicInfo.timeSignatureNumerator = numerator;
    m_basicInfo.timeSignatureDenominator = denominator;
}

void IFileParser::setTransients(const std::vector<TransientEntry>& transients)
{
    m_transients = transients;
    rebuildScaledTransients();
}

void IFileParser::setTargetSampleRate(double rate)
{
    m_targetSampleRate = rate;
    rebuildScaledTransients();
}

// Scaled entries carry only the type and the frame; the detected and gridPoint marks stay behind
// in m_transients. From 44100 to 48000 Hz, frame 22050 becomes 24000.
void IFileParser::rebuildScaledTransients()
{
    if (m_targetSampleRate == 0.0)
        return;
    // Comes before the clear, so an invalid format throws while the old scaled list is still
    // intact.
    const double ratio = m_targetSampleRate / sampleRate();
    m_scaledTransients.clear();
    for (const auto& t : m_transients) {
        TransientEntry e;
        e.type = 1;
        e.frame = static_cast<std::uint32_t>(std::round(ratio * t.frame));
        m_scaledTransients.push_back(e);
    }
}

// Returns a reference to a member, which later changes to the lists show through. Without a target
// rate the format is not consulted, so the call works before it has been read.
const std::vector<TransientEntry>& IFileParser::scaledTransients()
{
    if (m_targetSampleRate != 0.0 && m_targetSampleRate != sampleRate()) {
        if (m_scaledTransients.empty())
            rebuildScaledTransients();
        return m_scaledTransients;
    }
    return m_transients;
}

void IFileParser::getFormatInfo(FormatInfo& out) const
{
    if (m_formatInfo.description.mSampleRate == -1.0)
        rurize::CParamException("format info is not valid. Cannot return").raise();
    out = m_formatInfo;
}

void IFileParser::setFormatInfo(const FormatInfo& info)
{
    if (info.description.mSampleRate == -1.0)
        rurize::CParamException("new format info is not valid. Cannot set").raise();
    m_formatInfo = info;
}

// Goes through getFormatInfo() so that the -1 marker raises an exception instead of entering a
// calculation.
double IFileParser::sampleRate() const
{
    FormatInfo info;
    getFormatInfo(info);
    return info.description.mSampleRate;
}

void IFileParser::copyField(TextField& out, const TextField& in)
{
    // All 50 bytes are passed on, but setTextField() stops at the first NUL, so leftover bytes
    // behind it are not copied.
    setTextField(out, std::string_view(in.data(), in.size()));
}

void IFileParser::setCategory(const CategoryPair& in)
{
    copyField(m_category, in[0]);
    copyField(m_subcategory, in[1]);
}

void IFileParser::setDescriptors(const std::vector<Descriptor>& descriptors)
{
    m_descriptors.resize(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        copyField(m_descriptors[i], descriptors[i]);
}

// When the index is out of range, out is left as it was.
bool IFileParser::getTake(std::size_t index, TakeInfo& out) const
{
    if (index >= m_takes.size())
        return false;
    out = m_takes[index];
    return true;
}

// Beats are counted in the signature's denominator: 6 beats in 6/8 are 6 * 4 / 8 = 3 quarter
// notes.
long IFileParser::lengthInQuarterNotes() const
{
    if (m_basicInfo.timeSignatureNumerator == 0 || m_basicInfo.timeSignatureDenominator == 0)
        return -1;
    return std::lrint(m_basicInfo.numberOfBeats * 4.0 / m_basicInfo.timeSignatureDenominator);
}

// Doubles the beats until the tempo reaches 75 per minute, stopping at 256 beats. For 2 seconds, 2
// beats give 60 and 4 give 120, so 4 is kept; 0.8 seconds or less stays at 1 beat. Audio of no
// length also gets 1, as the division yields infinity. The root note is cleared as well.
void IFileParser::estimateNumberOfBeats(double seconds)
{
    if (seconds == 0.0)
        seconds = static_cast<double>(m_lengthInFrames) / sampleRate();
    std::uint32_t beats = 1;
    if (60.0 / seconds < 75.0) {
        beats = 2;
        for (int doubling = 0; doubling < 7 && beats * 60.0 / seconds < 75.0; ++doubling)
            beats *= 2;
    }
    m_basicInfo.numberOfBeats = beats;
    m_basicInfo.rootNote = 0;
}

void IFileParser::validateBasicInfo()
{
    const float seconds = static_cast<float>(static_cast<double>(m_lengthInFrames) / sampleRate());
    const float tempo = static_cast<float>(m_basicInfo.numberOfBeats) * 60.0f / seconds;
    // The negated comparison also catches NaN, which zero beats over zero length produce. A
    // one-shot with zero beats has tempo 0 and is reset too, while 4 beats in 2 seconds give 120
    // and pass.
    if ((m_basicInfo.loopType == BasicInfo::kLoop && m_basicInfo.numberOfBeats == 0) || !(tempo >= 10.0f)
        || tempo > 400.0f) {
        // The reset sets the beats to 0, so the estimate has to follow it.
        resetBasicInfo();
        m_fileBeatCount = 0;
        estimateNumberOfBeats(0.0);
        m_basicInfo.loopType = BasicInfo::kOneShot;
    }
}

// A loop qualifies at any length, anything else from half a second on, which is 22050 frames at
// 44100 Hz.
bool IFileParser::wantsTransients() const
{
    if (m_basicInfo.loopType == BasicInfo::kLoop)
        return true;
    return static_cast<double>(m_lengthInFrames) / sampleRate() >= 0.5;
}

// The first entry always stays. At 44100 Hz the gap is 220 frames, so 0, 100, 221, 500 becomes 0,
// 221, 500. Entries that do not lie after the last kept one are dropped as well, so the result is
// in rising order.
void IFileParser::thinTransients()
{
    if (m_transients.empty())
        return;
    const auto gap = static_cast<std::uint32_t>(0.005 * sampleRate());
    // Each kept entry lies more than 5 ms after the last one kept; one pass, in place.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < m_transients.size(); ++i) {
        const std::uint32_t current = m_transients[kept].frame;
        const std::uint32_t next = m_transients[i].frame;
        if (next > current && next > current + gap)
            m_transients[++kept] = m_transients[i];
    }
    m_transients.resize(kept + 1);
}

void IFileParser::resetBasicInfo()
{
    m_basicInfo = BasicInfo {}; // zero everywhere but the fields below
    m_basicInfo.version = 0;
    m_basicInfo.numberOfBeats = 0;
    m_basicInfo.rootNote = 0;
    m_basicInfo.timeSignatureNumerator = 4;
    m_basicInfo.timeSignatureDenominator = 4;
    m_basicInfo.scaleType = BasicInfo::kScaleNeither;
    m_basicInfo.loopType = BasicInfo::kOneShot;
}

// The limit itself is still allowed: 1200 seconds are 52920000 frames at 44100 Hz.
bool IFileParser::analysisWithinLimit() const
{
    const AudioStreamBasicDescription& format = m_formatInfo.description;
    if (!(format.mSampleRate > 0))
        return true; // no audio to analyse: the data source reports that
    return static_cast<double>(m_lengthInFrames) <= kMaxAnalysisSeconds * format.mSampleRate;
}

void IFileParser::detectTransients(bool reanalyse)
{
    try {
        detectTransientsStreaming(reanalyse);
    } catch (const std::bad_alloc&) {
        raiseParseError();
    }
}

void IFileParser::detectTransientsStreaming(bool reanalyse)
{
    if (!analysisWithinLimit()) {
        // Too long for a loop: no transients, as for audio too short to have any.
        m_detectionBuffer = TransientDetectionState {};
        setTransients({});
        return;
    }
    if (reanalyse || m_detectionBuffer.windowEnergies.empty()) {
        if (!m_fileData)
            rurize::raiseNullPointer("fileData");
        // Read piece by piece at the file's own rate and channels: however long the file, only
        // one piece of it is decoded at a time.
        const IFileContextRef context = m_fileData->createContext(IFileData::kConvertingContext);
        AudioStreamBasicDescription format;
        context->getFormat(format);
        const std::int64_t frames = std::max<std::int64_t>(context->lengthInFrames(), 0);
        const std::uint32_t channels = format.mChannelsPerFrame;
        TransientEnergyAnalyser analyser(
            std::uint64_t(frames), channels, format.mSampleRate, m_detectionBuffer);
        if (channels > 0) {
            std::vector<float> piece(std::size_t(kAnalysisPieceFrames) * channels);
            for (std::int64_t start = 0; start < frames;) {
                const std::int64_t wanted = std::min<std::int64_t>(kAnalysisPieceFrames, frames - start);
                // The result is forced into 0 to wanted, so a negative or oversized answer can
                // neither move start backwards nor make the analyser read past the piece. A short
                // read ends the loop, and finish() then trims the analysis to what arrived.
                const std::int64_t got = std::clamp<std::int64_t>(
                    context->readFrames(start, wanted, piece.data(), true), 0, wanted);
                analyser.add(piece.data(), std::uint64_t(got));
                start += got;
                if (got < wanted)
                    break;
            }
        }
        // Must run before the picking, which takes its absolute threshold from the mean energy
        // computed here.
        analyser.finish();
    }
    pickDetectedTransients();
}

// The list is replaced only when picking succeeds; on failure the previous transients remain.
void IFileParser::pickDetectedTransients()
{
    try {
        m_transients = pickTransients(m_detectionBuffer, lengthInQuarterNotes(), m_transientDetectionPercent,
            m_transientDivision, sampleRate());
    } catch (const std::bad_alloc&) {
        raiseParseError();
    }
}

} // namespace loop
