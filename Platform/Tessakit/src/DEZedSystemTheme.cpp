// The system theme's art: a provider of the theme store whose assets are the framework's own
// PNG grids, one per facet (element and part), a row per tint.

#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedTheme.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <CoreFoundation/ProgramName.h>

#include <Foundation/Bundle.h>

#include <Tessakit/DEZedColor.h>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <map>
#include <utility>

namespace
{

struct FacetArt {
    const char* asset; // PNG in the framework's resources
    std::uint32_t tints; // rows of the grid
};

// Element and part → art. Element 42, part 128: the file label tints.
const std::map<std::pair<int, int>, FacetArt>& facetArt()
{
    static const std::map<std::pair<int, int>, FacetArt> art {
        { { 42, 128 }, { "DEZedLabelTints", 7 } },
    };
    return art;
}

// Packs the tint into bits 28 to 31, the element into bits 12 to 23 and the part into bits 0 to
// 11. Tint 3, element 42, part 128 gives 0x3002A080. SystemThemeStore unpacks the same layout, so
// both must change together.
std::uint32_t atomFor(int element, int part, int tint)
{
    return (std::uint32_t(tint & 0xF) << 28) | (std::uint32_t(element & 0xFFF) << 12)
        | std::uint32_t(part & 0xFFF);
}

// Tells the theme which file holds an atom's art, how that file is divided and which cell to cut.
// An atom without art gets an empty path and a grid of one cell, which the theme turns into a null
// image.
class SystemThemeStore : public ProPSDThemeStore
{
public:
    QString pathForThemeAssetWithAtom(std::uint32_t atom) const override
    {
        const auto found = art(atom);
        if (!found)
            return {};
        const auto bundle = Foundation::Bundle::bundleWithIdentifier(
            QString::fromStdString(program::identifier("Tessakit")));
        // A bundle that is not found gives the same empty path as unknown art.
        return bundle ? bundle->pathForResource(QLatin1String(found->asset), QStringLiteral("png"))
                      : QString();
    }
    int sliceNumberForAtom(std::uint32_t atom, int index) const override
    {
        const auto found = art(atom);
        // The tint picks the row of a one-column grid: tint 3 of 7 gives slice 3, whatever the
        // index, since the index is clamped to column 0.
        return DEZedComputeSlice(atom >> 28, index, found ? found->tints : 1, 1);
    }
    std::pair<std::uint32_t, std::uint32_t> sliceGridForAtom(std::uint32_t atom) const override
    {
        const auto found = art(atom);
        return { found ? found->tints : 1, 1 };
    }

private:
    static const FacetArt* art(std::uint32_t atom)
    {
        // The tint bits are left out of the lookup, as all tints of a facet share one PNG.
        const auto found = facetArt().find({ int((atom >> 12) & 0xFFF), int(atom & 0xFFF) });
        return found == facetArt().end() ? nullptr : &found->second;
    }
};

const DEZedThemeRef& systemThemeStore()
{
    // Registered on first use and then kept, so that all label tints share one image cache and the
    // provider is counted once.
    static const DEZedThemeRef theme = _RegisterThemeProvider(std::make_shared<SystemThemeStore>());
    return theme;
}

} // namespace

