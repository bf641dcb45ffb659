#pragma once
// EffectButtonCell: a button inside a line of the effect outline or table: a click on its image
// presses it, a click elsewhere in the cell selects the line without pressing.

#include <Tessakit/DEZedTheme.h>

#include <QImage>

class EffectButtonCell : public DEZedButtonCell
{
public:
    enum ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2 };

    void setImagePosition(ImagePosition position) { m_imagePosition = position; }
    ImagePosition imagePosition() const { return m_imagePosition; }
    // Ignored while the cell shows no image.
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    // The image's square at the left of the cell's frame.
    QRectF imageRectForBounds(const QRectF& bounds) const;

    bool trackMouse(
        const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp) override;

private:
    ImagePosition m_imagePosition = ImageLeft;
    QImage m_image;
};
