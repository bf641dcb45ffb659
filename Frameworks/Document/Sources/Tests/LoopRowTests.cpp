// Rows and their kinds: the standard parameters and envelopes each kind makes, the surround set,
// the effect chain, envelope lookup, values that follow automation, recording inputs, identity.

#include "RowTestSupport.h"

#include "EngineFakes.h"

#include "AudioTrack.h"
#include "EnvelopePoint.h"
#include "LocalizedString.h"
#include "LoopEffect.h"
#include "LoopGroup.h"
#include "LoopModel.h"
#include "LoopTimeMapper.h"
#include "OutputBus.h"
#include "PreferenceKeys.h"
#include "SendBus.h"

#include <CNSExceptionBridge.h>
#include <Foundation/Exception.h>
#include <ToolOutput.h>

#include <QRegularExpression>

#include <functional>
#include <map>
#include <set>
#include <typeinfo>

using namespace doctest;

namespace
{

using IDs = std::vector<std::uint32_t>;

// Gives an empty text when the exception carries no core exception, so a comparison with an
// expected message then fails instead of reading through a null pointer.
std::string coreMessage(const Foundation::Exception& e)
{
    const rurize::CException* core = CoreExceptionOf(e);
    return core ? core->getMessage() : "";
}

// The subtype is the one part that differs between the descriptions made here. Two effects given
// the same subtype therefore have equal components, which the tests below use to tell a match by
// component from a match by object.
ComponentDescription component(OSType subtype)
{
    return ComponentDescription { 'aufx', subtype, 'LWtk', 0, 0 };
}

// What a row parameter of each ID starts with: unit, value and range from the bundle's defaults.
struct Expected {
    std::uint32_t unit;
    float value;
    float minimum;
    float maximum;
};
// The map is const, so it is read with at(), which throws for an ID that has no entry. A row that
// gains a parameter with a new ID needs an entry here first. IDs 14 to 18 share one set of
// numbers.
const std::map<std::uint32_t, Expected> kExpected = {
    { 0, { 13, 0, -96, 6 } },
    { 1, { 18, 0, -1, 1 } },
    { 2, { 2, 0, 0, 1 } },
    { 3, { 2, 0, 0, 1 } },
    { 4, { 2, 0, 0, 1 } },
    { 5, { 10, 0, -12, 12 } },
    { 6, { 22, 120, 40, 300 } },
    { 7, { 0, 0, -1, 1 } },
    { 8, { 0, 0, -1, 1 } },
    { 9, { 18, 0, -1, 1 } },
    { 10, { 15, 0, -180, 180 } },
    { 11, { 0, 1, 0, 1 } },
    { 12, { 0, 0, 0, 1 } },
    { 13, { 3, 0, -1, 1 } },
    { 14, { 2, 0, -1, 1 } },
    { 15, { 2, 0, -1, 1 } },
    { 16, { 2, 0, -1, 1 } },
    { 17, { 2, 0, -1, 1 } },
    { 18, { 2, 0, -1, 1 } },
};

// The order matters, because the lists are compared element by element. The five parameters of a
// plain row come first (2, 3, 5, 6, 4), then 0 and 1, then the surround set, which begins with 9
// and not with 7.
const IDs kTrackParameters = { 2, 3, 5, 6, 4, 0, 1, 9, 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18 };
// The same order as kTrackParameters without its first five, which get no envelope: 19 parameters,
// 14 envelopes.
const IDs kTrackEnvelopes = { 0, 1, 9, 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18 };
// The last five of the track envelopes. They exist and are counted, but are hidden, which leaves
// 14 - 5 = 9 visible ones.
const IDs kHiddenSurround = { 14, 15, 16, 17, 18 };

} // namespace

