// Transient positions in beats and seconds, and the file's facts as the window shows them.

#include "KQTaggerSettings.h"

#include "KQMainBundle.h"

#include <AudioSource.h>
#include <CException.h>
#include <IAudioSource.h>
#include <IFileParser.h>

#include <Foundation/FileManager.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

std::int32_t clampedSample(double value)
{
    // A position beyond the 32-bit range is no sample of any file the tag set reads.
    if (std::isnan(value))
        return 0;
    // std::clamp passes a NaN through, and casting an out-of-range double is undefined, so the NaN
    // test above and the clamp both have to precede the cast.
    return static_cast<std::int32_t>(std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
        double(std::numeric_limits<std::int32_t>::max())));
}

// The localized format's "%.Nf" (N one digit) filled with value; the format is a translation, so
// it is never handed to printf.
QString formatNumber(const QString& format, double value)
{
    for (qsizetype at = format.indexOf(QLatin1String("%.")); at >= 0;
         at = format.indexOf(QLatin1String("%."), at + 1)) {
        // The length test comes first, so a format ending in "%." or "%.1" is not read past its
        // end. A "%." that does not start a whole "%.Nf" is skipped and the search goes on.
        if (at + 3 < format.size() && format[at + 2].isDigit() && format[at + 3] == QLatin1Char('f')) {
            const int decimals = format[at + 2].digitValue();
            return format.left(at) + QString::number(value, 'f', decimals) + format.mid(at + 4);
        }
    }
    return format;
}

} // namespace

// Scales by the file's own length: with 8 beats in 176400 frames, beat 1.5 gives 1.5 * 176400 / 8
// = sample 33075. No source or a length of zero beats gives 0, which also keeps the division
// defined.
std::int32_t KQTaggerSettings::beatsToTransientValue(double beats) const
{
    const double lengthInBeats = m_source ? m_source->lengthInBeats() : 0.0;
    if (lengthInBeats == 0.0)
        return 0;
    const double frames = double(m_source->lengthInFrames());
    // Single precision, then to the nearest integer with halves away from zero.
    const float value = float(beats * frames / lengthInBeats);
    return clampedSample(std::round(double(value)));
}

// Undoes beatsToTransientValue up to its rounding: with 8 beats in 176400 frames, sample 33075
// gives 1.5. The zero test covers both a missing source and the division.
double KQTaggerSettings::transientValueToBeats(std::int32_t value) const
{
    const std::int64_t frames = m_source ? m_source->lengthInFrames() : 0;
    if (frames == 0)
        return 0.0;
    return double(value) * m_source->lengthInBeats() / double(frames);
}

// Unlike beatsToTransientValue this drops the fraction instead of rounding: at 44100 frames to the
// second, 0.00004 s is 1.764 frames and gives sample 1.
std::int32_t KQTaggerSettings::secondsToTransientValue(double seconds) const
{
    const double lengthInSeconds = m_source ? m_source->lengthInSeconds() : 0.0;
    if (lengthInSeconds == 0.0)
        return 0;
    return clampedSample(std::trunc(seconds * double(m_source->lengthInFrames()) / lengthInSeconds));
}

double KQTaggerSettings::transientValueToSeconds(std::int32_t value) const
{
    const std::int64_t frames = m_source ? m_source->lengthInFrames() : 0;
    if (frames == 0)
        return 0.0;
    return double(value) * m_source->lengthInSeconds() / double(frames);
}

QString KQTaggerSettings::fileFormatName() const
{
    switch (m_fileFormat) {
    case kFormatAIFF:
        return KQLocalizedString(QStringLiteral("AIFF_FILE"));
    case kFormatWAV:
        return KQLocalizedString(QStringLiteral("WAV_FILE"));
    case kFormatCAF:
        return KQLocalizedString(QStringLiteral("CAF_FILE"));
    default:
        return QStringLiteral("");
    }
}