namespace
{
constexpr int kKnobElement = 23;
constexpr int kKnobPart = 35;

// The slider knob, drawn: a round button, or a pointer toward the tick marks.
QImage knobImage(const DEZedThemeFacet::RenditionKey& key)
{
    const int direction = key.themeDirection;
    // Directions 4 and 5 point left and right, 2 and 3 up and down. The image is one pixel longer
    // along the pointing axis: 16 by 15 sideways, 15 by 16 upright, and 15 by 15 for direction 0.
    const bool sideways = direction == 4 || direction == 5;
    QImage image(
        sideways ? 16 : 15, sideways ? 15 : (direction == 0 ? 15 : 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(200, 200, 200);
    switch (key.themeState()) {
    case 2:
        fill = QColor(150, 150, 150);
        break;
    case 3:
        fill = QColor(225, 225, 225);
        break;
    case 4:
        fill = QColor(120, 120, 120, 160);
        break;
    default:
        break;
    }
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    // The shapes keep half a pixel from the image's edge, so that the one-pixel outline centred on
    // them is not cut off.
    const double w = image.width(), h = image.height();
    QPolygonF shape;
    switch (direction) {
    case 2:
        // The tip is at the top centre, (7.5, 0.5) in a 15-pixel image, and the sides start at y
        // 6. The other pointers are the same shape turned.
        shape << QPointF(w / 2, 0.5) << QPointF(w - 0.5, 6) << QPointF(w - 0.5, h - 0.5)
              << QPointF(0.5, h - 0.5) << QPointF(0.5, 6);
        break;
    case 3:
        shape << QPointF(0.5, 0.5) << QPointF(w - 0.5, 0.5) << QPointF(w - 0.5, h - 6)
              << QPointF(w / 2, h - 0.5) << QPointF(0.5, h - 6);
        break;
    case 4:
        shape << QPointF(0.5, h / 2) << QPointF(6, 0.5) << QPointF(w - 0.5, 0.5) << QPointF(w - 0.5, h - 0.5)
              << QPointF(6, h - 0.5);
        break;
    case 5:
        shape << QPointF(0.5, 0.5) << QPointF(w - 6, 0.5) << QPointF(w - 0.5, h / 2)
              << QPointF(w - 6, h - 0.5) << QPointF(0.5, h - 0.5);
        break;
    default:
        // Any direction without a pointer gets the round knob and returns here, before the polygon
        // is drawn.
        painter.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
        return image;
    }
    painter.drawPolygon(shape);
    return image;
}
} // namespace

std::shared_ptr<DEZedThemeFacet> DEZedSliderCell::_knobFacet()
{
    // Element 23 with part 35 is what makes imageForSlice() draw the knob instead of looking for
    // artwork.
    return DEZedThemeFacet::facetWithElement(kKnobElement, kKnobPart, DEZedSystemTheme::systemTheme());
}

void DEZedSliderCell::drawKnobInCell(
    QPainter& painter, const DEZedThemeFacet::RenditionKey& key, const QRectF& rect)
{
    const QImage image = _knobFacet()->imageForSlice(1, key);
    if (image.isNull())
        return;
    painter.save();
    // A negative vertical scale marks a painter whose y axis runs upward. The change sits between
    // save() and restore(), so the caller's transform comes back.
    if (painter.worldTransform().m22() < 0) {
        // A y-up painter would stand the art on its head: draw it the right way up.
        painter.translate(0, rect.y() * 2 + rect.height());
        // Together the two calls map y to 2 * rect.y + height - y. For y 10 and height 16 that is
        // 36 - y: 10 and 26 change places, so the art flips while the rectangle stays where it
        // was.
        painter.scale(1, -1);
    }
    painter.drawImage(rect, image);
    painter.restore();
}

namespace
{
// The scroller arrow, drawn: up for slice 1, down for slice 3; darker while pressed (state 2).
QImage arrowImage(int slice, const DEZedThemeFacet::RenditionKey& key)
{
    QImage image(11, 11, QImage::Format_ARGB32_Premultiplied);
    // The whole square is filled, so the arrow stands on an opaque ground: grey 90 in state 2,
    // grey 60 otherwise.
    image.fill(key.themeState() == 2 ? QColor(90, 90, 90) : QColor(60, 60, 60));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 220, 220));
    QPolygonF arrow;
    // Any slice but 1 would draw the down arrow; imageForSlice() passes only 1 and 3.
    if (slice == 1)
        arrow << QPointF(5.5, 3) << QPointF(8.5, 8) << QPointF(2.5, 8);
    else
        arrow << QPointF(2.5, 3) << QPointF(8.5, 3) << QPointF(5.5, 8);
    painter.drawPolygon(arrow);
    return image;
}
} // namespace

void DEZedThemeFacet::_drawSlice(
    QPainter& painter, int slice, const QRectF& frame, const RenditionKey& key) const
{
    const QImage image = imageForSlice(slice, key);
    if (!image.isNull())
        painter.drawImage(frame, image);
}

QImage DEZedThemeFacet::imageForSlice(int slice, const RenditionKey& key) const
{
    // The drawn elements are answered first because they have no entry in the art map and would
    // come back null from the lookup below.
    if (m_element == kKnobElement && m_part == kKnobPart)
        return slice == 1 ? knobImage(key) : QImage();
    if (m_element == 39 && m_part == 0)
        return slice == 1 || slice == 3 ? arrowImage(slice, key) : QImage();
    // The tint must name a real row, 0 to 6 for the label tints. Without the check a tint of 9
    // would be clamped to the last row, and 16 would lose its high bits in atomFor() and show row
    // 0.
    const auto found = facetArt().find({ m_element, m_part });
    if (slice != 1 || found == facetArt().end() || key.themeTint < 0
        || key.themeTint >= int(found->second.tints))
        return {};
    return GetThemeAtomImage(systemThemeStore(), atomFor(m_element, m_part, key.themeTint), 0);
}

