// Parameters and parameter lists: defaults, setting values against a fake engine, the engine
// parameter a row parameter reaches, touch and override, the transport-stop reset, copies.

#include "DocumentTestSupport.h"
#include "EngineFakes.h"

#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"

#include <CNSExceptionBridge.h>
#include <Foundation/Exception.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <thread>

using namespace doctest;

namespace
{

// The cast is unchecked, so the reference must be non-null and come from the engine fakes.
FakeEngineParameter& fake(const loop::IEngineParameterRef& ref)
{
    return static_cast<FakeEngineParameter&>(*ref);
}

// A row of a model with a document, and its parameter list, with fake playback services
// whose engine track answers one engine parameter for every kind.
class RowParameterTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the services get their track and engine before
        // they are installed. One test also calls this by hand for each of its cases, so it must
        // bear being run repeatedly on the same fixture object.
        DocumentTest::SetUp();
        services = std::make_shared<FakePlaybackServices>();
        services->track = track;
        services->engine = engine;
        InstallPlaybackServices(services);
        row->setModel(model.get());
    }
    void TearDown() override
    {
        // Installed services outlive the fixture unless they are taken out again, and a later test
        // would then reach this test's fakes.
        InstallPlaybackServices(nullptr);
        DocumentTest::TearDown();
    }

    // Appending to the list is what links the parameter to the row, and through it to the model
    // and the engine. The list also holds the parameter, so a test that wants it destroyed must
    // remove it from the list as well as drop its own pointer.
    std::shared_ptr<LoopParameter> rowParameter(std::uint32_t parameterID, float value = 0.0f)
    {
        auto parameter = LoopParameter::parameterWithID(parameterID, "Volume", value, 0.0f, 1.0f, 0);
        list->appendParameter(parameter);
        return parameter;
    }
    // Since the track has a single engine parameter for all kinds, writes and touches of different
    // row parameters end up in the same record.
    FakeEngineParameter& trackParameter() { return fake(track->parameter); }

    std::shared_ptr<FakePlaybackServices> services;
    rurize::CSharedObjectRef<FakeEngineTrack> track { new FakeEngineTrack() };
    rurize::CSharedObjectRef<FakeEngine> engine { new FakeEngine() };
    // Declared ahead of the model, which is given its address, so that it is built earlier and
    // destroyed later. The row stands ahead of the list for the same reason.
    FakeDocument document;
    std::shared_ptr<LoopModel> model = std::make_shared<LoopModel>(&document);
    std::shared_ptr<LoopRow> row = std::make_shared<LoopRow>();
    std::shared_ptr<LoopParameterList> list = std::make_shared<LoopParameterList>(row.get());
};

// An exception with no core exception behind it gives an empty string, so a comparison with the
// expected text fails instead of dereferencing null.
std::string coreMessage(const Foundation::Exception& e)
{
    const rurize::CException* core = CoreExceptionOf(e);
    return core ? core->getMessage() : "";
}

} // namespace

TEST_F(DocumentTest, NewParameterHasTheDefaults)
{
    LoopParameter parameter;
    EXPECT_EQ(parameter.parameterID(), 9999u);
    EXPECT_EQ(parameter.name(), QString(""));
    EXPECT_EQ(parameter.unitType(), 0u);
    EXPECT_EQ(parameter.value(), 0.0f);
    EXPECT_EQ(parameter.minimumValue(), 0.0f);
    EXPECT_EQ(parameter.maximumValue(), 0.0f);
    EXPECT_FALSE(parameter.automated());
    EXPECT_TRUE(parameter.automatable());
    EXPECT_EQ(parameter.tempoAtLinkTime(), 120.0f);
    EXPECT_FALSE(parameter.isTouched());
    EXPECT_EQ(parameter.owner(), nullptr);

    // Nothing clamps, and tempo linking is never answered.
    LoopParameter outOfRange(3, "Solo", 7.5f, 0.0f, 1.0f, 2);
    EXPECT_EQ(outOfRange.value(), 7.5f);
    EXPECT_EQ(outOfRange.name(), QString("Solo"));
    outOfRange.setValue(-4.0f);
    EXPECT_EQ(outOfRange.value(), -4.0f);
    outOfRange.setTempoLinked(true);
    EXPECT_FALSE(outOfRange.tempoLinked());
    // The value printed is the stored -4.00 although the minimum is 0.00, and numbers are shown
    // with two decimals.
    EXPECT_EQ(outOfRange.description(), "name: Solo id=3, value=-4.00, min=0.00, max=1.00, type=2");
}

