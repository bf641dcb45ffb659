/*
 * Answers from Qt's mouse button and popup state, unless an installed query replaces the answer
 * altogether.
 */
#include "MouseTracking.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace
{

std::function<bool()>& testQuery()
{
    static std::function<bool()> query;
    return query;
}

} // namespace

bool mouseIsDownOrTracking()
{
    if (const auto& query = testQuery())
        return query();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return true;
    // Popup widgets exist only under QApplication, so a plain QGuiApplication answers false at
    // this point.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::activePopupWidget();
}

void setMouseIsDownOrTrackingForTesting(std::function<bool()> query)
{
    testQuery() = std::move(query);
}
