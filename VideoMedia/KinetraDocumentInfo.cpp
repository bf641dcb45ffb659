/*
 * Reads the settings, audio presence and time markers of a project document from XML in one
 * forward pass. A local file is opened and handed on as a device, over which a Reader runs the
 * parser and writes straight into the new document object. Start tags decide which element text is
 * kept, and end tags convert that text and store it, mostly through setValueForKey. Parsing ends
 * at the first "scenenode" inside a scene, so settings and markers that come later are not read. A
 * failed parse drops the half-filled object and answers null.
 */
#include "KinetraDocumentInfo.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/RegularFile.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Numbers read from element text the way the document's own tools read them: leading spaces,
// then as much of a number as there is; 0 without one.
int intValue(const std::optional<QString>& text)
{
    if (!text)
        return 0;
    const CFScoped<CFStringRef> string(Foundation::createCFString(*text));
    return CFStringGetIntValue(string.get());
}

// Takes plain text rather than an optional, so callers settle the absent case first: a marker
// field is set to nil, and a document field gets its initial value back.
double doubleValue(const QString& text)
{
    const CFScoped<CFStringRef> string(Foundation::createCFString(text));
    return CFStringGetDoubleValue(string.get());
}

// True when, after spaces, a sign and leading zeros, the text begins with Y, y, T, t or 1 to 9.
bool boolValue(const std::optional<QString>& text)
{
    if (!text)
        return false;
    // " -01" skips the space, the sign and one zero, then stops at 1: true. "0" runs to the end
    // and "No" stops at N: both false.
    qsizetype i = 0;
    const qsizetype size = text->size();
    while (i < size && text->at(i).isSpace())
        ++i;
    if (i < size && (text->at(i) == u'+' || text->at(i) == u'-'))
        ++i;
    while (i < size && text->at(i) == u'0')
        ++i;
    if (i == size)
        return false;
    const QChar c = text->at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Compares whole names and is case-sensitive, so "Width" does not match "width".
bool isOneOf(QStringView name, std::initializer_list<const char16_t*> names)
{
    for (const char16_t* candidate : names)
        if (name == QStringView(candidate))
            return true;
    return false;
}

} // namespace

// The parser's delegate: where the parser is, and the text of the element being collected.
class KinetraDocumentInfo::Reader
{
public:
    explicit Reader(KinetraDocumentInfo& document)
        : m_document(document)
    {
    }

    // False when the document is not well-formed up to its first "scenenode".
    bool read(QIODevice& device, QString* error)
    {
        QXmlStreamReader parser(&device);
        // Entities are never fetched; expanding internal ones stays bounded.
        parser.setEntityExpansionLimit(4096);
        // atEnd() also turns true after a parse error, so malformed input ends the loop too; the
        // error is told apart below.
        while (!m_stopped && !parser.atEnd()) {
            switch (parser.readNext()) {
            case QXmlStreamReader::StartElement:
                startElement(parser.name());
                break;
            case QXmlStreamReader::EndElement:
                endElement(parser.name());
                break;
            case QXmlStreamReader::Characters:
                characters(parser.text());
                break;
            default:
                break;
            }
        }
        // After a stop at "scenenode" the rest of the input is unread, so errors beyond that point
        // do not count. Input that merely ends too early does count as an error.
        if (m_stopped || !parser.hasError())
            return true;
        if (error)
            *error = QStringLiteral("line %1, column %2: %3")
                         .arg(parser.lineNumber())
                         .arg(parser.columnNumber())
                         .arg(parser.errorString());
        return false;
    }

private:
    // The name is copied because the parser's view does not outlive the next readNext().
    void collect(QStringView name) { m_currentProperty = name.toString(); }

    // The order of the tests matters. "scene" and "isEncodrelDoc" are looked at anywhere; the
    // empty branch then drops whatever else lies outside a scene, so the later tests can take the
    // scene for granted. "scenenode" comes before the settings and marker branches and therefore
    // stops the parse at any depth within the scene.
    void startElement(QStringView name)
    {
        if (name == u"scene") {
            m_inScene = true;
        } else if (name == u"isEncodrelDoc") {
            collect(name);
        } else if (!m_inScene) {
        } else if (name == u"sceneSettings") {
            m_inSceneSettings = true;
        } else if (name == u"audioTracks") {
            collect(name);
        } else if (name == u"timemarkerset") {
            m_inTimeMarkerSet = true;
        } else if (name == u"scenenode") {
            m_stopped = true;
        } else if (m_inSceneSettings) {
            if (isOneOf(name,
                    { u"width", u"height", u"duration", u"frameRate", u"NTSC", u"pixelAspectRatio",
                        u"fieldRenderingMode", u"startTimecode", u"audioChannels", u"audioBitsPerSample" }))
                collect(name);
        } else if (m_inTimeMarkerSet) {
            if (name == u"timemarker") {
                m_currentMarker = KNTimeMarker::create();
                m_inTimeMarker = true;
            } else if (m_inTimeMarker
                && isOneOf(name, { u"inpoint", u"outpoint", u"label", u"comment", u"color", u"type" })) {
                collect(name);
            }
        }
    }

