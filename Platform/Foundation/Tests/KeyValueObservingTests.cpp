// Key-value change announcements: order, dependent keys, and the end of a registration.

#include <Foundation/Object.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Foundation;

namespace
{

// "playsAtNativeSpeed" follows both pull-downs; "summary" follows "playsAtNativeSpeed".
class TimeMapperLike : public Object
{
public:
    // Answers only the direct dependencies of a key, so the announcing code has to follow them
    // further: audioPullDown reaches summary by way of playsAtNativeSpeed. A key not named here,
    // such as tempo, depends on nothing.
    QStringList keysAffectingValueForKey(const QString& key) const override
    {
        if (key == QLatin1String("playsAtNativeSpeed"))
            return { QStringLiteral("audioPullDown"), QStringLiteral("videoPullDown") };
        if (key == QLatin1String("summary"))
            return { QStringLiteral("playsAtNativeSpeed") };
        // loopA and loopB name each other, which makes a cycle that an announcement must not
        // follow for ever.
        if (key == QLatin1String("loopA"))
            return { QStringLiteral("loopB") };
        if (key == QLatin1String("loopB"))
            return { QStringLiteral("loopA") };
        return {};
    }
};

class Recorder : public KeyValueObserver
{
public:
    explicit Recorder(std::string name, std::vector<std::string>* log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    // Logs first and runs the hook second, so the entry is there even when the hook changes the
    // registrations. A prior call to the recorder "a" for items gives "a will items", the later
    // one "a did items".
    void observeValueForKey(const QString& key, Object*, bool prior) override
    {
        m_log->push_back(m_name + (prior ? " will " : " did ") + key.toStdString());
        if (onCall)
            onCall();
    }
    // Runs inside the announcement; left empty, it is skipped.
    std::function<void()> onCall;

private:
    std::string m_name;
    // Not owned: the log must outlive the calls made to this recorder.
    std::vector<std::string>* m_log;
};

using Log = std::vector<std::string>;

} // namespace

TEST(KeyValueObserving, ObserversSeeWillThenDidForTheirKeyOnly)
{
    Log log;
    TimeMapperLike object;
    Recorder items("a", &log), other("b", &log);
    object.addObserver(&items, QStringLiteral("items"));
    object.addObserver(&other, QStringLiteral("name"));
    object.willChangeValueForKey(QStringLiteral("items"));
    object.didChangeValueForKey(QStringLiteral("items"));
    EXPECT_EQ(log, (Log { "a will items", "a did items" }));
}

TEST(KeyValueObserving, DependentKeysAreToldOncePerChangeOfAnyKeyTheyFollow)
{
    // Only the will half is announced below, so the expected lists hold no did entries.
    struct Case {
        const char* changed;
        Log expected;
    } cases[] = {
        { "audioPullDown", { "n will playsAtNativeSpeed", "s will summary" } },
        { "videoPullDown", { "n will playsAtNativeSpeed", "s will summary" } },
        { "playsAtNativeSpeed", { "n will playsAtNativeSpeed", "s will summary" } },
        { "summary", { "s will summary" } }, { "tempo", {} },
        { "loopA", { "l will loopB" } }, // a cycle of dependencies ends
    };
    for (const Case& c : cases) {
        // A fresh log, object and set of recorders for each case, so no registration or entry
        // carries over.
        Log log;
        TimeMapperLike object;
        Recorder native("n", &log), summary("s", &log), loop("l", &log);
        object.addObserver(&native, QStringLiteral("playsAtNativeSpeed"));
        object.addObserver(&summary, QStringLiteral("summary"));
        object.addObserver(&loop, QStringLiteral("loopB"));
        // For loopA, loopB is told because it follows loopA; loopA follows loopB in turn, and the
        // walk must stop there with one entry.
        object.willChangeValueForKey(QString::fromLatin1(c.changed));
        EXPECT_EQ(log, c.expected) << c.changed;
    }
}

TEST(KeyValueObserving, RemovedObserversHearNothingMore)
{
    Log log;
    TimeMapperLike object;
    Recorder a("a", &log);
    object.addObserver(&a, QStringLiteral("items"));
    object.addObserver(&a, QStringLiteral("name"));
    // Removal is by key: the same observer stays registered for name, and its did entry below
    // proves it.
    object.removeObserver(&a, QStringLiteral("items"));
    // Removing a registration that was never made must change nothing.
    object.removeObserver(&a, QStringLiteral("never-registered"));
    object.willChangeValueForKey(QStringLiteral("items"));
    object.didChangeValueForKey(QStringLiteral("name"));
    EXPECT_EQ(log, (Log { "a did name" }));
}

TEST(KeyValueObserving, ARegistrationEndsWhenEitherSideGoes)
{
    Log log;
    // The observer goes first: the object must not call it.
    auto object = std::make_shared<TimeMapperLike>();
    {
        // The recorder dies at the closing brace while still registered, so its own destruction
        // has to end the registration.
        Recorder shortLived("gone", &log);
        object->addObserver(&shortLived, QStringLiteral("items"));
    }
    object->willChangeValueForKey(QStringLiteral("items"));
    EXPECT_TRUE(log.empty());

    // The object goes first: the observer's destructor must not touch it (ASan checks).
    Recorder survivor("s", &log);
    {
        TimeMapperLike shortObject;
        // Registered twice, so the object leaves more than one registration to clear when it dies.
        shortObject.addObserver(&survivor, QStringLiteral("items"));
        shortObject.addObserver(&survivor, QStringLiteral("items"));
    }
    // The survivor is still usable with a live object, and a single entry shows that nothing is
    // left of the two earlier registrations.
    object->addObserver(&survivor, QStringLiteral("items"));
    object->didChangeValueForKey(QStringLiteral("items"));
    EXPECT_EQ(log, (Log { "s did items" }));
}

TEST(KeyValueObserving, AnObserverRemovedWhileAnnouncingIsNotToldAfterwards)
{
    Log log;
    TimeMapperLike object;
    Recorder first("first", &log), second("second", &log);
    object.addObserver(&first, QStringLiteral("items"));
    object.addObserver(&second, QStringLiteral("items"));
    // The removal happens while first is being told, before second's turn comes, so the
    // announcement must notice changes made during its own walk.
    first.onCall = [&] { object.removeObserver(&second, QStringLiteral("items")); };
    object.willChangeValueForKey(QStringLiteral("items"));
    EXPECT_EQ(log, (Log { "first will items" }));
}
