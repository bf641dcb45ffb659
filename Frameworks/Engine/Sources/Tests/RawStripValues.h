/*
 * Each reader asks the mixer for a module, switch or insert chain of the track, and the values end
 * in one shared parameter read. Failed calls are recorded as test failures without ending the
 * test, so null results are guarded and a value still comes back.
 */
#pragma once
// What the mix engine holds on a strip's own track, read from it directly, apart from what the
// strip's parameters say.

#include "MixerAPI.h"

#include <gtest/gtest.h>

namespace enginetest
{

inline Float32 rawValueOf(QZParameter* parameter)
{
    // Stays the answer when the parameter is null, as it is when a module lookup yields nothing.
    Float32 value = -1.0f;
    EXPECT_NE(parameter, nullptr);
    if (parameter) {
        EXPECT_EQ(QZParameterGetCurrentValue(parameter, &value), 0);
    }
    return value;
}

inline Float32 rawModuleValueOf(OSStatus (*getModule)(QZTrack*, QZModule**), QZTrack* track, UInt32 index)
{
    QZModule* module = nullptr;
    QZParameter* parameter = nullptr;
    EXPECT_EQ(getModule(track, &module), 0);
    if (module) {
        EXPECT_EQ(QZModuleGetIndexedParameter(module, index, &parameter), 0);
    }
    return rawValueOf(parameter);
}

inline Float32 rawLevelOf(QZTrack* track)
{
    return rawModuleValueOf(QZTrackGetLevelModule, track, 0);
}

inline Float32 rawPanOf(QZTrack* track, UInt32 index = 0)
{
    return rawModuleValueOf(QZTrackGetPanModule, track, index);
}

inline Float32 rawSwitchOf(OSStatus (*getSwitch)(QZTrack*, QZParameter**), QZTrack* track)
{
    QZParameter* parameter = nullptr;
    EXPECT_EQ(getSwitch(track, &parameter), 0);
    return rawValueOf(parameter);
}

inline bool rawBypassOf(QZTrack* track)
{
    QZModuleChain* chain = nullptr;
    // A null chain leaves this false, the same answer as a chain that is not bypassed.
    Boolean bypassed = false;
    EXPECT_EQ(QZTrackGetPreLevelInserts(track, &chain), 0);
    if (chain) {
        EXPECT_EQ(QZModuleChainGetBypassForChain(chain, &bypassed), 0);
    }
    return bypassed != 0;
}

} // namespace enginetest