TEST_F(RowTest, EachKindMakesItsStandardParametersAndEnvelopes)
{
    // One line of the table for each kind of row. The className is compared with the type that
    // description() reports, so it has to match that text exactly.
    struct Kind {
        const char* className;
        std::function<std::shared_ptr<LoopRow>()> make;
        std::int32_t mixerObjectType;
        IDs parameters;
        IDs envelopes;
        IDs hidden;
        bool audioTrack, sendBus, outputBus;
        bool engineMute;
    };
    // All kinds hold the five plain parameters but place the others differently: an output bus
    // appends 0 after them, while a group puts 0 and 1 in front of them. Each entry holds a
    // function instead of a row, so a row is made inside the loop, under its own trace.
    const std::vector<Kind> kinds = {
        { "LoopRow", [] { return std::make_shared<LoopRow>("Drums"); }, 0, { 2, 3, 5, 6, 4 }, {}, {}, false,
            false, false, false },
        { "AudioTrack", [] { return std::make_shared<AudioTrack>("Drums"); }, 1, kTrackParameters,
            kTrackEnvelopes, kHiddenSurround, true, false, false, true },
        { "SendBus", [] { return std::make_shared<SendBus>("Drums"); }, 2, kTrackParameters, kTrackEnvelopes,
            kHiddenSurround, false, true, false, false },
        { "OutputBus", [] { return std::make_shared<OutputBus>("Drums"); }, 3, { 2, 3, 5, 6, 4, 0 }, { 0 },
            {}, false, false, true, false },
        { "LoopGroup", [] { return std::make_shared<LoopGroup>("Drums"); }, 0, { 0, 1, 2, 3, 5, 6, 4 },
            { 0, 1 }, {}, false, false, false, false },
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.className);
        const std::shared_ptr<LoopRow> row = kind.make();
        EXPECT_EQ(row->rowRef()->mixerObjectType(), kind.mixerObjectType);
        EXPECT_EQ(row->description(), QStringLiteral("name=Drums, type=%1").arg(kind.className));
        EXPECT_EQ(row->isAudioTrack(), kind.audioTrack);
        EXPECT_EQ(row->isSendBus(), kind.sendBus);
        EXPECT_EQ(row->isOutputBus(), kind.outputBus);
        EXPECT_EQ(parameterIDs(*row), kind.parameters);
        EXPECT_EQ(envelopeIDs(*row), kind.envelopes);
        EXPECT_EQ(hiddenEnvelopeIDs(*row), kind.hidden);
        // For an audio track this is 14 - 5 = 9, for an output bus 1 - 0 = 1, and for a plain row
        // 0.
        EXPECT_EQ(row->numberOfVisibleEnvelopes(), kind.envelopes.size() - kind.hidden.size());
        EXPECT_EQ(row->numberOfEffects(), 0u);

        for (const auto& parameter : row->arrayWithParameters()) {
            const std::uint32_t id = parameter->parameterID();
            const Expected& expected = kExpected.at(id);
            EXPECT_EQ(parameter->unitType(), expected.unit) << "ID " << id;
            EXPECT_EQ(parameter->value(), expected.value) << "ID " << id;
            EXPECT_EQ(parameter->minimumValue(), expected.minimum) << "ID " << id;
            EXPECT_EQ(parameter->maximumValue(), expected.maximum) << "ID " << id;
            EXPECT_FALSE(parameter->name().isEmpty()) << "ID " << id;
            // A name with this prefix is not empty and would pass the check above, so it is ruled
            // out separately.
            EXPECT_FALSE(parameter->name().startsWith(QStringLiteral("(Missing"))) << "ID " << id;
            EXPECT_EQ(parameter->owner(), row->parameters());
        }
        EXPECT_EQ(row->parameters()->row(), row);
        // The cast gives null unless the parameter with ID 2 is of the engine's mute type. Among
        // the kinds in the table this is expected of the audio track alone; the others carry ID 2
        // as well, but with another type.
        const bool isEngineMute = dynamic_cast<TestMuteParameter*>(row->parameters()->parameterByID(2).get());
        EXPECT_EQ(isEngineMute, kind.engineMute);

        // Each envelope automates the row's own parameter, is labelled with its name and starts at
        // its default, on the parameter's range.
        for (const auto& envelope : row->arrayWithEnvelopes()) {
            const auto parameter = envelope->parameter();
            // Stops the test here, because the lines below read through the pointer.
            ASSERT_TRUE(parameter);
            // Compares pointers, so an envelope bound to a copy of the parameter with the same ID
            // and values would fail.
            EXPECT_EQ(parameter, row->parameters()->parameterByID(parameter->parameterID()));
            EXPECT_EQ(envelope->primaryLabel(), parameter->name());
            EXPECT_EQ(envelope->initialValue(), parameter->value());
            EXPECT_EQ(envelope->minimumValue(), parameter->minimumValue());
            EXPECT_EQ(envelope->maximumValue(), parameter->maximumValue());
            EXPECT_EQ(row->envelopeForParameter(parameter.get()), envelope);
        }
    }
}

