/*
 * Builds encoder setting XML by parsing fixed templates and filling in their attributes and
 * children. makeSettingDocument produces a complete setting and lets a callback fill its encoder
 * element; makeAudioEncode produces the audio element, alone or in its document. The value
 * functions at the end read numbers and flags from a settings map, with zero or false for a
 * missing key.
 */
#include "EncoderSettingsDocument.h"

#include "CException.h"
#include "CString.h"
#include "CXMLAttributePair.h"

#include <QDebug>

#include <cmath>
#include <cstring>
#include <limits>

using namespace rurize;

namespace EncoderSettingsDocument
{

namespace
{

constexpr const char* kSettingTemplate
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><setting name=\"\"><description></description>"
      "<encoder></encoder><filter-set></filter-set></setting>";
constexpr const char* kAudioTemplate
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><audio-encode isEnabled=\"\"><samples "
      "rate=\"\" channels=\"\" bitsPerSample=\"\"/></audio-encode>";

CXMLServiceRef parseTemplate(const char* xml)
{
    return CXMLServiceRef(new CXMLService(xml, static_cast<int>(std::strlen(xml))));
}

// A child element the template must have.
CXMLServiceRef required(const CXMLServiceRef& parent, const char* name)
{
    // The makers below use the result without a null check, so a missing element has to end here.
    CXMLServiceRef child = parent->getChild(text(name));
    if (!child)
        CParamException("missing element").raise();
    return child;
}

CXMLAttributePairRef attribute(const char* name, const CStringRef& value)
{
    return CXMLAttributePairRef(new CXMLAttributePair(text(name), value));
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
    return CString::createFromBool(value, true);
}

CStringRef escapedText(const char* utf8)
{
    // The inner string holds the plain text and the outer one is its escaped copy, so "A & B"
    // becomes "A &amp; B".
    return CStringRef(new CString(CString(utf8, kCFStringEncodingUTF8), CString::kEscapeForXML));
}

QString toQString(const CStringRef& string)
{
    return string ? QString::fromUtf8(string->getUTF8String()) : QString();
}

// With whole set the result is the parsed document, otherwise only its audio-encode element, for
// placing inside another document.
CXMLServiceRef makeAudioEncode(
    const char* encoderName, double sampleRate, int channels, int bitsPerSample, const TextChildren& children, bool whole)
{
    CXMLServiceRef document = parseTemplate(kAudioTemplate);
    CXMLServiceRef audio = required(document, "audio-encode");
    audio->setAttributes({ attribute("name", text(encoderName)), attribute("isEnabled", flagText(true)) });
    CXMLServiceRef samples = required(audio, "samples");
    samples->setAttributes({ attribute("rate", rateText(sampleRate)), attribute("channels", integerText(channels)),
        attribute("bitsPerSample", integerText(bitsPerSample)) });
    // Added once samples is filled in, in the order the container gives them.
    for (const auto& [name, value] : children)
        audio->addChildWithText(text(name), value);
    return whole ? document : audio;
}

QString settingTemplate()
{
    return QString::fromUtf8(kSettingTemplate);
}

// No exception reaches the caller: a failure in the template, the XML calls or fill itself is
// logged under the panel's name and answered with the unfilled template.
QString makeSettingDocument(const Setting& setting, const std::function<void(const CXMLServiceRef& encoder)>& fill)
{
    try {
        CXMLServiceRef document = parseTemplate(kSettingTemplate);
        CXMLServiceRef root = required(document, "setting");
        root->setAttribute(text("name"), escapedText(setting.settingName));
        required(root, "description")->setText(escapedText("No Description"));
        // Naming the encoder moves it behind filter-set.
        CXMLServiceRef encoder = required(root, "encoder");
        encoder->setAttribute(text("name"), text(setting.encoderName));
        encoder->addChildWithText(text("file-extension"), text(setting.fileExtension));
        encoder->addChildWithText(text("job-can-be-segmented"), flagText(true));
        // Runs after the two common children are in place, and inside the try block, so fill may
        // throw.
        fill(encoder);
        return toQString(document->createXMLString());
    } catch (...) {
        qInfo().noquote() << QStringLiteral("%1: Bad XML Schema !!!").arg(QString::fromUtf8(setting.panelName));
        return settingTemplate();
    }
}

int intValue(const QVariantMap& settings, const char* key)
{
    const QVariant value = settings.value(QString::fromUtf8(key));
    // Floating values are truncated by rateTag, where QVariant's own toInt would round: 44100.9
    // gives 44100, not 44101.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return rateTag(value.toDouble());
    return value.toInt();
}

int rateTag(double hertz)
{
    const double t = std::trunc(hertz);
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. 3e9 gives 0, and so does NaN, which fails both comparisons.
    return t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max() ? static_cast<int>(t) : 0;
}

double doubleValue(const QVariantMap& settings, const char* key)
{
    return settings.value(QString::fromUtf8(key)).toDouble();
}

bool boolValue(const QVariantMap& settings, const char* key)
{
    // Decided by number, so true, 1 and 0.5 count as set; a missing key or text that is not a
    // number converts to 0 and gives false.
    return settings.value(QString::fromUtf8(key)).toDouble() != 0.0;
}

} // namespace EncoderSettingsDocument
