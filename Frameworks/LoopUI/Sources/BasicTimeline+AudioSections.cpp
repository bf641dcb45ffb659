// Audio sections on the timeline: their frames, their bodies from the theme's section elements
// and the grab margin at their ends.

#include "BasicTimeline.h"

#include "BasicTimelineAssert.h"
#include "LoopUITheme.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <DrawingPalette.h>
#include <LoopModel.h>
#include <PeaksManager.h>
#include <PreferenceKeys.h>
#include <StringUtilities.h>
#include <ZodiZerivazeriz.h>

#include <Tessakit/DEZedTheme.h>

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace
{

// One body shape of the theme with its atoms for the normal and the selected state. Drawing goes
// by the atom; the name only travels along with the piece.
struct SectionElement {
    const char* name;
    std::uint32_t atom;
    std::uint32_t selectedAtom;
};

constexpr SectionElement kNotRounded { "PAA_SectionNotRounded", 0x11010700, 0x10010700 };
constexpr SectionElement kRounded { "PAA_SectionRounded", 0x01010600, 0x10010600 };
constexpr SectionElement kRoundedRight { "PAA_SectionRoundedRight", 0x11010900, 0x10010900 };
constexpr SectionElement kRoundedLeft { "PAA_SectionRoundedLeft", 0x11010800, 0x10010800 };

// Below this many pixels a body, or one repetition, is too narrow for the theme's rounded ends.
constexpr double kNarrowWidth = 10;
// Pieces cut by the rectangle being drawn run this far past it, so their ends stay out of sight.
constexpr double kCutOverhang = 6;

const QColor& narrowSectionColor(bool selected)
{
    static const QColor normal = LoopColorFromRGB255(146, 198, 177);
    static const QColor chosen = LoopColorFromRGB255(111, 177, 148);
    return selected ? chosen : normal;
}

const QColor& sectionEdgeColor()
{
    static const QColor color = LoopColorFromRGB255(79, 82, 90);
    return color;
}

// An exact test without tolerance: a section counts as ending on a repetition only when the
// division leaves no fraction at all.
bool isWhole(double value)
{
    return value == std::trunc(value);
}

} // namespace

QRectF BasicTimeline::frameForSection(
    const AudioSection* section, const BasicTimelineRow& row, double positionOffset) const
{
    if (!timelineRequire(section != nullptr, "section", __LINE__, "BasicTimeline+AudioSections.mm"))
        return {};
    const QRectF rowFrame = row.frame();
    double y = rowFrame.y();
    double height = rowFrame.height();
    if (m_hasSectionSelection) {
        // Clear of the rows' selection bar.
        y += 7;
        // Seven pixels for the bar and one more, which leaves a pixel free at the row's bottom.
        height -= 8;
    }
    // Each edge is rounded by itself, rather than the start and the width, so that two sections
    // meeting at the same beat share one pixel edge with neither a gap nor an overlap.
    const double x0 = std::round(beatsToHorizontalOffset(section->position() + positionOffset));
    const double x1 = std::round(beatsToHorizontalOffset(section->endPosition() + positionOffset));
    return QRectF(x0, y, x1 - x0, height);
}

QRectF BasicTimeline::visibleFrameForSection(
    const AudioSection* section, const BasicTimelineRow& row, double positionOffset) const
{
    const QRectF frame = frameForSection(section, row, positionOffset);
    const double x0 = std::max(frame.left(), m_verticalScrollFrame.left());
    const double x1 = std::min(frame.right(), m_verticalScrollFrame.right());
    // A section wholly outside the scroll frame would give a negative width. It becomes 0: a
    // section from 0 to 50 against a frame from 100 to 500 gives x 100 and width 0.
    return QRectF(x0, frame.y(), std::max(0.0, x1 - x0), frame.height());
}

