// The preferences gateway: launch-time migrations, typed values, archived colours and dates,
// the carried-over file and the movie flags.

#include "PreferenceKeys.h"
#include "UnwrittenPipe.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/UserDefaults.h>

#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/XDGFolders.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <memory>

namespace
{

// Checks the preferences gateway against its real store, from the launch-time migrations to typed
// values, archived colours and dates, and the copying of an older product's file. Values written
// by one test stay for the next, so the Preferences fixture clears keys that the tests rely on
// being unset. A read falls back from the user's own value to the defaults, and
// persistentObjectForKey tells the two apart. The last two tests work on files in the
// configuration folder and set up its state themselves.
QApplication& app()
{
    // Static because QApplication goes on using argc and argv after the constructor returns.
    static int argc = 1;
    static char name[] = "prefs-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

class Preferences : public testing::Test
{
protected:
    void SetUp() override
    {
        app();
        // An invalid QVariant removes the user's value, so afterwards only defaults can answer for
        // these keys.
        for (const QString& k : { kFileBrowserSelectedTabKey, kScrollwheelActionKey,
                 kShowDoubleClickClipDialogOldKey, kShowDoubleClickClipDialogKey, kSearchForMoviesKey,
                 QStringLiteral("Test Colour"), QStringLiteral("Test Calendar Date") })
            ZodiZerivazeriz::setObject({}, k);
    }
};

} // namespace

TEST_F(Preferences, FirstLaunchKeepsFactoryValuesAndTurnsScrollAnimationOff)
{
    ZodiZerivazeriz::initializeDefaults();
    const auto& d = Foundation::UserDefaults::standardUserDefaults();
    EXPECT_FALSE(d.persistentObjectForKey(kScrollwheelActionKey).isValid());
    EXPECT_EQ(ZodiZerivazeriz::intForKey(kScrollwheelActionKey), 0);
    EXPECT_TRUE(ZodiZerivazeriz::boolForKey(kShowDoubleClickClipDialogKey));
    EXPECT_FALSE(d.persistentObjectForKey(kShowDoubleClickClipDialogKey).isValid());
    // Unlike the two above, this switch is written as a stored value and not left to the defaults.
    ASSERT_TRUE(d.persistentObjectForKey(QStringLiteral("VardaneScrollAnimationEnabled")).isValid());
    EXPECT_FALSE(ZodiZerivazeriz::boolForKey(QStringLiteral("VardaneScrollAnimationEnabled")));
    // Factory values come from the bundle's "Default Values".
    EXPECT_EQ(ZodiZerivazeriz::floatForKey(kDefaultTempoKey), 120.0f);
    EXPECT_EQ(ZodiZerivazeriz::floatForKey(kMinimumGainKey), -96.0f);
}

TEST_F(Preferences, MigrationsFollowTheUsersOwnValues)
{
    struct Case {
        const char* name;
        // An empty QVariant means that the user has no such value. Each round sets all four keys,
        // so nothing leaks in from the case before it.
        QVariant tab, scrollwheel, oldDoubleClick, newDoubleClick;
        qlonglong expectedScrollwheel;
        bool expectedDoubleClick;
    } cases[] = {
        { "tab without scrollwheel gets 1", 2, {}, {}, {}, 1, true },
        { "own scrollwheel is kept", 2, 3, {}, {}, 3, true },
        { "old double-click NO carries over", {}, {}, false, {}, 0, false },
        { "new double-click wins over the old", {}, {}, false, true, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZodiZerivazeriz::setObject(c.tab, kFileBrowserSelectedTabKey);
        ZodiZerivazeriz::setObject(c.scrollwheel, kScrollwheelActionKey);
        ZodiZerivazeriz::setObject(c.oldDoubleClick, kShowDoubleClickClipDialogOldKey);
        ZodiZerivazeriz::setObject(c.newDoubleClick, kShowDoubleClickClipDialogKey);
        // Run again for each row: the result must follow from what is stored now, not from whether
        // the migration ran before.
        ZodiZerivazeriz::initializeDefaults();
        EXPECT_EQ(ZodiZerivazeriz::intForKey(kScrollwheelActionKey), c.expectedScrollwheel);
        EXPECT_EQ(ZodiZerivazeriz::boolForKey(kShowDoubleClickClipDialogKey), c.expectedDoubleClick);
        EXPECT_EQ(Foundation::UserDefaults::standardUserDefaults().persistentObjectForKey(
                      kShowDoubleClickClipDialogOldKey),
            c.oldDoubleClick); // left in place
    }
}

TEST_F(Preferences, MovieFlagsFollowSearchForMovies)
{
    EXPECT_EQ(LoopSearchFileTypeMask(), 7); // neither value nor default
    ZodiZerivazeriz::setBool(true, kSearchForMoviesKey);
    EXPECT_EQ(LoopSearchFileTypeMask(), 5);
    // A text value has to count as a boolean too: "YES" gives the same mask as true. 5 is 7
    // without the bit of value 2.
    ZodiZerivazeriz::setObject(QStringLiteral("YES"), kSearchForMoviesKey);
    EXPECT_EQ(LoopSearchFileTypeMask(), 5);
    ZodiZerivazeriz::setBool(false, kSearchForMoviesKey);
    EXPECT_EQ(LoopSearchFileTypeMask(), 7);
}

TEST_F(Preferences, ColoursAndCalendarDatesComeBackAsStored)
{
    const QString colorKey = QStringLiteral("Test Colour");
    EXPECT_FALSE(ZodiZerivazeriz::colorForKey(colorKey).isValid());
    const QColor c = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
    ZodiZerivazeriz::setColor(c, colorKey);
    EXPECT_EQ(ZodiZerivazeriz::colorForKey(colorKey), c);
    // The store holds the archive's bytes, not a QColor, so reading has to unarchive them.
    EXPECT_EQ(ZodiZerivazeriz::objectForKey(colorKey).typeId(), QMetaType::QByteArray);

    const QString dateKey = QStringLiteral("Test Calendar Date");
    EXPECT_FALSE(ZodiZerivazeriz::calendarDateForKey(dateKey).isValid());
    const QDateTime when(QDate(2026, 3, 14), QTime(15, 9, 26), QTimeZone("Europe/Paris"));
    ZodiZerivazeriz::setCalendarDate(when, dateKey);
    const QDateTime back = ZodiZerivazeriz::calendarDateForKey(dateKey);
    EXPECT_EQ(back, when);
    // QDateTime equality compares the instant only, so the same moment in UTC would pass the check
    // above; the zone needs its own.
    EXPECT_EQ(back.timeZone().id(), QByteArray("Europe/Paris"));

    const QDateTime plain = QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc());
    ZodiZerivazeriz::setDate(plain, QStringLiteral("Test Date"));
    EXPECT_EQ(ZodiZerivazeriz::dateForKey(QStringLiteral("Test Date")), plain);

    // Text under a colour key is data of the wrong type: reading it throws, whereas a missing
    // value gives an invalid colour.
    ZodiZerivazeriz::setString(QStringLiteral("not an archive"), colorKey);
    EXPECT_THROW(ZodiZerivazeriz::colorForKey(colorKey), Foundation::Exception);
}

// A colour archive is outside data: a component that is no number keeps its default, one out of
// range is brought into it.
TEST_F(Preferences, ArchivedColourComponentsAreNumbersInRange)
{
    // Builds a colour archive by hand, with component text that a real QColor could not produce.
    // The class name NSColor makes the reader take it for a colour, and NSRGB carries the
    // components as text separated by spaces.
    class ArchivedRGB : public Foundation::Object, public Foundation::Coding
    {
    public:
        explicit ArchivedRGB(QByteArray rgb)
            : m_rgb(std::move(rgb))
        {
        }
        QString archiveClassName() const override { return QStringLiteral("NSColor"); }
        void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
        {
            coder.encodeInt32(1, QStringLiteral("NSColorSpace"));
            coder.encodeBytes(m_rgb, QStringLiteral("NSRGB"));
        }

    private:
        QByteArray m_rgb;
    };
    // Defaults are 0 for red, green and blue and 1 for alpha. Infinity counts as no number, so
    // "nan inf 0.5 -inf" gives 0, 0, 0.5, 1. In "-3 7 0.5" the -3 is raised to 0, the 7 is lowered
    // to 1, and the absent alpha is 1.
    const struct {
        const char* rgb;
        float red, green, blue, alpha;
    } cases[] = {
        { "0.25 0.5 0.75 1", 0.25f, 0.5f, 0.75f, 1.0f },
        { "nan inf 0.5 -inf", 0.0f, 0.0f, 0.5f, 1.0f },
        { "-3 7 0.5", 0.0f, 1.0f, 0.5f, 1.0f },
    };
    const QString key = QStringLiteral("Test Archived Colour");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgb);
        ZodiZerivazeriz::setObject(
            Foundation::KeyedArchiver::archivedDataWithRootObject(std::make_shared<ArchivedRGB>(c.rgb)), key);
        const QColor colour = ZodiZerivazeriz::colorForKey(key);
        // QColor keeps 16-bit components, so 0.25 comes back as 16384 / 65535, about 0.250004.
        EXPECT_NEAR(colour.redF(), c.red, 1e-4);
        EXPECT_NEAR(colour.greenF(), c.green, 1e-4);
        EXPECT_NEAR(colour.blueF(), c.blue, 1e-4);
        EXPECT_NEAR(colour.alphaF(), c.alpha, 1e-4);
    }
}

