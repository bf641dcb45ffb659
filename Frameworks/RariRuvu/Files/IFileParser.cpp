#include "IFileParser.h"

#include "CException.h"

#include <cmath>
#include <cstring>

namespace loop
{

IFileParser::IFileParser(const CURLRef& url)
    : m_fileURL(url)
{
}

IFileParser::IFileParser() = default;

IFileParser::~IFileParser() noexcept(false) = default;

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

void IFileParser::parse(std::uint16_t mask)
{
    const std::uint16_t parts = mask & ~m_parsedParts;
    prepare();
    if (parts & kParseBasicInfo) {
        readBasicInfo();
        validateBasicInfo();
    }
    if ((parts & kParseTransients) && wantsTransients()) {
        readTransients();
        thinTransients();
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
    m_parsedParts |= parts;
}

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

void IFileParser::rebuildScaledTransients()
{
    if (m_targetSampleRate == 0.0)
        return;
    const double ratio = m_targetSampleRate / sampleRate();
    m_scaledTransients.clear();
    for (const auto& t : m_transients) {
        TransientEntry e;
        e.type = 1;
        e.frame = static_cast<std::uint32_t>(std::round(ratio * t.frame));
        m_scaledTransients.push_back(e);
    }
}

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
    if (m_formatInfo.description.mSampleRate == -1.0) {
        rurize::CParamException e;
        e.appendMessage("format info is not valid. Cannot return");
        throw e;
    }
    out = m_formatInfo;
}

void IFileParser::setFormatInfo(const FormatInfo& info)
{
    if (info.description.mSampleRate == -1.0) {
        rurize::CParamException e;
        e.appendMessage("new format info is not valid. Cannot set");
        throw e;
    }
    m_formatInfo = info;
}

double IFileParser::sampleRate() const
{
    FormatInfo info;
    getFormatInfo(info);
    return info.description.mSampleRate;
}

void IFileParser::copyField(char (&out)[50], const char* in)
{
    std::memset(out, 0, 50);
    if (in)
        std::memcpy(out, in, strnlen(in, 49));
}

void IFileParser::getCategory(char (&out)[100]) const
{
    char category[50], subcategory[50];
    copyField(category, m_category);
    copyField(subcategory, m_subcategory);
    std::memcpy(out, category, 50);
    std::memcpy(out + 50, subcategory, 50);
}

void IFileParser::setCategory(const char (&in)[100])
{
    char category[51] = {}, subcategory[51] = {};
    std::memcpy(category, in, 50);
    std::memcpy(subcategory, in + 50, 50);
    copyField(m_category, category);
    copyField(m_subcategory, subcategory);
}

void IFileParser::setDescriptors(const std::vector<Descriptor>& descriptors)
{
    m_descriptors.clear();
    for (const auto& d : descriptors) {
        char text[51] = {};
        std::memcpy(text, d.data(), 50);
        Descriptor field {};
        std::memcpy(field.data(), text, strnlen(text, 49));
        m_descriptors.push_back(field);
    }
}

bool IFileParser::getTake(std::size_t index, TakeInfo& out) const
{
    if (index >= m_takes.size())
        return false;
    out = m_takes[index];
    return true;
}

long IFileParser::lengthInQuarterNotes() const
{
    if (m_basicInfo.timeSignatureNumerator == 0 || m_basicInfo.timeSignatureDenominator == 0)
        return -1;
    return std::lrint(m_basicInfo.numberOfBeats * 4.0 / m_basicInfo.timeSignatureDenominator);
}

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
    if ((m_basicInfo.loopType == 1 && m_basicInfo.numberOfBeats == 0) || !(tempo >= 10.0f)
        || tempo > 400.0f) {
        resetBasicInfo();
        m_fileBeatCount = 0;
        estimateNumberOfBeats(0.0);
        m_basicInfo.loopType = 2;
    }
}

bool IFileParser::wantsTransients() const
{
    if (m_basicInfo.loopType == 1)
        return true;
    return static_cast<double>(m_lengthInFrames) / sampleRate() >= 0.5;
}

void IFileParser::thinTransients()
{
    const auto gap = static_cast<std::uint32_t>(0.005 * sampleRate());
    // Each kept entry lies more than 5 ms after the one before it.
    for (std::size_t i = 0; i + 1 < m_transients.size();) {
        const std::uint32_t current = m_transients[i].frame;
        const std::uint32_t next = m_transients[i + 1].frame;
        if (next > current && next > current + gap) {
            ++i;
        } else {
            m_transients.erase(m_transients.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            i = 0;
        }
    }
}

void IFileParser::resetBasicInfo()
{
    m_basicInfo = BasicInfo {}; // zero everywhere but the fields below
    m_basicInfo.version = 0;
    m_basicInfo.numberOfBeats = 0;
    m_basicInfo.rootNote = 0;
    m_basicInfo.timeSignatureNumerator = 4;
    m_basicInfo.timeSignatureDenominator = 4;
    m_basicInfo.scaleType = 3;
    m_basicInfo.loopType = 2;
}

void IFileParser::readAnalysisAudio(std::vector<float>&, std::uint32_t&, double&)
{
    rurize::CParamException e;
    e.appendMessage("Could not dynamically cast file context to memory file context");
    throw e;
}

void IFileParser::detectTransients(bool reanalyse)
{
    if (reanalyse || m_detectionBuffer.windowEnergies.empty()) {
        std::vector<float> samples;
        std::uint32_t channels = 0;
        double rate = 0;
        readAnalysisAudio(samples, channels, rate);
        const std::uint64_t frames = channels > 0 ? samples.size() / channels : 0;
        analyseTransientEnergy(samples.data(), frames, channels, rate, m_detectionBuffer);
    }
    pickDetectedTransients();
}

void IFileParser::pickDetectedTransients()
{
    m_transients = pickTransients(m_detectionBuffer, lengthInQuarterNotes(), m_transientDetectionPercent,
        m_transientDivision, sampleRate());
}

} // namespace loop
