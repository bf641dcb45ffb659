#pragma once
// The one shared theme of the program's artwork, and the image sources of themed button
// matrices. Main thread only.

#include <AppKit/Matrix.h>
#include <Tessakit/DEZedTheme.h>

#include <cstdint>
#include <memory>

class LoopUITheme
{
public:
    // Registers the program's theme provider on first use; the same theme ever after.
    static const DEZedThemeRef& theme();

    // With two or more cells: the first becomes a leading tab button, the last a trailing one,
    // those between middle ones, and cell i takes the image source of the asset at index i.
    // Fewer cells: nothing changes.
    static void applyTheme(std::uint8_t assetNumber, AppKit::Matrix& matrix, bool hasValues = false);
    static std::shared_ptr<ProThemeImageSource> imageSourceForTheme(
        std::uint8_t assetNumber, int index, bool hasValues = false);
};
