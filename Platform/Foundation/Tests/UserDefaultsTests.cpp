// User defaults over the preferences store, and the CF/Qt value bridge they rest on.

#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/XDGFolders.h>
#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Foundation;

// Checks how a read chooses between a stored user value and a registered fallback, how remembered
// values keep up with changes made elsewhere, and how Qt values convert to CF and back. Setters
// write to the preferences store under the object's application ID, while registered values stay
// with the object and answer only where no user value exists. synchronize brings the store and a
// plist file under the configuration folder together. The tests use separate application IDs, so a
// value stored by one cannot answer in another.
TEST(UserDefaults, UserValuesWinOverRegisteredOnesWhichAreNeverWritten)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.defaults"));
    d.registerDefaults({ { "Default Tempo", 120.0 }, { "Snapping", true },
        { "Render File Location", QStringLiteral("~/x") } });
    EXPECT_EQ(d.doubleForKey(QStringLiteral("Default Tempo")), 120.0);
    // Looks at stored values only, so an invalid result shows that registering wrote nothing.
    EXPECT_FALSE(d.persistentObjectForKey(QStringLiteral("Default Tempo")).isValid());
    d.setDouble(98.5, QStringLiteral("Default Tempo"));
    EXPECT_EQ(d.doubleForKey(QStringLiteral("Default Tempo")), 98.5);
    // Removing the user value uncovers the registered 120 again; it does not leave the key empty.
    d.removeObjectForKey(QStringLiteral("Default Tempo"));
    EXPECT_EQ(d.doubleForKey(QStringLiteral("Default Tempo")), 120.0);
    ASSERT_TRUE(d.synchronize());

    // Has the same application ID but registers nothing itself, so only stored values could
    // answer, and Snapping was never set.
    UserDefaults again(QStringLiteral("org.loopwright.test.defaults"));
    EXPECT_FALSE(again.objectForKey(QStringLiteral("Snapping")).isValid()); // registration is per process
}

TEST(UserDefaults, EveryChangeIsAnnouncedWithTheDefaultsAsSender)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.announced"));
    int announced = 0;
    // The address of announced identifies the observer, and passing &d limits the notifications to
    // those sent by this object.
    NotificationCenter::defaultCenter().addObserver(&announced,
        QStringLiteral("NSUserDefaultsDidChangeNotification"), &d, [&](const Notification&) { ++announced; });
    d.registerDefaults({ { "Snapping", true } });
    EXPECT_EQ(announced, 0) << "registration changes no user value";
    d.setBool(false, QStringLiteral("Snapping"));
    d.setObject(QStringLiteral("x"), QStringLiteral("Name"));
    d.removeObjectForKey(QStringLiteral("Name"));
    // One each for setBool, setObject and removeObjectForKey.
    EXPECT_EQ(announced, 3);
    // The closure refers to a local, so it must be gone from the shared center before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(&announced);
}

