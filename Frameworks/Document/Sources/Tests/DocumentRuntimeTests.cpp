// The pair runtime of the model: back pointers, the one core-call wrapper, assertions.

#include "DocumentTestSupport.h"

#include "CSequence.h"
#include "DocumentRuntime.h"
#include "LoopSequence.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Exception.h>

#include <RurizeTestSupport.h>

using namespace doctest;

using DocumentRuntime = DocumentTest;

TEST_F(DocumentRuntime, APeerThatOutlivesItsFrontAnswersNullForIt)
{
    loop::CSequencedObjectRef kept;
    auto sequence = std::make_shared<LoopSequence>();
    {
        auto front = point(1.0);
        kept = front->objectRef();
        EXPECT_EQ(kept->getObjectiveCObject(), front.get());
        sequence->sequenceRef()->addObject(kept); // held by the core only
    }
    EXPECT_EQ(kept->getObjectiveCObject(), nullptr);
    EXPECT_EQ(sequence->objectAtIndex(0), nullptr);
    EXPECT_EQ(sequence->count(), 1u);

    // The sequence's own front goes too: its objects still point at the live core sequence.
    loop::CSequenceRef coreSequence = sequence->sequenceRef();
    sequence.reset();
    EXPECT_EQ(coreSequence->getObjectiveCObject(), nullptr);
    EXPECT_EQ(kept->owner(), coreSequence.get());
    coreSequence = nullptr;
    EXPECT_EQ(kept->owner(), nullptr); // a deleted owner is never left behind
}

TEST_F(DocumentRuntime, CoreExceptionsReachTheCallerByType)
{
    // Type 1: a front exception carrying the core message.
    try {
        CallCore([] { rurize::CParamException("pattern doesn't exist").raise(); });
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("CNSExceptionWrapper"));
        ASSERT_NE(CoreExceptionOf(e), nullptr);
        EXPECT_STREQ(CoreExceptionOf(e)->getMessage(), "pattern doesn't exist");
    }
    // Type 0: dropped, the default answer.
    EXPECT_EQ(CallCore([]() -> double { rurize::CException(std::uint8_t(0)).raise(); }), 0.0);
    EXPECT_EQ(CallCore([]() -> std::uint32_t { rurize::CException(std::uint8_t(0)).raise(); }, 7u), 7u);

    // An empty reference behind a front reports itself through the same path.
    SequencedObject empty { loop::CSequencedObjectRef() };
    try {
        (void)empty.position();
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_TRUE(
            e.reason().contains(QStringLiteral("INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE")));
    }
}

TEST_F(DocumentRuntime, AFailedPreconditionReachesTheHandlerWithExpressionSourceAndLine)
{
    const int line = __LINE__ + 1;
    SequencedObject empty { loop::CSequencedObjectRef() };
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "Pyrolith/Frameworks/Document/Sources/SequencedObject");
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: objectRef");
    EXPECT_GT(assertions[0].line, 0);
    EXPECT_NE(assertions[0].line, line); // the model's line, not the caller's

    assertions.clear();
    const int macroLine = __LINE__ + 1;
    LWDocumentAssert(1 + 1 == 3, "LoopSequence");
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "Pyrolith/Frameworks/Document/Sources/LoopSequence");
    EXPECT_EQ(assertions[0].line, macroLine);
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: 1 + 1 == 3");
}

TEST_F(DocumentRuntime, LocalizedTextsAreTheTableEntriesOnEveryLookup)
{
    struct Case {
        QString key;
        QString text;
    };
    const Case cases[] = {
        { QStringLiteral("SurroundPanX"), QStringLiteral("Surround Pan X") },
        { QStringLiteral("Main_Output"), QStringLiteral("Main Output") },
        { QStringLiteral("NoSuchDocumentKey"), QStringLiteral("(Missing: NoSuchDocumentKey)") },
        { QString(), QStringLiteral("(Missing: )") },
    };
    // Asked twice, in both orders: a remembered text must not leak into another key's answer.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases)
            EXPECT_EQ(DocumentLocalizedString(c.key), c.text) << c.key.toStdString();
        for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
            EXPECT_EQ(DocumentLocalizedString(it->key), it->text) << it->key.toStdString();
    }
}

TEST_F(DocumentRuntime, APreferenceScopeReadsEachKeyOnceAndKeptValuesOutrankAnOuterScope)
{
    const QString& key = kMaximumSurroundSpeakerBiasKey;
    const QVariant saved = ZodiZerivazeriz::objectForKey(key);
    const auto set = [&](float value) { ZodiZerivazeriz::setObject(QVariant(value), key); };

    set(1.0f);
    {
        const DocumentPreferenceScope scope;
        EXPECT_EQ(DocumentFloatPreference(key), 1.0f);
        set(2.0f);
        EXPECT_EQ(DocumentFloatPreference(key), 1.0f);
        {
            const DocumentPreferenceScope inner; // joins the outer scope
            EXPECT_EQ(DocumentFloatPreference(key), 1.0f);
        }
    }
    EXPECT_EQ(DocumentFloatPreference(key), 2.0f); // no scope: read every time

    // Values read earlier answer inside a scope that has read the key since.
    DocumentPreferenceValues kept;
    EXPECT_EQ(kept.read(key), 2.0f);
    set(3.0f);
    {
        const DocumentPreferenceScope outer;
        EXPECT_EQ(DocumentFloatPreference(key), 3.0f);
        {
            const DocumentPreferenceScope earlier(kept);
            EXPECT_EQ(DocumentFloatPreference(key), 2.0f);
        }
        EXPECT_EQ(DocumentFloatPreference(key), 3.0f);
    }
    ZodiZerivazeriz::setObject(saved, key);
}
