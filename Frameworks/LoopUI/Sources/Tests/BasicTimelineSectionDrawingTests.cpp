// Audio sections on the timeline: their frames, the pieces of their bodies (repetitions, partial
// repetitions, edge lines, cuts by the rectangle being drawn) and the grab margin.

#include "BasicTimeline.h"
#include "TimelineDrawingSupport.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>

#include <PaintRecorder.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Checks how audio sections are laid out and painted, at 20 pixels a beat unless a test zooms. One
// fixture binds a one-row model to a view and draws it once, and the layout and frame tests then
// query that view directly. A second fixture adds a generated sound file for the waveform and name
// tests. The range being drawn is state kept in the view between calls, so a test that needs
// another range, zoom or scroll position draws again before it asks for a layout. Painting goes to
// a recorder, and the tests compare its operations instead of pixels.
class DrawingTimeline : public BasicTimeline
{
public:
    // Draws the view limited to rect, which also sets the beats being drawn.
    void drawInto(QPaintDevice& device, const QRectF& rect)
    {
        QPainter painter(&device);
        AppKit::GraphicsContext context(painter);
        drawRect(rect, context);
    }
};

class SectionDrawing : public ::testing::Test
{
protected:
    // Ends with a full draw because sectionBodyLayout() takes the beats being drawn from the view.
    // Without it a test would ask for pieces before any range had been set.
    void SetUp() override
    {
        view.resize(800, 200);
        model = lwtest::bindOneRowModel(view, 64, 20);
        drawAll();
    }

    void drawAll(const QRectF& rect = QRectF(0, 0, 800, 200))
    {
        // This local hides the fixture member of the same name, which collects assertions. What it
        // records is dropped: the draw is made for the range it leaves in the view.
        lwtest::PaintRecorder recorder(QSize(800, 200));
        view.drawInto(recorder, rect);
    }

    // "Element x width" for each piece, the "PAA_Section" prefix left out.
    static std::string describe(const SectionBodyLayout& body)
    {
        // mid(11) drops the 11 characters of the prefix, so a piece at x 20 that is 41 pixels wide
        // reads "Rounded 20 41". Vertical placement and atoms are left out; the test after the
        // next one's table checks them separately.
        QStringList parts;
        for (const SectionBodyPiece& piece : body.pieces)
            parts << QStringLiteral("%1 %2 %3")
                         .arg(QLatin1String(piece.element).mid(11))
                         .arg(piece.rect.x())
                         .arg(piece.rect.width());
        return parts.join(QStringLiteral(", ")).toStdString();
    }

    // Members are initialised in the order they are declared, so this preparation runs before the
    // view is constructed. Moving it below the view would reverse that.
    bool prepared = lwtest::prepareTimelineDrawing();
    std::shared_ptr<LoopModel> model; // outlives the view
    DrawingTimeline view;
    std::vector<std::string> assertions;
    // Fills the vector above, so it is declared after it and destroyed before it.
    lwtest::AssertionRecorder recorder { assertions };
};