TEST_F(RowTest, NewRowStartsWithItsFlagsAndRecordingDefaults)
{
    LoopRow row("Drums");
    EXPECT_TRUE(row.isAudible());
    for (const bool flag : { row.selected(), row.needsUIRefresh(), row.hasExplicitName(),
             row.hasExplicitImage(), row.showEnvelopes(), row.bypassEffects(), row.surroundPannerMode(),
             row.isLocked(), row.armedForRecording() })
        EXPECT_FALSE(flag);
    EXPECT_TRUE(row.image().isNull());
    EXPECT_EQ(row.inputFileType(), 2);
    EXPECT_EQ(row.inputChannelCount(), 2u);
    // The channel map has six entries although the channel count above is 2: the two are separate
    // values, and the map is not cut to the count.
    EXPECT_EQ(row.inputChannels(), QVariantList({ 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(row.timeBase(), 0);
    EXPECT_EQ(row.model(), nullptr);

    // Naming does not make the name explicit.
    row.setName(QStringLiteral("Bass"));
    EXPECT_EQ(row.name(), QStringLiteral("Bass"));
    EXPECT_FALSE(row.hasExplicitName());

    struct Header {
        bool audible, armed;
        int state;
    };
    // The state adds 2 for a row that is not audible and 1 for an armed one. Not audible and armed
    // gives 2 + 1 = 3, audible and not armed gives 0.
    for (const Header& h : std::vector<Header> {
             { true, false, 0 }, { true, true, 1 }, { false, false, 2 }, { false, true, 3 } }) {
        row.setIsAudible(h.audible);
        row.setArmedForRecording(h.armed);
        EXPECT_EQ(row.trackHeaderState(), h.state) << h.audible << h.armed;
    }

    OutputBus bus;
    EXPECT_EQ(bus.name(), QStringLiteral(""));
    EXPECT_EQ(bus.baseChannel(), 0);
    EXPECT_EQ(bus.numberOfChannels(), 2);
    EXPECT_FALSE(bus.hasJacks());
    EXPECT_EQ(AudioTrack().outputBus(), nullptr);
    EXPECT_EQ(SendBus().outputBus(), nullptr);
}

TEST_F(RowTest, RecordingDefaultsComeFromThePlaybackServices)
{
    // Overrides just the two answers a new track needs for its recording input. Both differ from
    // what a row has without services, where the channels are 1 to 6.
    class Services : public PlaybackServices
    {
    public:
        QVariantList defaultInputChannelsArray() override { return { 3, 4 }; }
        QString userDefaultInputUID() override { return QStringLiteral("device-7"); }
    };
    InstallPlaybackServices(std::make_shared<Services>());
    AudioTrack track;
    // The services are taken away before the checks, so the track must have read its values while
    // they were installed. A getter that asked the services at call time would fail here.
    InstallPlaybackServices(nullptr);
    EXPECT_EQ(track.inputChannels(), QVariantList({ 3, 4 }));
    EXPECT_EQ(track.inputDevice(), QStringLiteral("device-7"));
}

TEST_F(RowTest, InputOfAChannelOutsideTheMapChangesNothing)
{
    LoopRow row;
    // The second argument is an index into the map, counted from zero: index 1 held 2 and now
    // holds 9.
    row.setInput(9, 1);
    const QVariantList changed = { 1, 9, 3, 4, 5, 6 };
    EXPECT_EQ(row.inputChannels(), changed);
    // The map comes from a user default or an archive: any channel may lie outside it.
    for (const int channel : { -1, 6, 7, 1 << 30 }) {
        row.setInput(12, channel);
        EXPECT_EQ(row.inputChannels(), changed) << "channel " << channel;
    }
}

TEST_F(RowTest, SurroundSetIsAddedOnceAfterPanAndFillsOnlyWhatIsMissing)
{
    // Nothing without Pan, without a Pan envelope, or on an output bus.
    LoopRow plain;
    // The plain row has no parameter with ID 1, after which the set would be placed, so the call
    // adds nothing and raises nothing.
    plain.createSurroundPanEnvelopes();
    EXPECT_EQ(parameterIDs(plain), IDs({ 2, 3, 5, 6, 4 }));

    LoopRow panWithoutEnvelope;
    // Appending straight to the parameter list makes no envelope, unlike addPanParameter(). That
    // gives the case of a Pan parameter without its envelope.
    panWithoutEnvelope.parameters()->appendParameter(LoopParameter::parameterWithID(1, "Pan", 0, -1, 1, 18));
    panWithoutEnvelope.createSurroundPanEnvelopes();
    EXPECT_EQ(parameterIDs(panWithoutEnvelope), IDs({ 2, 3, 5, 6, 4, 1 }));
    EXPECT_EQ(panWithoutEnvelope.numberOfEnvelopes(), 0u);

    OutputBus bus;
    // The bus now has both Pan and its envelope, which would be enough on a plain row. That the
    // call still adds nothing shows that the kind of row decides here.
    bus.addPanParameter();
    bus.createSurroundPanEnvelopes();
    EXPECT_EQ(parameterIDs(bus), IDs({ 2, 3, 5, 6, 4, 0, 1 }));
    EXPECT_EQ(envelopeIDs(bus), IDs({ 0, 1 }));

    // A row that has Pan and its envelope gains the whole set, once.
    LoopRow row;
    row.addPanParameter();
    row.createSurroundPanEnvelopes();
    // The second call finds the whole set present and must not add it again; the lists below would
    // otherwise hold the IDs twice.
    row.createSurroundPanEnvelopes();
    EXPECT_EQ(parameterIDs(row), IDs({ 2, 3, 5, 6, 4, 1, 9, 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18 }));
    EXPECT_EQ(envelopeIDs(row), IDs({ 1, 9, 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18 }));
    EXPECT_EQ(hiddenEnvelopeIDs(row), kHiddenSurround);

    // A track that lacks only 16 gains it after 15, hidden, with its envelope after 15's.
    AudioTrack track;
    // Keeps the old parameter alive after its removal. Its address then cannot be used again for
    // the new one, which makes the pointer comparison below meaningful.
    const auto sixteen = track.parameters()->parameterByID(16);
    track.removeEnvelope(track.envelopeForParameterID(16));
    track.parameters()->removeParameter(sixteen);
    track.createSurroundPanEnvelopes();
    EXPECT_EQ(parameterIDs(track), kTrackParameters);
    EXPECT_EQ(envelopeIDs(track), kTrackEnvelopes);
    EXPECT_EQ(hiddenEnvelopeIDs(track), kHiddenSurround);
    // The gap is filled with a newly made parameter; the removed one is not brought back.
    EXPECT_NE(track.parameters()->parameterByID(16), sixteen);
    // The point of an on/off control jumps; its envelope starts with the curve it uses.
    EXPECT_EQ(track.envelopeForParameterID(16)->envelopePointAtIndex(0)->curve(), 3);
    EXPECT_EQ(track.envelopeForParameterID(10)->envelopePointAtIndex(0)->curve(), 0);
}

TEST_F(RowTest, EachNewRowReadsTheRangePreferencesCurrentWhenItIsMade)
{
    // Kept as a QVariant and written back in the same form below, so that the changed maximum does
    // not reach rows made later.
    const QVariant oldMaximum = ZodiZerivazeriz::objectForKey(kMaximumSurroundSpeakerBiasKey);
    const float before = AudioTrack().parameters()->parameterByID(14)->maximumValue();
    // Derived from the current maximum, so it differs from it whatever that is. With a maximum of
    // 1 as in kExpected, the changed one is 4.
    const float changed = before + 3.0f;
    ZodiZerivazeriz::setObject(QVariant(changed), kMaximumSurroundSpeakerBiasKey);
    // Made while the changed preference is stored, but its parameters are not asked for until the
    // old value is back. The checks below therefore also show that the row answers with the range
    // from the time it was made, not from the time it is asked.
    const AudioTrack during;
    ZodiZerivazeriz::setObject(oldMaximum, kMaximumSurroundSpeakerBiasKey);
    const AudioTrack after;
    // All five speaker biases share the preference; none of them keeps a stale value.
    for (const std::uint32_t parameterID : { 14u, 15u, 16u, 17u, 18u }) {
        EXPECT_EQ(during.parameters()->parameterByID(parameterID)->maximumValue(), changed) << parameterID;
        EXPECT_EQ(during.envelopeForParameterID(parameterID)->maximumValue(), changed) << parameterID;
        EXPECT_EQ(after.parameters()->parameterByID(parameterID)->maximumValue(), before) << parameterID;
    }
}

TEST_F(RowTest, ATrackAskedLateHasTheSetItWouldHaveHadWhenMade)
{
    // The reference: a track asked for its set at once, then given the seconds time base.
    AudioTrack reference;
    // Asking for the count is what makes the set at once, so the time base set on the next line
    // has to reach envelopes that already exist. The late track below takes the other path to the
    // same result.
    ASSERT_GT(reference.numberOfEnvelopes(), 0u);
    reference.setTimeBase(loop::kTimeBaseSeconds);

    // Time base first: the envelopes made later take it.
    AudioTrack late;
    late.setTimeBase(loop::kTimeBaseSeconds);
    EXPECT_EQ(late.timeBase(), loop::kTimeBaseSeconds);
    EXPECT_EQ(parameterIDs(late), parameterIDs(reference));
    EXPECT_EQ(envelopeIDs(late), envelopeIDs(reference));
    for (const auto& envelope : late.arrayWithEnvelopes())
        EXPECT_EQ(envelope->timeBase(), loop::kTimeBaseSeconds) << envelope->parameterID();

    // Asked inside a scope that has read a changed preference: the values of when it was made.
    const QVariant oldMaximum = ZodiZerivazeriz::objectForKey(kMaximumSurroundSpeakerBiasKey);
    const float before = reference.parameters()->parameterByID(14)->maximumValue();
    // Nothing may be asked of this track before the preference changes, or its set would already
    // exist and the checks inside the scope would prove nothing.
    AudioTrack madeBefore;
    ZodiZerivazeriz::setObject(QVariant(before + 3.0f), kMaximumSurroundSpeakerBiasKey);
    {
        const DocumentPreferenceScope scope;
        // Confirms that the scope really reads the changed value. Without it, the next two checks
        // could pass simply because the change had not arrived.
        EXPECT_EQ(DocumentFloatPreference(kMaximumSurroundSpeakerBiasKey), before + 3.0f);
        EXPECT_EQ(madeBefore.parameters()->parameterByID(14)->maximumValue(), before);
        EXPECT_EQ(madeBefore.envelopeForParameterID(18)->maximumValue(), before);
    }
    ZodiZerivazeriz::setObject(oldMaximum, kMaximumSurroundSpeakerBiasKey);

    // A second set asked for before the first was made still comes after it.
    AudioTrack twice;
    // Called before anything has asked for the first set. The eager track below has its first set
    // made before the same call, and both must end with the same order.
    twice.addParameters();
    AudioTrack eagerTwice;
    ASSERT_GT(eagerTwice.numberOfEnvelopes(), 0u);
    eagerTwice.addParameters();
    EXPECT_EQ(parameterIDs(twice), parameterIDs(eagerTwice));
    EXPECT_EQ(envelopeIDs(twice), envelopeIDs(eagerTwice));
    // addParameters() does not look for what is already there, unlike
    // createSurroundPanEnvelopes(): 14 envelopes become 28, and the IDs occur twice.
    EXPECT_EQ(twice.numberOfEnvelopes(), 2 * reference.numberOfEnvelopes());
    EXPECT_TRUE(assertions.empty());
}

TEST_F(RowTest, InsertingAfterAMissingParameterAppendsParameterAndEnvelope)
{
    LoopRow row;
    row.addVolumeParameter();
    // The first argument is the ID to add, the second the ID it should follow. No parameter has ID
    // 42, so 10 goes to the end of both lists, and this is not reported.
    row.insertParameter(10, 42);
    EXPECT_EQ(parameterIDs(row), IDs({ 2, 3, 5, 6, 4, 0, 10 }));
    EXPECT_EQ(envelopeIDs(row), IDs({ 0, 10 }));
    EXPECT_TRUE(assertions.empty());

    // A previous parameter without an envelope is reported; the envelope goes at the end.
    row.insertParameter(11, 5);
    EXPECT_EQ(parameterIDs(row), IDs({ 2, 3, 5, 11, 6, 4, 0, 10 }));
    EXPECT_EQ(envelopeIDs(row), IDs({ 0, 10, 11 }));
    // Stops the test when nothing was reported, because the next lines read the first entry.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "Pyrolith/Frameworks/Document/Sources/LoopRow");
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: previousEnvelope");
}

// The queries can be called without a row. The surround IDs run from 7 to 18, and the table takes
// the values on both sides of each end: 6 and 7, 18 and 19.
TEST_F(RowTest, SurroundQueriesAnswerOnlyForTheSurroundIDs)
{
    struct Case {
        std::uint32_t id;
        std::uint32_t type;
        bool surround;
    };
    for (const Case& c : std::vector<Case> { { 0, 0, false }, { 1, 0, false }, { 6, 0, false },
             { 7, 0, true }, { 8, 0, true }, { 9, 18, true }, { 10, 15, true }, { 11, 0, true },
             { 12, 0, true }, { 13, 3, true }, { 14, 2, true }, { 18, 2, true }, { 19, 0, false } }) {
        EXPECT_EQ(LoopRow::parameterTypeForParameter(c.id), c.type) << "ID " << c.id;
        // IDs outside the surround set must answer 0 for default, minimum and maximum, even where
        // a row parameter has other values. ID 6, for example, has 120, 40 and 300 in kExpected
        // but gives 0 for all three here.
        const Expected& expected = c.surround ? kExpected.at(c.id) : Expected { 0, 0, 0, 0 };
        EXPECT_EQ(LoopRow::defaultValueForSurroundParameter(c.id), expected.value) << "ID " << c.id;
        EXPECT_EQ(LoopRow::minValueForSurroundParameter(c.id), expected.minimum) << "ID " << c.id;
        EXPECT_EQ(LoopRow::maxValueForSurroundParameter(c.id), expected.maximum) << "ID " << c.id;
        EXPECT_EQ(LoopRow::localizedNameForSurroundParameter(c.id).isEmpty(), !c.surround) << "ID " << c.id;
    }
}

TEST_F(RowTest, LocalizingRenamesTheAutomatedRowParametersAndTheirLabels)
{
    AudioTrack track;
    // Taken before the name is overwritten, so the test does not depend on the language the names
    // come in.
    const QString volumeName = track.parameters()->parameterByID(0)->name();
    track.parameters()->parameterByID(0)->setName(QStringLiteral("old"));
    track.envelopeForParameterID(0)->setPrimaryLabel(QStringLiteral("old"));
    track.parameters()->parameterByID(2)->setName(QStringLiteral("kept")); // no envelope
    track._localizeStandardParameterNames();
    EXPECT_EQ(track.parameters()->parameterByID(0)->name(), volumeName);
    EXPECT_EQ(track.envelopeForParameterID(0)->primaryLabel(), volumeName);
    EXPECT_EQ(track.parameters()->parameterByID(2)->name(), QStringLiteral("kept"));
}

namespace
{

std::vector<std::shared_ptr<LoopEffect>> chain(const LoopRow& row)
{
    return row.arrayWithEffects();
}

} // namespace

// Two ways of matching are kept apart here: containsEffect() compares components, while finding,
// moving and removing go by the effect object itself.
TEST_F(RowTest, EffectChainKeepsItsOrderAndAnnouncesRemovals)
{
    auto held = std::make_shared<LoopRow>();
    LoopRow& row = *held;
    auto a = std::make_shared<LoopEffect>("A", component('aaaa'));
    auto b = std::make_shared<LoopEffect>("B", component('bbbb'));
    auto c = std::make_shared<LoopEffect>("C", component('cccc'));
    for (const auto& effect : { a, b, c })
        row.appendEffect(effect);
    EXPECT_EQ(a->row().get(), &row);

    NotificationLog log({ kLoopEffectCloseUINotification });
    // The target index counts in the list without the moved effect. Taking a out of a, b, c leaves
    // b, c, and index 2 is then the end: b, c, a. The extra parentheses below keep the commas of
    // the braced list inside one macro argument.
    row.moveEffect(a, 2);
    EXPECT_EQ(chain(row), (std::vector { b, c, a }));
    row.moveEffect(a, 0);
    EXPECT_EQ(chain(row), (std::vector { a, b, c }));

    auto d = std::make_shared<LoopEffect>("D", component('dddd'));
    // An index past the end is accepted and means the end, so d gets index 3.
    row.insertEffect(d, 99);
    EXPECT_EQ(chain(row), (std::vector { a, b, c, d }));
    EXPECT_EQ(row.effectAtIndex(4), nullptr);
    // A new object with another name counts as contained, because its component equals that of c.
    EXPECT_TRUE(row.containsEffect(std::make_shared<LoopEffect>("other C", component('cccc')).get()));
    EXPECT_FALSE(row.containsEffect(std::make_shared<LoopEffect>("E", component('eeee')).get()));

    // An effect of another row: refused, nothing posted, nothing changed.
    auto otherHeld = std::make_shared<LoopRow>();
    LoopRow& other = *otherHeld;
    // It has the same component as a. If removal or moving matched by component, a would be
    // affected instead of the call being refused.
    auto foreign = std::make_shared<LoopEffect>("F", component('aaaa'));
    other.appendEffect(foreign);
    // An effect that is not found gives the number of effects, here 4, and not a negative value.
    // Callers have to compare the result with the count before using it as an index.
    EXPECT_EQ(row.indexOfEffect(foreign.get()), 4u);
    for (const auto& refused : std::vector<std::function<void()>> {
             [&] { row.removeEffect(foreign); }, [&] { row.moveEffect(foreign, 0); } }) {
        try {
            refused();
            // Marks the failure when the call returns normally; otherwise a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "nothing raised";
        } catch (const Foundation::Exception& e) {
            EXPECT_EQ(coreMessage(e), "effect doesn't exist");
        }
    }
    EXPECT_EQ(foreign->row().get(), &other);
    // Covers the two moves at the top as well: a move keeps the effect in the row and must not
    // tell its views to close.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(chain(row), (std::vector { a, b, c, d }));

    // A removal leaves the effect without row and tells its views, with the effect.
    EXPECT_EQ(row.removeEffect(b), 1u);
    EXPECT_EQ(chain(row), (std::vector { a, c, d }));
    EXPECT_EQ(b->row(), nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.senders[0], b.get());
}

TEST_F(RowTest, ResetStateDropsEffectsAndEnvelopesAndMakesNineEnvelopes)
{
    AudioTrack track;
    track.appendEffect(std::make_shared<LoopEffect>("A", component('aaaa')));
    track.appendEffect(std::make_shared<LoopEffect>("B", component('bbbb')));
    track.parameters()->parameterByID(0)->setValue(-6.0f);
    // Created after the effects were appended. The two entries expected below are one for each
    // effect that the reset removes.
    NotificationLog log({ kLoopEffectCloseUINotification });
    track.resetState();
    EXPECT_EQ(track.numberOfEffects(), 0u);
    EXPECT_EQ(log.entries().size(), 2u);
    // These are the track envelopes without the five hidden ones, 14 to 18. The parameter list
    // keeps all 19 entries, so afterwards those five parameters have no envelope.
    EXPECT_EQ(envelopeIDs(track), IDs({ 0, 1, 9, 7, 10, 11, 12, 13, 8 }));
    EXPECT_EQ(track.envelopeForParameterID(0)->parameter(), track.parameters()->parameterByID(0));
    // The reset leaves parameter values alone; the new envelope is bound to the existing
    // parameter.
    EXPECT_EQ(track.parameters()->parameterByID(0)->value(), -6.0f);
    EXPECT_EQ(parameterIDs(track), kTrackParameters);

    // A row that lacks the parameters gets envelopes bound to none.
    LoopRow row;
    // The plain row has none of the nine parameters, yet the envelopes are made all the same. Code
    // that walks the envelopes must therefore expect a null parameter, as the lookup by ID does
    // below.
    row.resetState();
    EXPECT_EQ(row.numberOfEnvelopes(), 9u);
    EXPECT_EQ(row.envelopeAtIndex(0)->parameter(), nullptr);
    EXPECT_EQ(row.envelopeForParameterID(0), nullptr);
}

namespace
{

// An effect of the component with one parameter (ID 7) and, when asked, its envelope in row.
struct EffectWithParameter {
    std::shared_ptr<LoopEffect> effect;
    std::shared_ptr<LoopParameter> parameter;
    std::shared_ptr<Envelope> envelope;
};

// A null row leaves the effect without a place. The envelope is appended to the row, so
// withEnvelope needs a row that is not null.
EffectWithParameter effectIn(LoopRow* row, OSType subtype, bool withEnvelope)
{
    EffectWithParameter made;
    made.effect = std::make_shared<LoopEffect>("fx", component(subtype));
    // ID 7 is also the ID of a surround parameter of rows. This overlap lets the test show that a
    // lookup by ID does not take an effect's parameter for a row's.
    made.parameter = LoopParameter::parameterWithID(7, "Cutoff", 0.5f, 0, 1, 0);
    made.effect->parameters()->appendParameter(made.parameter);
    if (row)
        row->appendEffect(made.effect);
    if (withEnvelope) {
        made.envelope = std::make_shared<Envelope>(0.0f, 1.0f, 0.5f, nullptr);
        made.envelope->setParameter(made.parameter);
        row->appendEnvelope(made.envelope);
    }
    return made;
}

} // namespace

TEST_F(RowTest, EnvelopesAreFoundByParameterAndByEffectComponent)
{
    LoopRow row;
    const EffectWithParameter own = effectIn(&row, 'filt', true);
    const EffectWithParameter sameKindWithoutEnvelope = effectIn(&row, 'filt', false);
    LoopRow other;
    const EffectWithParameter elsewhere = effectIn(&other, 'filt', false);
    const EffectWithParameter unplaced = effectIn(nullptr, 'filt', false);
    // Differs from elsewhere just in its component, so the null expected for it below shows that
    // the component decides the match, not the shared parameter ID 7.
    const EffectWithParameter otherKind = effectIn(&other, 'dely', false);

    // The row's own effect parameter has its own envelope; another effect of this row does not
    // borrow it. An effect elsewhere (or nowhere) finds the envelope of the same component here.
    EXPECT_EQ(row.envelopeForParameter(own.parameter.get()), own.envelope);
    EXPECT_EQ(row.envelopeForParameter(sameKindWithoutEnvelope.parameter.get()), nullptr);
    EXPECT_EQ(row.envelopeForParameter(elsewhere.parameter.get()), own.envelope);
    EXPECT_EQ(row.envelopeForParameter(unplaced.parameter.get()), own.envelope);
    EXPECT_EQ(row.envelopeForParameter(otherKind.parameter.get()), nullptr);

    // Only row parameters count for the lookup by ID: the effect's ID-7 envelope is not the row's.
    EXPECT_EQ(row.envelopeForParameterID(7), nullptr);
    row.addPanParameter();
    const auto pan = row.envelopeForParameterID(1);
    ASSERT_TRUE(pan);
    EXPECT_TRUE(row.envelopeIsPanEnvelope(pan.get()));
    EXPECT_FALSE(row.envelopeIsPanEnvelope(own.envelope.get()));

    // A null parameter gives null and is reported once. The count of 1 also shows that the lookups
    // above that found nothing were not reported.
    EXPECT_EQ(row.envelopeForParameter(nullptr), nullptr);
    EXPECT_EQ(assertions.size(), 1u);
}

TEST_F(RowTest, EnvelopeListRefusesWhatItDoesNotHold)
{
    LoopRow row;
    row.addVolumeParameter();
    auto volume = row.envelopeAtIndex(0);
    auto first = std::make_shared<Envelope>(0.0f, 1.0f, 0.0f, nullptr);
    row.insertEnvelope(first, 0);
    auto last = std::make_shared<Envelope>(0.0f, 1.0f, 0.0f, nullptr);
    // As with effects, an index past the end appends.
    row.insertEnvelope(last, 99);
    EXPECT_EQ(row.arrayWithEnvelopes(), (std::vector { first, volume, last }));
    EXPECT_EQ(row.envelopeAtIndex(3), nullptr);

    auto stranger = std::make_shared<Envelope>();
    // The number of envelopes stands for not found, as it does for effects.
    EXPECT_EQ(row.indexOfEnvelope(stranger.get()), 3u);
    try {
        row.removeEnvelope(stranger);
        ADD_FAILURE() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(coreMessage(e), "envelope doesn't exist");
    }
    EXPECT_THROW(row.appendEnvelope(nullptr), Foundation::Exception);
    // Neither the refused removal nor the refused null has changed the list.
    EXPECT_EQ(row.numberOfEnvelopes(), 3u);
    EXPECT_EQ(row.removeEnvelope(volume), 1u);
    EXPECT_EQ(row.arrayWithEnvelopes(), (std::vector { first, last }));
}

TEST_F(RowTest, ModelAndTimeBaseReachEveryEnvelope)
{
    // The model is given a plain pointer to the document. The document is declared first and is
    // therefore destroyed after the model.
    FakeDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    auto held = std::make_shared<AudioTrack>();
    AudioTrack& track = *held;
    track.setModel(model.get());
    EXPECT_EQ(track.model(), model);
    for (const auto& envelope : track.arrayWithEnvelopes()) {
        EXPECT_EQ(envelope->model(), model);
        // The envelope's core sequence holds its own link to the model, so it is checked besides
        // the envelope's.
        EXPECT_EQ(envelope->sequenceRef()->model(), model->modelRef().get());
    }
    track.setTimeBase(loop::kTimeBaseSeconds);
    EXPECT_EQ(track.timeBase(), loop::kTimeBaseSeconds);
    for (const auto& envelope : track.arrayWithEnvelopes())
        EXPECT_EQ(envelope->timeBase(), loop::kTimeBaseSeconds);
    track.setModel(nullptr);
    EXPECT_EQ(track.model(), nullptr);
    // Detaching has to reach the core sequences too; the envelope at index 3, that of ID 7, stands
    // for the others.
    EXPECT_EQ(track.envelopeAtIndex(3)->sequenceRef()->model(), nullptr);
}

TEST_F(RowTest, RowTempoEnvelopeBecomesTheModelsTempoMapOnlyWhileTheRowHasAModel)
{
    FakeDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    // A reference into the model, so the model has to outlive it. The original envelope below is
    // held by its own pointer and can still be compared after the mapper has let go of it.
    const std::shared_ptr<LoopTimeMapper>& mapper = model->timeMapper();
    const std::shared_ptr<Envelope> original = mapper->tempoEnvelope();
    ASSERT_TRUE(original);

    // A tempo envelope of another mapper at 60 beats per minute: one beat is one second.
    auto donor = std::make_shared<LoopTimeMapper>();
    const std::shared_ptr<Envelope> slow = donor->tempoEnvelope();
    slow->envelopePointAtIndex(0)->setValue(60.0f);
    // Brings the map up to date with the changed point before it is read. At 60 beats per minute,
    // 4 beats take 4 * 60 / 60 = 4 seconds.
    donor->updateTempoMap();
    ASSERT_DOUBLE_EQ(donor->beatsToSeconds(4.0), 4.0);

    auto unattached = std::make_shared<LoopRow>();
    unattached->appendEnvelope(slow);
    EXPECT_EQ(mapper->tempoEnvelope(), original);
    // Takes the envelope out again, so that it is in one row at a time.
    unattached->removeEnvelope(slow);

    auto row = std::make_shared<LoopRow>();
    row->setModel(model.get());
    row->appendEnvelope(slow);
    EXPECT_EQ(mapper->tempoEnvelope(), slow);
    // The model's mapper already uses the new tempo; unlike for the donor above, the test makes no
    // update call of its own.
    EXPECT_DOUBLE_EQ(mapper->beatsToSeconds(4.0), 4.0);

    row->removeEnvelope(slow);
    // Removing the envelope leaves the mapper without one; the original does not come back.
    EXPECT_EQ(mapper->tempoEnvelope(), nullptr);
    row->setModel(nullptr);
}

namespace
{

// Lets a test move the playhead by writing position, which playhead() returns.
class MovableDocument : public FakeDocument
{
public:
    double playhead() const override { return position; }
    double position = 0.0;
};

} // namespace

TEST_F(RowTest, RowValuesFollowTheirEnvelopesAndAnnounceOnlyWhatIsAutomated)
{
    auto services = std::make_shared<FakePlaybackServices>();
    rurize::CSharedObjectRef<FakeEngineTrack> engineTrack(new FakeEngineTrack());
    services->track = engineTrack;
    // Installed before the track is made, so that its parameters work with the fake engine track,
    // whose touch state the test controls.
    InstallPlaybackServices(services);
    MovableDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    auto track = std::make_shared<AudioTrack>("Keys");
    track->setModel(model.get());

    const auto pan = track->parameters()->parameterByID(1);
    const auto panEnvelope = track->envelopeForParameterID(1);
    // The envelope starts with the value 0 at position 0 and now reaches 1 at position 4. Halfway,
    // at 2, the value is 0 + 1 * 2 / 4 = 0.5; at 8, past the last point, it stays at 1.
    panEnvelope->appendObject(std::make_shared<EnvelopePoint>(4.0, 0, 1.0f));
    document.position = 2.0;
    EXPECT_FLOAT_EQ(pan->value(), 0.5f);
    document.position = 8.0;
    EXPECT_FLOAT_EQ(pan->value(), 1.0f);
    // While the engine's parameter is touched, the user's value holds.
    engineTrack->parameter->touch(true);
    // The user has not set a pan yet, so the value is the default 0, although the envelope gives 1
    // at this position.
    EXPECT_EQ(pan->value(), 0.0f);
    engineTrack->parameter->touch(false);
    EXPECT_FLOAT_EQ(pan->value(), 1.0f);

    NotificationLog log({ kDidChangeTrackGainNotification, kDidChangeTrackPanNotification });
    track->parameters()->parameterByID(0)->setValue(-3.0f);
    pan->setValue(0.25f);
    // ID 2 has no envelope, and setting it adds no entry to the log.
    track->parameters()->parameterByID(2)->setValue(1.0f);
    EXPECT_EQ(log.entries(),
        (std::vector<std::string> {
            kDidChangeTrackGainNotification.toStdString(), kDidChangeTrackPanNotification.toStdString() }));
    // The senders differ: a gain change is sent by the track, a pan change by the pan envelope.
    // Observers that filter by sender depend on this.
    EXPECT_EQ(log.senders, (std::vector<const void*> { track.get(), panEnvelope.get() }));

    // Without its envelope the volume is no longer announced.
    track->removeEnvelope(track->envelopeForParameterID(0));
    track->parameters()->parameterByID(0)->setValue(-9.0f);
    // Still the two entries from before; the volume itself can be set as usual.
    EXPECT_EQ(log.entries().size(), 2u);
    InstallPlaybackServices(nullptr);
}

TEST_F(RowTest, UUIDTextAndBytesAgreeWithOutsideTools)
{
    LoopRow row;
    const QString fresh = row.uuidString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(fresh)
                    .hasMatch())
        << fresh.toStdString();
    EXPECT_NE(LoopRow().uuidString(), fresh);
    row.assignNewUUID();
    EXPECT_NE(row.uuidString(), fresh);

    // uuidgen's text taken and given back; Python reads our text to the same 16 bytes.
    const QString made = QString::fromStdString(lwtest::commandOutput("uuidgen")).trimmed();
    // Ends the test when the tool gave no usable text. 36 characters are 32 digits and 4 hyphens.
    ASSERT_EQ(made.size(), 36);
    row.setUUIDWithString(made);
    EXPECT_EQ(row.uuidString(), made.toUpper());
    const std::string pythonHex = lwtest::commandOutput(
        "/usr/bin/python3 -c 'import sys, uuid; print(uuid.UUID(sys.argv[1]).bytes.hex())' "
        + row.uuidString().toStdString());
    // CFUUIDBytes is a run of 16 single bytes, so it can be read as plain memory in order.
    // Python's print ends with a newline, which is added to our side of the comparison.
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(row.uuid());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&bytes), 16).toHex().toStdString() + "\n", pythonHex);

    // A borrowed CFUUID is taken as it is; text that is no UUID is refused and changes nothing.
    LoopRow other;
    other.setUUID(row.uuid());
    EXPECT_EQ(other.uuidString(), row.uuidString());
    for (const QString& bad : { QStringLiteral("not a uuid"), QStringLiteral("") }) {
        // The text has to be checked before the old UUID is given up; the comparison after it
        // fails if the row was changed first.
        EXPECT_THROW(other.setUUIDWithString(bad), Foundation::Exception) << bad.toStdString();
        EXPECT_EQ(other.uuidString(), row.uuidString());
    }
    EXPECT_THROW(other.setUUID(nullptr), Foundation::Exception);
    EXPECT_EQ(other.uuidString(), row.uuidString());
}

