/*
 * Resolves a theme atom to an image file and to the slice of it to draw, using one constant table.
 * Each query first looks up the atom's row with the same masked search, then reads the name for
 * the path, or the slice and item counts for the slice number and grid. The state in the top four
 * bits plays no part in finding the row, so all states of an asset share one image and differ only
 * in the slice number. An atom without a row gives an empty path, slice 0 and a grid of one by
 * one.
 */
#include "LoopUIThemeStore.h"

#include <Foundation/Bundle.h>

#include <iterator>

namespace
{

const QString kLoopUIBundleIdentifier = QStringLiteral("org.loopwright.LoopUI");

// One row per asset: code, image name, slices, items. The code is 0x00010000 plus 256 times the
// asset number, so asset 83 is 0x00015300. Numbers must stay below 256: 256 would carry into the
// family bits and give 0x00020000, which atomFor cannot produce because it masks the number to
// eight bits. Rows are found by code, not by position, so their order is free, but the row with
// code 0 must stay last, since the search stops there. If two rows shared a code, the first would
// hide the second. A name may have at most 63 characters, leaving room for the terminating zero.
constexpr LoopUIThemeAsset kAssets[] = {
    { 0x00010000u + 256u * 1u, "PAA_GlyphsTrackHeaderAll.psd", 2, 5 },
    { 0x00010000u + 256u * 2u, "PAA_GlyphsTransport", 1, 8 },
    { 0x00010000u + 256u * 3u, "PAA_TimelineControls", 1, 4 },
    { 0x00010000u + 256u * 4u, "PAA_EnvelopeBack_9pce", 1, 1 },
    { 0x00010000u + 256u * 5u, "PAA_EnvelopeBackActive_9pce", 1, 1 },
    { 0x00010000u + 256u * 6u, "PAA_SectionRounded", 1, 1 },
    { 0x00010000u + 256u * 7u, "PAA_SectionNotRounded", 1, 1 },
    { 0x00010000u + 256u * 8u, "PAA_SectionRoundedLeft", 1, 1 },
    { 0x00010000u + 256u * 9u, "PAA_SectionRoundedRight", 1, 1 },
    { 0x00010000u + 256u * 10u, "PAA_ColoredSection_Normal", 9, 12 },
    { 0x00010000u + 256u * 11u, "PAA_ColoredSection_Muted", 9, 12 },
    { 0x00010000u + 256u * 12u, "PAA_ColoredSection_Locked", 9, 12 },
    { 0x00010000u + 256u * 13u, "PAA_ColoredSection_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 14u, "PAA_ColoredSection_Rounded", 9, 12 },
    { 0x00010000u + 256u * 15u, "Pro_Loop_Normal", 9, 12 },
    { 0x00010000u + 256u * 16u, "Pro_Loop_Muted", 9, 12 },
    { 0x00010000u + 256u * 17u, "Pro_Loop_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 18u, "Pro_Loop_Locked", 9, 12 },
    { 0x00010000u + 256u * 19u, "Pro_Loop_SectionRoundedNoEdge_Normal", 9, 11 },
    { 0x00010000u + 256u * 20u, "Pro_Loop_SectionRoundedNoEdge_Muted", 9, 12 },
    { 0x00010000u + 256u * 21u, "Pro_Loop_SectionRoundedNoEdge_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 22u, "Pro_Loop_SectionRoundedNoEdge_Locked", 9, 12 },
    { 0x00010000u + 256u * 23u, "Pro_Loop_SectionRoundedLeft_Normal", 9, 12 },
    { 0x00010000u + 256u * 24u, "Pro_Loop_SectionRoundedLeft_Muted", 9, 12 },
    { 0x00010000u + 256u * 25u, "Pro_Loop_SectionRoundedLeft_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 26u, "Pro_Loop_SectionRoundedLeft_Locked", 9, 12 },
    { 0x00010000u + 256u * 27u, "Pro_Loop_SectionRoundedRight_Normal", 9, 12 },
    { 0x00010000u + 256u * 28u, "Pro_Loop_SectionRoundedRight_Muted", 9, 12 },
    { 0x00010000u + 256u * 29u, "Pro_Loop_SectionRoundedRight_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 30u, "Pro_Loop_SectionRoundedRight_Locked", 9, 12 },
    { 0x00010000u + 256u * 31u, "Pro_Loop_SectionLeftOne_Locked", 9, 12 },
    { 0x00010000u + 256u * 32u, "Pro_Loop_SectionLeftOne_Muted", 9, 12 },
    { 0x00010000u + 256u * 33u, "Pro_Loop_SectionLeftOne_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 34u, "Pro_Loop_SectionLeftOne_Normal", 9, 12 },
    { 0x00010000u + 256u * 35u, "Pro_Loop_SectionRightOne_Locked", 9, 12 },
    { 0x00010000u + 256u * 36u, "Pro_Loop_SectionRightOne_Muted", 9, 12 },
    { 0x00010000u + 256u * 37u, "Pro_Loop_SectionRightOne_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 38u, "Pro_Loop_SectionRightOne_Normal", 9, 12 },
    { 0x00010000u + 256u * 39u, "Pro_Loop_SectionRoundedLeftOpen_Locked", 9, 12 },
    { 0x00010000u + 256u * 40u, "Pro_Loop_SectionRoundedLeftOpen_Muted", 9, 12 },
    { 0x00010000u + 256u * 41u, "Pro_Loop_SectionRoundedLeftOpen_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 42u, "Pro_Loop_SectionRoundedLeftOpen_Normal", 9, 12 },
    { 0x00010000u + 256u * 43u, "Pro_Loop_SectionRoundedRightOpen_Locked", 9, 12 },
    { 0x00010000u + 256u * 44u, "Pro_Loop_SectionRoundedRightOpen_Muted", 9, 12 },
    { 0x00010000u + 256u * 45u, "Pro_Loop_SectionRoundedRightOpen_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 46u, "Pro_Loop_SectionRoundedRightOpen_Normal", 9, 12 },
    { 0x00010000u + 256u * 47u, "Pro_Loop_SectionRoundedLeftSmall_Normal", 9, 12 },
    { 0x00010000u + 256u * 48u, "Pro_Loop_SectionRoundedLeftSmall_Muted", 9, 12 },
    { 0x00010000u + 256u * 49u, "Pro_Loop_SectionRoundedLeftSmall_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 50u, "Pro_Loop_SectionRoundedLeftSmall_Locked", 9, 12 },
    { 0x00010000u + 256u * 51u, "Pro_Loop_SectionRoundedRightSmall_Normal", 9, 12 },
    { 0x00010000u + 256u * 52u, "Pro_Loop_SectionRoundedRightSmall_Muted", 9, 12 },
    { 0x00010000u + 256u * 53u, "Pro_Loop_SectionRoundedRightSmall_MutedLocked", 9, 12 },
    { 0x00010000u + 256u * 54u, "Pro_Loop_SectionRoundedRightSmall_Locked", 9, 12 },
    { 0x00010000u + 256u * 55u, "PAA_DiscMPBar_FillNoAnim", 1, 1 },
    { 0x00010000u + 256u * 56u, "PAA_DiscMPBar_Bckgrnd", 1, 1 },
    { 0x00010000u + 256u * 57u, "PAA_InstrumentDD_Well", 1, 1 },
    { 0x00010000u + 256u * 58u, "PAA_GlyphsMM_ColumnsButtons", 1, 1 },
    { 0x00010000u + 256u * 59u, "Mini_View_Bezel.psd", 1, 1 },
    { 0x00010000u + 256u * 60u, "Mini_View-Proxy.psd", 1, 1 },
    { 0x00010000u + 256u * 61u, "PAA_GlyphsBtnRnd25_Recording", 2, 2 },
    { 0x00010000u + 256u * 62u, "PAA_GlyphsMultitakeTransport", 1, 3 },
    { 0x00010000u + 256u * 63u, "PAA_GlyphsBtnRnd21_AudioOn_Mute.psd", 2, 1 },
    { 0x00010000u + 256u * 64u, "PAA_MetalTexture545x77", 1, 1 },
    { 0x00010000u + 256u * 65u, "PAA_SectionRoundedNoEdge", 1, 1 },
    { 0x00010000u + 256u * 66u, "PAA_SectionRoundedLeftSmall", 1, 1 },
    { 0x00010000u + 256u * 67u, "PAA_SectionRoundedRightSmall", 1, 1 },
    { 0x00010000u + 256u * 68u, "PAA_SectionLeftOne", 1, 1 },
    { 0x00010000u + 256u * 69u, "PAA_SectionRoundedLeftOpen", 1, 1 },
    { 0x00010000u + 256u * 70u, "PAA_SectionRightOne", 1, 1 },
    { 0x00010000u + 256u * 71u, "PAA_TPCurve_L", 1, 1 },
    { 0x00010000u + 256u * 72u, "PAA_TPCurve_Center", 1, 1 },
    { 0x00010000u + 256u * 73u, "PAA_TPCurve_R", 1, 1 },
    { 0x00010000u + 256u * 74u, "PAA_LCDbg_3part", 1, 1 },
    { 0x00010000u + 256u * 75u, "Pro_MixerChannelStrip_Background", 1, 2 },
    { 0x00010000u + 256u * 76u, "Pro_MixerChannelStrip_ColorLabel", 4, 12 },
    { 0x00010000u + 256u * 77u, "Pro_MixerChannelStrip_ListBorder", 9, 2 },
    { 0x00010000u + 256u * 78u, "PAA_PillMatrixBtn_Flat", 1, 1 },
    { 0x00010000u + 256u * 79u, "PAA_RoundBtn_Flat", 1, 1 },
    { 0x00010000u + 256u * 80u, "PAA_FaderBtn_Mixer", 1, 1 },
    { 0x00010000u + 256u * 81u, "PAA_Prefs_ToolbarIcons", 1, 7 },
    { 0x00010000u + 256u * 82u, "PAA_dBIndicators_Mixer", 1, 2 },
    { 0x00010000u + 256u * 83u, "PAA_ToolbarIcons", 1, 14 },
    { 0x00010000u + 256u * 84u, "Pro_G_TabRod_Tools", 1, 10 },
    { 0x00010000u + 256u * 85u, "Pro_G_TabRod_Tools_HUD", 1, 10 },
    { 0x00010000u + 256u * 86u, "PAA_Tools_Glyphs", 1, 8 },
    { 0x00010000u + 256u * 87u, "PAA_WaveformSpectrum_Glyphs", 1, 2 },
    { 0x00010000u + 256u * 88u, "Pro_G_Cursors", 1, 16 },
    { 0x00010000u + 256u * 89u, "PAA_Cursors", 1, 11 },
    { 0x00010000u + 256u * 90u, "PAA_LabelGlyphs", 1, 5 },
    { 0x00010000u + 256u * 91u, "PAA_BeatTime_Glyphs", 1, 2 },
    { 0x00010000u + 256u * 92u, "PAA_SettingsWindowOptions_Glyphs", 1, 2 },
    { 0x00010000u + 256u * 93u, "PAA_Cancel_Glyph", 1, 1 },
    { 0x00010000u + 256u * 94u, "PAA_GoToandZoom_Glyph", 1, 1 },
    { 0x00010000u + 256u * 95u, "VUMeter_On", 1, 3 },
    { 0x00010000u + 256u * 96u, "VUMeter_Off", 1, 3 },
    { 0x00010000u + 256u * 97u, "VUMeter_OnMuted", 1, 3 },
    { 0x00010000u + 256u * 98u, "Pro_TrackHeader_Background", 1, 12 },
    { 0x00010000u + 256u * 99u, "Pro_TrackHeaderVideo_Background", 1, 6 },
    { 0x00010000u + 256u * 100u, "Pro_TrackHeader_ColorLabel", 4, 12 },
    { 0x00010000u + 256u * 101u, "Pro_TrackHeader_Separator", 1, 2 },
    { 0x00010000u + 256u * 102u, "PAA_LeftLoopRegionMarkers", 1, 1 },
    { 0x00010000u + 256u * 103u, "PAA_RightLoopRegionMarkers", 1, 1 },
    { 0x00010000u + 256u * 104u, "PAA_LeftLoopRegionLines", 1, 1 },
    { 0x00010000u + 256u * 105u, "PAA_RightLoopRegionLines", 1, 1 },
    { 0x00010000u + 256u * 106u, "PAA_ComputerHome_Glyphs", 1, 1 },
    { 0x00010000u + 256u * 107u, "PAA_MomentaryMono_Glyph", 1, 1 },
    { 0x00010000u + 256u * 108u, "PAA_GlyphsTransportPrevNext_21", 1, 1 },
    { 0x00010000u + 256u * 109u, "PAA_CrossfadeCrop_Glyphs", 1, 2 },
    { 0x00010000u + 256u * 110u, "PAA_Bypass_Glyph", 1, 1 },
    { 0x00010000u + 256u * 111u, "Pro_G_Bypass.psd", 1, 5 },
    { 0x00010000u + 256u * 112u, "Pro_G_TrackHeader", 1, 4 },
    { 0x00010000u + 256u * 113u, "Pro_W_MixerObjectSeperator_DisclosureTriangle", 1, 3 },
    { 0x00010000u + 256u * 114u, "Pro_W_SurroundDisplay_HUD", 1, 1 },
    { 0x00010000u + 256u * 115u, "Pro_W_SurroundPuck_HUD", 1, 1 },
    { 0x00010000u + 256u * 116u, "Pro_G_SurroundSpeakers_HUD_L", 1, 6 },
    { 0x00010000u + 256u * 117u, "Pro_G_SurroundSpeakers_HUD_R", 1, 6 },
    { 0x00010000u + 256u * 118u, "Pro_G_SurroundSpeakers_HUD_C", 1, 6 },
    { 0x00010000u + 256u * 119u, "Pro_G_SurroundSpeakers_HUD_LS", 1, 6 },
    { 0x00010000u + 256u * 120u, "Pro_G_SurroundSpeakers_HUD_RS", 1, 6 },
    { 0x00010000u + 256u * 121u, "Pro_G_SurroundSpeakers_L", 1, 1 },
    { 0x00010000u + 256u * 122u, "Pro_G_SurroundSpeakers_C", 1, 1 },
    { 0x00010000u + 256u * 123u, "Pro_G_SurroundSpeakers_R", 1, 1 },
    { 0x00010000u + 256u * 124u, "Pro_G_SurroundSpeakers_LS", 1, 1 },
    { 0x00010000u + 256u * 125u, "Pro_G_SurroundSpeakers_RS", 1, 1 },
    { 0x00010000u + 256u * 126u, "Pro_W_SurroundDisplay", 1, 1 },
    { 0x00010000u + 256u * 127u, "Pro_W_SurroundPuck", 1, 1 },
    { 0x00010000u + 256u * 128u, "Pro_TransportBarWell", 1, 3 },
    { 0x00010000u + 256u * 129u, "Pro_MixerChannelStrip_Meter_Well", 1, 1 },
    { 0x00010000u + 256u * 130u, "Pro_W_MeterLCD_HUD", 1, 1 },
    { 0x00010000u + 256u * 131u, "Pro_MixerChannelStrip_Meter_Gradient_GreenYellow", 1, 1 },
    { 0x00010000u + 256u * 132u, "Pro_MixerChannelStrip_Meter_Gradient_GreenYellow_HUD", 1, 1 },
    { 0x00010000u + 256u * 133u, "Pro_MixerChannelStrip_Meter_Gradient_Red", 1, 1 },
    { 0x00010000u + 256u * 134u, "Pro_MixerChannelStrip_Meter_Gradient_Red_HUD", 1, 1 },
    { 0x00010000u + 256u * 135u, "Pro_MixerChannelStrip_Meter_LabelsAndTickMarks", 1, 1 },
    { 0x00010000u + 256u * 136u, "Pro_MixerChannelStrip_Meter_LabelsAndTickMarks_HUD", 1, 1 },
    { 0x00010000u + 256u * 137u, "Pro_TrackHeader_Meter_Well", 1, 1 },
    { 0x00010000u + 256u * 138u, "Pro_TrackHeader_Meter_Gradient_GreenYellow", 1, 1 },
    { 0x00010000u + 256u * 139u, "Pro_TrackHeader_Meter_Gradient_Red", 1, 1 },
    { 0x00010000u + 256u * 140u, "Pro_G_BitmapCharacterSet", 1, 1 },
    { 0x00010000u + 256u * 141u, "ResizeV", 1, 1 },
    { 0x00010000u + 256u * 142u, "Pro_TakeHeader_Background", 1, 12 },
    { 0x00010000u + 256u * 143u, "Pro_W_SplitPoints", 1, 2 },
    { 0x00010000u + 256u * 144u, "Pro_W_SplitRegion_Bar", 1, 1 },
    { 0x00010000u + 256u * 145u, "Pro_G_AutoGroup", 1, 2 },
    { 0x00010000u + 256u * 146u, "Pro_G_BitmapCharacterSet_HUD", 1, 1 },
    { 0, "", 0, 0 },
};

} // namespace

// Walks the table from the top until a code matches. The result points into the constant table, so
// it stays valid for the whole run and must not be freed. For example, 0x10015300 (asset 83 in
// state 1) is masked to 0x00015300 and finds "PAA_ToolbarIcons".
const LoopUIThemeAsset* LoopUIThemeStore::assetForAtom(std::uint32_t atom)
{
    // The mask drops the state and variant bits at the top and the lowest four bits. Bits 4 to 7
    // survive it, so 0x00015310 matches no row, while 0x00015305 still finds asset 83.
    const std::uint32_t code = atom & 0x00FFFFF0u;
    for (const LoopUIThemeAsset& row : kAssets) {
        // This test has to come before the comparison. An atom such as 0 or 0x10000000 masks to 0
        // and would otherwise match the end row, handing callers an empty name and zero counts
        // instead of null.
        if (row.code == 0)
            return nullptr;
        // The family bits take part in the comparison, so 0x00025300 does not find asset 83.
        if (row.code == code)
            return &row;
    }
    // Reached only if the table has no end row; the answer is then null as well.
    return nullptr;
}

// Maps every state of an asset to the same file: 0x00010100 and 0x10010100 both find asset 1,
// whose name "PAA_GlyphsTrackHeaderAll.psd" becomes the resource "PAA_GlyphsTrackHeaderAll" of
// type png. The empty string covers both an unknown atom and a bundle that was not found, so a
// caller cannot tell the two apart by the result.
QString LoopUIThemeStore::pathForThemeAssetWithAtom(std::uint32_t atom) const
{
    const LoopUIThemeAsset* row = assetForAtom(atom);
    if (!row)
        return {};
    QString name = QString::fromLatin1(row->name);
    // Only some rows carry this ending. Without the cut, the lookup would ask for a png resource
    // whose name still ends in ".psd". The test is case-sensitive, and 4 is the length of the
    // ending including its dot.
    if (name.endsWith(QStringLiteral(".psd")))
        name.chop(4);
    const auto bundle = Foundation::Bundle::bundleWithIdentifierOrMain(kLoopUIBundleIdentifier);
    return bundle ? bundle->pathForResource(name, QStringLiteral("png")) : QString();
}

// The state is the atom's top four bits, shifted down as an unsigned value, so it ranges from 0 to
// 15: 0x10015300 passes state 1 with the counts 1 and 14 of asset 83. The index goes on unchecked,
// so its range is a matter between the caller and DEZedComputeSlice. Slice 0 for an unknown atom
// fits the one-by-one grid that sliceGridForAtom reports for it.
int LoopUIThemeStore::sliceNumberForAtom(std::uint32_t atom, int index) const
{
    const LoopUIThemeAsset* row = assetForAtom(atom);
    return row ? DEZedComputeSlice(atom >> 28, index, row->slices, row->items) : 0;
}

// The pair holds slices first, then items: asset 76 gives 4 and 12, asset 83 gives 1 and 14. Both
// counts come from the row that sliceNumberForAtom uses, so a change to a row reaches the grid and
// the slice number together. An unknown atom counts as a single undivided image, which keeps zero
// out of any division by these counts.
std::pair<std::uint32_t, std::uint32_t> LoopUIThemeStore::sliceGridForAtom(std::uint32_t atom) const
{
    const LoopUIThemeAsset* row = assetForAtom(atom);
    // The u suffixes give both branches the same pair type; with plain 1 the second would be a
    // pair of int and the conditional would not compile.
    return row ? std::make_pair(row->slices, row->items) : std::make_pair(1u, 1u);
}