// A 2-beat source repeats every 40 pixels. With an offset of 1 beat the first piece keeps the
// remaining 20 pixels, whole repetitions follow at 20, 60 and 100, and the cut one starts at 139,
// a pixel before its place at 140, and ends at 160. A whole repetition with another after it is 41
// wide and so reaches into the next. In looped bodies an edge line is expected only at an end
// where a repetition starts or finishes.
TEST_F(SectionDrawing, BodyPiecesFollowRepetitionsOffsetsAndEnds)
{
    struct Case {
        const char* name;
        double width, duration, offset, sourceBeats;
        bool looped;
        const char* pieces;
        bool leftLine, rightLine;
    } cases[] = {
        { "four whole repetitions", 160, 8, 0, 2, true,
            "Rounded 0 41, Rounded 40 41, Rounded 80 41, Rounded 120 40", true, true },
        { "offset of half the source, ends inside a repetition", 160, 8, 1, 2, true,
            "RoundedRight 0 20, Rounded 20 41, Rounded 60 41, Rounded 100 41, RoundedLeft 139 21", false,
            false },
        { "ends inside a repetition", 140, 7, 0, 2, true,
            "Rounded 0 41, Rounded 40 41, Rounded 80 41, RoundedLeft 119 21", true, false },
        { "offset, ends with a whole repetition", 140, 7, 1, 2, true,
            "RoundedRight 0 20, Rounded 20 41, Rounded 60 41, Rounded 100 40", false, true },
        { "ends before the first repetition does", 40, 2, 1, 4, true, "NotRounded 0 40", false, false },
        { "repetitions narrower than 10 pixels", 80, 4, 0, 0.25, true, "Rounded 0 80", true, true },
        { "not looped", 60, 3, 0, 2, false, "NotRounded 0 61", false, false },
        { "source of no length", 60, 3, 0, 0, true, "NotRounded 0 61", false, false },
        { "10 pixels uses the theme", 10, 0.5, 0, 2, false, "NotRounded 0 11", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SectionBodyLayout body = view.sectionBodyLayout(
            QRectF(0, 10, c.width, 60), 0, c.duration, c.offset, c.sourceBeats, c.looped, false);
        // Narrow describes the whole body, not its repetitions. A quarter-beat source repeats
        // every 5 pixels, yet the 80-pixel body is not narrow: its repetitions merge into one
        // Rounded piece that keeps both edge lines.
        EXPECT_FALSE(body.narrow);
        EXPECT_EQ(describe(body), c.pieces);
        EXPECT_EQ(body.leftEdgeLine, c.leftLine);
        EXPECT_EQ(body.rightEdgeLine, c.rightLine);
    }
}

TEST_F(SectionDrawing, PiecesSitInsideTheRowBandWithTheStateAtoms)
{
    // The two calls differ only in the last argument, the selected state. The 1-beat offset gives
    // five pieces that cover the three rounded elements: RoundedRight, Rounded three times, then
    // RoundedLeft.
    const SectionBodyLayout normal = view.sectionBodyLayout(QRectF(0, 10, 160, 60), 0, 8, 1, 2, true, false);
    const SectionBodyLayout selected = view.sectionBodyLayout(QRectF(0, 10, 160, 60), 0, 8, 1, 2, true, true);
    ASSERT_EQ(normal.pieces.size(), 5u);
    ASSERT_EQ(selected.pieces.size(), 5u);
    // The rectangle from 10 to 70 becomes a band from 10.5 to 70.5. Pieces start one pixel below
    // the top of the band, at 11.5, and keep the full height of 60.
    EXPECT_EQ(normal.top, 10.5);
    EXPECT_EQ(normal.bottom, 70.5);
    EXPECT_EQ(normal.pieces[0].rect.y(), 11.5);
    EXPECT_EQ(normal.pieces[0].rect.height(), 60);
    // Selection changes only the upper half of an atom: 0x11010900 becomes 0x10010900. The lower
    // four digits belong to the piece and are the same in both tables.
    const std::uint32_t normalAtoms[] = { 0x11010900, 0x01010600, 0x01010600, 0x01010600, 0x11010800 };
    const std::uint32_t selectedAtoms[] = { 0x10010900, 0x10010600, 0x10010600, 0x10010600, 0x10010800 };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(normal.pieces[i].atom, normalAtoms[i]) << i;
        EXPECT_EQ(selected.pieces[i].atom, selectedAtoms[i]) << i;
    }
}

// Repetitions start at 0, 40, 80 and 120 pixels. Pixel 100 is beat 5, inside the third, so the
// first two are left out and the body starts at 80 rather than at the cut. The draw must come
// before the layout call, which reads the range from the view.
TEST_F(SectionDrawing, ACutOnTheLeftStartsAtTheFirstRepetitionBeingDrawn)
{
    drawAll(QRectF(100, 0, 700, 200)); // from beat 5
    const SectionBodyLayout body = view.sectionBodyLayout(QRectF(0, 10, 160, 60), 0, 8, 0, 2, true, false);
    EXPECT_EQ(describe(body), "Rounded 80 41, Rounded 119.5 40.5");
    EXPECT_TRUE(body.leftEdgeLine);
    EXPECT_TRUE(body.rightEdgeLine);
    EXPECT_EQ(body.left, 80.5);

    // A section cut on the right runs 6 pixels past the cut.
    drawAll(QRectF(0, 0, 100, 200));
    // A source length of 0 keeps the body in one piece. The 167 is counted from the section's own
    // 160 pixels, not from the 100 being drawn.
    const SectionBodyLayout cut = view.sectionBodyLayout(QRectF(0, 10, 160, 60), 0, 8, 0, 0, true, false);
    EXPECT_EQ(describe(cut), "NotRounded 0 167");
}