TEST_F(DocumentTest, IntegralUnitsAreTheSteppedOnes)
{
    // The units that are not stepped include direct neighbours of stepped ones, such as 0, 3 and
    // 12. Treating everything from 1 to 12 as integral would fail at 3 and at 12.
    const std::vector<std::pair<std::uint32_t, bool>> cases = { { 0, false }, { 1, true }, { 2, true },
        { 3, false }, { 10, true }, { 11, true }, { 12, false }, { 13, false }, { 18, true }, { 22, false } };
    for (const auto& [unit, integral] : cases) {
        LoopParameter parameter(0, "p", 0, 0, 1, unit);
        EXPECT_EQ(parameter.isIntegral(), integral) << "unit " << unit;
    }
}

// Names cross into the core as UTF-16 where that keeps the text, else through a C string.
TEST_F(DocumentTest, NamesKeepTheirTextAndAnEmbeddedNULEndsThem)
{
    // A high surrogate followed by a plain letter is not valid UTF-16, so this name cannot keep
    // its text. The expected result is built by the same trip through UTF-8 instead of being
    // spelled out.
    const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("x");
    // The length of 7 given for the Send name is needed to get the NUL into the string: four
    // letters, the NUL, a space and the digit. Without it the conversion would stop at the NUL and
    // the case would test nothing.
    const std::vector<std::pair<QString, QString>> cases = {
        { QStringLiteral("Pan"), QStringLiteral("Pan") },
        { QString(""), QString("") },
        { QString::fromUtf8("H\xC3\xB6he \xF0\x9F\x8E\x9A"),
            QString::fromUtf8("H\xC3\xB6he \xF0\x9F\x8E\x9A") },
        { QString::fromUtf8("Send\0 2", 7), QStringLiteral("Send") },
        { loneSurrogate, QString::fromUtf8(loneSurrogate.toUtf8()) },
    };
    for (const auto& [given, kept] : cases) {
        LoopParameter parameter;
        parameter.setName(given);
        EXPECT_EQ(parameter.name(), kept) << given.toStdString();
    }
}