    void characters(QStringView text)
    {
        if (m_currentProperty.isEmpty())
            return;
        // The value is created only when text arrives, so an element without text stays distinct
        // from one that holds "0". Text can come in several pieces, for instance around a CDATA
        // section, hence the append.
        if (!m_currentStringValue) {
            m_currentStringValue.emplace();
            m_currentStringValue->reserve(32);
        }
        m_currentStringValue->append(text);
    }

    void endElement(QStringView name)
    {
        // The handler needs the collected text, so it runs before the reset. Clearing the property
        // afterwards keeps the whitespace between elements from being collected.
        endElementKeepingText(name);
        m_currentStringValue.reset();
        m_currentProperty.clear();
    }

    void endElementKeepingText(QStringView name)
    {
        if (name == u"scene") {
            m_inScene = false;
        } else if (name == u"isEncodrelDoc") {
            // The element's presence is enough; its text is not looked at.
            m_document.setHasAudio(true);
        } else if (!m_inScene) {
        } else if (name == u"sceneSettings") {
            m_inSceneSettings = false;
        } else if (name == u"audioTracks") {
            // A track count can only raise the flag: a count of 0 does not undo what
            // "isEncodrelDoc" has set.
            if (!m_document.hasAudio())
                m_document.setHasAudio(intValue(m_currentStringValue) > 0);
        } else if (name == u"timemarkerset") {
            m_inTimeMarkerSet = false;
        } else if (m_inSceneSettings) {
            // Absent text makes NTSC false here, whereas the elements below go through
            // setValueForKey and fall back to their initial values. "duration" and
            // "fieldRenderingMode" are stored under other keys, "frames" and "fieldOrder"; the
            // rest use their element name as the key.
            if (name == u"NTSC")
                m_document.setNTSC(boolValue(m_currentStringValue));
            else if (name == u"duration")
                m_document.setValueForKey(QStringLiteral("frames"), m_currentStringValue);
            else if (name == u"fieldRenderingMode")
                m_document.setValueForKey(QStringLiteral("fieldOrder"), m_currentStringValue);
            else if (isOneOf(name,
                         { u"width", u"height", u"frameRate", u"pixelAspectRatio", u"startTimecode",
                             u"audioChannels", u"audioBitsPerSample" }))
                m_document.setValueForKey(name.toString(), m_currentStringValue);
        } else if (m_inTimeMarkerSet) {
            if (name == u"timemarker")
                endMarker();
            else if (m_inTimeMarker && m_currentMarker)
                setMarkerValue(name);
        }
    }

    void endMarker()
    {
        if (m_currentMarker) {
            // Done at the end tag because label and type may come in either order. For types 1 and
            // 2 the fixed label replaces the one read from the document; other types keep theirs.
            if (m_currentMarker->type() == 1)
                m_currentMarker->setLabel(QStringLiteral("MenuLoopPoint"));
            else if (m_currentMarker->type() == 2)
                m_currentMarker->setLabel(QStringLiteral("TransitionSwitchPoint"));
            m_document.m_markers.push_back(std::move(m_currentMarker));
        }
        // With the marker handed to the document and the flag down, marker fields are ignored
        // until the next "timemarker" starts.
        m_currentMarker.reset();
        m_inTimeMarker = false;
    }

    void setMarkerValue(QStringView name)
    {
        KNTimeMarker& marker = *m_currentMarker;
        const std::optional<QString>& text = m_currentStringValue;
        if (name == u"label" || name == u"comment") {
            // Absent text becomes an empty string here, since setNilValueForKey of the marker
            // throws for "label" and "comment".
            const QString value = text.value_or(QString());
            name == u"label" ? marker.setLabel(value) : marker.setComment(value);
            return;
        }
        const QString key = name == u"inpoint" ? QStringLiteral("time")
            : name == u"outpoint"              ? QStringLiteral("outPoint")
                                               : name.toString();
        // The end-tag handler passes on the name of any element that closes inside a marker, so
        // unknown ones are dropped here, before the nil call that would throw for them.
        if (key != QLatin1String("time") && key != QLatin1String("outPoint") && key != QLatin1String("color")
            && key != QLatin1String("type"))
            return;
        if (!text)
            marker.setNilValueForKey(key);
        else if (key == QLatin1String("time"))
            marker.setTime(doubleValue(*text));
        else if (key == QLatin1String("outPoint"))
            marker.setOutPoint(doubleValue(*text));
        else if (key == QLatin1String("color"))
            marker.setColor(intValue(text));
        else
            marker.setType(intValue(text));
    }