// At 20 pixels a beat 0.45 beats make 9 pixels and 0.5 beats make 10, one on either side of the
// limit. Both the layout flag and the painting are checked, so the two cannot drift apart: a
// narrow section paints the flat fill and no image, a wider one an image and no such fill.
TEST_F(SectionDrawing, NineSectionPixelsAreAFlatOutlinedFillAndTenUseTheTheme)
{
    AudioSection section;
    section.setPosition(0);
    struct Case {
        double duration;
        bool flat;
    } cases[] = { { 0.45, true }, { 0.5, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        section.setDuration(c.duration);
        const QRectF rect(0, 10, 20 * c.duration, 60);
        EXPECT_EQ(view.sectionBodyLayout(rect, 0, c.duration, 0, 0, false, false).narrow, c.flat);
        lwtest::PaintRecorder recorder(QSize(800, 200));
        {
            // The inner block destroys the painter, which ends the painting, before the recorded
            // operations are read.
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            view.frameSection(&section, rect, 0, context);
        }
        const auto fills = recorder.opsOfKind(lwtest::PaintOp::Rect);
        // The fill is recognised by its colour, so other recorded rectangles do not count.
        const bool narrowFill = std::any_of(fills.begin(), fills.end(),
            [](const lwtest::PaintOp& op) { return op.brush.color() == LoopColorFromRGB255(146, 198, 177); });
        EXPECT_EQ(narrowFill, c.flat);
        EXPECT_EQ(recorder.opsOfKind(lwtest::PaintOp::Image).empty(), c.flat);
    }
}

// Position 1.02 is 20.4 pixels and rounds to 20. The selection bar moves the top from 40 to 47 and
// takes 8 off the height, 83 to 75, so the frame also ends one pixel higher. An offset of 4 beats
// adds 80 pixels to the left edge and changes nothing else.
TEST_F(SectionDrawing, SectionFrameLeavesTheSelectionBarAndRoundsToPixels)
{
    AudioSection section;
    section.setPosition(1.02);
    section.setDuration(2);
    const BasicAudioSectionRow row(&view, QRectF(0, 40, 800, 83), 0);
    struct Case {
        bool selectionBar;
        double positionOffset;
        QRectF expected;
    } cases[] = {
        { true, 0, QRectF(20, 47, 40, 75) },
        { false, 0, QRectF(20, 40, 40, 83) },
        { true, 4, QRectF(100, 47, 40, 75) },
    };
    for (const Case& c : cases) {
        view.setHasSectionSelection(c.selectionBar);
        EXPECT_EQ(view.frameForSection(&section, row, c.positionOffset), c.expected);
    }
    // Checked before the null call, so that the single assertion counted afterwards can only come
    // from it. A null section is reported and answered with an empty rectangle.
    EXPECT_TRUE(assertions.empty());
    EXPECT_EQ(view.frameForSection(nullptr, row, 0), QRectF());
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0], "Invalid parameter not satisfying: section");
}

TEST_F(SectionDrawing, GrabMarginKeepsShortSectionsMovableAndWidensForLongOnes)
{
    // The table is worked out from a base margin of 4, so the test stops here if the preference
    // holds another value. At 20 beats, 400 pixels, a tenth would be 40 and the upper limit of 20
    // applies.
    ASSERT_EQ(ZodiZerivazeriz::floatForKey(kAudioSectionGrowMarginKey), 4.0f);
    struct Case {
        double beats; // 20 pixels each
        double margin;
    } cases[] = {
        { 0.5, 3 }, // a third of 10 pixels, rounded down
        { 0.6, 4 }, // 12 pixels: exactly three margins
        { 2, 4 }, // 40 pixels: exactly ten margins
        { 3, 6 }, // a tenth of 60 pixels
        { 20, 20 }, // never wider than 20
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.growMarginWidthForDuration(c.beats), c.margin) << c.beats;
}

} // namespace

