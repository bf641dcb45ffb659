#include <AppKit/Alert.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>

namespace AppKit
{

DocumentController& DocumentController::sharedDocumentController()
{
    static DocumentController controller;
    return controller;
}

std::shared_ptr<Foundation::Object> DocumentController::documentForFileName(const QString&) const
{
    return nullptr;
}

std::shared_ptr<Document> DocumentController::openUntitledDocumentAndDisplay(bool display, QString* error)
{
    if (error)
        error->clear();
    if (!m_maker)
        return nullptr;
    QString failure;
    auto document = m_maker(&failure);
    if (!document) {
        if (error)
            *error = failure;
        return nullptr;
    }
    m_document = document;
    document->makeWindowControllers();
    if (display)
        for (const auto& controller : document->windowControllers())
            controller->showWindow();
    return document;
}

void DocumentController::removeDocument(const std::shared_ptr<Document>& document)
{
    if (m_document == document)
        m_document.reset();
}

void DocumentController::presentError(const QString& error)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Critical);
    alert.setMessageText(error);
    alert.runModal();
}

} // namespace AppKit
