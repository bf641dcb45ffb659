#pragma once
// What the font panel takes from its three user defaults when it is set up: the size style with
// the slider's range and which size-style buttons are on, whether the effects box shows, the
// collection row to select, and the preview's height. Preferences are outside text: they are
// read with the bounded format reader, and a row is selected only when the list holds it.

#include <QString>

#include <optional>

class DEZedFontPanelDefaults
{
public:
    static inline const QString SizeSliderParamsKey = QStringLiteral("NSFontPanelSizeSliderParams");
    static inline const QString AttributesKey = QStringLiteral("NSFontPanelAttributes");
    static inline const QString PreviewHeightKey = QStringLiteral("NSFontPanelPreviewHeight");

    // "style minimum maximum"; with fewer than three numbers, style 2 and both buttons on.
    void readSizeSliderParams(const QString& text);
    // "effects, row": effects hidden only when the first number is 0; the row defaults to 0.
    void readAttributes(const QString& text);
    // 0 hides the preview; so does a height that is negative or not a number.
    void readPreviewHeight(double height);
    // The three keys from the standard user defaults.
    static DEZedFontPanelDefaults fromStandardUserDefaults();
    // Keeps the preview's height (0 while it is closed) for the next panel; nothing is written
    // when the standard user defaults already hold it.
    static void storePreviewHeight(double height);

    // The row of a collection list of rowCount rows to select; none when it lies outside.
    std::optional<int> collectionRowToSelect(int rowCount) const;

    long sizeStyle = 2;
    bool fixedListButtonOn = true;
    bool sliderButtonOn = true;
    // The slider's range, when the defaults gave one.
    std::optional<long> sliderMinimum;
    std::optional<long> sliderMaximum;
    bool effectsShown = true;
    long collectionRow = 0;
    double previewHeight = 0;
    bool previewShown() const { return previewHeight != 0; }
};
