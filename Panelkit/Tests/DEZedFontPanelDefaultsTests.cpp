// The font panel's three user defaults: the size slider's style and range with its buttons, the
// effects box and the collection row (selected only when the list holds it), the preview height.

#include "DEZedFontPanelDefaults.h"

#include <Foundation/Bridge.h>
#include <Foundation/UserDefaults.h>

#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// Checks how three stored settings become the values the font panel works with: each read method
// takes one raw setting, and fromStandardUserDefaults fills all three from the user defaults. Text
// that cannot be read leaves the initial values standing, so each case starts from a fresh object.
// The first three tests touch only that local object, while the last two share the process-wide
// defaults: one removes its keys again, the other registers values that stay.
TEST(FontPanelDefaults, SizeSliderParamsGiveTheStyleRangeAndButtons)
{
    // The text is style, minimum, maximum. Style 0 turns on the fixed list button, 1 the slider
    // button and 2 both; 5 is kept but turns on neither. All three numbers must parse: "1 8
    // seventy-two" gives style 2 with no range, not style 1.
    const struct {
        const char* text;
        long style;
        bool fixedList, slider;
        long minimum, maximum; // -1: no range
    } cases[] = {
        { "1 8 72", 1, false, true, 8, 72 },
        { "0 9 48", 0, true, false, 9, 48 },
        { "2 6 288", 2, true, true, 6, 288 },
        { "5 1 2", 5, false, false, 1, 2 },
        { "12", 2, true, true, -1, -1 },
        { "", 2, true, true, -1, -1 },
        { "1 8 seventy-two", 2, true, true, -1, -1 },
    };
    for (const auto& c : cases) {
        DEZedFontPanelDefaults d;
        d.readSizeSliderParams(QString::fromLatin1(c.text));
        EXPECT_EQ(c.style, d.sizeStyle) << c.text;
        EXPECT_EQ(c.fixedList, d.fixedListButtonOn) << c.text;
        EXPECT_EQ(c.slider, d.sliderButtonOn) << c.text;
        EXPECT_EQ(c.minimum, d.sliderMinimum.value_or(-1)) << c.text;
        EXPECT_EQ(c.maximum, d.sliderMaximum.value_or(-1)) << c.text;
    }
}

TEST(FontPanelDefaults, AttributesHideTheEffectsAndSelectOnlyARowTheListHolds)
{
    // The text is an effects flag and a row, split by a comma. Any number but zero shows the
    // effects, even -2, and a lone "0" hides them and keeps row 0. Rows count from zero, so row 3
    // is found among 5 rows but not among 3.
    const struct {
        const char* text;
        int rows;
        bool effects;
        int selected; // -1: none
    } cases[] = {
        { "0, 3", 5, false, 3 },
        { "0, 3", 3, false, -1 },
        { "1, 99", 4, true, -1 },
        { "-2, -1", 4, true, -1 }, // a negative row is outside the list too
        { "0", 4, false, 0 },
        { "", 4, true, 0 },
        { "", 0, true, -1 },
        { "yes, 2", 4, true, 0 },
        { "1; 2", 4, true, 0 },
    };
    for (const auto& c : cases) {
        DEZedFontPanelDefaults d;
        d.readAttributes(QString::fromLatin1(c.text));
        EXPECT_EQ(c.effects, d.effectsShown) << c.text;
        // The row count is given only when the row is asked for, so the stored row is checked
        // against the list as it is then.
        EXPECT_EQ(c.selected, d.collectionRowToSelect(c.rows).value_or(-1)) << c.text << " of " << c.rows;
    }
}

TEST(FontPanelDefaults, APreviewHeightOfZeroOrOneTheLayoutCannotUseHidesThePreview)
{
    // NaN needs its own row: every ordered comparison with it is false, so a test for height <= 0
    // alone would let it through.
    const struct {
        double height;
        bool shown;
    } cases[] = { { 120, true }, { 0.5, true }, { 0, false }, { -40, false },
        { std::numeric_limits<double>::quiet_NaN(), false },
        { std::numeric_limits<double>::infinity(), false } };
    for (const auto& c : cases) {
        DEZedFontPanelDefaults d;
        d.readPreviewHeight(c.height);
        EXPECT_EQ(c.shown, d.previewShown()) << c.height;
        // An unusable height is stored as zero, not kept as NaN or infinity.
        EXPECT_EQ(c.shown ? c.height : 0.0, d.previewHeight) << c.height;
    }
}

