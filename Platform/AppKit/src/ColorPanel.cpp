/*
 * Wraps a modeless colour dialog behind a panel object shared by the whole process. The panel can
 * outlive its dialog, so its methods test the dialog pointer and do nothing, or return an invalid
 * colour, once it is null.
 */
#include <AppKit/ColorPanel.h>
#include <AppKit/PanelFactory.h>

#include <QApplication>
#include <QColorDialog>
#include <QPointer>

namespace AppKit
{

namespace
{
ColorPanel*& shared()
{
    static ColorPanel* panel = nullptr;
    return panel;
}
} // namespace

ColorPanel::ColorPanel()
    : m_dialog(new QColorDialog)
{
    m_dialog->setOptions(
        QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    m_dialog->setModal(false);
    // The dialog goes with the application; a shared panel object stays for the process.
    QObject::connect(qApp, &QObject::destroyed, m_dialog, [this] {
        delete m_dialog;
        m_dialog = nullptr;
    });
}

// For subclasses that bring their own window, as ColorPickerPanel does.
ColorPanel::ColorPanel(WithoutDialog)
    : m_dialog(nullptr)
{
}

ColorPanel::~ColorPanel()
{
    delete m_dialog;
}

// The factory's object is released from its owner and stays for the process. To ask without making
// it, use sharedColorPanelExists.
ColorPanel& ColorPanel::sharedColorPanel()
{
    if (!shared())
        shared() = PanelFactory::makeColorPanel().release();
    return *shared();
}

bool ColorPanel::sharedColorPanelExists()
{
    return shared() != nullptr;
}

bool ColorPanel::isVisible() const
{
    return m_dialog && m_dialog->isVisible();
}

void ColorPanel::orderFront()
{
    if (!m_dialog)
        return;
    m_dialog->show();
    m_dialog->raise();
}

void ColorPanel::orderOut()
{
    if (m_dialog)
        m_dialog->hide();
}

QColor ColorPanel::color() const
{
    return m_dialog ? m_dialog->currentColor() : QColor();
}

void ColorPanel::setColor(const QColor& color)
{
    if (m_dialog)
        m_dialog->setCurrentColor(color);
}

} // namespace AppKit
