// The display texts of codes, versions, unit types and validation statuses.

#include "XAUValueTransformers.h"

#include <gtest/gtest.h>

namespace
{

TEST(XAUValueTransformers, CodesAreFourCharactersOrEightHexDigits)
{
    // Text is used when all four bytes are printable, a trailing space included. One byte outside,
    // here 0x7F or 0x1F just beyond either end of the printable range, turns the whole code into
    // hex, upper case and padded with zeros: 1 becomes 00000001.
    struct Case {
        OSType code;
        const char* text;
    } cases[] = { { 'aufx', "aufx" }, { 'VST ', "VST " }, { 1, "00000001" }, { 0x61627F64, "61627F64" },
        { 0x1F202020, "1F202020" } };
    XAUOSTypeTransformer t;
    for (const Case& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.text), XAUOSTypeTransformer::stringFromOSType(c.code));
        EXPECT_EQ(
            QString::fromLatin1(c.text), t.transformedValue(QVariant::fromValue(quint32(c.code))).toString());
    }
    // A code has to come as a number; the text of one is not parsed back.
    EXPECT_EQ(QStringLiteral("unknown"), t.transformedValue(QStringLiteral("aufx")).toString());
    EXPECT_EQ(QStringLiteral("unknown"), t.transformedValue(QVariant()).toString());
}

TEST(XAUValueTransformers, TextsOfVersionsTypesAndStatuses)
{
    XAUVersionTransformer version;
    XAUTypeIDTransformer type;
    XAUOperationStatusTransformer status;
    // One table serves the three transformers through their base class. A version has one byte for
    // each part, so 0x10203 reads 1.2.3; 0 or a negative number is invalid, while a value of the
    // wrong type is unknown. Statuses have no such third text: an unlisted number and an empty
    // variant both read as an internal error. 0x10001 keeps 0x0001 in its low 16 bits and so
    // counts as 1.
    struct Case {
        const XAUValueTransformer* transformer;
        QVariant value;
        const char* text;
    } cases[] = {
        { &version, 0x10203, "1.2.3" },
        { &version, 0x20000, "2.0.0" },
        { &version, 0, "invalid" },
        { &version, -5, "invalid" },
        { &version, QStringLiteral("1.2.3"), "unknown" },
        { &type, QVariant::fromValue(quint32('aufx')), "effect" },
        { &type, QVariant::fromValue(quint32('aumf')), "MIDI-controlled effect" },
        { &type, QVariant::fromValue(quint32('aumu')), "instrument" },
        { &type, QVariant::fromValue(quint32('augn')), "generator" },
        { &type, QVariant::fromValue(quint32('aufc')), "format converter" },
        { &type, QVariant::fromValue(quint32('auol')), "offline effect" },
        { &type, QVariant::fromValue(quint32('aumx')), "mixer" },
        { &type, QVariant::fromValue(quint32('aupn')), "panner" },
        { &type, QVariant::fromValue(quint32('auou')), "output unit" },
        { &type, QVariant::fromValue(quint32('abcd')), "unknown" },
        { &type, QStringLiteral("aufx"), "unknown" },
        { &status, -5, "crashed validation" },
        { &status, -4, "couldn't be opened" },
        { &status, -3, "failed validation" },
        { &status, 0, "not yet validated" },
        { &status, 1, "successfully validated" },
        { &status, 0x10001, "successfully validated" }, // read as 16 bits
        { &status, -6, "not validated due to internal error" },
        { &status, 7, "not validated due to internal error" },
        { &status, QVariant(), "not validated due to internal error" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromUtf8(c.text), c.transformer->transformedValue(c.value).toString()) << c.text;
    EXPECT_EQ(QMetaType::fromType<QString>(), XAUValueTransformer::transformedValueClass());
}

} // namespace