// Leaves out leading parts that are zero and ends in milliseconds: 5.25 s gives 5:250, 75.25 s
// gives 1:15:250 and 3661.5 s gives 1:01:01:500.
QString KQTaggerSettings::fileLength() const
{
    const double seconds = m_source ? m_source->lengthInSeconds() : 0.0;
    const auto whole = static_cast<long long>(seconds);
    const auto milliseconds = static_cast<long long>(std::round((seconds - double(whole)) * 1000.0));
    long long remaining = whole;
    QString text;
    if (remaining >= 3600) {
        text += QString::number(remaining / 3600) + QLatin1Char(':');
        remaining %= 3600;
    }
    const auto twoDigits = [](long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // Once hours are written the minutes follow even at zero, so 3605 s reads 1:00:05:000 and not
    // 1:05:000. Only the first part written goes unpadded.
    if (!text.isEmpty() || remaining >= 60) {
        text += (text.isEmpty() ? QString::number(remaining / 60) : twoDigits(remaining / 60))
            + QLatin1Char(':');
        remaining %= 60;
    }
    text += (text.isEmpty() ? QString::number(remaining) : twoDigits(remaining)) + QLatin1Char(':');
    text += QStringLiteral("%1").arg(milliseconds, 3, 10, QLatin1Char('0'));
    return text;
}

// An empty result means the file's attributes could not be had. Where they lack the date, the
// result holds an invalid QDateTime.
std::optional<QDateTime> KQTaggerSettings::fileDateModified() const
{
    const auto attributes = Foundation::FileManager::defaultManager().fileAttributesAtPath(m_filePath, true);
    if (!attributes)
        return std::nullopt;
    return attributes->value(Foundation::NSFileModificationDate).toDateTime();
}

// Asks the parser on each call. 0 stands for an unknown depth: no source, no parser, or a format
// that raised.
std::uint32_t KQTaggerSettings::fileBitDepth() const
{
    const loop::IAudioSourceRef peer = m_source ? m_source->sourceRef() : loop::IAudioSourceRef();
    if (!peer)
        return 0;
    try {
        const loop::IFileParserRef parser = peer->getParser();
        if (!parser)
            return 0;
        loop::FormatInfo info;
        parser->getFormatInfo(info);
        return info.sourceBitDepth;
    } catch (const rurize::CException&) {
        return 0; // a file whose format could not be read has no depth to show
    }
}

// Tries in order: a known depth fills the localized format, replaced as text and not through
// printf; a depth of 0 shows the source's format description; an empty description shows the text
// for compressed audio. Without a source the result is a null string.
QString KQTaggerSettings::fileBitDepthText() const
{
    if (const std::uint32_t bits = fileBitDepth())
        return KQLocalizedString(QStringLiteral("BitDepthFormatString"))
            .replace(QStringLiteral("%d"), QString::number(bits));
    if (!m_source)
        return {};
    const QString codec = m_source->formatDescription();
    return codec.isEmpty() ? KQLocalizedString(QStringLiteral("BIT_DEPTH_COMPRESSED")) : codec;
}

// Picks the form by what the whole part of the rate divides by: 48000 shows as 48 kHz, 44100 as
// 44.1 kHz, and 22050, no multiple of 100, as 22050 Hz.
QString KQTaggerSettings::fileSampleRate() const
{
    const double rate = m_source ? m_source->formatInfo().mSampleRate : 0.0;
    const auto whole = static_cast<long long>(rate);
    if (whole % 1000 == 0)
        return formatNumber(KQLocalizedString(QStringLiteral("%.0f kHz")), rate / 1000.0);
    if (whole % 100 == 0)
        return formatNumber(KQLocalizedString(QStringLiteral("%.1f kHz")), rate / 1000.0);
    return formatNumber(KQLocalizedString(QStringLiteral("%.0f Hz")), rate);
}

QString KQTaggerSettings::fileChannels() const
{
    const std::uint32_t channels = m_source ? m_source->numberOfChannels() : 0;
    switch (channels) {
    case 0:
        return QStringLiteral("");
    case 1:
        return KQLocalizedString(QStringLiteral("CHANNELS_MONO"));
    case 2:
        return KQLocalizedString(QStringLiteral("CHANNELS_STEREO"));
    default:
        return QString::number(channels);
    }
}

QString KQTaggerSettings::fileLocationForDisplay() const
{
    return Foundation::FileManager::defaultManager()
        .componentsToDisplayForPath(m_filePath)
        .join(QLatin1Char(':'));
}

QString KQTaggerSettings::description() const
{
    // The multi-argument arg() fills the places in one pass, so a tag that itself holds "%2" is
    // not expanded, as it would be by chained calls.
    return QStringLiteral(
        "\nFile Name - %1\nAuthor - %2\nCopyright - %3\nComment -  %4\nCollection -  %5\nTheme - "
        "%6\nKey - %7\nScale Type - %8\nFile Type - %9")
        .arg(m_fileName, m_author, m_copyright, m_comment, m_collection, m_theme, QString::number(m_key),
            QString::number(m_scale), QString::number(m_fileType));
}