TEST(UserDefaults, TruncatedFileGivesRegisteredValuesAndSurvivesUntilAValueIsSet)
{
    const QString folder = QString::fromStdString(xdg::configHome()) + QStringLiteral("/loopwright");
    QDir().mkpath(folder);
    // The path has to be the one the store derives from the application ID, and the file must be
    // in place before the first read.
    QFile file(folder + QStringLiteral("/org.loopwright.test.truncated.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text breaks off inside the real element, so it cannot be parsed as a property list.
    const QByteArray truncated(
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Default Tempo</key><real>9");
    file.write(truncated);
    file.close();

    UserDefaults d(QStringLiteral("org.loopwright.test.truncated"));
    d.registerDefaults({ { "Default Tempo", 120.0 } });
    // Capturing starts before the first read, because the complaint about the file may come from
    // that read or from synchronize.
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.doubleForKey(QStringLiteral("Default Tempo")), 120.0);
    EXPECT_TRUE(d.synchronize());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unreadable"), std::string::npos);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Nothing has been set, so synchronize must leave the damaged file byte for byte as it was
    // instead of replacing it with an empty one.
    EXPECT_EQ(file.readAll(), truncated);
    file.close();

    // A value set by the user is what allows the damaged file to be replaced.
    d.setDouble(90.0, QStringLiteral("Default Tempo"));
    EXPECT_TRUE(d.synchronize());
    UserDefaults reader(QStringLiteral("org.loopwright.test.truncated"));
    EXPECT_EQ(reader.doubleForKey(QStringLiteral("Default Tempo")), 90.0);
}

TEST(UserDefaults, TypedReadsAnswerZeroForAbsentOrUnfittingValues)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.typed"));
    d.setObject(QStringLiteral("YES"), QStringLiteral("yes"));
    d.setObject(QStringLiteral("true"), QStringLiteral("true"));
    d.setObject(QStringLiteral("12"), QStringLiteral("numeric"));
    d.setObject(QStringLiteral("text"), QStringLiteral("text"));
    d.setObject(QVariantList { 1, 2 }, QStringLiteral("list"));
    // The length is given because the data starts with a zero byte; without it the constructor
    // would stop there and make an empty array.
    d.setObject(QByteArray("\0\1", 2), QStringLiteral("data"));
    d.setFloat(0.33f, QStringLiteral("float"));
    d.setInteger(-7, QStringLiteral("int"));
    d.setBool(true, QStringLiteral("bool"));
    // Registered as float and int, narrower than the double and qlonglong read back, so typed
    // reads must accept these kinds too.
    d.registerDefaults({ { QStringLiteral("registered float"), QVariant(0.25f) },
        { QStringLiteral("registered int"), QVariant(int(3)) } });
    // The columns after the key are the expected bool, integer, double and string reads. "YES" is
    // true but counts as 0, while "12" answers in every form. The registered 0.25 is true because
    // it is not zero, yet truncates to the integer 0. Numbers such as -7 read as text, but a bool
    // gives an empty string.
    struct Case {
        const char* key;
        bool b;
        qlonglong i;
        double f;
        const char* s;
    } cases[] = {
        { "yes", true, 0, 0, "YES" },
        { "true", true, 0, 0, "true" },
        { "numeric", true, 12, 12, "12" },
        { "text", false, 0, 0, "text" },
        { "list", false, 0, 0, "" },
        { "data", false, 0, 0, "" },
        { "int", true, -7, -7, "-7" },
        { "bool", true, 1, 1, "" },
        { "registered float", true, 0, 0.25, "" },
        { "registered int", true, 3, 3, "3" },
        { "absent", false, 0, 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // Read again, the value answers from memory: the same kind and value.
        const QVariant first = d.objectForKey(key);
        const QVariant again = d.objectForKey(key);
        // The type is compared separately because QVariant equality converts between numeric
        // types: an int 3 equals a qlonglong 3.
        EXPECT_EQ(again.typeId(), first.typeId());
        EXPECT_EQ(again, first);
        EXPECT_EQ(d.boolForKey(key), c.b);
        EXPECT_EQ(d.integerForKey(key), c.i);
        EXPECT_EQ(d.doubleForKey(key), c.f);
        EXPECT_EQ(d.stringForKey(key), QString::fromLatin1(c.s));
    }
    // Exact equality is intended: a float must come back from the store without any rounding.
    EXPECT_EQ(d.floatForKey(QStringLiteral("float")), 0.33f);
    EXPECT_EQ(d.arrayForKey(QStringLiteral("list")), (QVariantList { 1, 2 }));
    // A value of another kind gives an empty list, not a list with that value as its one element.
    EXPECT_TRUE(d.arrayForKey(QStringLiteral("text")).isEmpty());
    EXPECT_EQ(d.dataForKey(QStringLiteral("data")), QByteArray("\0\1", 2));
    EXPECT_TRUE(d.dictionaryForKey(QStringLiteral("list")).isEmpty());
}

TEST(UserDefaults, SafeFromManyThreads)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.threads"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            // Every thread has its own key, k0 to k3, so the expected value is exact while the
            // defaults object itself is shared.
            const QString key = QStringLiteral("k%1").arg(t);
            for (int i = 0; i < 300; ++i) {
                d.setInteger(i, key);
                // Registering between the write and the read disturbs what is remembered for the
                // key; the user value i must still win over -1.
                d.registerDefaults({ { key, -1 } });
                EXPECT_EQ(d.integerForKey(key), i);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(d.synchronize());
}

// Reads remember each key; these are the ways a remembered key could answer for the wrong one.
TEST(UserDefaults, ReadsFollowTheKeyTextNotWhereItIsStored)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.keytext"));
    d.setInteger(1, QStringLiteral("alpha"));
    d.setInteger(2, QStringLiteral("blpha"));
    QString key = QStringLiteral("alpha");
    // Gives key a buffer of its own. A literal's data is static, so the write below would
    // otherwise move the text to a new buffer and the address would change.
    key.detach();
    EXPECT_EQ(d.integerForKey(key), 1);
    const QChar* before = key.constData();
    key[0] = QLatin1Char('b'); // same buffer, other text
    ASSERT_EQ(key.constData(), before);
    // The address and length are those of "alpha", read just before, so a lookup that trusted them
    // would answer 1 instead of 2.
    EXPECT_EQ(d.integerForKey(key), 2);

    // A key first seen over the caller's buffer, which then changes.
    QChar buffer[] = { QLatin1Char('x'), QLatin1Char('k') };
    // fromRawData does not copy the characters, so the defaults must keep their own copy of the
    // key text. Otherwise the change to 'y' below would rename the stored entry.
    d.setInteger(5, QString::fromRawData(buffer, 2));
    buffer[0] = QLatin1Char('y');
    // The text is now "yk", which was never set, so the read gives 0 even though the buffer is the
    // same.
    EXPECT_EQ(d.integerForKey(QString::fromRawData(buffer, 2)), 0);
    EXPECT_EQ(d.integerForKey(QStringLiteral("xk")), 5);

    // A key first read without any value, then registered, answers the registered value.
    EXPECT_FALSE(d.objectForKey(QStringLiteral("late")).isValid());
    d.registerDefaults({ { "late", 7 } });
    EXPECT_EQ(d.integerForKey(QStringLiteral("late")), 7);
    // Lists registered values only; the stored alpha, blpha and xk do not appear.
    EXPECT_EQ(d.registeredDefaults(), (QVariantMap { { "late", 7 } }));

    // Written straight to the store, not through these defaults: the next read sees it.
    CFScoped<CFStringRef> app(createCFString(d.applicationID()));
    CFScoped<CFStringRef> late(createCFString(QStringLiteral("late")));
    CFScoped<CFTypeRef> nine(createCFValue(QVariant(9)));
    CFPreferencesSetAppValue(late.get(), nine.get(), app.get());
    // The 9 now in the store is a user value and wins over the registered 7, which the read above
    // had already returned.
    EXPECT_EQ(d.integerForKey(QStringLiteral("late")), 9);
}

// Reads remember each key's value; every way that value can change shows at the next read of the
// same key object.
TEST(UserDefaults, RememberedValuesFollowEveryChange)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.remembered"));
    const QString key = QStringLiteral("Default Tempo");
    CFScoped<CFStringRef> app(createCFString(d.applicationID()));
    CFScoped<CFStringRef> cfKey(createCFString(key));
    const QString path = QString::fromStdString(xdg::configHome())
        + QStringLiteral("/loopwright/org.loopwright.test.remembered.plist");
    QFile::remove(path); // a file an earlier run left behind would answer first
    // The changes run in order on one object, each starting from what the last one left, so the
    // expected values hold only in this sequence.
    struct Change {
        const char* how;
        std::function<void()> change;
        double expected;
    } changes[] = {
        { "registered",
            [&] {
                d.registerDefaults({ { key, 120.0 } });
            },
            120.0 },
        { "set here", [&] { d.setDouble(98.0, key); }, 98.0 },
        { "set on another thread", [&] { std::thread([&] { d.setDouble(97.0, key); }).join(); }, 97.0 },
        { "set in the store",
            [&] {
                CFScoped<CFTypeRef> value(createCFValue(QVariant(96.0)));
                CFPreferencesSetAppValue(cfKey.get(), value.get(), app.get());
            },
            96.0 },
        { "file replaced and read again",
            [&] {
                // Saves the pending 96 first, so that no unsaved change competes with the replaced
                // file. The second synchronize then picks up 95 from it.
                ASSERT_TRUE(d.synchronize());
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Default Tempo</key>"
                           "<real>95</real></dict></plist>");
                file.close();
                ASSERT_TRUE(d.synchronize());
            },
            95.0 },
        { "removed", [&] { d.removeObjectForKey(key); }, 120.0 },
        { "registered again",
            [&] {
                d.registerDefaults({ { key, 125.0 } });
            },
            125.0 },
    };
    // Reads once while nothing is set or registered, so that the absence of a value is also
    // something the first change has to override.
    EXPECT_EQ(d.doubleForKey(key), 0.0);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.how);
        c.change();
        EXPECT_EQ(d.doubleForKey(key), c.expected);
        // The second read covers the remembered value: the first may fetch it afresh, and both
        // have to agree.
        EXPECT_EQ(d.doubleForKey(key), c.expected);
    }
    QFile::remove(path);
}

