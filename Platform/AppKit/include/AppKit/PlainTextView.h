#pragma once
// A read-only plain-text view that text is inserted into at a character position (UTF-16 code
// units, clamped to the text) and that scrolls to either end. Main thread only.

#include <QPlainTextEdit>

namespace AppKit
{

class PlainTextView : public QPlainTextEdit
{
public:
    explicit PlainTextView(QWidget* parent = nullptr);

    void setString(const QString& text);
    qsizetype length() const;
    void insertText(const QString& text, qsizetype position);
    void scrollToBeginningOfDocument();
    void scrollToEndOfDocument();
    // Paints what changed now, not at the next turn of the event loop.
    void displayIfNeeded();
};

} // namespace AppKit
