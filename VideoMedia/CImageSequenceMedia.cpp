// Image sequences as a media kind.

#include "CImageSequenceMedia.h"

#include "ImageSequenceMedia.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/RegularFile.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include <QFile>
#include <QtDebug>

#include <algorithm>

namespace rurize
{

namespace
{

// A null QString converts to a pointer to an empty C string, not a null pointer, so the neutral
// answers below can pass QString().
CStringRef utf8(const QString& text)
{
    return CStringRef::fromCString(text.toUtf8().constData(), kCFStringEncodingUTF8);
}

} // namespace

// Keeps only the path of the URL and puts it under the "imagesequence" scheme, since that is what
// initWithURL is given. With a null URL or one without a path, m_imageSequenceMedia stays null,
// and each method that uses it checks for that first.
CImageSequenceMedia::CImageSequenceMedia(const CURLRef& url)
    : CMedia(url)
{
    const CStringRef path = url ? url->getPath(CURL::kPOSIXPathStyle) : CStringRef();
    if (!path)
        return;
    QUrl sidecar;
    sidecar.setScheme(QStringLiteral("imagesequence"));
    sidecar.setPath(QString::fromStdString(path->getUTF8String()));
    m_imageSequenceMedia = ImageSequenceMedia::initWithURL(sidecar);
}

CImageSequenceMedia::~CImageSequenceMedia() = default;

// The start can come from the sequence's text or from its numbers. If the caller wants a start and
// there is text, the text is parsed and the drop-frame flag it yields also applies to the
// duration. Otherwise startTimeCode supplies the flag. Both routes set the length from frameCount.
// Without a sequence, *start is left as the caller had it.
CTimeCode CImageSequenceMedia::getDuration(CTimeCode* start)
{
    CTimeCode answer(0.0, 0, 0, 0, 0, false);
    if (!m_imageSequenceMedia)
        return answer;
    ImageSequenceMedia& sequence = *m_imageSequenceMedia;
    const double rate = sequence.frameRate(ImageSequenceMedia::defaultRate());
    const QString startText = sequence.startTimeCodeString();
    if (start && !startText.isNull()) {
        *start = CTimeCode(utf8(startText), rate);
        answer = CTimeCode(rate, start->m_isDropFrame);
        answer.setFrameNumber(sequence.frameCount());
        return answer;
    }
    bool dropFrame = false;
    const std::int64_t startFrame = sequence.startTimeCode(&dropFrame);
    answer = CTimeCode(rate, dropFrame);
    answer.setFrameNumber(sequence.frameCount());
    if (start) {
        *start = CTimeCode(rate, dropFrame);
        const std::int64_t first = ImageSequenceMedia::intValue(sequence.firstFrame());
        // A startFrame of -1 means the sequence has no start timecode, so its first file number
        // serves instead, held at zero or above: first frame 1001 starts at 1001, while -5 starts
        // at 0.
        start->setFrameNumber(startFrame != -1 ? startFrame : std::max<std::int64_t>(first, 0));
    }
    return answer;
}

// The reel is the last folder name: "/shots/A001/" loses its trailing slash and gives "A001". A
// path with no slash is returned whole, because lastIndexOf gives -1 and mid starts at 0. The root
// "/" gives an empty name.
CStringRef CImageSequenceMedia::getReelName()
{
    if (!m_imageSequenceMedia)
        return utf8(QString());
    QString folder = m_imageSequenceMedia->directoryPath();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return utf8(folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1));
}

bool CImageSequenceMedia::isNativePixelFormat(OSType pixelFormat)
{
    return m_imageSequenceMedia && m_imageSequenceMedia->isNativePixelFormat(std::int32_t(pixelFormat));
}

CRect CImageSequenceMedia::naturalBounds()
{
    if (!m_imageSequenceMedia) {
        qWarning("in CImageSequenceMedia:naturalBounds: m_imageSequenceMedia is nil");
        return CRect(SInt16(0), SInt16(0));
    }
    // CRect takes 16-bit sides, so larger ones are clamped: 40000 becomes 32767 instead of
    // wrapping to a negative side.
    const auto side = [](std::uint32_t pixels) { return SInt16(std::min<std::uint32_t>(pixels, INT16_MAX)); };
    return CRect(side(m_imageSequenceMedia->width()), side(m_imageSequenceMedia->height()));
}

int CImageSequenceMedia::fieldDominance()
{
    const int order = m_imageSequenceMedia ? m_imageSequenceMedia->fieldOrder() : 1;
    return order == 2 || order == 3 ? order : 1;
}

// Creates a new media object through the factory on each call and caches nothing, so the format
// and the description each open the audio file's media anew.
CVideoUtilities::CMediaRef CImageSequenceMedia::audioMedia() const
{
    if (!m_imageSequenceMedia)
        return CVideoUtilities::CMediaRef();
    const QUrl audio = m_imageSequenceMedia->audioFileURL();
    if (audio.isEmpty())
        return CVideoUtilities::CMediaRef();
    const CURLRef url(new CURL(utf8(audio.toString(QUrl::FullyEncoded))));
    return CVideoUtilities::CMediaRef(CVideoUtilities::createMedia(url));
}

// Without audio media this returns false before touching description or frameCount.
bool CImageSequenceMedia::getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount)
{
    const CVideoUtilities::CMediaRef media = audioMedia();
    return media && media->getAudioFormat(description, frameCount);
}

CStringRef CImageSequenceMedia::getAudioDescription()
{
    const CVideoUtilities::CMediaRef media = audioMedia();
    return media ? media->getAudioDescription() : utf8(QString());
}

bool CImageSequenceMedia::hasAudio()
{
    return m_imageSequenceMedia && m_imageSequenceMedia->hasAudio();
}

} // namespace rurize

namespace
{

// A missing bundle, a missing resource, an unreadable file and unparsable contents all end in an
// empty map, so installation goes on without defaults.
QVariantMap videoMediaDefaultValues()
{
    const std::shared_ptr<Foundation::Bundle> bundle
        = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.VideoMedia"));
    const QString path = bundle
        ? bundle->pathForResource(QStringLiteral("Default Values"), QStringLiteral("plist"))
        : QString();
    std::string bytes;
    if (path.isEmpty() || !regularfile::readAll(QFile::encodeName(path).constData(), bytes))
        return {};
    return ImageSequenceMedia::parseSidecar(QByteArray(bytes.data(), qsizetype(bytes.size())))
        .value_or(QVariantMap());
}

} // namespace

void rurize::InstallImageSequenceMedia()
{
    // Defaults are registered before the maker, so the factory cannot create a sequence through it
    // while they are still absent.
    Foundation::UserDefaults::standardUserDefaults().registerDefaults(videoMediaDefaultValues());
    rurize::CVideoUtilities::installMediaMaker(rurize::CVideoUtilities::kMediaKindImageSequence,
        [](const CURLRef& url) -> rurize::CVideoUtilities::CMedia* {
            return new rurize::CImageSequenceMedia(url);
        });
}
