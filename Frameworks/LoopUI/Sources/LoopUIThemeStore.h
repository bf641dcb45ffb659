#pragma once
// The program's theme provider: where the image of each theme atom lives and which slice of it
// to draw. Main thread only.
//
// Atom layout: bits 28-31 the slice selector (state), 24-27 variant flags (ignored here),
// 16-23 the asset family (0x01), 8-15 the asset number (1 to 146), 0-7 zero. The asset is found
// by atom & 0x00FFFFF0, so bits 0-3 do not matter and bits 4-7 must be clear.

#include <Tessakit/DEZedTheme.h>

#include <cstdint>

struct LoopUIThemeAsset {
    std::uint32_t code; // 0x00010000 + 256 * asset number; 0 ends the table
    char name[64]; // image resource name, found as <name without ".psd">.png
    std::uint32_t slices;
    std::uint32_t items;
};

class LoopUIThemeStore : public ProPSDThemeStore
{
public:
    // The table row of the atom; null when none matches.
    static const LoopUIThemeAsset* assetForAtom(std::uint32_t atom);
    // The atom of an asset number in a state.
    static constexpr std::uint32_t atomFor(std::uint32_t assetNumber, std::uint32_t state = 0)
    {
        return state << 28 | 0x00010000u | (assetNumber & 0xFF) << 8;
    }

    // The image in the LoopUI bundle; empty when no row matches or the image is missing.
    QString pathForThemeAssetWithAtom(std::uint32_t atom) const override;
    // DEZedComputeSlice(atom >> 28, index, slices, items) of the row; 0 when no row matches.
    int sliceNumberForAtom(std::uint32_t atom, int index) const override;
    std::pair<std::uint32_t, std::uint32_t> sliceGridForAtom(std::uint32_t atom) const override;
};
