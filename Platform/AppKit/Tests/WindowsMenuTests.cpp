// The Windows menu: visible windows listed by title below the program's own items, excluded and
// hidden windows left out, the list refreshed as the menu opens, and an item bringing its window
// to the front.

#include <AppKit/WindowsMenu.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <memory>

using namespace AppKit;

namespace
{

QStringList titles(const QMenu& menu)
{
    QStringList t;
    for (const QAction* item : menu.actions())
        t << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return t;
}

std::unique_ptr<QWidget> window(const QString& title, Qt::WindowType type = Qt::Window)
{
    auto w = std::make_unique<QWidget>(nullptr, type);
    w->setWindowTitle(title);
    w->resize(120, 80);
    w->show();
    return w;
}

class WindowsMenuTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        m_menu = std::make_unique<QMenu>();
        m_menu->addAction(QStringLiteral("Minimize"));
        setWindowsMenu(m_menu.get());
    }
    void TearDown() override { setWindowsMenu(nullptr); }
    std::unique_ptr<QMenu> m_menu; // made once the application exists
    QMenu& menu() { return *m_menu; }
};

} // namespace

TEST_F(WindowsMenuTests, ListsVisibleWindowsByTitleAndLeavesOutExcludedOnes)
{
    auto b = window(QStringLiteral("Beta"));
    auto a = window(QStringLiteral("Alpha"), Qt::Dialog);
    auto progress = window(QStringLiteral("Progress"));
    auto hidden = window(QStringLiteral("Hidden"));
    auto popup = window(QStringLiteral("Popup"), Qt::Popup);
    hidden->hide();
    setExcludedFromWindowsMenu(progress.get(), true);
    EXPECT_TRUE(isExcludedFromWindowsMenu(progress.get()));
    EXPECT_FALSE(isExcludedFromWindowsMenu(a.get()));

    emit menu().aboutToShow();
    EXPECT_EQ(titles(menu()),
        QStringList({ QStringLiteral("Minimize"), QStringLiteral("-"), QStringLiteral("Alpha"),
            QStringLiteral("Beta") }));

    // Refreshed at each opening: the program's own item stays once, windows follow their state.
    setExcludedFromWindowsMenu(progress.get(), false);
    b->hide();
    emit menu().aboutToShow();
    EXPECT_EQ(titles(menu()),
        QStringList({ QStringLiteral("Minimize"), QStringLiteral("-"), QStringLiteral("Alpha"),
            QStringLiteral("Progress") }));

    a->hide();
    progress->hide();
    popup->hide();
    emit menu().aboutToShow();
    EXPECT_EQ(titles(menu()), QStringList({ QStringLiteral("Minimize") }));
}

TEST_F(WindowsMenuTests, ChoosingAnItemBringsItsWindowToTheFront)
{
    auto first = window(QStringLiteral("First"));
    auto second = window(QStringLiteral("Second"));
    second->activateWindow();
    QApplication::processEvents();
    updateWindowsMenu();
    QAction* item = nullptr;
    for (QAction* candidate : menu().actions())
        if (candidate->text() == QStringLiteral("First"))
            item = candidate;
    ASSERT_TRUE(item);
    first->showMinimized();
    item->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), first.get());

    // A window closed after the menu was built: its item does nothing.
    updateWindowsMenu();
    QAction* stale = nullptr;
    for (QAction* candidate : menu().actions())
        if (candidate->text() == QStringLiteral("Second"))
            stale = candidate;
    ASSERT_TRUE(stale);
    second.reset();
    stale->trigger();
    QApplication::processEvents();
}
