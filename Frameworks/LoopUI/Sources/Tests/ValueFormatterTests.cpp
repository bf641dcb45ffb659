// Keystroke checks of the number and beat fields, as one table of limits, formats and texts,
// run in the C locale and again in a German one where "," is the decimal separator. Every
// refusal beeps once.

#include "ValidBeatFormatter.h"
#include "ValidNumberFormatter.h"

#include "CNSExceptionBridge.h"
#include "LoopModel.h"

#include <AppKit/Sound.h>

#include <TestScratch.h>

#include <WidgetsTestApp.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <cstdlib>

namespace
{
QApplication& app()
{
    return lwtest::widgetsApp();
}

// The German test puts this variable in its child's environment. Only its presence is looked at,
// so the value "1" given there carries no meaning.
constexpr const char* kGermanChild = "LW_FORMATTER_GERMAN_CHILD";

// Sets the format before the limits, and the order counts: a format only raises the two length
// limits, while a minimum or maximum overwrites them. For the tempo field the other way round
// would keep 8, the length of "-##0.000", in place of 3, the length of 240. The longest text would
// then be 8 + 3 + 1 = 12 characters, and "0120.000" would no longer be too long.
std::shared_ptr<ValidNumberFormatter> formatter(const char* format, double lo, double hi, bool floats)
{
    auto f = std::make_shared<ValidNumberFormatter>();
    f->setFormat(QString::fromLatin1(format));
    f->setAllowsFloats(floats);
    f->setMinimumFromDouble(lo);
    f->setMaximumFromDouble(hi);
    return f;
}
} // namespace