TEST_F(RowTest, DefaultValuesHoldEveryRowRangeInOrder)
{
    const QString path
        = RariRuvuBundle()->pathForResource(QStringLiteral("Default Values"), QStringLiteral("plist"));
    ASSERT_FALSE(path.isEmpty());
    // The script is passed to the shell in double quotes, so its own strings use single quotes.
    // Two default keys are named unlike the rest and are replaced. Booleans are refused by name
    // because Python counts them as integers, and a missing key gives None, which is reported as
    // not a number. The order is compared only when all three are numbers.
    const std::string script
        = "import plistlib, sys\n"
          "values = plistlib.load(open(sys.argv[1], 'rb'))\n"
          "for name in sys.argv[2:]:\n"
          "    keys = ['Default ' + name, 'Minimum ' + name, 'Maximum ' + name]\n"
          "    if name == 'Gain': keys[0] = 'Default Row Gain'\n"
          "    if name == 'Pan': keys[0] = 'Default Row Pan'\n"
          "    for key in keys:\n"
          "        v = values.get(key)\n"
          "        if isinstance(v, bool) or not isinstance(v, (int, float)):\n"
          "            print('not a number:', key)\n"
          "    d, lo, hi = (values.get(k) for k in keys)\n"
          "    if all(isinstance(x, (int, float)) for x in (d, lo, hi)) and not lo <= d <= hi:\n"
          "        print('out of order:', name, lo, d, hi)\n"
          "print('checked', len(sys.argv) - 2)\n";
    // Names of several words are quoted so that each arrives as one argument.
    const std::string names
        = "Gain Pan Transpose Tempo 'Surround Rotation' 'Surround Width' 'Surround Collapse' "
          "'Surround Center Bias' 'Surround Speaker Bias'";
    // Every problem prints a line of its own, so the exact comparison fails on any of them. The
    // arguments are -c, the path and nine names, 11 in all, and 11 - 2 = 9 shows that no name was
    // lost or split.
    EXPECT_EQ(
        lwtest::commandOutput("/usr/bin/python3 -c \"" + script + "\" '" + path.toStdString() + "' " + names),
        "checked 9\n");
}