    // Filled while parsing, so it must outlive the reader.
    KinetraDocumentInfo& m_document;
    std::shared_ptr<KNTimeMarker> m_currentMarker;
    // Serves as a switch: while it is not empty, text is collected. The end-tag handling goes by
    // the tag's own name instead.
    QString m_currentProperty;
    // Null means that no text was seen for the element, which is not the same as text that reads
    // as 0.
    std::optional<QString> m_currentStringValue;
    bool m_inScene = false;
    bool m_inSceneSettings = false;
    bool m_inTimeMarkerSet = false;
    bool m_inTimeMarker = false;
    bool m_stopped = false;
};

std::shared_ptr<KinetraDocumentInfo> KinetraDocumentInfo::initWithContentsOfURL(
    const QUrl& url, QString* error)
{
    // Stores the reason when the caller wants one and yields the null result, so each failure can
    // return in one statement.
    const auto refuse = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::shared_ptr<KinetraDocumentInfo>();
    };
    // Only files of this machine, and an escaped "/" never becomes a separator.
    const QString host = url.host();
    if (!url.isLocalFile()
        || !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        || url.path(QUrl::FullyEncoded).contains(QLatin1String("%2F"), Qt::CaseInsensitive))
        return refuse(QStringLiteral("not a local file URL: %1").arg(url.toString()));
    // Only a regular file: a named pipe in its place would block the read for ever.
    const QString path = url.toLocalFile();
    const int fd = regularfile::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return refuse(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    // Once this open succeeds, the QFile owns the descriptor and closes it. On failure it is still
    // ours, so it is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
    return initWithDevice(file, error);
}

std::shared_ptr<KinetraDocumentInfo> KinetraDocumentInfo::initWithDevice(QIODevice& device, QString* error)
{
    std::shared_ptr<KinetraDocumentInfo> document(new KinetraDocumentInfo());
    Reader reader(*document);
    if (!reader.read(device, error))
        return nullptr;
    return document;
}

void KinetraDocumentInfo::setValueForKey(const QString& key, const std::optional<QString>& text)
{
    // No text puts back the value the object started with.
    const KinetraDocumentInfo initial;
    // Each table pairs a key with the member it sets, so a new numeric setting needs a row here,
    // and its element name in both tag handlers of the Reader. With "width", the text "1920"
    // stores 1920, and absent text copies the width of the fresh object.
    static const struct {
        QLatin1StringView key;
        int KinetraDocumentInfo::*field;
    } integers[] = {
        { QLatin1StringView("width"), &KinetraDocumentInfo::m_width },
        { QLatin1StringView("height"), &KinetraDocumentInfo::m_height },
        { QLatin1StringView("frames"), &KinetraDocumentInfo::m_frames },
        { QLatin1StringView("fieldOrder"), &KinetraDocumentInfo::m_fieldOrder },
        { QLatin1StringView("startTimecode"), &KinetraDocumentInfo::m_startTimecode },
        { QLatin1StringView("audioChannels"), &KinetraDocumentInfo::m_audioChannels },
        { QLatin1StringView("audioBitsPerSample"), &KinetraDocumentInfo::m_audioBitsPerSample },
    };
    static const struct {
        QLatin1StringView key;
        double KinetraDocumentInfo::*field;
    } reals[] = {
        { QLatin1StringView("frameRate"), &KinetraDocumentInfo::m_frameRate },
        { QLatin1StringView("pixelAspectRatio"), &KinetraDocumentInfo::m_pixelAspectRatio },
    };
    for (const auto& setting : integers)
        if (key == setting.key) {
            this->*setting.field = text ? intValue(text) : initial.*setting.field;
            return;
        }
    for (const auto& setting : reals)
        if (key == setting.key) {
            this->*setting.field = text ? doubleValue(*text) : initial.*setting.field;
            return;
        }
    // A key found in neither table and other than "NTSC" is ignored when it comes with text, and
    // raises when it comes without.
    if (key == QLatin1String("NTSC"))
        m_isNTSC = text ? boolValue(text) : initial.m_isNTSC;
    else if (!text)
        Foundation::Exception(Foundation::NSInvalidArgumentException,
            QStringLiteral("KinetraDocumentInfo: could not set nil as the value for the key %1").arg(key))
            .raise();
}

void KinetraDocumentInfo::setNilValueForKey(const QString& key)
{
    // Known keys return to their initial values, which need not be 0; unknown ones raise.
    setValueForKey(key, std::nullopt);
}
