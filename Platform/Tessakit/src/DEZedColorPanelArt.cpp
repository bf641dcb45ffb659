// The colour panel's art: its named colours, the picker icons, the grabber, the list-box bezel
// and the focus ring.

#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>

// This colour and the named ones after it are constants and do not follow the current look.
QColor DEZedColor::colorPanelScaleSliderBorderColor1()
{
    return QColor(40, 40, 40);
}

QColor DEZedColor::colorPanelScaleSliderBorderColor2()
{
    return QColor(96, 96, 96);
}

QColor DEZedColor::colorPanelScaleSliderBorderColor3()
{
    return QColor(56, 56, 56);
}

QColor DEZedColor::colorPanelScaleSliderTickColor()
{
    return QColor(160, 160, 160);
}

// Besides being a named colour, this is the outer edge that drawInFrame() paints around the list
// box.
QColor DEZedColor::listBorderSideOuterColor()
{
    return QColor(32, 32, 32);
}

QColor DEZedColor::listBorderSideInnerColor()
{
    return QColor(72, 72, 72);
}

QColor DEZedColor::listBorderBottomInnerColor()
{
    return QColor(80, 80, 80);
}

QColor DEZedColor::bezelFillColor()
{
    return QColor(48, 48, 48);
}

QColor DEZedColor::alternateSelectedControlColor()
{
    return QColor(70, 100, 160);
}

QColor DEZedColor::alternateSelectedControlTextColor()
{
    return QColor(255, 255, 255);
}

QColor DEZedColor::colorPanelNameListBorderColor()
{
    return QColor(24, 24, 24);
}

QColor DEZedColor::colorPanelNameListBorderPatchColor()
{
    return QColor(64, 64, 64);
}

namespace
{
// One icon per picker: wheel, sliders, name list, user palette, crayon box.
QImage pickerIcon(int picker, int state)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before anything is drawn over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Any state other than zero gives white ink. The hues stay the same, so only outlines and ink
    // bars show the change.
    const QColor ink = state ? QColor(255, 255, 255) : QColor(200, 200, 200);
    painter.setPen(QPen(ink, 1));
    switch (picker) {
    case 0: {
        QConicalGradient hues(16, 16, 0);
        // Seven stops stand 60 degrees apart. The last one, i = 6, wraps from 360 to hue 0, so the
        // wheel ends on the red it began with and shows no seam.
        for (int i = 0; i <= 6; ++i)
            hues.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, 255));
        painter.setBrush(hues);
        painter.drawEllipse(QRectF(3.5, 3.5, 25, 25));
        break;
    }
    case 1:
        // Each knob sits 6 further right than the one above, at x = 8.5, 14.5 and 20.5, on tracks
        // at y = 7, 15 and 23.
        for (int i = 0; i < 3; ++i) {
            painter.fillRect(QRectF(4, 7 + 8 * i, 24, 2), QColor::fromHsv(i * 120, 200, 230));
            painter.drawRect(QRectF(8.5 + 6 * i, 5.5 + 8 * i, 4, 6));
        }
        break;
    case 2:
        for (int i = 0; i < 4; ++i) {
            painter.fillRect(QRectF(4, 5 + 6 * i, 6, 4), QColor::fromHsv(i * 90, 200, 230));
            painter.fillRect(QRectF(12, 6 + 6 * i, 16, 2), ink);
        }
        break;
    case 3:
        // The remainder gives the column and the integer quotient the row: i = 5 lands in column
        // 2, row 1, at x = 21, y = 13, with hue 200.
        for (int i = 0; i < 9; ++i)
            painter.fillRect(
                QRectF(5 + 8 * (i % 3), 5 + 8 * (i / 3), 6, 6), QColor::fromHsv(i * 40, 180, 220));
        break;
    case 4:
        // Crayons are 4 wide and start 5 apart, so the last spans 24 to 28 and stays inside the
        // image. Since y grows downwards, the tip is at 4 and the base at 28.
        for (int i = 0; i < 5; ++i) {
            QPainterPath crayon;
            const double x = 4 + 5 * i;
            crayon.moveTo(x, 28);
            crayon.lineTo(x, 10);
            crayon.lineTo(x + 2, 4);
            crayon.lineTo(x + 4, 10);
            crayon.lineTo(x + 4, 28);
            crayon.closeSubpath();
            painter.fillPath(crayon, QColor::fromHsv(i * 70, 220, 230));
        }
        break;
    default:
        return {};
    }
    return image;
}

QImage grabber()
{
    QImage image(16, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Four ridges start at x = 2, 5, 8 and 11, each a dark column with a light one to its right.
    for (int x = 2; x < 14; x += 3) {
        painter.fillRect(QRectF(x, 1, 1, 4), QColor(24, 24, 24));
        painter.fillRect(QRectF(x + 1, 1, 1, 4), QColor(112, 112, 112));
    }
    return image;
}
} // namespace

// The element and part numbers choose the drawing. The first dimension is the picker's index for
// icons, while for the add/remove glyph it only matters whether it is 1. Other combinations, and
// picker indexes outside 0 to 4, give a null image.
QImage DEZedThemeFacet::imageForState(int state) const
{
    if (m_element == 40 && m_part == 29)
        return pickerIcon(m_dimension1, state);
    if (m_element == 32 && m_part == 63)
        return grabber();
    if (m_element == 26 && m_part == 70)
        return DEZedAddRemoveGlyph(m_dimension1 == 1, state);
    return {};
}

// Draws for element 27, part 0 alone; other facets and empty frames leave the painter untouched.
void DEZedThemeFacet::drawInFrame(QPainter& painter, const QRectF& frame, double alpha, bool isFocused) const
{
    if (m_element != 27 || m_part != 0 || frame.isEmpty())
        return;
    painter.save();
    // Multiplying keeps a fade the caller has already set: 0.5 on the painter and an alpha of 0.5
    // give 0.25.
    painter.setOpacity(painter.opacity() * alpha);
    painter.fillRect(frame, DEZedColor::listBorderSideOuterColor());
    painter.fillRect(frame.adjusted(1, 1, -1, -1), DEZedColor::controlBackgroundColor());
    if (isFocused) {
        painter.setPen(QPen(QColor(90, 140, 220), 1));
        // The half-unit inset centres the 1-wide pen on the edge filled above, so the focus line
        // covers that edge and does not spill outside the frame.
        painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

// Saves the painter and leaves it set to fill shapes with translucent blue and no outline. Each
// call needs a matching DEZedEndFocusRing(), or the saved state stays on the painter's stack.
void DEZedStartNormalFocusRing(QPainter& painter, int, int)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(QColor(90, 140, 220, 160));
    painter.setPen(Qt::NoPen);
}

void DEZedEndFocusRing(QPainter& painter, int)
{
    painter.restore();
}
