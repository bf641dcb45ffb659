// Effects on the master chain and on tracks. The engine's inserts are not built yet: every
// operation makes nothing and answers an empty reference.

#include "MatchMaker.h"

// The braces build an empty reference, so a caller must test the result before using it as an
// effect.
loop::IEngineEffectRef MatchMaker::newEngineEffectAtChainStart(const ComponentDescription*)
{
    return {};
}

loop::IEngineEffectRef MatchMaker::newEngineEffectAtChainEnd(const ComponentDescription*)
{
    return {};
}

loop::IEngineEffectRef MatchMaker::newEngineEffect(const ComponentDescription*, std::uint32_t)
{
    return {};
}

// Every index gives the same empty answer, whether or not an effect was requested there before.
loop::IEngineEffectRef MatchMaker::engineEffectAtIndex(std::uint32_t)
{
    return {};
}

// False for any index agrees with engineEffectAtIndex, which has no effect to offer for one.
bool MatchMaker::engineEffectCanPerformChannelBypass(std::uint32_t)
{
    return false;
}

// The bitmap is dropped, not stored, so a later call cannot pick it up.
void MatchMaker::setEngineEffectChannelBypassBitmap(std::uint32_t, std::uint32_t) { }

void MatchMaker::removeEngineEffect(const loop::IEngineEffectRef&) { }

void MatchMaker::moveEngineEffect(const loop::IEngineEffectRef&, std::uint32_t) { }

loop::IEngineEffectRef MatchMaker::newTrackEffectAtChainStart(const ComponentDescription*, std::int32_t)
{
    return {};
}

loop::IEngineEffectRef MatchMaker::newTrackEffectAtChainEnd(const ComponentDescription*, std::int32_t)
{
    return {};
}

loop::IEngineEffectRef MatchMaker::newTrackEffect(const ComponentDescription*, std::int32_t, std::uint32_t)
{
    return {};
}

// An empty answer does not depend on the row or the index; no argument is range-checked.
loop::IEngineEffectRef MatchMaker::trackEffectOnRow(std::int32_t, std::uint32_t)
{
    return {};
}

loop::IEngineInsertRef MatchMaker::insertOnRow(std::int32_t, std::uint32_t)
{
    return {};
}

// Neither the reference nor the positions are read, so an empty reference is accepted here.
void MatchMaker::moveInsert(const loop::IEngineInsertRef&, std::uint32_t, std::int32_t) { }

void MatchMaker::moveTrackEffect(const loop::IEngineEffectRef&, std::uint32_t, std::int32_t) { }

void MatchMaker::removeTrackEffect(const loop::IEngineEffectRef&, std::int32_t) { }