TEST(UserDefaults, EachDefaultsObjectAnswersForItsOwnDomain)
{
    // Made and dropped in turn, so that a later one may sit where an earlier one was.
    for (int i = 0; i < 4; ++i) {
        auto d = std::make_unique<UserDefaults>(QStringLiteral("org.loopwright.test.domain%1").arg(i));
        d->registerDefaults({ { "Default Tempo", 100.0 + i } });
        EXPECT_EQ(d->doubleForKey(QStringLiteral("Default Tempo")), 100.0 + i) << i;
        // Only odd domains store a user value, so at the end domain 1 reads 1 while domain 2 reads
        // its registered 102. A value remembered for an earlier object at the same address would
        // show up here.
        if (i % 2)
            d->setDouble(i, QStringLiteral("Default Tempo"));
        EXPECT_EQ(d->doubleForKey(QStringLiteral("Default Tempo")), i % 2 ? i : 100.0 + i) << i;
    }
}

TEST(UserDefaults, KeysMadeOnTheFlyBeyondAnyLimitStillReadAndRegister)
{
    UserDefaults d(QStringLiteral("org.loopwright.test.manykeys"));
    const int n = 3000;
    // Only even keys are stored, so the loop below alternates between present and absent keys, and
    // the absent ones pass through the lookup as well.
    for (int i = 0; i < n; i += 2)
        d.setInteger(i, QStringLiteral("key %1").arg(i));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(d.objectForKey(QStringLiteral("key %1").arg(i)).isValid(), i % 2 == 0) << i;
    // Key 2999 is odd and has no user value, so it answers -1. Key 2998 keeps its stored 2998
    // until that is removed, and only then shows -2.
    d.registerDefaults({ { "key 2999", -1 }, { "key 2998", -2 } });
    EXPECT_EQ(d.integerForKey(QStringLiteral("key 2999")), -1);
    EXPECT_EQ(d.integerForKey(QStringLiteral("key 2998")), 2998);
    d.removeObjectForKey(QStringLiteral("key 2998"));
    EXPECT_EQ(d.integerForKey(QStringLiteral("key 2998")), -2);
    EXPECT_EQ(d.integerForKey(QStringLiteral("key 2000")), 2000);
}

