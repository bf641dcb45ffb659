#pragma once
// The feature bits of mixers and tracks and the fade curves, as the C interface's clients pass
// them; the model builds from the same values. Plain C.

#include <CoreFoundation/MacTypes.h>

#ifdef __cplusplus
#define QZ_UINT32_CONSTANTS enum : UInt32
#else
#define QZ_UINT32_CONSTANTS enum
#endif

QZ_UINT32_CONSTANTS {
    kQZMixerFeatureLevellerMask = 0x1,
    kQZMixerFeatureMuterMask = 0x2,
    kQZMixerFeatureBalanceMask = 0x4,
    kQZMixerFeaturePreLevelInsertsMask = 0x8,
    kQZMixerFeaturePostLevelInsertsMask = 0x10, // needs the leveller or the muter
    kQZMixerFeatureTrueBypassMask = 0x20,
    kQZMixerFeatureQZPPrivateStereoOptMask = 0x40,
    kQZMixerFeatureQZPPrivateMultiplexEffectsMask = 0x80,
    kQZMixerFeatureQZPPrivatePreferStereoEffectsMask = 0x100,
    kQZMixerFeaturesAllMask = 0x3F,
};

QZ_UINT32_CONSTANTS {
    kQZTrackFeaturePreLevelInsertsMask = 0x001,
    kQZTrackFeaturePostLevelInsertsMask = 0x002,
    kQZTrackFeatureLevellerMask = 0x004, // a level module whose parameter 0 is the track's level
    kQZTrackFeatureLevelModuleMask = 0x008, // a level module as well
    kQZTrackFeaturePannerMask = 0x010,
    kQZTrackFeatureTrueBypassMask = 0x020,
    kQZTrackFeatureQZPPrivateStereoOptMask = 0x040,
    kQZTrackFeatureQZPPrivateMultiplexEffectsMask = 0x080,
    kQZTrackFeatureQZPPrivatePreferStereoEffectsMask = 0x100,
    kQZTrackFeatureQZPPreFaderLevellerMask = 0x200,
    kQZTrackFeaturesAllMask = 0x3F,
};

// Fade curves of enabling and disabling; lengths are whole frames.
QZ_UINT32_CONSTANTS { kQZFadeNone = 0, kQZFadeLinear = 1, kQZFadePlus3dB = 2, kQZFadeMinus3dB = 3 };

#undef QZ_UINT32_CONSTANTS