// Checks the verdict, the message and the beep for one state of the typed text per row. A row with
// an empty message is one where no special rule spoke and the full parse gave the answer.
TEST(ValidNumberFormatter, KeystrokeTable)
{
    app();
    const QString separator = QLocale().decimalPoint();
    // The child must really have the German separator. Without this check a locale that failed to
    // load would let the child repeat the C run and pass.
    if (std::getenv(kGermanChild)) {
        ASSERT_EQ(separator, QStringLiteral(","));
    }
    // Two more lengths help in reading the rows. From -12 to 12 without floats L is 3, so "-5" is
    // still a short text, while "-13" has three characters and goes to the full parse. From -96 to
    // 12 with two decimals L is 3 + 2 + 1 = 6, which "-12.25" reaches exactly.
    struct Case {
        const char* format;
        double lo, hi;
        bool floats;
        const char* text; // "." stands for the decimal separator
        bool accepted;
        const char* message;
    } cases[] = {
        // The tempo field: L = 3 + 3 + 1 = 7.
        { "##0.000;0;-##0.000", 40, 240, true, "3", true, "OK short string" },
        { "##0.000;0;-##0.000", 40, 240, true, "99", true, "OK short string" },
        { "##0.000;0;-##0.000", 40, 240, true, "120.5", true, "OK short string" },
        { "##0.000;0;-##0.000", 40, 240, true, "0", false, "len=1, leading 0" },
        { "##0.000;0;-##0.000", 40, 240, true, "1.0005", false, "Too many positive decimal digits" },
        { "##0.000;0;-##0.000", 40, 240, true, "-5", false, "min > 0 & not positive" },
        { "##0.000;0;-##0.000", 40, 240, true, ".", true, "OK decimal for fractions" },
        { "##0.000;0;-##0.000", 40, 240, true, "0120.000", false, "Number Too Long" },
        { "##0.000;0;-##0.000", 40, 240, true, "2400", false, "" }, // refused by the full parse
        { "##0.000;0;-##0.000", 40, 240, true, "12a", false, "" },
        // Whole numbers from 20 to 50: L = 2.
        { "##0;0;-##0", 20, 50, false, "3", true, "OK short string" },
        { "##0;0;-##0", 20, 50, false, "6", false, "next char for partial will be out of range - POS" },
        { "##0;0;-##0", 20, 50, false, "45", true, "" },
        { "##0;0;-##0", 20, 50, false, "2.", false, "floats not allowed" },
        // One decimal from -10 to 10: L = 3 + 1 + 1 = 5.
        { "#0.0;0;-#0.0", -10, 10, true, "-20", false, "next char for partial will be out of range - NEG" },
        { "#0.0;0;-#0.0", -10, 10, true, "-5", true, "OK short string" },
        { "#0.0;0;-#0.0", -10, 10, true, "-5.25", false, "Too many positive decimal digits" },
        // A lone minus sign starts a negative number wherever the minimum is below 0.
        { "##0;0;-##0", -20, -1, true, "-", true, "negative sign ok" },
        { "+##0.00;0.00;-##0.00", -96, 12, true, "-", true, "negative sign ok" },
        { "#0;0;-#0", -12, 12, false, "-", true, "negative sign ok" },
        { "#0;0;-#0", -12, 12, false, "-5", true, "OK short string" },
        { "#0;0;-#0", -12, 12, false, "-2", true, "OK short string" },
        { "#0;0;-#0", -12, 12, false, "-13", false, "" }, // refused by the full parse
        { "#0;0;-#0", 0, 12, false, "-", false, "floats not allowed" },
        { "+##0.00;0.00;-##0.00", -96, 12, true, "+3", true, "OK short string" },
        { "+##0.00;0.00;-##0.00", -96, 12, true, "-12.2", true, "OK short string" },
        { "+##0.00;0.00;-##0.00", -96, 12, true, "-12.25", true, "" }, // at L: the full parse decides
    };
    for (const Case& c : cases) {
        const auto f = formatter(c.format, c.lo, c.hi, c.floats);
        QString text = QString::fromLatin1(c.text);
        // Only the typed text follows the locale. The format keeps its "." in both runs, because
        // the format scan looks for that character.
        text.replace(u'.', separator);
        // The count runs on through the whole process, so each row compares against its own start.
        const int beeps = AppKit::beepCount();
        // A value no row expects, so a row with an empty message also proves that the formatter
        // wrote to the string.
        QString message = QStringLiteral("unset");
        EXPECT_EQ(f->isPartialStringValid(text, nullptr, &message), c.accepted) << c.format << " " << c.text;
        EXPECT_EQ(message.toStdString(), c.message) << c.format << " " << c.text;
        EXPECT_EQ(AppKit::beepCount() - beeps, c.accepted ? 0 : 1) << c.format << " " << c.text;
    }
    // Empty text is accepted before the limits are looked at, so a field can be cleared although
    // its minimum is 1. Null output pointers are allowed here.
    EXPECT_TRUE(formatter("##0", 1, 2, true)->isPartialStringValid(QString(), nullptr, nullptr));
    // A sign alone is a start, never a value.
    QVariant value;
    EXPECT_FALSE(formatter("#0;0;-#0", -12, 12, false)->getObjectValue(&value, QStringLiteral("-"), nullptr));
    // The lower limit itself is a valid value, so the range includes its ends.
    EXPECT_TRUE(
        formatter("#0;0;-#0", -12, 12, false)->getObjectValue(&value, QStringLiteral("-12"), nullptr));
    EXPECT_EQ(value.toInt(), -12);
}

