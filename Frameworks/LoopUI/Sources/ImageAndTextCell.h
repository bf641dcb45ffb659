#pragma once
// A text cell that draws an icon before its text, scaled to the row's height (16 points high
// in rows under 20 points). Main thread.

#include <AppKit/Cell.h>

#include <QImage>

class ImageAndTextCell : public AppKit::TextFieldCell
{
public:
    static constexpr double kImageInset = 3.0; // points before the image and before the text

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

    // The image's rectangle in a cell frame (top-left coordinates); empty without an image.
    QRectF imageFrameForCellFrame(const QRectF& cellFrame) const;
    // Where drawWithFrame puts the image in a flipped view (top-left coordinates); empty
    // without an image.
    QRectF imageDrawingRectForCellFrame(const QRectF& cellFrame) const;

    void editWithFrame(
        const QRectF& frame, QWidget* view, QLineEdit* editor, const AppKit::Event& event) override;
    void selectWithFrame(
        const QRectF& frame, QWidget* view, QLineEdit* editor, int start, int length) override;
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    QSizeF cellSize() const override;
    std::shared_ptr<AppKit::Cell> copy() const override;

    double nonTextWidth() const;
    double cellPadding() const;

private:
    QRectF textFrame(const QRectF& cellFrame) const;
    QImage m_image; // shared with copies
};
