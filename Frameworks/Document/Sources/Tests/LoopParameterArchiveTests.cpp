// A parameter's record in a keyed archive: what is written, what reads back, and the defaults
// of records that older documents or bad input leave without some keys.

#include "DocumentTestSupport.h"

#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopParameter.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <functional>
#include <memory>

using namespace doctest;

namespace
{

// Writes what the test gives under the parameter's class name, as a hand-made record.
class HandMadeRecord : public Foundation::Object, public Foundation::Coding
{
public:
    // Holding a function instead of fields lets a case leave a key out or store the wrong type
    // under it, which a real parameter's own encoding would not do.
    explicit HandMadeRecord(std::function<void(Foundation::KeyedArchiver&)> write)
        : m_write(std::move(write))
    {
    }
    // The archive therefore names LoopParameter as the class of the root object, so unarchiving
    // makes a real parameter and not this helper. The cast in readBack depends on it.
    QString archiveClassName() const override { return QStringLiteral("LoopParameter"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override { m_write(coder); }

private:
    std::function<void(Foundation::KeyedArchiver&)> m_write;
};

// Answers null when the root object is not a LoopParameter, since the dynamic cast then fails.
// Tests assert on the result before they use it.
std::shared_ptr<LoopParameter> readBack(const QByteArray& archive)
{
    return std::dynamic_pointer_cast<LoopParameter>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive));
}

class LoopParameterArchiveTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // Reading back needs the class name in the archive to lead to LoopParameter, so this runs
        // before each test of the fixture.
        LoopParameter::registerArchivedClass();
    }
};

TEST_F(LoopParameterArchiveTest, EveryFieldReadsBackIntoANewPeer)
{
    auto written = LoopParameter::parameterWithID(7, "Pan", 0.25f, -1.0f, 1.0f, 18);
    // These three differ from the defaults, which are not automated, automatable and a tempo of
    // 120. A key lost in writing or reading would show up as a default and fail the comparison
    // below.
    written->setAutomated(true);
    written->setAutomatable(false);
    written->setTempoAtLinkTime(96.0f);

    const auto read = readBack(Foundation::KeyedArchiver::archivedDataWithRootObject(written));
    ASSERT_TRUE(read);
    // Neither the front object nor its core peer may be shared with the original, so equal fields
    // below can only have come through the archive.
    EXPECT_NE(read, written);
    EXPECT_NE(read->parameterRef(), written->parameterRef());
    EXPECT_EQ(read->parameterID(), 7u);
    EXPECT_EQ(read->name(), QStringLiteral("Pan"));
    EXPECT_EQ(read->unitType(), 18u);
    EXPECT_EQ(read->value(), 0.25f);
    EXPECT_EQ(read->minimumValue(), -1.0f);
    EXPECT_EQ(read->maximumValue(), 1.0f);
    EXPECT_TRUE(read->automated());
    EXPECT_FALSE(read->automatable());
    EXPECT_EQ(read->tempoAtLinkTime(), 96.0f);
    EXPECT_FALSE(read->localEffect());
}

TEST_F(LoopParameterArchiveTest, MissingOrMistypedKeysReadAsTheDefaults)
{
    struct Case {
        const char* what;
        std::function<void(Foundation::KeyedArchiver&)> write;
        QString name;
        std::uint32_t unitType;
        bool automatable;
        float tempoAtLinkTime;
    };
    const Case cases[] = {
        { "an older record without the link and automation flags",
            [](Foundation::KeyedArchiver& c) {
                c.encodeInt32(3, QStringLiteral("parameter ID"));
                c.encodeValue(QStringLiteral("Solo"), QStringLiteral("name"));
                c.encodeInt32(2, QStringLiteral("unit type"));
                c.encodeFloat(1.0f, QStringLiteral("value"));
            },
            QStringLiteral("Solo"), 2, true, 120.0f },
        { "an empty record", [](Foundation::KeyedArchiver&) {}, QString(""), 0, true, 120.0f },
        { "a name that is not a string, flags that are",
            [](Foundation::KeyedArchiver& c) {
                // An integer under the name key must read as the empty name without spoiling its
                // neighbours: the flag and the tempo of 60 in the same record are still taken.
                c.encodeInt32(5, QStringLiteral("name"));
                c.encodeBool(false, QStringLiteral("automatable"));
                c.encodeFloat(60.0f, QStringLiteral("tempo at link time"));
            },
            QString(""), 0, false, 60.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = readBack(
            Foundation::KeyedArchiver::archivedDataWithRootObject(std::make_shared<HandMadeRecord>(c.write)));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->name(), c.name);
        EXPECT_EQ(read->unitType(), c.unitType);
        EXPECT_EQ(read->automatable(), c.automatable);
        // No case writes a key for automation or tempo linking, so both are expected to be off
        // throughout and have no column in the table.
        EXPECT_FALSE(read->tempoLinked());
        EXPECT_EQ(read->tempoAtLinkTime(), c.tempoAtLinkTime);
        EXPECT_FALSE(read->automated());
    }
}

TEST_F(LoopParameterArchiveTest, AParameterOfALocalEffectTravelsWithItsEffect)
{
    // The fixture registers the parameter's class alone, while this archive also contains a
    // LoopEffect.
    LoopModel::registerArchivedClasses();
    auto parameter = LoopParameter::parameterWithID(0, "Mix", 0.5f, 0.0f, 1.0f, 0);
    // The test keeps no reference of its own to the effect, so the parameter has to hold it until
    // the archive is written.
    parameter->setEffect(std::make_shared<LoopEffect>(QStringLiteral("Chorus"), ComponentDescription {}));
    const auto read = readBack(Foundation::KeyedArchiver::archivedDataWithRootObject(parameter));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->localEffect());
    EXPECT_EQ(read->localEffect()->name(), QStringLiteral("Chorus"));
}

} // namespace
