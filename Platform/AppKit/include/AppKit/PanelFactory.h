#pragma once
// Where the program's panels are made. Every alert (and, as they come, the other standard
// panels) is made here by its platform class name; without a registration the plain panel of
// this library answers. A registration replaces the class by its platform name ("NSAlert"), for
// the program and for this library alike. Main thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Foundation
{
class Bundle;
}

namespace AppKit
{

class AlertPanel;

namespace PanelFactory
{

inline const QString AlertClassName = QStringLiteral("NSAlert");

using AlertMaker = std::function<std::shared_ptr<AlertPanel>()>;
void registerAlertClass(const QString& platformClassName, AlertMaker maker);
// A new alert implementation: the registered class's, else the plain one.
std::shared_ptr<AlertPanel> makeAlert();

// The platform class names that have a registration.
QStringList registeredClassNames();

} // namespace PanelFactory

// The bundle AppKit finds its own resources through (the bundle of the class below): its own
// bundle, or whatever stands for it once a replacement is installed.
std::shared_ptr<Foundation::Bundle> kitBundle();

// The identifier of this library's resource bundle, and the class through which it is found.
inline const QString AppKitBundleIdentifier = QStringLiteral("com.vardane.AppKit");
inline const QString AppKitBundleFindingClassName = QStringLiteral("NSPrivateKitClassForFindingBundle");

} // namespace AppKit
