#include <AppKit/WindowController.h>

namespace AppKit
{

WindowController::WindowController() = default;
WindowController::~WindowController() = default;

void WindowController::setWindow(QWidget* window)
{
    m_window = window;
    if (m_window)
        m_window->setWindowModified(m_documentEdited);
}

void WindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowController::setDocumentEdited(bool edited)
{
    m_documentEdited = edited;
    if (m_window)
        m_window->setWindowModified(edited);
}

} // namespace AppKit
