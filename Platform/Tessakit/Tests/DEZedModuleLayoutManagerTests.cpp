// Bringing a placed view module forward by its identifier, and nothing for one that is not
// placed or is gone.

#include <Tessakit/DEZedModuleLayoutManager.h>
#include <Tessakit/DEZedViewModule.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QWidget>

namespace
{
struct Module : DEZedViewModule {
    QWidget* makeView() override { return new QWidget; }
};
} // namespace

TEST(DEZedModuleLayoutManager, ExposesOnlyAPlacedModuleThatStillLives)
{
    lwtest::widgetsApp();
    DEZedModuleLayoutManager& layout = DEZedModuleLayoutManager::sharedInstance();
    const QString id = QStringLiteral("LoopInputModule");
    EXPECT_FALSE(layout.exposeViewModule(id));

    QWidget window;
    auto module = std::make_shared<Module>();
    module->installInView(&window);
    module->view()->hide();
    layout.placeViewModule(id, module);
    EXPECT_FALSE(layout.exposeViewModule(QStringLiteral("SomethingElse")));
    EXPECT_FALSE(window.isVisible());

    EXPECT_TRUE(layout.exposeViewModule(id));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(module->isVisible());

    // The layout does not keep a module alive, and placing none removes it.
    auto other = std::make_shared<Module>();
    layout.placeViewModule(QStringLiteral("Other"), other);
    other.reset();
    EXPECT_FALSE(layout.exposeViewModule(QStringLiteral("Other")));
    window.hide();
    layout.placeViewModule(id, nullptr);
    EXPECT_FALSE(layout.exposeViewModule(id));
    EXPECT_FALSE(window.isVisible());
}
