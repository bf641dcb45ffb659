#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include <map>

namespace AppKit::PanelFactory
{

namespace
{
std::map<QString, AlertMaker>& alertMakers()
{
    static auto* makers = new std::map<QString, AlertMaker>;
    return *makers;
}
} // namespace

void registerAlertClass(const QString& platformClassName, AlertMaker maker)
{
    alertMakers()[platformClassName] = std::move(maker);
}

std::shared_ptr<AlertPanel> makeAlert()
{
    const auto it = alertMakers().find(AlertClassName);
    std::shared_ptr<AlertPanel> alert = it != alertMakers().end() && it->second ? it->second() : nullptr;
    if (!alert)
        alert = std::make_shared<AlertPanel>();
    alert->init();
    return alert;
}

QStringList registeredClassNames()
{
    QStringList names;
    for (const auto& [name, maker] : alertMakers())
        names << name;
    return names;
}

} // namespace AppKit::PanelFactory

namespace AppKit
{
std::shared_ptr<Foundation::Bundle> kitBundle()
{
    Foundation::Bundle::registerClassBundleIdentifier(AppKitBundleFindingClassName, AppKitBundleIdentifier);
    return Foundation::Bundle::bundleForClass(AppKitBundleFindingClassName);
}
} // namespace AppKit
