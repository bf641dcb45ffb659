/*
 * Supplies fixed margins and fonts for panels, a line-shaped frame that can hold a content view,
 * and the button code that turns a cell's state into a rendition key and a widget font. The box
 * makes its content view when first asked and refits it to the contents rectangle on resize.
 */
#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedControls.h>

#include <QApplication>

DEZedContentMargins DEZedAppearance::contentMarginsInWindow(const QWidget*)
{
    return { 15, 20, 16, 20 };
}

DEZedControlMargins DEZedAppearance::controlMarginsInView(const QWidget*)
{
    return { 8, 8 };
}

double DEZedAppearance::focusRingOverflow()
{
    return 3;
}

QFont DEZedFont::systemFontOfSize(double pointSize)
{
    QFont font = QApplication::font();
    // Zero or less keeps the application font's own size, which textFont() relies on.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

QFont DEZedFont::textFont()
{
    return systemFontOfSize(0);
}

DEZedBox::DEZedBox(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
}

QWidget* DEZedBox::contentView()
{
    // The flag tells "not made yet" from "cleared": after setContentView(nullptr) this returns
    // null and makes no new view.
    if (!m_contentView && !m_contentViewMade) {
        m_contentViewMade = true;
        auto* view = new QWidget(this);
        view->setObjectName(QStringLiteral("contentView"));
        setContentView(view);
    }
    return m_contentView.data();
}

void DEZedBox::setContentView(QWidget* view)
{
    m_contentViewMade = true;
    if (m_contentView == view)
        return;
    // The replaced view is hidden, not deleted, and stays a child of its parent.
    if (m_contentView)
        m_contentView->hide();
    m_contentView = view;
    if (!view)
        return;
    view->setParent(this);
    view->setGeometry(contentsRect());
    view->show();
}

void DEZedBox::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_contentView)
        m_contentView->setGeometry(contentsRect());
}

void DEZedButtonCell::updateRenditionKey(RenditionKey& key, bool* getFocus, void*) const
{
    key.size = m_controlSize;
    key.state = isEnabled() ? 1 : 0;
    key.value = intValue();
    key.tint = 0;
    key.direction = 0;
    key.variant = m_themeVariant;
    if (getFocus)
        *getFocus = false;
}

void DEZedButton::updateFromCell()
{
    // A cell font equal to a default QFont counts as unset.
    QFont f = m_cell->font() == QFont() ? font() : m_cell->font();
    if (m_cell->controlSize() == DEZedButtonCell::MiniControlSize)
        f.setPointSizeF(9);
    else if (m_cell->controlSize() == DEZedButtonCell::SmallControlSize)
        f.setPointSizeF(11);
    setFont(f);
    updateGeometry();
}
