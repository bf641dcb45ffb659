/*
 * Gives a unit the check-box states and texts that the manager's table shows, and the setters
 * behind the two boxes. A setter first spreads the new value to the other selected units, then
 * changes its own marks, counts the change and has the table repainted; enabling for use may also
 * start a validation run. The states are derived on each call from the stored statuses and the
 * host's marks, so no copy has to be kept in step.
 */
#include "XAUManagerController.h"
#include "XAUPlugInInfo.h"
#include "XAUValueTransformers.h"

#include <AudioUnit/AUComponent.h>

namespace
{

const QString kEnabledForUse = QStringLiteral("enabledForUse");
const QString kMayRunOnNode = QStringLiteral("mayRunOnNode");

bool showsNodes()
{
    const XAUManagerController* manager = XAUManagerController::runningManager();
    return manager && manager->showsNodeColumn();
}

} // namespace

// A negative auval status does not stop use: with status -1, properties read and no disabled mark
// the result is true, so a failed unit stays usable until it is disabled.
bool XAUPlugInInfo::enabledForUse() const
{
    if (auvalStatus() == 0 || !propertiesInfo())
        return false;
    return !isDisabled();
}

bool XAUPlugInInfo::mayRunOnNode() const
{
    const OSType type = typeID();
    return (type == kAudioUnitType_Effect || type == kAudioUnitType_MusicEffect) && enabledForUse();
}

// False whenever no manager runs, whatever marks are stored.
bool XAUPlugInInfo::enabledForNode() const
{
    return showsNodes() && mayRunOnNode() && !isDisabledForRemote();
}

QString XAUPlugInInfo::typeText() const
{
    return XAUTransformedText(QStringLiteral("XAUTypeIDTransformer"), QVariant::fromValue(typeID()));
}

// A properties status other than 0 or 1 wins over the auval status: with -1 and 1 the text is the
// one for -1.
QString XAUPlugInInfo::compatibilityText() const
{
    const SInt16 properties = propertiesStatus();
    const QString name = QStringLiteral("XAUOperationStatusTransformer");
    if (properties != 0 && properties != 1)
        return XAUTransformedText(name, int(properties));
    return XAUTransformedText(name, int(auvalStatus()));
}

bool XAUPlugInInfo::failedValidation() const
{
    return auvalStatus() < 0 || propertiesStatus() < 0;
}

void XAUPlugInInfo::processMultipleSelectionForCheckboxSelector(CheckboxSetter setter, bool value)
{
    XAUManagerController* manager = XAUManagerController::runningManager();
    if (!manager || XAUManagerController::isSpreading())
        return;
    const auto selected = manager->selectedObjects();
    if (selected.size() < 2)
        return;
    XAUManagerController::setSpreading(true);
    for (const auto& unit : selected)
        if (unit.get() != this)
            (unit.get()->*setter)(value);
    XAUManagerController::setSpreading(false);
}

// Spreads before the early return, so the other units follow even when this one already has the
// value.
void XAUPlugInInfo::setEnabledForUse(bool enabled)
{
    processMultipleSelectionForCheckboxSelector(&XAUPlugInInfo::setEnabledForUse, enabled);
    if (enabled == enabledForUse())
        return;
    XAUManagerController::countChange();
    // Read once, since the will and did calls on the node key have to stay paired even with a
    // validation run between them.
    const bool nodes = showsNodes();
    if (nodes)
        willChangeValueForKey(kMayRunOnNode);
    willChangeValueForKey(kEnabledForUse);
    if (enabled) {
        bool needsUpdate = false;
        if (!propertiesInfo()) {
            setValueForKey(QVariant::fromValue(short(0)), QStringLiteral("propertiesStatus"));
            needsUpdate = true;
        }
        if (!hasPassedAuval()) {
            setValueForKey(QVariant::fromValue(short(0)), QStringLiteral("auvalStatus"));
            needsUpdate = true;
        }
        // The run takes only units not disabled for the host, so the mark comes first.
        setDisabled(false);
        if (needsUpdate)
            if (XAUManagerController* manager = XAUManagerController::runningManager())
                manager->updateAUs({ sharedAs<XAUPlugInInfo>() }, false);
    } else {
        setDisabled(true);
    }
    markUserModified();
    didChangeValueForKey(kEnabledForUse);
    if (nodes)
        didChangeValueForKey(kMayRunOnNode);
    if (XAUManagerController* manager = XAUManagerController::runningManager())
        manager->refreshRows();
}

void XAUPlugInInfo::setEnabledForNode(bool enabled)
{
    if (!showsNodes())
        return;
    processMultipleSelectionForCheckboxSelector(&XAUPlugInInfo::setEnabledForNode, enabled);
    // A unit that may not run on a node ignores a click on its own row, not a spread one.
    if (!mayRunOnNode() && !XAUManagerController::isSpreading())
        return;
    XAUManagerController::countChange();
    willChangeValueForKey(kMayRunOnNode);
    setDisabledForRemote(!enabled);
    markUserModified();
    didChangeValueForKey(kMayRunOnNode);
    if (XAUManagerController* manager = XAUManagerController::runningManager())
        manager->refreshRows();
}