TEST(Bridge, ValuesRoundTripThroughCF)
{
    // The trailing 123 ms check that a fraction of a second survives the conversion.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    // The values are picked to expose losses: -5000000000 does not fit in 32 bits, the data
    // contains a zero byte, the string goes beyond ASCII, and the list nests a map.
    const QVariantMap map {
        { "string", QStringLiteral("Zoda \u00e9\u266b") },
        { "int", qlonglong(-5000000000) },
        { "double", 2.5 },
        { "bool", true },
        { "data", QByteArray("\0\xff", 2) },
        { "date", when },
        { "list", QVariantList { QStringLiteral("a"), 1, QVariantMap { { "nested", false } } } },
    };
    // The create functions return an owned reference, which CFScoped releases at the end of the
    // test.
    CFScoped<CFDictionaryRef> cf(createCFDictionary(map));
    ASSERT_TRUE(cf);
    EXPECT_EQ(CFDictionaryGetCount(cf.get()), 7);
    const QVariantMap back = toQVariantMap(cf.get());
    EXPECT_EQ(back, map);
    // Equality of the maps would not notice a changed numeric type, so the types are checked on
    // their own; a bool must not come back as a number.
    EXPECT_EQ(back.value("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.value("bool").typeId(), QMetaType::Bool);

    // An invalid QVariant and a null reference stand for each other in both directions, and a null
    // string reference gives an empty QString.
    EXPECT_EQ(createCFValue(QVariant()), nullptr);
    EXPECT_FALSE(toQVariant(nullptr).isValid());
    EXPECT_EQ(toQString(nullptr), QString());
}
