/*
 * Forwards each XAUResultsView call to the host's plain-text view and keeps no text or position of
 * its own, so a position always refers to what that view currently holds.
 */
#pragma once
// The validation output shown in a plain-text view the host owns.

#include "XAUCache.h"

#include <AppKit/PlainTextView.h>

#include <QPointer>

class XAUTextResultsView : public XAUResultsView
{
public:
    explicit XAUTextResultsView(AppKit::PlainTextView* view)
        : m_view(view)
    {
    }
    void setText(const QString& text) override
    {
        if (m_view)
            m_view->setString(text);
    }
    qsizetype textLength() const override { return m_view ? m_view->length() : 0; }
    void insertText(const QString& text, qsizetype position) override
    {
        if (m_view)
            m_view->insertText(text, position);
    }
    void scrollToStart() override
    {
        if (m_view)
            m_view->scrollToBeginningOfDocument();
    }
    void scrollToEnd() override
    {
        if (m_view)
            m_view->scrollToEndOfDocument();
    }
    void displayIfNeeded() override
    {
        if (m_view)
            m_view->displayIfNeeded();
    }

private:
    // Becomes null when the host destroys the view during a run; from then on the calls do nothing
    // and the length is 0.
    QPointer<AppKit::PlainTextView> m_view;
};
