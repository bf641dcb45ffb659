#pragma once
// A tab view without tabs of its own: pages stacked on each other, each known by a string
// identifier (a form gives it as the page's "identifier" property, else its object name), one
// shown at a time. Main thread only.

#include <QStackedWidget>

namespace AppKit
{

class TabView : public QStackedWidget
{
public:
    explicit TabView(QWidget* parent = nullptr);

    void addTabViewItem(const QString& identifier, QWidget* page);
    // False, and the shown page kept, when no page has the identifier.
    bool selectTabViewItemWithIdentifier(const QString& identifier);
    // Empty when there are no pages.
    QString identifierOfSelectedTabViewItem() const;
    int indexOfTabViewItemWithIdentifier(const QString& identifier) const;
    static QString identifierOfPage(const QWidget* page);
};

} // namespace AppKit