// Turns a section's visible rectangle into theme pieces and edge lines without painting anything;
// frameSection does that. rect is only the part to show, while start, duration and offset describe
// the whole section in beats, which is how the layout tells a real end from a cut one.
SectionBodyLayout BasicTimeline::sectionBodyLayout(const QRectF& rect, double start, double duration,
    double offset, double sourceBeats, bool looped, bool selected) const
{
    SectionBodyLayout body;
    const double rx = rect.x(), ry = rect.y(), rw = rect.width(), rh = rect.height();
    // Half-pixel values put one-pixel strokes on pixel centres. A rectangle with y 20 and height
    // 30 gives a top of 20.5 and a bottom of 50.5.
    body.top = std::trunc(ry) + 0.5;
    body.bottom = std::trunc(ry + rh + 1) + 0.5 - 1;
    double left = std::trunc(rx);
    double right = std::trunc(rx + rw);
    // A narrow body returns without pieces, so the caller has to check the flag and paint it flat.
    if (right - left < kNarrowWidth) {
        body.narrow = true;
        body.left = left;
        body.right = right;
        return body;
    }
    const double pieceY = body.top + 1;
    const double pieceHeight = body.bottom - body.top;
    auto add = [&](const SectionElement& element, double x, double width) {
        body.pieces.push_back({ element.name, selected ? element.selectedAtom : element.atom,
            QRectF(x, pieceY, width, pieceHeight) });
    };
    const bool cutOnTheLeft = m_leftDrawPosition > start;
    if (cutOnTheLeft)
        left -= kCutOverhang;
    if (start + duration > m_rightDrawPosition)
        right += kCutOverhang;
    body.left = left;
    body.right = right;

    // A section played once is a single piece. A source length of 0 is sent here too, because the
    // repetition width it gives would be a divisor of 0 below.
    if (!looped || sourceBeats == 0) {
        add(kNotRounded, std::trunc(left), std::trunc(right - left) + 1);
        return body;
    }

    const double repetition = durationToPixels(sourceBeats);
    const double endInset = std::min(std::trunc(rw / 2), 3.0);
    double span = right - left;
    double reps = span / repetition;
    double firstWidth = 0;
    if (offset != 0) {
        // With an offset the first repetition shows only the rest of the source. For a 4-beat
        // source, offset 1, duration 8 and 20 pixels a beat, a repetition is 80 pixels, firstWidth
        // is 60 and reps is (160 - 60) / 80 = 1.25.
        firstWidth = std::round(durationToPixels(sourceBeats - offset));
        reps = std::max(0.0, (span - firstWidth) / repetition);
    }
    if (cutOnTheLeft) {
        // Start at the first repetition that reaches the rectangle being drawn.
        left = std::round(beatsToHorizontalOffset(start)) + 0.5;
        const double drawLeftX = beatsToHorizontalOffset(m_leftDrawPosition);
        // Moving by whole repetitions keeps the joints where they would be if everything were
        // drawn. With the section starting at -300, repetitions of 80 and the drawing starting at
        // 0, left goes from -299.5 to -59.5, the first one still reaching 0.
        while (drawLeftX > left + repetition)
            left += repetition;
        span = right - left;
        reps = (span - firstWidth) / repetition;
    }
    body.left = left;

    // Repetitions this narrow are not drawn one by one; a single rounded piece stands for the
    // whole run.
    if (repetition < kNarrowWidth) {
        add(kRounded, std::trunc(left), std::trunc(right) - std::trunc(left));
        body.leftEdgeLine = body.rightEdgeLine = true;
        return body;
    }

    body.leftEdgeLine = body.rightEdgeLine = true;
    if (firstWidth != 0) {
        const double width = std::trunc(std::min(std::trunc(firstWidth), span));
        // A 4-beat source at offset 1 has 3 beats left, so a section of 2 beats stops inside its
        // first repetition. Neither of its ends is an end of the source, hence the square piece
        // without edge lines.
        if (sourceBeats > duration + offset) {
            // Ends before its first repetition does.
            add(kNotRounded, std::trunc(left), width);
            body.leftEdgeLine = body.rightEdgeLine = false;
        } else {
            add(kRoundedRight, std::trunc(left), width);
            body.leftEdgeLine = false;
        }
    }
    const double whole = std::trunc(reps);
    for (double i = 0; i < whole; ++i) {
        const double x = std::trunc(left + i * repetition + firstWidth);
        // The extra pixel makes neighbouring pieces overlap so that no gap shows at a joint. A
        // piece that comes within two pixels of the right end is fitted to it exactly.
        double width = std::trunc(left + (i + 1) * repetition + firstWidth) - x + 1;
        if (x + width >= right - 2)
            width = std::trunc(right - x);
        add(kRounded, x, width);
    }
    if (whole > 0)
        body.rightEdgeLine = true;
    // What is left after the whole repetitions. In the example with offset 1 and duration 8, rest
    // is 160 - 80 - 60 = 20 and (1 + 8) / 4 = 2.25 is not whole, so the source is cut off and the
    // last piece is rounded on the left only. The test uses beats because pixel widths are
    // rounded.
    if (reps > 0 && (!isWhole(reps) || firstWidth != 0)) {
        const double rest = span - whole * repetition - firstWidth;
        if (rest > 1 && rest > endInset) {
            const double x = left + whole * repetition + firstWidth - 1;
            if (!isWhole((offset + duration) / sourceBeats)) {
                add(kRoundedLeft, x, right - x);
                body.rightEdgeLine = false;
            } else {
                add(kRounded, x, right - x);
                body.rightEdgeLine = true;
            }
        }
    }
    return body;
}