TEST_F(DocumentTest, NullNamesAndEmptyPeersRaiseAsFrontExceptions)
{
    LoopParameter parameter;
    // A null QString raises, while the empty but non-null one in the table above is accepted as a
    // name. The check after it shows that a refused name leaves the old one in place.
    EXPECT_THROW(parameter.setName(QString()), Foundation::Exception);
    EXPECT_EQ(parameter.name(), QString(""));
    try {
        // A default-made reference is null, and construction itself must raise, so no parameter
        // without a peer comes into being.
        LoopParameter empty { loop::CParameterRef() };
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(coreMessage(e), "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    }
}

TEST_F(RowParameterTest, SetValuePushesOnlyChangesUnlessForcedAndNeverWhileIgnoring)
{
    auto volume = rowParameter(0, 0.5f);
    // Clearing the record here makes the counts below start at zero, whatever adding the parameter
    // to the list may have sent.
    trackParameter().values.clear();

    volume->setValue(0.5f); // the stored value: nothing
    EXPECT_TRUE(trackParameter().values.empty());
    volume->setValue(0.5f, true);
    EXPECT_EQ(trackParameter().values, std::vector<float>({ 0.5f }));
    volume->setValue(0.25f);
    EXPECT_EQ(trackParameter().values, std::vector<float>({ 0.5f, 0.25f }));

    {
        // While ignoring, even a forced set is dropped whole: neither the stored value nor the
        // engine sees 0.75. The same value goes through once both scopes have closed.
        IgnoreSetValueScope ignoring(volume.get());
        IgnoreSetValueScope nested(volume.get());
        volume->setValue(0.75f, true);
    }
    EXPECT_EQ(volume->value(), 0.25f);
    EXPECT_EQ(trackParameter().values.size(), 2u);
    volume->setValue(0.75f);
    EXPECT_EQ(volume->value(), 0.75f);

    // synchronizeValue writes the current value again only when forced.
    volume->synchronizeValue();
    // The three writes so far are the forced 0.5, then 0.25 and 0.75. The unforced synchronisation
    // adds none, and the forced one makes the fourth.
    EXPECT_EQ(trackParameter().values.size(), 3u);
    volume->forceSynchronizeValue();
    EXPECT_EQ(trackParameter().values.size(), 4u);

    // A NaN never equals the stored value.
    volume->setValue(std::nanf(""));
    volume->setValue(std::nanf(""));
    // Both NaN sets count as changes, the second too although NaN is already stored, which takes
    // the four writes to six.
    EXPECT_EQ(trackParameter().values.size(), 6u);
}

TEST_F(RowParameterTest, RowIdentifiersAskTheEngineTrackForTheirKind)
{
    // Identifier to engine kind; 5 (transpose), 6 (tempo) and 19 have no engine parameter.
    const std::vector<std::pair<std::uint32_t, int>> table = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 },
        { 4, 4 }, { 5, -1 }, { 6, -1 }, { 7, 5 }, { 8, 6 }, { 9, 1 }, { 10, 7 }, { 11, 8 }, { 12, 9 },
        { 13, 10 }, { 14, 11 }, { 15, 13 }, { 16, 12 }, { 17, 14 }, { 18, 15 }, { 19, -1 } };
    // The mapping is not one to one and not in order: identifiers 1 and 9 both ask for kind 1, and
    // 15 and 16 ask for 13 and 12. Each pair is therefore checked by itself.
    for (const auto& [identifier, kind] : table) {
        auto parameter = rowParameter(identifier);
        // The track collects the kinds it is asked for, so the record is emptied before each
        // lookup to leave just that lookup's question.
        track->askedKinds.clear();
        const loop::IEngineParameterRef found = parameter->_getEngineParameter();
        // A negative kind marks an identifier without an engine parameter. A null result is not
        // enough here: the track must not even be asked.
        if (kind < 0) {
            EXPECT_FALSE(found) << "identifier " << identifier;
            EXPECT_TRUE(track->askedKinds.empty()) << "identifier " << identifier;
        } else {
            EXPECT_EQ(found, track->parameter) << "identifier " << identifier;
            EXPECT_EQ(track->askedKinds, std::vector<std::uint32_t>({ std::uint32_t(kind) }))
                << "identifier " << identifier;
        }
    }
}

TEST_F(RowParameterTest, VolumeOfARowWithoutEngineTrackIsTheMasterGain)
{
    // With no engine track, identifier 0 falls back to the engine's master gain. Pan has no such
    // fallback and finds nothing, and volume finds nothing either once the engine is gone too.
    services->track = nullptr;
    auto volume = rowParameter(0);
    auto pan = rowParameter(1);
    EXPECT_EQ(volume->_getEngineParameter(), engine->masterGain);
    EXPECT_FALSE(pan->_getEngineParameter());
    volume->setValue(0.3f);
    EXPECT_EQ(fake(engine->masterGain).values, std::vector<float>({ 0.3f }));

    services->engine = nullptr;
    EXPECT_FALSE(volume->_getEngineParameter());
}

TEST_F(RowParameterTest, MissingLinksLeaveTheValueInTheModel)
{
    struct Case {
        const char* what;
        std::function<void()> breakLink;
    };
    // The lambdas work on the fixture by reference and are called after the parameter has joined
    // the list, so each breaks a chain that has already been set up. The case without a row has to
    // stay last, because SetUp does not give the list its row back.
    const std::vector<Case> cases = {
        { "no match maker", [&] { services->hasMatchMaker = false; } },
        { "no services", [&] { InstallPlaybackServices(nullptr); } },
        { "no document",
            [&] {
                model = std::make_shared<LoopModel>();
                row->setModel(model.get());
            } },
        { "no model", [&] { row->setModel(nullptr); } },
        { "no row", [&] { list->setRow(nullptr); } },
    };
    for (const Case& c : cases) {
        // Each case runs between its own SetUp and TearDown, on top of the calls the test
        // framework makes, and so gets newly made services. The track is the same throughout,
        // which is why its values are cleared below.
        SetUp();
        auto volume = rowParameter(0);
        c.breakLink();
        trackParameter().values.clear();
        EXPECT_FALSE(volume->_getEngineParameter()) << c.what;
        // A missing engine parameter is no error: the set is stored in the model and simply goes
        // no further.
        volume->setValue(0.9f);
        EXPECT_EQ(volume->value(), 0.9f) << c.what;
        EXPECT_TRUE(trackParameter().values.empty()) << c.what;
        TearDown();
    }
    LoopParameter alone(0, "Volume", 0.0f, 0.0f, 1.0f, 13);
    EXPECT_FALSE(alone._getEngineParameter());
    // A touch alone does not make an override. With no engine parameter to hold, the parameter
    // does not report itself as overridden.
    alone.touch(true);
    EXPECT_FALSE(alone._isOverridden());
}

