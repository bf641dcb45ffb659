// What a file says about itself: loop information, format, texts, Broadcast-Wave and iXML.

#include "AudioSource.h"

#include "AudioFileUtilities.h"
#include "CAudioChannelLayout.h"
#include "CallCore.h"
#include "LocalizedString.h"
#include "StringUtilities.h"

#include <AudioToolbox/AudioFormat.h>
#include <CException.h>
#include <CStringBridge.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>

#include <QDate>
#include <QTime>

#include <cmath>
#include <cstring>

namespace
{

QString keywordString(const loop::TextField& field)
{
    // The field's bytes in the system's default byte encoding (Latin-1 here).
    const std::string text = loop::textOfField(field);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Formats through the core's string class, which takes CFString arguments. The three strings
// created here are owned here, so they are released once the formatted text exists.
QString formatWithTwoStrings(const QString& format, const QString& first, const QString& second)
{
    CFStringRef cfFormat = Foundation::createCFString(format);
    CFStringRef cfFirst = Foundation::createCFString(first);
    CFStringRef cfSecond = Foundation::createCFString(second);
    const rurize::CStringRef formatted = rurize::CString::createWithFormat(cfFormat, cfFirst, cfSecond);
    CFRelease(cfSecond);
    CFRelease(cfFirst);
    CFRelease(cfFormat);
    return NSStringFromCStringRef(formatted);
}

// The layout named by the tag, or the file's own channel descriptions.
const AudioChannelLayout* expandedLayout(
    const rurize::CAudioChannelLayoutRef& layout, rurize::CAudioChannelLayoutRef& holder)
{
    if (!layout)
        return nullptr;
    const AudioChannelLayout* own = layout->getLayout();
    if (!own)
        return nullptr;
    // A tag other than these stands for a predefined layout and the structure need not list its
    // channels, so the layout is created anew from the tag. The result lives in holder: the
    // returned pointer points into it, and the caller must keep holder as long as it reads the
    // pointer.
    if (own->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions
        && own->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelBitmap && own->mChannelLayoutTag != 0) {
        holder = rurize::CAudioChannelLayout::createFromTag(own->mChannelLayoutTag);
        return holder ? holder->getLayout() : nullptr;
    }
    return own;
}

} // namespace

std::uint32_t AudioSource::midiRootNote() const
{
    // The narrowing to 16 bits comes first, so a root note of -1 would come out as 65535 rather
    // than 4294967295.
    return CallCore([&] { return std::uint32_t(std::uint16_t(m_peer->midiRootNote())); });
}

QString AudioSource::key() const
{
    return StringUtilities::localizedKeyStringForMIDINote(int(midiRootNote()));
}

QString AudioSource::scale() const
{
    const loop::IFileParserRef parser = m_peer->getParser();
    if (!parser)
        rurize::raiseNullPointer("parser");
    loop::BasicInfo basic;
    parser->getBasicInfo(basic);
    // Indexed by the parser's scaleType, so the order must match its numbering: 1 gives "Minor", 2
    // "Major". A value of 5 or more yields a null string instead of a read past the table.
    static const char* const kKeys[] = { "Any Key", "Minor", "Major", "Neither Key", "Both Keys" };
    if (basic.scaleType >= std::size(kKeys))
        return {};
    return LocalizedString::forKeyFromBundleForClass(
        QString::fromLatin1(kKeys[basic.scaleType]), kRariRuvuBundleIdentifier);
}

AudioSource::TimeSignature AudioSource::timeSignature() const
{
    TimeSignature signature;
    CallCore([&] { m_peer->getTimeSignature(signature.numerator, signature.denominator); });
    return signature;
}

QString AudioSource::timeSignatureString() const
{
    const TimeSignature signature = timeSignature();
    return QStringLiteral("%1/%2").arg(signature.numerator).arg(signature.denominator);
}

float AudioSource::tempo() const
{
    // The test is written as "not greater than zero" so that a NaN length, like an empty one,
    // falls back to 120 rather than reaching the division.
    const double seconds = lengthInSeconds();
    if (!(seconds > 0.0))
        return 120.0f;
    // Beats per minute: 8 beats in 5 seconds give 480, then 480 / 5 = 96. The product is rounded
    // to float before the division, which can affect the last digits of the result.
    const float beatsTimesSixty = float(lengthInBeats() * 60.0);
    return float(double(beatsTimesSixty) / seconds);
}

AudioSource::Genre AudioSource::genre() const
{
    // Zeroed first, so the field is empty rather than random if the peer writes nothing to it.
    Genre genre {};
    CallCore([&] { m_peer->getGenre(genre); });
    return genre;
}

QString AudioSource::genreString() const
{
    return keywordString(genre());
}

AudioSource::Instrument AudioSource::instrument() const
{
    Instrument instrument {};
    CallCore([&] { m_peer->getCategory(instrument); });
    return instrument;
}

QString AudioSource::instrumentTypeString() const
{
    // The peer's category comes as a pair of text fields: the first is shown as the type, the
    // second as the subtype.
    return keywordString(instrument()[0]);
}

QString AudioSource::instrumentSubTypeString() const
{
    return keywordString(instrument()[1]);
}

QString AudioSource::instrumentString() const
{
    // Looked up in the main bundle, unlike scale(), which uses the kRariRuvuBundleIdentifier
    // bundle.
    const QString format
        = Foundation::Bundle::mainBundle()->localizedStringForKey(QStringLiteral("%@ %@"), QString(""));
    return formatWithTwoStrings(format, instrumentTypeString(), instrumentSubTypeString());
}

// Builds a bit mask: 4 for a known beat count, 2 for transients, 1 for categories. A loop with
// beats and categories but no transients gives 4 + 1 = 5. For a one-shot the two timing bits stay
// clear whatever the parser reports, so it gives at most 1.
std::uint32_t AudioSource::hintQuality() const
{
    const auto parser = [&] {
        loop::IFileParserRef p = m_peer->getParser();
        if (!p)
            rurize::raiseNullPointer("parser");
        return p;
    };
    std::uint32_t quality = 0;
    const bool oneShot = m_peer->sourceType() == loop::IAudioSource::kSourceTypeOneShot;
    if (parser()->fileBeatCount() != 0 && !oneShot)
        quality |= 4;
    if (parser()->hasTransients() && !oneShot)
        quality |= 2;
    if (parser()->hasCategories())
        quality |= 1;
    return quality;
}

AudioStreamBasicDescription AudioSource::formatInfo() const
{
    loop::FormatInfo info;
    CallCore([&] { m_peer->getFormatInfo(info); });
    return info.description;
}

QString AudioSource::formatDescription() const
{
    AudioStreamBasicDescription description = formatInfo();
    // Rate and channel count are cleared in this local copy, so the name asked for is that of the
    // encoding and not of this file's particular rate or channel number.
    description.mSampleRate = 0.0;
    description.mChannelsPerFrame = 0;
    CFStringRef name = nullptr;
    UInt32 size = sizeof name;
    if (AudioFormatGetProperty(
            kAudioFormatProperty_FormatName, sizeof description, &description, &size, &name)
            != noErr
        || !name)
        return {};
    // The name returned by the property belongs to the caller, so it is copied into a QString
    // before it is released.
    const QString text = Foundation::toQString(name);
    CFRelease(name);
    return text;
}

std::uint32_t AudioSource::bitDepth() const
{
    const std::uint32_t depth = CallCore([&] { return m_peer->bitDepth(); });
    // A nonzero depth is taken as it stands. An offline source stops here as well, possibly with
    // 0, without being asked for its format.
    if (depth != 0 || offline())
        return depth;
    const AudioStreamBasicDescription description = formatInfo();
    if (description.mFormatID != kAudioFormatLossless)
        return 0;
    // For lossless audio the format flags tell the depth of the material before encoding: flags of
    // 3 mean 24 bits. Flags of 0 or above 4 give 0, meaning unknown.
    static const std::uint32_t kSourceBits[] = { 0, 16, 20, 24, 32 };
    return description.mFormatFlags <= 4 ? kSourceBits[description.mFormatFlags] : 0;
}

QString AudioSource::channelIdentifierForChannel(std::uint32_t channel) const
{
    const std::uint32_t channels = numberOfChannels();
    if (channel >= channels)
        return QStringLiteral("");
    loop::FormatInfo info;
    CallCore([&] { m_peer->getFormatInfo(info); });
    rurize::CAudioChannelLayoutRef holder;
    const AudioChannelLayout* layout = nullptr;
    // The file's own layout takes precedence. Without one, a standard layout is assumed for one to
    // eight channels; with more channels there is none and the answer is empty.
    if (info.channelLayout) {
        layout = expandedLayout(info.channelLayout, holder);
    } else if (channels >= 1 && channels <= 8) {
        // Indexed by channel count minus one. A layout tag carries its number in the upper 16 bits
        // and the channel count in the lower 16, so two channels give (101 << 16) | 2 = 6619138.
        static const UInt32 kTags[] = { 100, 101, 113, 115, 117, 121, 125, 126 };
        holder = rurize::CAudioChannelLayout::createFromTag((kTags[channels - 1] << 16) | channels);
        layout = holder ? holder->getLayout() : nullptr;
    }
    // A layout may describe fewer channels than the source has, so the index is checked against
    // the layout too and not just against numberOfChannels().
    if (!layout || channel >= layout->mNumberChannelDescriptions)
        return QStringLiteral("");
    return NSStringFromCStringRef(
        loop::channelLabelName(layout->mChannelDescriptions[channel].mChannelLabel));
}

loop::TextInfo AudioSource::textInfo() const
{
    loop::TextInfo info;
    // The unknown rate is set before the peer fills the structure: if the peer leaves the time
    // reference alone, startTimecode() can tell that there is none.
    info.timeReference = TimeCode(CRate::kUnknown);
    CallCore([&] { m_peer->getTextInfo(info); });
    return info;
}

QString AudioSource::title() const
{
    return NSStringFromCStringRef(textInfo().title);
}

QString AudioSource::author() const
{
    return NSStringFromCStringRef(textInfo().artist);
}

QString AudioSource::copyright() const
{
    return NSStringFromCStringRef(textInfo().copyright);
}

QString AudioSource::annotation() const
{
    return NSStringFromCStringRef(textInfo().comments);
}

std::optional<DEZedTimecode> AudioSource::startTimecode() const
{
    const TimeCode timecode = textInfo().timeReference;
    // Rates are compared as whole ten-thousandths, 29.97 as 299700, so a tiny floating-point
    // difference doesn't turn an unknown rate into a known one.
    if (std::lround(timecode.getRate() * 10000.0) == std::lround(CRate::kUnknown * 10000.0))
        return std::nullopt;
    return timecode.newDEZedTimecode();
}

bool AudioSource::bextChunk(loop::CBextChunk& chunk) const
{
    return CallCore([&] { return m_peer->getBextChunk(chunk); });
}

QString AudioSource::BWFDescription() const
{
    // The answer is a null string when the source has no such chunk; the other BWF texts below
    // follow the same pattern.
    loop::CBextChunk chunk;
    return bextChunk(chunk) ? CallCore([&] { return NSStringFromCStringRef(chunk.description()); })
                            : QString();
}

QString AudioSource::BWFOriginator() const
{
    loop::CBextChunk chunk;
    return bextChunk(chunk) ? CallCore([&] { return NSStringFromCStringRef(chunk.originator()); })
                            : QString();
}

QString AudioSource::BWFOriginatorReference() const
{
    loop::CBextChunk chunk;
    return bextChunk(chunk) ? CallCore([&] { return NSStringFromCStringRef(chunk.originatorReference()); })
                            : QString();
}

std::optional<QDateTime> AudioSource::BWFOriginationDate() const
{
    loop::CBextChunk chunk;
    if (!bextChunk(chunk))
        return std::nullopt;
    CFGregorianDate date {};
    chunk.originationDate(date);
    // A date with impossible parts, such as month 0 in a chunk left blank, is reported as no date
    // at all.
    if (!CFGregorianDateIsValid(date, kCFGregorianAllUnits))
        return std::nullopt;
    const double second = std::clamp(date.second, 0.0, 4294967295.0);
    const QDate day(date.year, date.month, date.day);
    // Fractions of a second are dropped, so 59.9 becomes 59. The chunk's date and time are read as
    // local time.
    const QTime time(date.hour, date.minute, int(std::uint32_t(second)));
    return QDateTime(day, time, Qt::LocalTime);
}