void BasicTimeline::frameSection(
    const AudioSection* section, const QRectF& rect, double positionOffset, AppKit::GraphicsContext& context)
{
    if (!timelineRequire(section != nullptr, "section", __LINE__, "BasicTimeline+AudioSections.mm"))
        return;
    AudioSource* source = section->audioSource();
    // A section without a source passes a length of 0 and so still gets a plain, single-piece
    // body.
    const double sourceBeats = source ? source->lengthInBeats() : 0;
    const SectionBodyLayout body = sectionBodyLayout(rect, section->position() + positionOffset,
        section->duration(), section->offset(), sourceBeats, section->mode() != 0, section->selected());
    if (body.narrow) {
        const QRectF flat(rect.x(), rect.y() + 1, rect.width(), rect.height());
        context.fillRect(
            flat, narrowSectionColor(section->selected()), AppKit::CompositingOperation::SourceOver);
        context.frameRect(flat, 1, sectionEdgeColor(), AppKit::CompositingOperation::SourceOver);
        return;
    }
    for (const SectionBodyPiece& piece : body.pieces)
        DrawNinePartElement(context.painter(), piece.rect, LoopUITheme::theme(), piece.atom, 1.0, 0);
    if (!body.leftEdgeLine && !body.rightEdgeLine)
        return;
    QPainterPath lines;
    // The lines stop short of the body's top and bottom, by 5 and 4 pixels.
    if (body.leftEdgeLine) {
        lines.moveTo(body.left, body.top + 5);
        lines.lineTo(body.left, body.bottom - 4);
    }
    if (body.rightEdgeLine) {
        lines.moveTo(body.right, body.top + 5);
        lines.lineTo(body.right, body.bottom - 4);
    }
    QPainter& painter = context.painter();
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.strokePath(lines, QPen(sectionEdgeColor(), 1));
    painter.restore();
}

void BasicTimeline::drawSection(const AudioSection* section, const BasicTimelineRow& row, bool ghosted,
    double positionOffset, AppKit::GraphicsContext& context)
{
    // Called before the null check because frameForSection is what reports a missing section.
    const QRectF frame = frameForSection(section, row, positionOffset);
    if (!section)
        return;
    const QRectF visible = visibleFrameForSection(section, row, positionOffset);
    frameSection(
        section, QRectF(visible.x(), frame.y(), visible.width(), frame.height()), positionOffset, context);
    // The name gets the section's full frame while the body and the waveform get only the visible
    // part, so the truncation of the name does not change as the view scrolls.
    drawTruncatedSectionName(section, frame, ghosted, context);
    // Mini rows are too low for a waveform; the top band is left to the name.
    if (!(m_model && m_model->useMiniViewForZoom()))
        fillSection(section,
            QRectF(visible.x() + 1, frame.y() + 12, visible.width() - 2, frame.height() - 12), positionOffset,
            context);
}

