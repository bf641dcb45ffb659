#pragma once
// The control-surface configuration panel: the choice between no surface, MIDI surfaces and EuCon
// surfaces, and for MIDI surfaces a strip of the chosen surfaces' pictures that the user adds to,
// edits in a sheet, reorders and removes from. Its widgets come from the form
// "QZCSConfigurationEditor" of the library's bundle. Main thread only; the panel is modal.
//
// Working entries are dictionaries {QZCSConfigSurfaceTypeKey: a descriptor of the descriptor
// list, QZCSConfigInputPortKey / QZCSConfigOutputPortKey: a port dictionary of the port lists}
// sharing those very objects, which the editor compares by identity.

#include "QZImageListView.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
namespace AppKit
{
class ModalSession;
class ObjectPopUpButton;
class TabView;
} // namespace AppKit

class QZCSConfigurationEditor : public QZImageListViewDelegate
{
public:
    // The surface types offered, with their pictures; null when the pictures cannot be loaded.
    // Built once per process. The caller releases what it gets.
    static CFScoped<CFArrayRef> deviceDescriptorList();
    // Runs the panel; the edited working list (the caller releases it), or null when cancelled or
    // when the panel cannot be made.
    static CFScoped<CFArrayRef> configureControlSurfaces(
        CFArrayRef surfaces, CFArrayRef deviceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts);
    // Null when the form cannot be loaded ("could not load the UI nib" is logged).
    static std::unique_ptr<QZCSConfigurationEditor> initForSurfaces(
        CFArrayRef surfaces, CFArrayRef surfaceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts);
    // Whether the EuCon library is present; replaceable for tests (null restores the real one).
    static void setEuconPresenceForTesting(std::function<bool()> present);

    ~QZCSConfigurationEditor() override;
    QZCSConfigurationEditor(const QZCSConfigurationEditor&) = delete;
    QZCSConfigurationEditor& operator=(const QZCSConfigurationEditor&) = delete;

    // Shows the panel and runs it until committed (the configuration) or cancelled (null).
    CFScoped<CFArrayRef> runConfigPanel();
    // By the tab shown: the working list ("3"), the EuCon entry ("5"), else an empty list.
    CFScoped<CFArrayRef> configuration();
    CFScoped<CFArrayRef> surfaces() { return configuration(); }
    CFScoped<CFArrayRef> createEuConConfiguration();
    // Embeds the configuration view in view at point; answers its frame.
    QRect installConfigurationViewAt(const QPoint& point, QWidget* view);
    void removeConfigurationView();

    // Actions.
    void doSelectDeviceClass();
    void doNewSurface();
    void doDeleteSurface();
    void doMoveSurfaceBefore();
    void doMoveSurfaceAfter();
    void doCommitSurfaceEdit();
    void doDiscardSurfaceEdit();
    void doCommitConfiguration();
    void doDiscardConfiguration();
    void obliterateCurrentConfiguration();

    // The edit sheet for entry (null: a new surface).
    void runEditPanel(CFDictionaryRef entry);
    void editPanelSheetDidEnd(int returnCode);

    // Strip delegate.
    unsigned imageListItemCount() override;
    QPixmap imageListImageAtIndex(unsigned index) override;
    void imageListSelectionChanged() override;
    void imageListDoubleClicked() override;
    bool imageListMoveSurface(unsigned from, unsigned to) override;
    bool imageListDeleteSurface(unsigned index) override;

    // Outlets, as the form names them.
    QAbstractButton* btnDeleteSurface = nullptr;
    QAbstractButton* btnMoveSurfaceAfter = nullptr;
    QAbstractButton* btnMoveSurfaceBefore = nullptr;
    QAbstractButton* btnNewSurface = nullptr;
    QZImageListView* listSurfaceImages = nullptr;
    AppKit::ObjectPopUpButton* popupSurfaceDeviceType = nullptr;
    AppKit::ObjectPopUpButton* popupSurfaceInputPort = nullptr;
    AppKit::ObjectPopUpButton* popupSurfaceOutputPort = nullptr;
    QLineEdit* fieldSurfaceDeviceType = nullptr;
    QLineEdit* fieldSurfaceInputPort = nullptr;
    QLineEdit* fieldSurfaceOutputPort = nullptr;
    QWidget* viewSurfaceConfig = nullptr;
    QWidget* panelSurfaceEditor = nullptr;
    QWidget* viewPanelSurfaceConfigDummy = nullptr;
    QAbstractButton* btnCommitSurfaceEdit = nullptr;
    QWidget* panelSurfaceConfig = nullptr;
    AppKit::TabView* tabViewDeviceClass = nullptr;
    QComboBox* popupDeviceClass = nullptr;
    QLabel* euconMessage = nullptr;

    CFArrayRef devices() const { return m_devices.get(); }
    bool isEditSheetUp() const;

private:
    QZCSConfigurationEditor();
    bool loadForm();
    void awakeFromNib();
    void setSurfaces(
        CFArrayRef surfaces, CFArrayRef surfaceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts);
    int setupPortMenu(AppKit::ObjectPopUpButton* popUp, CFStringRef portKey, CFDictionaryRef entry);
    void setupDeviceTypeMenuForDevice(CFDictionaryRef entry);
    void setButtonsEnabled();
    void setPortField(QLineEdit* field, CFDictionaryRef port);
    QString makePortString(CFDictionaryRef port) const;
    QString makeMissingPortString(const QString& name) const;
    void showTabForClass();
    CFDictionaryRef selectedEntry() const;
    void setButton(QAbstractButton* button, const QString& imageName);

    QString m_missingPortFormatString;
    CFScoped<CFMutableArrayRef> m_devices;
    CFScoped<CFMutableDictionaryRef> m_surfaceTypes;
    CFScoped<CFArrayRef> m_descriptorList;
    CFScoped<CFArrayRef> m_inputPorts;
    CFScoped<CFArrayRef> m_outputPorts;
    CFDictionaryRef m_deviceForEdit = nullptr; // not retained: an entry of m_devices
    bool m_editingNewSurface = false;
    std::unique_ptr<QWidget> m_form;
    std::unique_ptr<QWidget> m_panel;
    std::unique_ptr<QWidget> m_sheet;
    std::unique_ptr<AppKit::ModalSession> m_panelSession;
    std::unique_ptr<AppKit::ModalSession> m_sheetSession;
    std::map<CFTypeRef, QPixmap> m_pictures;
};
