#pragma once
// A window controller: manages one window for a document and shows the document's edited mark
// in it. Main thread only.

#include <Foundation/Object.h>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

namespace AppKit
{

class Document;

class WindowController : public Foundation::Object
{
public:
    WindowController();
    ~WindowController() override;

    // The document is not retained: it owns its window controllers.
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }

    // Not owned; null until the controller has a window.
    QWidget* window() const { return m_window; }
    void setWindow(QWidget* window);

    // Loads the window when it is not loaded yet, then shows it in front.
    virtual void showWindow();

    // The window's edited mark (its title shows "*" where the title holds "[*]").
    virtual void setDocumentEdited(bool edited);
    bool isDocumentEdited() const { return m_documentEdited; }

    // Keeps the window's frame in the user defaults under frameAutosaveKey(name), as "x y width
    // height" in screen pixels: saved whenever the window moves or resizes and when it hides
    // (then written to disk), restored as soon as
    // the controller has both the name and a window (a saved frame that is malformed or lies on
    // no screen is ignored). Empty stops saving.
    void setWindowFrameAutosaveName(const QString& name);
    QString windowFrameAutosaveName() const { return m_frameAutosaveName; }
    static QString frameAutosaveKey(const QString& name);
    // The frame a saved value describes; empty when it is malformed.
    static QRect frameFromAutosaveString(const QString& saved);

private:
    void restoreFrame();
    // hiding: the window is going from the screen, its frame the last one shown.
    void saveFrame(bool hiding);

    std::weak_ptr<Document> m_document;
    QPointer<QWidget> m_window;
    bool m_documentEdited = false;
    QString m_frameAutosaveName;
    std::unique_ptr<QObject> m_frameWatcher; // saves the frame on move and resize
    bool m_restoringFrame = false;
};

} // namespace AppKit