TEST_F(Preferences, TypedValuesPersistAcrossSynchronize)
{
    ZodiZerivazeriz::setFloat(0.25f, QStringLiteral("F"));
    ZodiZerivazeriz::setInt(-42, QStringLiteral("I"));
    ZodiZerivazeriz::setArray({ 1, QStringLiteral("two") }, QStringLiteral("A"));
    ZodiZerivazeriz::setDict({ { "k", true } }, QStringLiteral("D"));
    ZodiZerivazeriz::synchronize();
    EXPECT_EQ(ZodiZerivazeriz::floatForKey(QStringLiteral("F")), 0.25f);
    EXPECT_EQ(ZodiZerivazeriz::intForKey(QStringLiteral("I")), -42);
    EXPECT_EQ(ZodiZerivazeriz::arrayForKey(QStringLiteral("A")), (QVariantList { 1, QStringLiteral("two") }));
    EXPECT_EQ(ZodiZerivazeriz::dictForKey(QStringLiteral("D")), (QVariantMap { { "k", true } }));
    // An array read as a string gives an empty string, neither a conversion nor an exception.
    EXPECT_TRUE(ZodiZerivazeriz::stringForKey(QStringLiteral("A")).isEmpty());
}

TEST_F(Preferences, OlderProductsFileIsCopiedOnlyWhenTheNewOneIsMissing)
{
    const auto folder = std::filesystem::path(xdg::configHome()) / "loopwright";
    std::filesystem::create_directories(folder);
    const auto oldFile = folder / "com.vardane.Sonavex.plist";
    const auto newFile = folder / "com.vardane.sonavexpro.plist";
    // The copy happens only if this file is missing, and a former run may have left one.
    std::filesystem::remove(newFile);
    // The temporary stream closes at the end of the statement, so the whole text is written before
    // the copy.
    std::ofstream(oldFile)
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Old</key><true/></dict></plist>)";

    // An unrelated identifier must not set off the copy, even though the old file is there.
    EXPECT_FALSE(ZodiZerivazeriz::copyOldPreferencesIfNeeded(QStringLiteral("org.loopwright.other")));
    EXPECT_FALSE(std::filesystem::exists(newFile));
    EXPECT_TRUE(ZodiZerivazeriz::copyOldPreferencesIfNeeded(QStringLiteral("com.vardane.sonavexpro")));
    ASSERT_TRUE(std::filesystem::exists(newFile));
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Old"), CFSTR("com.vardane.sonavexpro"), nullptr));

    // An existing new file is never replaced, even by a newer old one.
    std::ofstream(newFile) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)";
    // Written after the new file, so a copy decided by date would bring in the Newer key.
    std::ofstream(oldFile)
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Newer</key><true/></dict></plist>)";
    EXPECT_FALSE(ZodiZerivazeriz::copyOldPreferencesIfNeeded(QStringLiteral("com.vardane.sonavexpro")));
    // Reads the file itself, so cached preference values cannot hide a replacement.
    std::ifstream in(newFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Newer"), std::string::npos);
}

// An old file that is a named pipe is not copied, and the launch does not wait for a writer.
TEST_F(Preferences, OlderProductsFileThatIsAPipeIsNotWaitedOn)
{
    const auto folder = std::filesystem::path(xdg::configHome()) / "loopwright";
    std::filesystem::create_directories(folder);
    const auto newFile = folder / "com.vardane.sonavexpro.plist";
    const auto oldFile = folder / "com.vardane.Sonavex.plist";
    // With the new file present the copy would be refused for that reason, and the pipe would
    // prove nothing.
    std::filesystem::remove(newFile);
    std::filesystem::remove(oldFile);
    {
        // Opening a named pipe for reading normally blocks until a writer opens it, and here none
        // does. The inner scope ends the pipe object before the checks that follow.
        lwtest::UnwrittenPipe pipe(oldFile);
        EXPECT_FALSE(ZodiZerivazeriz::copyOldPreferencesIfNeeded(QStringLiteral("com.vardane.sonavexpro")));
        EXPECT_FALSE(pipe.freedABlockedReader());
    }
    EXPECT_FALSE(std::filesystem::exists(newFile));
    // The test folder is kept between runs: no pipe may stay for the next writer to block on.
    std::filesystem::remove(oldFile);
}