namespace
{
// Theme states of a rendition key.
constexpr int kRolledOver = 1;
constexpr int kPressed = 2;
constexpr int kDisabled = 4;

// The scope button's recessed bezel: shown only while the button is on, rolled over or pressed.
void drawScopeBezel(QPainter& painter, const QRectF& frame, const DEZedThemeFacet::RenditionKey& key)
{
    const int state = key.themeState();
    // A disabled button that is off also stops here, so it shows no bezel.
    if (!key.themeValue && state != kRolledOver && state != kPressed)
        return;
    QColor fill = DEZedColor::finalPaneSeparatorColor();
    // Pressed wins over on, and on wins over rolled over.
    fill.setAlpha(state == kPressed ? 200 : key.themeValue ? 150 : 90);
    // Only a button that is on gets this far while disabled, so its alpha goes from 150 to 75.
    if (state == kDisabled)
        fill.setAlpha(fill.alpha() / 2);
    QPainterPath bezel;
    // The bezel loses 2.5 at top and bottom: a frame 21 high leaves 16, which the radius of 8
    // rounds into full half circles.
    bezel.addRoundedRect(frame.adjusted(0.5, 2.5, -0.5, -2.5), 8, 8);
    painter.fillPath(bezel, fill);
}

// The preview column's push bezel; the mini size (2) has tighter corners.
void drawPreviewBezel(QPainter& painter, const QRectF& frame, const DEZedThemeFacet::RenditionKey& key)
{
    const int state = key.themeState();
    const double radius = key.themeSize == 2 ? 3.0 : 4.0;
    const QRectF bezel = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient shade(bezel.topLeft(), bezel.bottomLeft());
    shade.setColorAt(0, state == kPressed ? QColor(150, 150, 150) : QColor(236, 236, 236));
    shade.setColorAt(1, state == kPressed ? QColor(120, 120, 120) : QColor(196, 196, 196));
    // Multiplied, so an opacity the caller has set still counts; drawInFrame() restores the
    // painter afterwards.
    if (state == kDisabled)
        painter.setOpacity(painter.opacity() * 0.5);
    painter.setPen(QPen(QColor(96, 96, 96), 1));
    painter.setBrush(shade);
    painter.drawRoundedRect(bezel, radius, radius);
}

// The round plus glyph of the scope bar.
void drawPlusGlyph(QPainter& painter, const QRectF& frame, const DEZedThemeFacet::RenditionKey& key)
{
    const int state = key.themeState();
    const double side = std::min(frame.width(), frame.height());
    // The largest centred square: a frame of 30 by 20 at the origin gives side 20 starting at x 5.
    const QRectF circle(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    if (state == kDisabled)
        painter.setOpacity(painter.opacity() * 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state == kPressed ? QColor(70, 70, 70) : QColor(120, 120, 120));
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    // The arm is half a bar's length. For side 16 the bars are 8.96 long and 2 thick; below side
    // 12 the thickness stays at 1.5 so that the plus remains visible.
    const double arm = side * 0.28, thick = std::max(1.5, side / 8);
    const QPointF c = circle.center();
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(QRectF(c.x() - arm, c.y() - thick / 2, 2 * arm, thick));
    painter.drawRect(QRectF(c.x() - thick / 2, c.y() - arm, thick, 2 * arm));
}
} // namespace

void DEZedThemeFacet::drawInFrame(QPainter& painter, const QRectF& frame, const RenditionKey& key) const
{
    if (frame.isEmpty())
        return;
    // The helpers change pen, brush and opacity without putting them back, so this save and the
    // restore below must enclose them all.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // These facets are drawn straight into the frame at its own size. The plus also needs first
    // dimension 1; any other facet falls through to the picture of slice 1, stretched to the
    // frame.
    if (m_element == 43 && m_part == 80)
        drawScopeBezel(painter, frame, key);
    else if (m_element == 43 && m_part == 81)
        drawPreviewBezel(painter, frame, key);
    else if (m_element == 63 && m_part == 0 && m_dimension1 == 1)
        drawPlusGlyph(painter, frame, key);
    else if (const QImage image = imageForSlice(1, key); !image.isNull())
        painter.drawImage(frame, image);
    painter.restore();
}
