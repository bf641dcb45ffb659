#include "EncoderSettingsDocument.h"

#include "CException.h"
#include "CString.h"
#include "CXMLAttributePair.h"

#include <QDebug>

#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFXMLNode.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

using namespace rurize;

namespace EncoderSettingsDocument
{

namespace
{

constexpr const char* kSettingTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                         "standalone=\"yes\"?><setting name=\"\"><description></description>"
                                         "<encoder></encoder><filter-set></filter-set></setting>";
constexpr const char* kAudioTemplate
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><audio-encode isEnabled=\"\"><samples "
      "rate=\"\" channels=\"\" bitsPerSample=\"\"/></audio-encode>";

// A tree of new tree objects over the same nodes. Nodes never change (an edit makes new ones),
// so a copy shares them with its source.
CFXMLTreeRef copyTree(CFXMLTreeRef source)
{
    CFXMLTreeRef copy = CFXMLTreeCreateWithNode(kCFAllocatorDefault, CFXMLTreeGetNode(source));
    for (CFTreeRef child = CFTreeGetFirstChild(source); child; child = CFTreeGetNextSibling(child)) {
        CFXMLTreeRef childCopy = copyTree(child);
        CFTreeAppendChild(copy, childCopy);
        CFRelease(childCopy);
    }
    return copy;
}

// The kept templates and names below may be asked for from any thread that makes a document.
std::mutex& cacheLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Each template is parsed once, on first use, and kept; every document fills a copy of it.
CXMLServiceRef parseTemplate(const char* xml)
{
    static auto* parsed = new std::map<const char*, CXMLServiceRef>;
    const std::lock_guard<std::mutex> hold(cacheLock());
    auto it = parsed->find(xml);
    if (it == parsed->end())
        it = parsed->emplace(xml, CXMLServiceRef(new CXMLService(xml, static_cast<int>(std::strlen(xml)))))
                 .first;
    CFXMLTreeRef copy = copyTree(it->second->getXMLTree());
    CXMLServiceRef document(new CXMLService(copy));
    CFRelease(copy);
    return document;
}

// The string of a name written in the code (an element or attribute name), made once. A string
// is never changed once made, so every document can share it; the text is checked on a hit, so
// a pointer that comes back with other text gets its own string.
CStringRef nameText(const char* name)
{
    static auto* names = new std::map<const char*, std::pair<std::string, CStringRef>>;
    const std::lock_guard<std::mutex> hold(cacheLock());
    auto it = names->find(name);
    if (it == names->end() || it->second.first != name)
        it = names->insert_or_assign(name, std::pair { std::string(name), text(name) }).first;
    return it->second.second;
}

// A child element the template must have.
CXMLServiceRef required(const CXMLServiceRef& parent, const char* name)
{
    CXMLServiceRef child = parent->getChild(nameText(name));
    if (!child)
        CParamException("missing element").raise();
    return child;
}

CXMLAttributePairRef attribute(const char* name, const CStringRef& value)
{
    return CXMLAttributePairRef(new CXMLAttributePair(nameText(name), value));
}

} // namespace

CStringRef text(const char* utf8)
{
    return CStringRef(new CString(utf8, kCFStringEncodingUTF8));
}

CStringRef integerText(long value)
{
    return CString::createFromLong(value);
}

CStringRef rateText(double hertz)
{
    return CString::createFromDouble(hertz, true, -1);
}

CStringRef flagText(bool value)
{
    // Strings never change once made: the two are shared.
    static auto* yes = new CStringRef(CString::createFromBool(true, true));
    static auto* no = new CStringRef(CString::createFromBool(false, true));
    return value ? *yes : *no;
}

CStringRef escapedText(const char* utf8)
{
    return CStringRef(new CString(CString(utf8, kCFStringEncodingUTF8), CString::kEscapeForXML));
}

QString toQString(const CStringRef& string)
{
    return string ? QString::fromUtf8(string->getUTF8String()) : QString();
}

CXMLServiceRef makeAudioEncode(const char* encoderName, double sampleRate, int channels, int bitsPerSample,
    const TextChildren& children, bool whole)
{
    CXMLServiceRef document = parseTemplate(kAudioTemplate);
    CXMLServiceRef audio = required(document, "audio-encode");
    audio->setAttributes(
        { attribute("name", nameText(encoderName)), attribute("isEnabled", flagText(true)) });
    CXMLServiceRef samples = required(audio, "samples");
    samples->setAttributes(
        { attribute("rate", rateText(sampleRate)), attribute("channels", integerText(channels)),
            attribute("bitsPerSample", integerText(bitsPerSample)) });
    for (const auto& [name, value] : children)
        audio->addChildWithText(nameText(name), value);
    return whole ? document : audio;
}

QString settingTemplate()
{
    return QString::fromUtf8(kSettingTemplate);
}

QString makeSettingDocument(
    const Setting& setting, const std::function<void(const CXMLServiceRef& encoder)>& fill)
{
    try {
        CXMLServiceRef document = parseTemplate(kSettingTemplate);
        CXMLServiceRef root = required(document, "setting");
        root->setAttribute(nameText("name"), escapedText(setting.settingName));
        required(root, "description")->setText(escapedText("No Description"));
        // Naming the encoder moves it behind filter-set.
        CXMLServiceRef encoder = required(root, "encoder");
        encoder->setAttribute(nameText("name"), nameText(setting.encoderName));
        encoder->addChildWithText(nameText("file-extension"), nameText(setting.fileExtension));
        encoder->addChildWithText(nameText("job-can-be-segmented"), flagText(true));
        fill(encoder);
        return toQString(document->createXMLString());
    } catch (...) {
        qInfo().noquote()
            << QStringLiteral("%1: Bad XML Schema !!!").arg(QString::fromUtf8(setting.panelName));
        return settingTemplate();
    }
}

int intValue(const QVariantMap& settings, const char* key)
{
    const QVariant value = settings.value(QString::fromUtf8(key));
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return rateTag(value.toDouble());
    return value.toInt();
}

int rateTag(double hertz)
{
    const double t = std::trunc(hertz);
    return t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max() ? static_cast<int>(t)
                                                                                        : 0;
}

double doubleValue(const QVariantMap& settings, const char* key)
{
    return settings.value(QString::fromUtf8(key)).toDouble();
}

bool boolValue(const QVariantMap& settings, const char* key)
{
    return settings.value(QString::fromUtf8(key)).toDouble() != 0.0;
}

} // namespace EncoderSettingsDocument
