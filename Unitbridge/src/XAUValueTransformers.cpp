/*
 * Turns raw audio unit values into display text: four-character codes, versions, type names and
 * validation results. Each transformer first checks its input with isNumber and answers with a
 * localized fallback for anything else. registerNamedTransformers stores one instance of each
 * class under its class name, and XAUTransformedText looks them up by that name, so registration
 * has to come first.
 */
#include "XAUValueTransformers.h"

#include <AudioUnit/AUComponent.h>
#include <Foundation/Bundle.h>

namespace
{

// The English text is both the lookup key and the fallback, so a missing bundle still gives
// readable text.
QString localized(const char* english)
{
    const QString key = QString::fromUtf8(english);
    const auto bundle
        = Foundation::Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.Unitbridge"));
    return bundle ? bundle->localizedStringForKey(key, key) : key;
}

// Whether the variant holds a number (not text that reads as one).
bool isNumber(const QVariant& v)
{
    // Bool counts as a number, so true passes as 1, while the string "1" does not.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

// Reads the code from the high byte down: 0x61756678 gives "aufx". One byte outside printable
// ASCII turns the whole code into eight hex digits, so 1 gives "00000001".
QString XAUOSTypeTransformer::stringFromOSType(OSType code)
{
    QString text;
    for (int shift : { 24, 16, 8, 0 }) {
        const unsigned byte = (code >> shift) & 0xFF;
        if (byte < 0x20 || byte > 0x7E)
            return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
        text += QChar(char16_t(byte));
    }
    return text;
}

QVariant XAUOSTypeTransformer::transformedValue(const QVariant& value) const
{
    if (!isNumber(value))
        return localized("unknown");
    return stringFromOSType(OSType(value.toLongLong()));
}

QVariant XAUVersionTransformer::transformedValue(const QVariant& value) const
{
    if (!isNumber(value))
        return localized("unknown");
    const SInt32 v = SInt32(value.toLongLong());
    if (v <= 0)
        return localized("invalid");
    // The major version sits above bit 16, then one byte each: 0x00010203 (66051) gives "1.2.3".
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

QVariant XAUTypeIDTransformer::transformedValue(const QVariant& value) const
{
    if (!isNumber(value))
        return localized("unknown");
    switch (OSType(value.toLongLong())) {
    case kAudioUnitType_Effect:
        return localized("effect");
    case kAudioUnitType_MusicEffect:
        return localized("MIDI-controlled effect");
    case kAudioUnitType_MusicDevice:
        return localized("instrument");
    case kAudioUnitType_Generator:
        return localized("generator");
    case kAudioUnitType_FormatConverter:
        return localized("format converter");
    case kAudioUnitType_OfflineEffect:
        return localized("offline effect");
    case kAudioUnitType_Mixer:
        return localized("mixer");
    case kAudioUnitType_Panner:
        return localized("panner");
    case kAudioUnitType_Output:
        return localized("output unit");
    default:
        return localized("unknown");
    }
}

QVariant XAUOperationStatusTransformer::transformedValue(const QVariant& value) const
{
    const char* internal = "not validated due to internal error";
    if (!isNumber(value))
        return localized(internal);
    // Keeps the low 16 bits, so a status stored unsigned as 65533 is read as -3. Codes without a
    // case of their own, such as -1, count as an internal error.
    switch (SInt16(value.toLongLong())) {
    case -5:
        return localized("crashed validation");
    case -4:
        return localized("couldn't be opened");
    case -3:
        return localized("failed validation");
    case 0:
        return localized("not yet validated");
    case 1:
        return localized("successfully validated");
    default:
        return localized(internal);
    }
}

void XAUValueTransformer::registerNamedTransformers()
{
    auto registerOnce = [](const char* name, auto make) {
        const QString key = QString::fromLatin1(name);
        // A name already taken is left alone and make isn't called, so a second registration
        // changes nothing.
        if (!Foundation::ValueTransformer::valueTransformerForName(key))
            Foundation::ValueTransformer::setValueTransformer(make(), key);
    };
    registerOnce("XAUOSTypeTransformer", [] { return std::make_shared<XAUOSTypeTransformer>(); });
    registerOnce("XAUTypeIDTransformer", [] { return std::make_shared<XAUTypeIDTransformer>(); });
    registerOnce(
        "XAUOperationStatusTransformer", [] { return std::make_shared<XAUOperationStatusTransformer>(); });
    registerOnce("XAUVersionTransformer", [] { return std::make_shared<XAUVersionTransformer>(); });
}

QString XAUTransformedText(const QString& transformerName, const QVariant& value)
{
    // An unregistered name gives a null QString, not an error.
    const auto transformer = Foundation::ValueTransformer::valueTransformerForName(transformerName);
    return transformer ? transformer->transformedValue(value).toString() : QString();
}