namespace
{

// A 4-second mono source of 44100 frames a second, drawn in a row of the view.
class SourceSectionDrawing : public SectionDrawing
{
protected:
    void SetUp() override
    {
        // The base fixture must bind the model first: setTempo() and the row below use the model
        // and the bound view.
        SectionDrawing::SetUp();
        const std::string path = (scratch / "Loop Take.wav").string();
        // The path is quoted for the shell because the file name contains a space. A failed
        // command is not checked here; the assertions on the source and its length stop the test
        // instead.
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 4 sine 220 2>&1");
        source = AudioSource::initWithAudioSourceRef(
            loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
        ASSERT_TRUE(source);
        // 4 seconds of 44100 frames. The widths expected below rest on this length, and a fatal
        // failure in SetUp keeps the test body from running, so draw() does not meet an empty row.
        ASSERT_EQ(source->lengthInFrames(), 176400);
        section = std::make_shared<AudioSection>(source, 0.0, 16.0);
        section->setMode(0);
        setTempo(120);
        row.emplace(&view, QRectF(0, 40, 800, 83), 0);
    }

    // The tempo as the tempo map sees it.
    void setTempo(float tempo)
    {
        // The model's tempo and the first point of its tempo envelope get the same value before
        // the map is updated, which therefore comes last.
        model->setTempo(tempo);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(tempo);
        model->updateTempoMap();
    }

    // What drawing the section records.
    std::vector<lwtest::PaintOp> draw(bool ghosted = false)
    {
        // A new recorder for every call, so the operations of two draws never mix, for example
        // when one test draws the plain and then the ghosted name.
        lwtest::PaintRecorder recorder(QSize(800, 200));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            view.drawSection(section.get(), *row, ghosted, 0, context);
        }
        return recorder.ops;
    }

    static std::vector<lwtest::PaintOp> ofKind(
        const std::vector<lwtest::PaintOp>& ops, lwtest::PaintOp::Kind kind)
    {
        std::vector<lwtest::PaintOp> out;
        std::copy_if(ops.begin(), ops.end(), std::back_inserter(out),
            [kind](const lwtest::PaintOp& op) { return op.kind == kind; });
        return out;
    }

    // The waveform images: those below the name band.
    static std::vector<lwtest::PaintOp> waveforms(const std::vector<lwtest::PaintOp>& ops)
    {
        std::vector<lwtest::PaintOp> out;
        // The limit is 59: the row's top at 40, 7 for the selection bar and 12 for the name band.
        // It has to follow the row made in SetUp. The opacity test further separates waveforms
        // from other images.
        for (const lwtest::PaintOp& op : ofKind(ops, lwtest::PaintOp::Image))
            if (op.rect.top() >= 40 + 7 + 12 && op.opacity == SectionFillOpacity)
                out.push_back(op);
        return out;
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<AudioSection> section;
    std::optional<BasicAudioSectionRow> row; // made once the view is bound
};

// At 120 beats a minute 4 seconds are 8 beats, or 160 pixels; at 60 they are 4 beats, or 80
// pixels. The image starts at 1, one pixel inside the section's left edge at 0.
TEST_F(SourceSectionDrawing, APlayedOnceWaveformIsAsWideAsTheSourceAtTheTempo)
{
    struct Case {
        float tempo;
        double width; // 4 seconds at 20 pixels a beat
    } cases[] = { { 120, 160 }, { 60, 80 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        setTempo(c.tempo);
        const auto images = waveforms(draw());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].rect.width(), c.width);
        EXPECT_EQ(images[0].rect.left(), 1);
    }
}

TEST_F(SourceSectionDrawing, ZoomedInAcrossTheSourceEndDrawsTwoImagesOnePixelApart)
{
    // 8 beats at 200 pixels make 1600. Scrolling to beat 7 leaves one beat of the source in view,
    // 200 pixels, and the rest of the 800-pixel view lies past its end. The draw afterwards is
    // needed to bring the drawn range up to date with both changes.
    view.setHorizontalZoom(200); // the source is 1600 pixels wide
    view.setHorizontalScrollPosition(7);
    drawAll();
    const auto images = waveforms(draw());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].rect.left(), 1);
    EXPECT_EQ(images[0].rect.width(), 200); // the last beat of the source
    EXPECT_EQ(images[1].rect.left(), images[0].rect.right() + 1);
}

