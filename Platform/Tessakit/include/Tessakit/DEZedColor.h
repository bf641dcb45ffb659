#pragma once
// The professional look's named colours. Main thread only.

#include <QColor>

class DEZedColor
{
public:
    static QColor toolbarSeparatorItemColor();
    static QColor toolbarConfigPanelDefaultBorderColor();
    static QColor controlTextColor();
    static QColor disabledControlTextColor();
    static QColor controlTextShadowColor();
    static QColor windowBackgroundColor();
};