void BasicTimeline::fillSection(
    const AudioSection* section, const QRectF& rect, double positionOffset, AppKit::GraphicsContext& context)
{
    AudioSource* source = section ? section->audioSource() : nullptr;
    PeaksManager* peaks = source ? source->peaksManager() : nullptr;
    if (!peaks)
        return;
    const bool looped = section->mode() != 0;
    // A section played once shows its source at the source's length in time.
    const double sourceBeats = looped ? source->lengthInBeats()
                                      : (m_model ? m_model->secondsToBeats(source->lengthInSeconds()) : 0);
    const double frames = static_cast<double>(source->lengthInFrames());
    // Written so that NaN fails as well. Both values are divisors below, and a section played once
    // without a model ends here with 0 beats.
    if (!(sourceBeats > 0) || !(frames > 0))
        return;
    const double rx = rect.x(), ry = rect.y(), rh = rect.height();
    const double rw = std::max(rect.width(), 1.0);
    const double repetition = durationToPixels(sourceBeats);
    double offsetPixels = durationToPixels(section->offset());
    // An offset of one full source length is the same as none. Left as it is, it would make
    // firstWidth 0 and the division for count would fail.
    if (offsetPixels == repetition)
        offsetPixels = 0;
    const double firstWidth = repetition - offsetPixels;
    const double framesPerPixel = frames / repetition;
    const double framesPerBeat = frames / sourceBeats;
    double count = std::trunc(std::ceil(rw / firstWidth));
    const double start = section->position() + positionOffset;
    const double opacity = SectionFillOpacity;
    const auto over = AppKit::CompositingOperation::SourceOver;

    context.saveGraphicsState();
    context.clipToRect(QRectF(rx, ry, rw, rh));
    // Images are placed by their lower-left corner.
    const double y = isFlipped() ? ry + rh : ry;
    // If one repetition fits the view, a single image of the whole source is made and reused for
    // each repetition. Otherwise that image would be wider than the view, so only a range of
    // frames is rendered.
    const bool wholeSourceFits = repetition <= width();
    AppKit::Image image;
    double x = rx;
    if (wholeSourceFits) {
        image = peaks->waveformImageForSize(QSizeF(repetition, rh));
        if (m_leftDrawPosition > start) {
            x = std::floor(beatsToHorizontalOffset(start));
            // Skips repetitions that end left of the view. With the section at -250 and
            // repetitions of 100 pixels, x stops at -50; for rw 600 the count is then 6.5 rounded
            // up to 7.
            while (x + repetition < 0)
                x += repetition;
            count = std::trunc(std::ceil(std::floor(rw - x) / repetition));
        }
    } else {
        // Zoomed in: only the frames under the rectangle.
        const double leftBeat = horizontalOffsetToBeats(0);
        double frame = leftBeat > section->position()
            ? ((leftBeat - section->position()) + section->offset()) * framesPerBeat
            : section->offset() * framesPerBeat;
        frame = std::clamp(std::floor(frame), 0.0, 4294967295.0);
        // Brings the frame back inside the source, since a looped section may be many repetitions
        // in at the view's left edge.
        const double firstFrame = std::fmod(frame, frames);
        const double framesWide = rw * framesPerPixel;
        // With 100000 frames, 50 a pixel, a first frame of 90000 and rw 600, the range would run
        // to 120000. The first image takes 200 pixels up to frame 100000, the second 399 pixels
        // from frame 0 to 19950.
        if ((firstFrame + framesWide) / frames > 1) {
            // The rectangle crosses the end of the source: its end, then its start again.
            const double x1 = rx + (frames - firstFrame) / framesPerPixel;
            const AppKit::Image end = peaks->waveformImageForRange(QSizeF(x1 - rx, rh),
                static_cast<std::int64_t>(firstFrame), static_cast<std::int64_t>(frames));
            context.compositeImage(end, QPointF(rx, y), over, opacity);
            const double secondWidth = rx + rw - x1 - 1;
            const AppKit::Image again = peaks->waveformImageForRange(QSizeF(secondWidth, rh), 0,
                static_cast<std::int64_t>(std::max(0.0, secondWidth * framesPerPixel)));
            context.compositeImage(again, QPointF(x1 + 1, y), over, opacity);
            // This branch leaves early, so it has to undo the saved state and the clip itself.
            context.restoreGraphicsState();
            return;
        }
        image = peaks->waveformImageForRange(QSizeF(rw + 1, rh), static_cast<std::int64_t>(firstFrame),
            static_cast<std::int64_t>(std::min(firstFrame + framesWide, frames)));
    }
    const double imageWidth = image.size().width();
    const double imageHeight = image.size().height();
    for (double i = 0; i <= count; ++i) {
        double step = repetition;
        if (QRectF(x, ry, imageWidth, imageHeight).intersects(m_drawRect)) {
            // The first repetition of an offset section leaves out the image's first offsetPixels
            // and advances only by what it shows. With repetitions of 80 and an offset of 20,
            // columns 20 to 80 are drawn and the next image starts 60 pixels on.
            if (i == 0 && section->offset() != 0 && wholeSourceFits) {
                context.compositeImage(image, QPointF(x, y),
                    QRectF(offsetPixels, 0, imageWidth - offsetPixels, imageHeight), over, opacity);
                step = firstWidth;
            } else {
                context.compositeImage(image, QPointF(x, y), over, opacity);
            }
        }
        x += step;
        if (!looped)
            break;
    }
    context.restoreGraphicsState();
}