TEST_F(SourceSectionDrawing, NamesShowTheStateAndMiniRowsHaveNoWaveform)
{
    // Without a recorded text this returns an empty operation, so a missing name fails the
    // comparison instead of reading the front of an empty list.
    const auto textOf = [](const std::vector<lwtest::PaintOp>& ops) {
        const auto texts = ofKind(ops, lwtest::PaintOp::Text);
        return texts.empty() ? lwtest::PaintOp {} : texts.front();
    };
    const lwtest::PaintOp plain = textOf(draw());
    EXPECT_EQ(plain.text, QStringLiteral("Loop Take"));
    EXPECT_EQ(plain.pen.color(), SectionNameAttributes.foregroundColor.value());
    EXPECT_EQ(textOf(draw(true)).pen.color(), GhostedSectionNameAttributes.foregroundColor.value());

    model->setVerticalZoomFactor(0.5f);
    const auto mini = draw();
    EXPECT_TRUE(waveforms(mini).empty());
    EXPECT_FALSE(ofKind(mini, lwtest::PaintOp::Image).empty()); // the body
    EXPECT_EQ(textOf(mini).text, QStringLiteral("Loop Take"));

    // The row is still at half zoom here, so the offline colour is checked on a mini row's name.
    source->setOffline(true);
    EXPECT_EQ(textOf(draw()).pen.color(), LoopColorFromRGB255(151, 0, 0));
}

TEST_F(SourceSectionDrawing, TheFullNameIsMeasuredOnceAndDrawnOnlyWhereItCanBeSeen)
{
    const auto nameOps = [&](const QRectF& dirty, const QRectF& rect, bool ghosted) {
        drawAll(dirty); // sets the rectangle being drawn
        lwtest::PaintRecorder recorder(QSize(800, 200));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            view.drawSectionName(section.get(), rect, ghosted, 0, context);
        }
        return recorder.opsOfKind(lwtest::PaintOp::Text);
    };
    // -1 means not measured yet. The first draw of the name stores the width in the source, and
    // the later calls work from that stored value.
    EXPECT_EQ(source->labelWidth(), -1.0f);
    const QRectF sectionRect(100, 47, 300, 75);
    const auto plain = nameOps(QRectF(0, 0, 800, 200), sectionRect, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].text, QStringLiteral("Loop Take"));
    EXPECT_NEAR(plain[0].rect.x(), 103, 1);
    EXPECT_EQ(plain[0].pen.color(), SectionNameAttributes.foregroundColor.value());
    const float measured = source->labelWidth();
    EXPECT_FLOAT_EQ(measured,
        static_cast<float>(
            AppKit::AttributedString(QStringLiteral("Loop Take"), SectionNameAttributes).size().width()));

    const auto ghosted = nameOps(QRectF(0, 0, 800, 200), sectionRect, true);
    ASSERT_EQ(ghosted.size(), 1u);
    EXPECT_EQ(ghosted[0].pen.color(), GhostedSectionNameAttributes.foregroundColor.value());

    // Drawing far to the right of the name: nothing, unless the cached width says it reaches.
    EXPECT_TRUE(nameOps(QRectF(600, 0, 200, 200), sectionRect, false).empty());
    // The name starts near 103, so a width of 600 carries it to about 703, into the drawn range
    // that begins at 600. That it is now drawn shows the stored width is used and not measured
    // again.
    source->setLabelWidth(600);
    EXPECT_EQ(nameOps(QRectF(600, 0, 200, 200), sectionRect, false).size(), 1u);
}

} // namespace