// Runs the keystroke table again in a child process whose environment selects a German locale, so
// this process keeps its own locale.
TEST(ValidNumberFormatter, TableHoldsUnderAGermanLocale)
{
    // The child's filter already leaves this test out. The skip covers a run of all tests with the
    // variable set, which would otherwise start a further child.
    if (std::getenv(kGermanChild))
        LW_DESIGN_SKIP() << "inside the German run";
    // Holds the compiled locale and the suppression file. It is declared before the child process
    // object and so is destroyed after it.
    lwtest::ScratchDir scratch;
    const QString locales = QString::fromStdString(scratch.path().string());
    QProcess localedef;
    // Compiles the locale into the scratch directory, so the test does not need a German locale
    // installed on the machine.
    localedef.start(QStringLiteral("localedef"),
        { QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            locales + QStringLiteral("/de_DE.UTF-8") });
    // A tool that is absent, takes longer than a minute or reports an error skips the test instead
    // of failing it.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (package locales missing)";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LOCPATH makes glibc look for locales in the scratch directory, and LC_ALL takes precedence
    // over LANG and the single LC_ variables inherited from the caller.
    environment.insert(QStringLiteral("LOCPATH"), locales);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    environment.insert(QString::fromLatin1(kGermanChild), QStringLiteral("1"));
    // glibc keeps the list of locale names it searched when it loads a locale from LOCPATH.
    const QString suppressions = locales + QStringLiteral("/lsan.supp");
    QFile file(suppressions);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("leak:__argz_add_sep\n");
    // Closing writes the buffered line to disk before the child starts and reads it.
    file.close();
    // Replaces any options inherited under this name. The variable matters only to a build with
    // the leak sanitizer.
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    child.setProcessEnvironment(environment);
    // Puts error output into the same stream, so the failure text below shows everything the child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // On Linux this path leads to the running test binary, so the child executes the same build
    // without knowing its location.
    child.start(QStringLiteral("/proc/self/exe"),
        { QStringLiteral("--gtest_filter=ValidNumberFormatter.KeystrokeTable") });
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

TEST(ValidNumberFormatter, LimitLengthsAndFormatScans)
{
    // The length is the whole part of the absolute base-10 logarithm plus 1, and one more for a
    // minus sign: -96 gives 1 + 1 + 1 = 3. Below 1 the size of the negative exponent counts, so
    // 0.001 gives 3 + 1 = 4.
    struct Length {
        double limit;
        std::uint32_t length;
    } lengths[] = { { 240, 3 }, { 9.5, 1 }, { -96, 3 }, { 0.5, 1 }, { 0.001, 4 }, { 0, 1 }, { -10, 3 } };
    for (const Length& l : lengths)
        EXPECT_EQ(ValidNumberFormatter::integerLength(l.limit), l.length) << l.limit;

    // Signs, spaces and unit letters count towards the length only, and a grouping comma counts
    // nowhere: "0.0 dB" has length 6, while "#,##0" has length 4.
    struct Scan {
        const char* format;
        std::uint32_t length, integer, fractional;
    } scans[] = { { "+##0.00", 7, 3, 2 }, { "##0.000", 7, 3, 3 }, { "#,##0", 4, 4, 0 }, { "-##0", 4, 3, 0 },
        { "0.0 dB", 6, 1, 1 } };
    for (const Scan& s : scans) {
        ValidNumberDescription d;
        ValidNumberFormatter::_scanFormat(QString::fromLatin1(s.format), d);
        EXPECT_EQ(d.maxLength, s.length) << s.format;
        EXPECT_EQ(d.maxInteger, s.integer) << s.format;
        EXPECT_EQ(d.maxFractional, s.fractional) << s.format;
    }

    // The combined format reaches both setters; the limits then set the lengths.
    ValidNumberFormatter f;
    f.setFormat(QStringLiteral("+##0.00;0.00;-##0.00"));
    EXPECT_EQ(f.positiveDescription().maxFractional, 2u);
    EXPECT_EQ(f.negativeDescription().maxLength, 7u);
    // Before any limit is set the length comes from the format: "-##0.00" has seven characters.
    EXPECT_EQ(f.maxLengthForMinimumValue(), 7u);
    f.setMinimumFromDouble(-96);
    f.setMaximumFromDouble(0);
    // The limits replace the format's lengths instead of being combined with them, so 7 falls to 3
    // for -96 and to 1 for 0.
    EXPECT_EQ(f.maxLengthForMinimumValue(), 3u);
    EXPECT_EQ(f.maxLengthForMaximumValue(), 1u);
}

TEST(ValidBeatFormatter, KeystrokesAndConversionsThroughTheModel)
{
    app();
    ValidBeatFormatter f;
    // The check looks at length and characters only, not at structure, which is why ".5" and "1 2
    // 3" pass. Ten characters are the longest accepted text and eleven are refused.
    struct Case {
        QString text;
        bool accepted;
    } cases[] = {
        { QStringLiteral("1.2.480"), true },
        { QStringLiteral(".5"), true },
        { QStringLiteral("1 2 3"), true },
        { QStringLiteral("1234567890"), true },
        { QString::fromUtf8("\u0661.\u0662"), true }, // other decimal digits
        { QStringLiteral("1.2.A"), false },
        { QStringLiteral("12345678901"), false },
        { QStringLiteral("1-2"), false },
        { QString(), true },
    };
    for (const Case& c : cases) {
        const int beeps = AppKit::beepCount();
        QString editing = QStringLiteral("unset"), error = QStringLiteral("unset");
        EXPECT_EQ(f.isPartialStringValid(c.text, &editing, &error), c.accepted) << c.text.toStdString();
        EXPECT_EQ(AppKit::beepCount() - beeps, c.accepted ? 0 : 1) << c.text.toStdString();
        // Empty text returns before either output string is written, so both would still read
        // "unset". Every other text, accepted or refused, clears both.
        if (!c.text.isEmpty()) {
            EXPECT_TRUE(editing.isNull() && error.isNull()) << c.text.toStdString();
        }
    }

    // Without a model text passes through and numbers have no text.
    QVariant value;
    EXPECT_TRUE(f.getObjectValue(&value, QStringLiteral("3.1.0"), nullptr));
    EXPECT_EQ(value.toString(), QStringLiteral("3.1.0"));
    EXPECT_EQ(f.stringForObjectValue(4.0), QString());
    EXPECT_EQ(f.stringForObjectValue(QStringLiteral("as is")), QStringLiteral("as is"));
}

TEST(ValidBeatFormatter, ConvertsThroughARealModelWithItsPullDown)
{
    app();
    InstallCNSExceptionBridge();
    auto model = std::make_shared<LoopModel>();
    auto pulledDown = std::make_shared<LoopModel>();
    pulledDown->setAudioPullDown(0.5f);
    // Makes sure the pull-down really changes a beat value. If it did not, the comparisons below
    // could not tell a converting formatter from one that ignores it.
    ASSERT_NE(pulledDown->toPullDownBeats(8.0), 8.0);

    for (const auto& m : { model, pulledDown }) {
        for (const bool isDuration : { false, true }) {
            ValidBeatFormatter f;
            f.setLoopModel(m);
            f.setIsDuration(isDuration);
            for (const double beats : { 0.0, 4.0, 9.5, 17.125 }) {
                // The expected text comes from the model, so this fixes the order of the steps and
                // not the wording: first the pull-down, then the text with a precision of 3.
                EXPECT_EQ(
                    f.stringForObjectValue(beats), m->beatsToString(m->toPullDownBeats(beats), 3, isDuration))
                    << beats << " duration " << isDuration;
            }
            for (const char* text : { "1.1.0", "3.2.480", "12", "2.4" }) {
                QVariant value;
                EXPECT_TRUE(f.getObjectValue(&value, QString::fromLatin1(text), nullptr));
                // Reading goes the opposite way: text to beats first, then out of the pull-down.
                // Both sides make the same calls on the same input, so the doubles are compared
                // without a tolerance.
                EXPECT_EQ(value.toDouble(),
                    m->fromPullDownBeats(m->stringToBeats(QString::fromLatin1(text), isDuration)))
                    << text << " duration " << isDuration;
            }
        }
    }

    ValidBeatFormatter plain, pulled;
    plain.setLoopModel(model);
    pulled.setLoopModel(pulledDown);
    // The same 9 beats must read differently in the two fields, which shows that the pull-down
    // reaches the visible text.
    EXPECT_NE(plain.stringForObjectValue(9.0), pulled.stringForObjectValue(9.0));
    // A position counts from 1, a duration from 0.
    EXPECT_EQ(plain.stringForObjectValue(0.0), model->beatsToString(0.0, 3, false));
    plain.setIsDuration(true);
    EXPECT_NE(plain.stringForObjectValue(0.0), model->beatsToString(0.0, 3, false));

    // The copies in the loop's list ended with the loop and the formatter holds a weak pointer, so
    // this reset lets the model go.
    pulledDown.reset(); // not retained: text passes through once the model is gone
    QVariant value;
    EXPECT_TRUE(pulled.getObjectValue(&value, QStringLiteral("3.1.0"), nullptr));
    EXPECT_EQ(value.toString(), QStringLiteral("3.1.0"));
    EXPECT_EQ(pulled.stringForObjectValue(4.0), QString());
}