TEST_F(RowParameterTest, SwitchingAutomationOffFlushesRampsAfterTheBuffer)
{
    // The fake reports this much as buffered, and the same number must arrive as the time after
    // which the ramps are flushed. Switching automation on flushes nothing.
    services->buffered = 12.5;
    auto volume = rowParameter(0);
    volume->setAutomated(true);
    EXPECT_TRUE(volume->automated());
    EXPECT_TRUE(trackParameter().flushedAfter.empty());
    volume->setAutomated(false);
    EXPECT_FALSE(volume->automated());
    EXPECT_EQ(trackParameter().flushedAfter, std::vector<double>({ 12.5 }));
}

TEST_F(RowParameterTest, TouchesAreCountedAndHoldTheOverride)
{
    auto volume = rowParameter(0);
    volume->touch(true);
    volume->touch(true);
    volume->touch(false);
    // The parameter's count has gone 1, 2, 1, so it is still touched. The engine parameter stands
    // at one touch because the second, nested one was not passed on.
    EXPECT_TRUE(volume->isTouched());
    EXPECT_TRUE(volume->_isOverridden());
    EXPECT_EQ(trackParameter().touchCount, 1);
    volume->touch(false);
    EXPECT_FALSE(volume->isTouched());
    EXPECT_FALSE(volume->_isOverridden());
    volume->touch(false); // an extra release keeps the count at 0
    EXPECT_FALSE(volume->isTouched());
    // Had the extra release taken the count to -1, this touch would only bring it back to 0 and no
    // override would follow.
    volume->touch(true);
    EXPECT_TRUE(volume->_isOverridden());
    EXPECT_TRUE(assertions.empty());

    volume->touch(true);
    // The count is 2 at this point. The reset takes it to 0 in one step and gives back the single
    // touch the engine parameter holds.
    volume->_resetTouchState();
    EXPECT_FALSE(volume->isTouched());
    EXPECT_EQ(trackParameter().touchCount, 0);

    // A preview parameter overrides for as long as it previews.
    volume->setUseForPreview(true);
    // Switching preview on twice touches the engine parameter once, so a single switch off is
    // enough to release it.
    volume->setUseForPreview(true);
    EXPECT_EQ(trackParameter().touchCount, 1);
    volume->setUseForPreview(false);
    EXPECT_EQ(trackParameter().touchCount, 0);
}

namespace
{

// Queued main-thread work needs the application object and its event loop.
void ensureApplication()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // Static locals see to that, and they also make repeated calls harmless, as the application
    // object is made on the first call only.
    static int argc = 1;
    static char name[] = "LoopParameterTests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

void postFromWorker(const void* sender)
{
    // The join means the notification has been posted in full by the time the function returns.
    // What can still be outstanding is work that was queued for the main thread.
    std::thread worker([sender] {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidStopTransportNotification, sender);
    });
    worker.join();
}

