/*
 * Forwards queries and commands to the core peer through CallCore and keeps two kinds of state on
 * this side. The display strings are built from the URL on demand and must be dropped when the URL
 * changes. The file identity is taken at construction and after a reload, and a later look at the
 * disk is compared with it. Decoding an archive builds no source here: it asks the shared media
 * manager for one.
 */
#include "MediaSource.h"

#include "CException.h"
#include "CallCore.h"
#include "MediaManager.h"

#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>

#include <QFileInfo>

#include <Foundation/FilePathText.h>

namespace
{

// Trailing slashes go first, so a folder still yields a name: "/a/b/" becomes "/a/b" and gives
// "b". The loop stops at one character, so "/" gives an empty string.
QString lastComponent(const QString& text)
{
    QString trimmed = text;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

CURLRef MediaSourceCoreURL(const QUrl& url)
{
    if (url.isEmpty())
        return {};
    CFURLRef cf = Foundation::createCFURL(url);
    // CFRelease must not be given null, so a failed conversion has to leave before reaching it.
    if (!cf)
        return {};
    CURLRef out(cf);
    CFRelease(cf);
    return out;
}

MediaSource::MediaSource(const loop::IMediaSourceRef& source)
    : m_source(source)
{
    // Must come first: the calls below dereference m_source without a check.
    CallCore([&] {
        if (!m_source)
            rurize::raiseNullPointer("sourceRef");
    });
    m_source->setObjectiveCObject(this);
    makeStringForDisplay();
    setModDate();
}

MediaSource::~MediaSource()
{
    // The peer can outlive this object, since sourceRef hands out further references; its back
    // pointer would then dangle.
    if (m_source)
        m_source->setObjectiveCObject(nullptr);
}

QUrl MediaSource::fileURL() const
{
    return CallCore([&] {
        const CURLRef url = m_source->getURL();
        return url ? Foundation::toQUrl(url->getCFURL()) : QUrl();
    });
}

QString MediaSource::filePath() const
{
    return Foundation::pathOfFileURL(fileURL());
}

QString MediaSource::fileString(bool withExtension)
{
    if (!m_stringForDisplay)
        makeStringForDisplay();
    if (withExtension)
        return lastComponent(*m_stringForDisplay);
    if (!m_stringForDisplayNoExtension) {
        const QString name = lastComponent(*m_stringForDisplay);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A dot in first place is no extension: ".wav" stays whole, while "take.1.wav" becomes
        // "take.1".
        m_stringForDisplayNoExtension = dot > 0 ? name.left(dot) : name;
    }
    return *m_stringForDisplayNoExtension;
}

void MediaSource::makeStringForDisplay()
{
    const QUrl url = fileURL();
    // This is the whole URL as text, scheme included; fileString cuts it down to the last
    // component. The name without extension derives from it and is rebuilt at the next request.
    m_stringForDisplay = QUrl::fromPercentEncoding(url.toEncoded());
    m_stringForDisplayNoExtension.reset();
}

void MediaSource::clearCachedURLState()
{
    m_labelWidth = -1.0f;
    m_stringForDisplay.reset();
    m_stringForDisplayNoExtension.reset();
}

namespace
{

// By the path's bytes (follows symbolic links): QFileInfo would miss a name that is not UTF-8. No
// owner and group names looked up: every listed file asks.
std::optional<rurize::FileIdentity> identityOfFile(const QString& path)
{
    return rurize::FileIdentity::ofPath(Foundation::fileSystemBytesOfPath(path).toStdString());
}

} // namespace

void MediaSource::setModDate()
{
    m_fileIdentity = identityOfFile(filePath());
    // Integer division drops what is below a millisecond: 1500999999 ns becomes 1500 ms. The full
    // value stays in m_fileIdentity, which is what fileHasBeenModified compares.
    m_modDate = m_fileIdentity ? std::optional<QDateTime>(
                    QDateTime::fromMSecsSinceEpoch(m_fileIdentity->modificationNanos / 1000000))
                               : std::nullopt;
}

bool MediaSource::fileHasBeenModified() const
{
    if (!m_modDate)
        return false;
    // Another file renamed over it may bear the same date.
    return identityOfFile(filePath()) != m_fileIdentity;
}

void MediaSource::renameWithURL(const QUrl& url)
{
    // If this raises, the cached names are kept, because clearing them comes after.
    CallCore([&] { m_source->rename(MediaSourceCoreURL(url)); });
    clearCachedURLState();
}

void MediaSource::reloadFile()
{
    CallCore([&] { m_source->reload(); });
    // Taken only after a successful reload. Had the reload raised, the old identity would remain
    // and the change would still be reported.
    setModDate();
}

void MediaSource::setDontCache(bool dontCache)
{
    CallCore([&] { m_source->setDontCache(dontCache); });
}

bool MediaSource::isOffline() const
{
    return CallCore([&] { return m_source->isOffline(); });
}

bool MediaSource::isAudioBeingExtracted() const
{
    return CallCore([&] { return m_source->isAudioBeingExtracted(); });
}

std::int32_t MediaSource::mediaSourceType() const
{
    return CallCore(
        [&] { return m_source->mediaSourceType(); }, std::int32_t(loop::IMediaSource::kAudioMediaSource));
}

double MediaSource::lengthInBeats() const
{
    return CallCore([&] { return m_source->lengthInBeats(); });
}

bool MediaSource::setOffline(bool)
{
    Foundation::Exception(QStringLiteral("MediaSourceDoesntHaveDecendant"), QStringLiteral("?")).raise();
}

loop::IMediaSourceRef MediaSourceGetSourceRef(const MediaSource* source)
{
    return source ? source->sourceRef() : loop::IMediaSourceRef();
}

std::shared_ptr<MediaSource> MediaSource::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // A value that cannot become a URL gives an empty one, which is not a local file and so raises
    // below too.
    const QUrl url = coder.decodeValue().toUrl();
    if (!url.isLocalFile())
        throw Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
            QStringLiteral("a media source needs a file URL"));
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return nullptr;
    auto source = manager->loadWithURL(url, false);
    if (source)
        source->clearCachedURLState();
    return source;
}

void MediaSource::registerArchivedClasses()
{
    // A static initialiser runs once, so repeated calls register nothing again. Both names share
    // one factory: the manager's load decides the object's type, not the archived name.
    static const bool once = [] {
        for (const char* name : { "MediaSource", "VideoSource" })
            Foundation::KeyedUnarchiver::registerClassFactory(
                QString::fromLatin1(name), [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef {
                    return initWithCoder(coder);
                });
        return true;
    }();
    (void)once;
}
