/*
 * Keeps a stack of pages addressed by string identifiers: adding a page stores its identifier on
 * it as a property, and lookup, selection and the current page's identifier read it back.
 */
#include <AppKit/TabView.h>

#include <QVariant>

namespace AppKit
{

TabView::TabView(QWidget* parent)
    : QStackedWidget(parent)
{
}

QString TabView::identifierOfPage(const QWidget* page)
{
    if (!page)
        return {};
    // A page added without the property, such as through addWidget, goes by its objectName.
    const QVariant identifier = page->property("identifier");
    return identifier.isValid() ? identifier.toString() : page->objectName();
}

void TabView::addTabViewItem(const QString& identifier, QWidget* page)
{
    page->setProperty("identifier", identifier);
    addWidget(page);
}

// With duplicate identifiers the first page wins.
int TabView::indexOfTabViewItemWithIdentifier(const QString& identifier) const
{
    for (int i = 0; i < count(); ++i)
        if (identifierOfPage(widget(i)) == identifier)
            return i;
    return -1;
}

bool TabView::selectTabViewItemWithIdentifier(const QString& identifier)
{
    const int index = indexOfTabViewItemWithIdentifier(identifier);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    return true;
}

QString TabView::identifierOfSelectedTabViewItem() const
{
    return identifierOfPage(currentWidget());
}

} // namespace AppKit