TEST(FontPanelDefaults, AreReadFromTheStandardUserDefaults)
{
    Foundation::UserDefaults& defaults = Foundation::UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("1 8 72"), DEZedFontPanelDefaults::SizeSliderParamsKey);
    defaults.setObject(QStringLiteral("0, 2"), DEZedFontPanelDefaults::AttributesKey);
    defaults.setDouble(96.5, DEZedFontPanelDefaults::PreviewHeightKey);
    const DEZedFontPanelDefaults d = DEZedFontPanelDefaults::fromStandardUserDefaults();
    EXPECT_EQ(1, d.sizeStyle);
    EXPECT_EQ(72, d.sliderMaximum.value_or(-1));
    EXPECT_FALSE(d.effectsShown);
    // Three rows are numbered 0 to 2, so the stored 2 is the last one that can be selected.
    EXPECT_EQ(2, d.collectionRowToSelect(3).value_or(-1));
    EXPECT_EQ(96.5, d.previewHeight);
    // The store outlives this test, and a value left set would hide the one registered for the
    // same key later. The checks above are EXPECTs, which carry on after a failure, so this
    // clean-up is still reached.
    for (const QString& key : { DEZedFontPanelDefaults::SizeSliderParamsKey,
             DEZedFontPanelDefaults::AttributesKey, DEZedFontPanelDefaults::PreviewHeightKey })
        defaults.removeObjectForKey(key);
    // With no keys, the texts fall back to style 2 and effects shown, but the preview is hidden.
    const DEZedFontPanelDefaults missing = DEZedFontPanelDefaults::fromStandardUserDefaults();
    EXPECT_EQ(2, missing.sizeStyle);
    EXPECT_TRUE(missing.effectsShown);
    EXPECT_FALSE(missing.previewShown());
}

// Runs last: the registered values stay for the process.
TEST(FontPanelDefaults, TheProgramsFactoryValuesShowTheEffectsThePreviewAndBothSizeButtons)
{
    QFile file(QStringLiteral(LW_DEFAULT_VALUES_PLIST));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << LW_DEFAULT_VALUES_PLIST;
    const QByteArray bytes = file.readAll();
    // CFDataCreate copies the bytes and returns an owned reference, which the scoped holder
    // releases.
    CFScoped<CFDataRef> data(CFDataCreate(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size())));
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    // Parsing returns null for a malformed file, and CFGetTypeID must not be given null, so the
    // pointer is tested first. The cast below relies on the type check.
    ASSERT_TRUE(plist && CFGetTypeID(plist.get()) == CFDictionaryGetTypeID());
    const QVariantMap values = Foundation::toQVariantMap(static_cast<CFDictionaryRef>(plist.get()));
    // Style 2 and shown effects are also what missing keys give, so the checks further down would
    // not notice those two keys being absent.
    for (const QString& key : { DEZedFontPanelDefaults::SizeSliderParamsKey,
             DEZedFontPanelDefaults::AttributesKey, DEZedFontPanelDefaults::PreviewHeightKey })
        EXPECT_TRUE(values.contains(key)) << key.toStdString();
    Foundation::UserDefaults::standardUserDefaults().registerDefaults(values);

    const DEZedFontPanelDefaults d = DEZedFontPanelDefaults::fromStandardUserDefaults();
    EXPECT_EQ(2, d.sizeStyle);
    EXPECT_TRUE(d.fixedListButtonOn && d.sliderButtonOn);
    // Dereferencing an empty optional is undefined, so the test stops here if there is no range.
    ASSERT_TRUE(d.sliderMinimum && d.sliderMaximum);
    EXPECT_LT(0, *d.sliderMinimum);
    EXPECT_LT(*d.sliderMinimum, *d.sliderMaximum);
    EXPECT_TRUE(d.effectsShown);
    // With a single row only row 0 can be selected, so the factory text must name that row.
    EXPECT_EQ(0, d.collectionRowToSelect(1).value_or(-1));
    EXPECT_TRUE(d.previewShown());
}

} // namespace