void runMainLoopBriefly()
{
    QElapsedTimer timer;
    timer.start();
    // The loop runs for the full 50 ms even when nothing is pending, so a test that expects no
    // reset gives a wrong one time to happen.
    while (timer.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST_F(RowParameterTest, TransportStopOfItsModelResetsTheTouchOnTheMainThread)
{
    ensureApplication();
    auto volume = rowParameter(0);
    volume->touch(true);
    // Two touches show that the stop clears the whole count, where a plain release would leave the
    // parameter touched.
    volume->touch(true);

    // The sender decides whose parameters are reset: a stop posted by another model must leave
    // this touch alone, even after the main loop has run.
    LoopModel otherModel;
    postFromWorker(&otherModel);
    runMainLoopBriefly();
    EXPECT_TRUE(volume->isTouched());

    postFromWorker(model.get());
    EXPECT_TRUE(volume->isTouched()); // queued, not run on the worker
    runMainLoopBriefly();
    EXPECT_FALSE(volume->isTouched());
    EXPECT_EQ(trackParameter().touchCount, 0);

    // A preview parameter keeps its touch.
    volume->setUseForPreview(true);
    // Previewing and touching at once, so that the stop which cleared the touch above now has to
    // leave it in place.
    volume->touch(true);
    postFromWorker(model.get());
    runMainLoopBriefly();
    EXPECT_TRUE(volume->isTouched());
}

TEST_F(RowParameterTest, ParameterDroppedBeforeTheQueuedResetIsLeftAlone)
{
    ensureApplication();
    auto volume = rowParameter(0);
    volume->touch(true);
    // The reset is queued while the parameter is still alive and in the list. It is dropped before
    // the main loop gets to run.
    postFromWorker(model.get());
    list->removeParameter(volume);
    std::weak_ptr<LoopParameter> watched = volume;
    volume.reset();
    // With the list's hold and the local pointer gone, expiry shows that the queued reset does not
    // keep the parameter alive.
    EXPECT_TRUE(watched.expired());
    runMainLoopBriefly(); // the queued reset finds nothing to reset
    // The engine parameter's touch is still counted, as neither the destruction nor the late reset
    // released it.
    EXPECT_EQ(trackParameter().touchCount, 1);
}

TEST_F(DocumentTest, ListsInsertFindAndRemoveByIdentity)
{
    auto listHolder = std::make_shared<LoopParameterList>();
    auto otherHolder = std::make_shared<LoopParameterList>();
    LoopParameterList& list = *listHolder;
    LoopParameterList& other = *otherHolder;
    auto a = LoopParameter::parameterWithID(0, "a", 0.1f, 0, 1, 0);
    auto b = LoopParameter::parameterWithID(1, "b", 0.2f, 0, 1, 0);
    // It has the same identifier as the first parameter, since a list accepts duplicates. Lookup
    // by identifier then answers the one nearer the front.
    auto twin = LoopParameter::parameterWithID(0, "twin", 0.3f, 0, 1, 0);
    auto foreign = LoopParameter::parameterWithID(2, "foreign", 0, 0, 1, 0);
    list.insertParameter(a, 17); // beyond the count: appended
    // Inserting at 0 moves the first parameter back, so the order becomes b, a, and then twin once
    // it is appended.
    list.insertParameter(b, 0);
    list.appendParameter(twin);
    other.appendParameter(foreign);

    EXPECT_EQ(list.numberOfParameters(), 3u);
    EXPECT_EQ(list.parameterAtIndex(0), b);
    EXPECT_EQ(list.parameterAtIndex(1), a);
    EXPECT_EQ(list.parameterAtIndex(3), nullptr);
    EXPECT_EQ(list.parameterByID(0), a); // the earlier of two
    EXPECT_EQ(list.parameterByID(7), nullptr);
    EXPECT_EQ(list.parameterValue(1), 0.2f);
    // An unknown identifier reads as 0.0, and setting a value for it below is ignored without an
    // error.
    EXPECT_EQ(list.parameterValue(7), 0.0f);
    list.setParameterValue(1, 0.6f);
    list.setParameterValue(7, 0.6f);
    EXPECT_EQ(b->value(), 0.6f);
    // A parameter that is not in the list answers the count, here 3, which is one past the last
    // index. Callers have to compare with the count and not with a negative number.
    EXPECT_EQ(list.indexOfParameter(foreign.get()), 3u);
    EXPECT_EQ(a->owner().get(), &list);

    // A foreign parameter: raised, and neither list nor its owner changes.
    try {
        list.removeParameter(foreign);
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(coreMessage(e), "parameter doesn't exist");
    }
    EXPECT_EQ(list.numberOfParameters(), 3u);
    EXPECT_EQ(other.numberOfParameters(), 1u);
    EXPECT_EQ(foreign->owner().get(), &other);

    // The result is the index the parameter had, 1. Two parameters are left afterwards, so looking
    // for the removed one now answers 2, and twin has moved up to index 1.
    EXPECT_EQ(list.removeParameter(a), 1u);
    EXPECT_EQ(a->owner(), nullptr);
    EXPECT_EQ(list.indexOfParameter(a.get()), 2u);
    EXPECT_EQ(list.parameterAtIndex(1), twin);
}

TEST_F(DocumentTest, PrintedListNamesEachParameterAtItsPosition)
{
    auto list = std::make_shared<LoopParameterList>();
    auto a = LoopParameter::parameterWithID(0, "a", 0.1f, 0, 1, 0);
    auto b = LoopParameter::parameterWithID(1, "b", 0.2f, 0, 1, 0);
    list->appendParameter(a);
    list->appendParameter(b);
    // The capture takes standard error for the whole process, so it covers the one call only. The
    // expected text is put together from the descriptions because the list's own contains its
    // address, which differs from run to run.
    testing::internal::CaptureStderr();
    list->_printParameters();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed,
        (list->description() + " parameters:\n0 " + a->description() + "\n1 " + b->description() + "\n")
            .toStdString());
}

TEST_F(DocumentTest, ListsHoldTheFrontsOfTheirParameters)
{
    std::weak_ptr<LoopParameter> watched;
    auto list = std::make_shared<LoopParameterList>();
    {
        // The block ends the test's own hold, so from then on the list alone can keep this object
        // alive.
        auto parameter = std::make_shared<LoopParameter>();
        watched = parameter;
        list->appendParameter(parameter);
    }
    ASSERT_FALSE(watched.expired());
    // The list answers the very object it was given, not a second front for the same core
    // parameter.
    EXPECT_EQ(list->parameterAtIndex(0), watched.lock());
    // The temporary pointer from lock is gone when this statement ends, so nothing but a hold left
    // in the list could prevent the expiry checked next.
    list->removeParameter(watched.lock());
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(
        list->description(), QString::asprintf("%p number of parameters=0", static_cast<void*>(list.get())));
}

namespace
{

class MuteLikeParameter : public LoopParameter
{
public:
    using LoopParameter::LoopParameter;
    // The answer differs from the stored value of 0.0, which shows whether a copy read the stored
    // value or went through this method.
    float value() override { return 1.0f; }
};

} // namespace

TEST_F(DocumentTest, CopiesArePlainParametersOutsideAnyList)
{
    MuteLikeParameter mute(2, "Mute", 0.0f, 0.0f, 1.0f, 2);
    mute.setAutomated(true);
    mute.setAutomatable(false);
    mute.setTempoAtLinkTime(90.0f);
    mute.touch(true);
    LoopParameterList list;
    // The copy takes the identifier, name, unit, range, stored value and automatable flag.
    // Automation, link tempo, touches and owner start afresh, so the 90.0 set above comes out as
    // the default 120.0.
    std::shared_ptr<LoopParameter> copy = mute.copy();
    EXPECT_EQ(typeid(*copy), typeid(LoopParameter));
    EXPECT_EQ(copy->parameterID(), 2u);
    EXPECT_EQ(copy->name(), QString("Mute"));
    EXPECT_EQ(copy->unitType(), 2u);
    EXPECT_EQ(copy->value(), 0.0f); // the stored value, not the subclass's answer
    EXPECT_EQ(copy->maximumValue(), 1.0f);
    EXPECT_FALSE(copy->automated());
    EXPECT_EQ(copy->tempoAtLinkTime(), 120.0f);
    EXPECT_FALSE(copy->automatable()); // as its source
    EXPECT_FALSE(copy->isTouched());
    EXPECT_EQ(copy->owner(), nullptr);

    // Copying into another parameter goes through its setters: the subclass's value arrives.
    auto destination = LoopParameter::parameterWithID(40, "Other", 0.5f, -1.0f, 9.0f, 13);
    list.appendParameter(destination);
    mute.copyParameterTo(destination.get());
    EXPECT_EQ(destination->parameterID(), 2u);
    EXPECT_EQ(destination->name(), QString("Mute"));
    EXPECT_EQ(destination->value(), 1.0f);
    EXPECT_EQ(destination->minimumValue(), 0.0f);
    EXPECT_EQ(destination->unitType(), 2u);
    EXPECT_TRUE(destination->automated());
    EXPECT_FALSE(destination->automatable());
    EXPECT_EQ(destination->tempoAtLinkTime(), 90.0f);
    EXPECT_TRUE(assertions.empty());
    // A null destination is reported as an assertion and the call returns. The check before it
    // found none, so the one counted below comes from this call.
    mute.copyParameterTo(nullptr);
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: destination");
}
