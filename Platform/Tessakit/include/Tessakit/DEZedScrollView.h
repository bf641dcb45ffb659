#pragma once
// A scroll view of the professional look. Main thread only.

#include <QScrollArea>
#include <QSizeF>

class DEZedScrollView : public QScrollArea
{
public:
    explicit DEZedScrollView(QWidget* parent = nullptr);
    // The frame that shows content of the size with the scrollers asked for; borderType 0: none.
    static QSizeF frameSizeForContentSize(
        const QSizeF& contentSize, bool hasHorizontalScroller, bool hasVerticalScroller, int borderType);
};