void BasicTimeline::drawTruncatedSectionName(
    const AudioSection* section, const QRectF& rect, bool ghosted, AppKit::GraphicsContext& context)
{
    AudioSource* source = section ? section->audioSource() : nullptr;
    // The text is inset by 3 pixels on either side, so a width of 6 or less leaves no room for it.
    if (!source || rect.width() <= 6)
        return;
    const QRectF inner = rect.adjusted(3, 1, -3, -1);
    const AppKit::TextAttributes& attributes = source->offline() ? OfflineSectionNameAttributes
        : ghosted                                                ? GhostedSectionNameAttributes
                                                                 : SectionNameAttributes;
    const AppKit::AttributedString label
        = StringUtilities::truncateToWidth(AppKit::AttributedString(source->fileString(false), attributes),
            static_cast<float>(inner.width()), StringUtilities::kTruncateMiddle);
    context.saveGraphicsState();
    context.clipToRect(inner);
    QPainter& painter = context.painter();
    painter.setFont(attributes.font);
    painter.setPen(attributes.foregroundColor.value_or(QColor(Qt::black)));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label.string());
    context.restoreGraphicsState();
}

void BasicTimeline::drawSectionName(const AudioSection* section, const QRectF& rect, bool ghosted,
    double positionOffset, AppKit::GraphicsContext& context)
{
    AudioSource* source = section ? section->audioSource() : nullptr;
    if (!source)
        return;
    const double start = section->position() + positionOffset;
    // Once the section's start has scrolled off to the left, the name is placed from that start
    // and not from rect, so it scrolls away with the section instead of sticking to the edge.
    const double x = m_leftPosition > start ? std::round(beatsToHorizontalOffset(start)) + 3 : rect.x() + 3;
    const double y = rect.y() + 1;
    const AppKit::TextAttributes& attributes = source->offline() ? OfflineSectionNameAttributes
        : ghosted                                                ? GhostedSectionNameAttributes
                                                                 : SectionNameAttributes;
    const QString name = source->fileString(false);
    // A width of -1 marks a name that has not been measured. The result is kept on the source, so
    // later drawings skip the measuring, including those of other sections with the same source.
    if (source->labelWidth() == -1.0f)
        source->setLabelWidth(static_cast<float>(AppKit::AttributedString(name, attributes).size().width()));
    const double width = source->labelWidth();
    // Names that lie wholly beside the area being redrawn are skipped before any painter state is
    // touched.
    if (!(x + width >= m_drawRect.x() && m_drawRect.right() >= x))
        return;
    // Offline names are measured in red but drawn like the others.
    const AppKit::TextAttributes& drawn = ghosted ? GhostedSectionNameAttributes : SectionNameAttributes;
    context.saveGraphicsState();
    context.clipToRect(rect);
    QPainter& painter = context.painter();
    painter.setFont(drawn.font);
    painter.setPen(drawn.foregroundColor.value_or(QColor(Qt::black)));
    painter.drawText(
        QRectF(x, y, width + 1, rect.bottom() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
    context.restoreGraphicsState();
}

double BasicTimeline::growMarginWidth(const AudioSection& section) const
{
    return growMarginWidthForDuration(section.duration());
}

double BasicTimeline::growMarginWidthForDuration(double beats) const
{
    const double width = durationToPixels(beats);
    // If the preference were 6, a width of 15 would give 5, 40 would give the plain 6, 100 would
    // give 10 and 500 would give the upper limit of 20.
    const double margin = ZodiZerivazeriz::floatForKey(kAudioSectionGrowMarginKey);
    // A short section keeps two thirds of itself for moving; a long one gets a wider margin.
    if (3 * margin > width)
        return std::floor(width / 3);
    if (width > 10 * margin)
        return std::min(width / 10, 20.0);
    return margin;
}
