#pragma once
// The display texts of unit records: four-character codes, versions, unit types and validation
// statuses. Each transformer turns one value into localized text (the English text is the key
// of the default strings table); none transforms back. The shared cache registers one of each
// under its class name; users fetch them by that name.

#include <CoreFoundation/MacTypes.h>
#include <Foundation/ValueTransformer.h>

#include <QString>
#include <QVariant>

class XAUValueTransformer : public Foundation::ValueTransformer
{
public:
    // Always QString.
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
    static bool allowsReverseTransformation() { return false; }
    // Registers one of each transformer under its class name, where that name is still free.
    static void registerNamedTransformers();
};

class XAUOSTypeTransformer final : public XAUValueTransformer
{
public:
    // The four characters when every byte is printable ASCII (0x20 to 0x7E), else "%08X".
    static QString stringFromOSType(OSType code);
    // A number: its code as text; anything else "unknown".
    QVariant transformedValue(const QVariant& value) const override;
};

class XAUVersionTransformer final : public XAUValueTransformer
{
public:
    // A positive number v: "major.minor.revision" from bits 16 up, 8-15 and 0-7; 0 or less
    // "invalid"; anything else "unknown".
    QVariant transformedValue(const QVariant& value) const override;
};

class XAUTypeIDTransformer final : public XAUValueTransformer
{
public:
    // A unit type code as a word ("effect", "instrument" ...); "unknown" otherwise.
    QVariant transformedValue(const QVariant& value) const override;
};

class XAUOperationStatusTransformer final : public XAUValueTransformer
{
public:
    // A validation status (read as signed 16-bit) as a sentence.
    QVariant transformedValue(const QVariant& value) const override;
};

// The text of the value from the transformer registered under the name; empty when none is.
QString XAUTransformedText(const QString& transformerName, const QVariant& value);
