// Pattern formats both ways, the separators' sources, and the bridge that lets a formatter
// refuse keystrokes in a line edit.

#include <AppKit/AppKit.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace AppKit;

namespace
{
// Checks number formatters from value to text and back, and a line edit whose keystrokes a
// formatter can refuse. The number cases depend on settings shared by the whole process, the user
// default for the decimal separator and Qt's default locale. SeparatorScope therefore sets the
// user default for one block and removes it at the end, and the locale case finishes by setting
// the C locale. The bridge case types into a real widget and so needs app().
QApplication& app()
{
    return lwtest::widgetsApp();
}

// Refuses any text holding an "x".
class NoXFormatter : public Formatter
{
public:
    QString stringForObjectValue(const QVariant& value) const override { return value.toString(); }
    bool getObjectValue(QVariant* value, const QString& string, QString*) const override
    {
        if (value)
            *value = string;
        return true;
    }
    bool isPartialStringValid(const QString& partial, QString*, QString*) const override
    {
        return !partial.contains(u'x');
    }
};

struct SeparatorScope {
    explicit SeparatorScope(const QString& separator)
    {
        Foundation::UserDefaults::standardUserDefaults().setObject(
            separator, QStringLiteral("NSDecimalSeparator"));
    }
    // Removes the key instead of putting back an earlier value, so after a nested scope ends the
    // outer one's separator would be gone too.
    ~SeparatorScope()
    {
        Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
            QStringLiteral("NSDecimalSeparator"));
    }
};
} // namespace

TEST(NumberFormatter, PatternFormatsWriteSignsDigitsAndGrouping)
{
    // Pins the separator, so the expected texts hold whatever the machine's locale is.
    SeparatorScope point(QStringLiteral("."));
    // Three parts serve positive, zero and negative values: with "##0.000;0;-##0.000", -3.14159
    // takes the third and rounds to -3.142, while 0 takes the second and gives plain "0". A
    // pattern of one part serves all values, and -7 gets its minus sign without the pattern naming
    // one.
    struct Case {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        { "##0.000;0;-##0.000", 120, "120.000" },
        { "##0.000;0;-##0.000", 120.5, "120.500" },
        { "##0.###", 120.5, "120.5" },
        { "##0.000;0;-##0.000", -3.14159, "-3.142" },
        { "##0.000;0;-##0.000", 0, "0" },
        { "+##0.00;0.00;-##0.00", 1.5, "+1.50" },
        { "+##0.00;0.00;-##0.00", 0, "0.00" },
        { "0.00", 2, "2.00" },
        { "#,##0", 1234567, "1,234,567" },
        { "##0", -7, "-7" },
        { "##0 dB", 3, "3 dB" },
    };
    for (const Case& c : cases) {
        NumberFormatter f;
        f.setFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(f.stringForObjectValue(c.value).toStdString(), c.text) << c.format << " " << c.value;
    }
}

TEST(NumberFormatter, ParsingHonoursSignsLimitsAndFloats)
{
    SeparatorScope point(QStringLiteral("."));
    NumberFormatter f;
    f.setFormat(QStringLiteral("+##0.00;0.00;-##0.00"));
    // The lower limit is itself allowed: -96 passes and -96.01 does not.
    f.setMinimum(-96);
    f.setMaximum(12);
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        { "+3.5", true, 3.5 }, { "3.5", true, 3.5 }, { "-96", true, -96 }, { "-96.01", false, 0 },
        { "12.5", false, 0 }, { "-", false, 0 }, { ".", false, 0 }, { "1.2.3", false, 0 },
        { "abc", false, 0 }, { "1,000", false, 0 }, // 1000 is above the maximum
    };
    for (const Case& c : cases) {
        QVariant value;
        QString error;
        EXPECT_EQ(f.getObjectValue(&value, QString::fromLatin1(c.text), &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value.toDouble(), c.value) << c.text;
        else
            EXPECT_FALSE(error.isEmpty()) << c.text;
    }
    f.setAllowsFloats(false);
    // Both pointers may be null when the caller wants nothing but the answer.
    EXPECT_FALSE(f.getObjectValue(nullptr, QStringLiteral("1.5"), nullptr));
    EXPECT_TRUE(f.getObjectValue(nullptr, QStringLiteral("1"), nullptr));
}

TEST(NumberFormatter, DecimalSeparatorComesFromTheUserDefaultElseTheLocale)
{
    NumberFormatter f;
    f.setFormat(QStringLiteral("##0.00"));
    // The formatter was made before this change and still follows it, so the separator is looked
    // up on use, not kept from construction.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(f.decimalSeparator(), QStringLiteral(","));
    EXPECT_EQ(f.stringForObjectValue(2.5), QStringLiteral("2,50"));
    QVariant value;
    EXPECT_TRUE(f.getObjectValue(&value, QStringLiteral("2,5"), nullptr));
    EXPECT_DOUBLE_EQ(value.toDouble(), 2.5);
    {
        SeparatorScope point(QStringLiteral("."));
        EXPECT_EQ(f.stringForObjectValue(2.5), QStringLiteral("2.50"));
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(f.decimalSeparator(), QStringLiteral("."));
}

TEST(FormatterBridge, RefusedKeystrokesLeaveTheFieldAsItWas)
{
    app();
    QLineEdit field;
    setFormatter(&field, std::make_shared<NoXFormatter>());
    ASSERT_NE(formatterOf(&field), nullptr);
    // Keys arrive one by one: "ab" goes in, "abx" is refused and leaves "ab", then "c" makes
    // "abc".
    QTest::keyClicks(&field, QStringLiteral("abxc"));
    EXPECT_EQ(field.text(), QStringLiteral("abc"));
    // A null formatter detaches the old one, after which the same key is taken.
    setFormatter(&field, nullptr);
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_EQ(field.text(), QStringLiteral("abcx"));
}
