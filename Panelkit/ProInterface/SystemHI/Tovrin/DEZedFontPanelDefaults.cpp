/*
 * Turns preference text and numbers into plain fields, with a fallback for input that cannot be
 * read. fromStandardUserDefaults passes each stored value to its own reader, and the readers touch
 * separate fields, so their order is free. The stored row is checked later, in
 * collectionRowToSelect, once the list's length is known.
 */
#include "DEZedFontPanelDefaults.h"

#include <AppKit/ParseWithFormat.h>

#include <Foundation/UserDefaults.h>

#include <array>
#include <cmath>

void DEZedFontPanelDefaults::readSizeSliderParams(const QString& text)
{
    std::array<long, 3> values {};
    if (AppKit::_NSParseWithFormat(text, u"%ld %ld %ld", values) < 3) {
        sizeStyle = 2;
        fixedListButtonOn = sliderButtonOn = true;
        // Cleared so that a range from an earlier read does not outlive text that gives none.
        sliderMinimum.reset();
        sliderMaximum.reset();
        return;
    }
    sizeStyle = values[0];
    sliderMinimum = values[1];
    sliderMaximum = values[2];
    // Style 0 turns on the list alone, 1 the slider alone and 2 both; another number is kept and
    // turns both off.
    fixedListButtonOn = sizeStyle == 0 || sizeStyle == 2;
    sliderButtonOn = sizeStyle == 1 || sizeStyle == 2;
}

void DEZedFontPanelDefaults::readAttributes(const QString& text)
{
    std::array<long, 2> values { 1, 0 };
    const int read = AppKit::_NSParseWithFormat(text, u"%ld, %ld", values);
    effectsShown = !(read >= 1 && values[0] == 0);
    collectionRow = values[1];
}

void DEZedFontPanelDefaults::readPreviewHeight(double height)
{
    // A height the layout cannot use shows no preview, as 0 does.
    previewHeight = std::isfinite(height) && height > 0 ? height : 0;
}

DEZedFontPanelDefaults DEZedFontPanelDefaults::fromStandardUserDefaults()
{
    const Foundation::UserDefaults& defaults = Foundation::UserDefaults::standardUserDefaults();
    DEZedFontPanelDefaults read;
    read.readSizeSliderParams(defaults.stringForKey(SizeSliderParamsKey));
    read.readAttributes(defaults.stringForKey(AttributesKey));
    read.readPreviewHeight(defaults.doubleForKey(PreviewHeightKey));
    return read;
}

void DEZedFontPanelDefaults::storePreviewHeight(double height)
{
    Foundation::UserDefaults& defaults = Foundation::UserDefaults::standardUserDefaults();
    if (defaults.doubleForKey(PreviewHeightKey) != height)
        defaults.setDouble(height, PreviewHeightKey);
}

std::optional<int> DEZedFontPanelDefaults::collectionRowToSelect(int rowCount) const
{
    if (collectionRow < 0 || collectionRow >= rowCount)
        return std::nullopt;
    // The row is below an int count here, so narrowing it from long loses nothing.
    return int(collectionRow);
}
