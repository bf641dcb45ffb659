#pragma once
// What the row tests share: defaults registered as at start-up, the engine's mute class stood in
// by a small subclass, and readers of a row's parameter and envelope identifiers.

#include "DocumentTestSupport.h"

#include "Envelope.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace doctest
{

// Stands for the playback engine's audio-track mute parameter.
class TestMuteParameter : public LoopParameter
{
};

inline const QString kMuteClassName = QStringLiteral("AudioTrackMuteParameter");

inline void registerTestMuteClass()
{
    Foundation::KeyedUnarchiver::registerClassFactory(
        kMuteClassName, {}, [] { return std::make_shared<TestMuteParameter>(); });
}

inline void unregisterTestMuteClass()
{
    Foundation::KeyedUnarchiver::registerClassFactory(kMuteClassName, {}, {});
}

// The bundle's defaults registered, and the test mute class.
class RowTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        static const bool registered = [] {
            ZodiZerivazeriz::initializeDefaults();
            return true;
        }();
        (void)registered;
        registerTestMuteClass();
    }
    void TearDown() override
    {
        unregisterTestMuteClass();
        DocumentTest::TearDown();
    }
};

inline std::vector<std::uint32_t> parameterIDs(const LoopRow& row)
{
    std::vector<std::uint32_t> ids;
    for (const auto& parameter : row.arrayWithParameters())
        ids.push_back(parameter->parameterID());
    return ids;
}

inline std::vector<std::uint32_t> envelopeIDs(const LoopRow& row)
{
    std::vector<std::uint32_t> ids;
    for (const auto& envelope : row.arrayWithEnvelopes())
        ids.push_back(envelope->parameterID());
    return ids;
}

inline std::vector<std::uint32_t> hiddenEnvelopeIDs(const LoopRow& row)
{
    std::vector<std::uint32_t> ids;
    for (const auto& envelope : row.arrayWithEnvelopes())
        if (!envelope->visible())
            ids.push_back(envelope->parameterID());
    return ids;
}

} // namespace doctest
