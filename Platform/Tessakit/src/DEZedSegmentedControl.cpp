/*
 * Keeps a theme facet for each segment that was given one, shows its picture as the segment's
 * icon, and draws the small plus and minus glyphs.
 */
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QPainter>
#include <QPixmap>

void DEZedSegmentedControl::setThemeImageSource(std::shared_ptr<DEZedThemeFacet> facet, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    // The list grows when a facet is set, so it can be shorter than the segment count; the getter
    // checks its size for that reason.
    if (m_sources.size() < std::size_t(segmentCount()))
        m_sources.resize(std::size_t(segmentCount()));
    m_sources[std::size_t(segment)] = facet;
    // A null facet clears the stored source but leaves the icon alone.
    if (!facet)
        return;
    setImage(QIcon(QPixmap::fromImage(facet->imageForState(0))), segment);
}

std::shared_ptr<DEZedThemeFacet> DEZedSegmentedControl::themeImageSourceForSegment(int segment) const
{
    if (segment < 0 || std::size_t(segment) >= m_sources.size())
        return nullptr;
    return m_sources[std::size_t(segment)];
}

QImage DEZedAddRemoveGlyph(bool remove, int state)
{
    QImage image(11, 11, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor ink = state == 1 ? QColor(20, 20, 20) : QColor(80, 80, 80);
    painter.fillRect(QRectF(1, 4.5, 9, 2), ink);
    if (!remove)
        painter.fillRect(QRectF(4.5, 1, 2, 9), ink);
    return image;
}
