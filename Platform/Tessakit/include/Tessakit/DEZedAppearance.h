#pragma once
// Look values of the professional panels: margins and fonts. Main thread only.

#include <QFont>

class QWidget;

struct DEZedContentMargins {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

struct DEZedControlMargins {
    double horizontal = 0;
    double vertical = 0;
};

class DEZedAppearance
{
public:
    // The margins between a panel's edges and its content.
    static DEZedContentMargins contentMarginsInWindow(const QWidget* window);
    // The margins between a view's edges and its controls.
    static DEZedControlMargins controlMarginsInView(const QWidget* view);
    // How far a focus ring reaches outside its control.
    static double focusRingOverflow();
};

class DEZedFont
{
public:
    static QFont systemFontOfSize(double pointSize);
    // The font of toolbar item labels.
    static QFont labelFont();
    static QFont labelFontOfSize(double pointSize);
    // The font of running text in panels (messages).
    static QFont textFont();
    // The font of file rows in browsers and lists.
    static QFont listFont();
};
