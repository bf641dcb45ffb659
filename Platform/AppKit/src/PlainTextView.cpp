/*
 * Shows text that the program sets or inserts and the user cannot edit, with no undo history kept.
 */
#include <AppKit/PlainTextView.h>

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace AppKit
{

PlainTextView::PlainTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
}

void PlainTextView::setString(const QString& text)
{
    setPlainText(text);
}

qsizetype PlainTextView::length() const
{
    // The document counts one paragraph separator more than its text holds.
    return std::max(0, document()->characterCount() - 1);
}

void PlainTextView::insertText(const QString& text, qsizetype position)
{
    QTextCursor cursor(document());
    // Positions outside the text go to its nearest end: with 5 characters, 9 appends and -1
    // inserts at the front.
    cursor.setPosition(int(std::clamp<qsizetype>(position, 0, length())));
    cursor.insertText(text);
}

void PlainTextView::scrollToBeginningOfDocument()
{
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void PlainTextView::scrollToEndOfDocument()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void PlainTextView::displayIfNeeded()
{
    // Paints at once instead of waiting for the event loop, and on the viewport, where the text is
    // drawn.
    viewport()->repaint();
}

} // namespace AppKit
