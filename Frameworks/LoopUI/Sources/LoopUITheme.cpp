/*
 * Shares one registered theme and builds from it the image sources that button matrices draw with.
 * Styling a matrix first sets each button's tab shape by position, then its image source.
 */
#include "LoopUITheme.h"

#include "LoopUIThemeStore.h"

namespace
{
// Button matrices draw their asset in state 1.
std::uint32_t matrixAtom(std::uint8_t assetNumber)
{
    // Asset 83 (0x53) gives 0x10015300.
    return 0x10010000u | static_cast<std::uint32_t>(assetNumber) << 8;
}
} // namespace

const DEZedThemeRef& LoopUITheme::theme()
{
    // The static local registers the provider once, however often this is called.
    static const DEZedThemeRef shared = _RegisterThemeProvider(std::make_shared<LoopUIThemeStore>());
    return shared;
}

void LoopUITheme::applyTheme(std::uint8_t assetNumber, AppKit::Matrix& matrix, bool hasValues)
{
    auto& cells = matrix.cells();
    if (cells.size() < 2)
        return;
    // Cells of another type are skipped but still count: in a row of three, the last stays
    // trailing with index 2 even if the middle one is no button.
    for (size_t i = 0; i < cells.size(); ++i) {
        auto* button = dynamic_cast<DEZedButtonCell*>(cells[i].get());
        if (!button)
            continue;
        const int type = i == 0     ? DEZedButtonCell::LeadingTabButton
            : i + 1 == cells.size() ? DEZedButtonCell::TrailingTabButton
                                    : DEZedButtonCell::MiddleTabButton;
        button->_makeTabMatrixButtonOfType(type);
    }
    for (size_t i = 0; i < cells.size(); ++i)
        if (auto* button = dynamic_cast<DEZedButtonCell*>(cells[i].get()))
            button->_setThemeImageSource(imageSourceForTheme(assetNumber, static_cast<int>(i), hasValues));
}

std::shared_ptr<ProThemeImageSource> LoopUITheme::imageSourceForTheme(
    std::uint8_t assetNumber, int index, bool hasValues)
{
    return std::make_shared<ProThemeImageSource>(matrixAtom(assetNumber), theme(), index, hasValues);
}
