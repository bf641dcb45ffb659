// The configuration panel's controller: the class choice, the surface strip's model, the
// edit sheet and the panel's modal run.

#include "QZCSConfigurationEditor.h"

#include "QZCSConfiguration.h"
#include "QZEuConPresence.h"
#include "QZMIDIPortLists.h"

#include <AppKit/FormRegistry.h>
#include <AppKit/ModalSession.h>
#include <AppKit/ObjectPopUpButton.h>
#include <AppKit/Sound.h>
#include <AppKit/TabView.h>
#include <Foundation/Bundle.h>

#include "ui_QZCSConfigurationEditor.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace
{

// Runs the modal panel in which a user picks a surface class and edits a working list of MIDI
// surfaces. initForSurfaces loads the form, finds its widgets, copies the caller's lists and then
// brings fields, buttons and menus into line with the selection. From then on m_devices is the
// model: actions and strip callbacks change it, and selectImage reports back through
// imageListSelectionChanged, which refreshes the rest. Surface types and ports are matched by
// pointer, so the arrays passed in must hold the same objects that the working entries refer to.
// runConfigPanel pumps events until a button or the close box stops the session, and the tab then
// showing decides what configuration() returns.
const QString kBundleIdentifier = QStringLiteral("org.loopwright.Surfacelink");
const QString kFormName = QStringLiteral("QZCSConfigurationEditor");
const QString kStringsTable = QStringLiteral("QZCSConfigurationEditor");

// The values are item indexes in popupDeviceClass, so the form has to list its choices in this
// order.
enum DeviceClass { ClassNone = 0, ClassMIDI = 1, ClassEuCon = 2 };

// Holds the test override in a function-local static; an empty function means that the real
// presence check is used.
std::function<bool()>& euconPresence()
{
    static std::function<bool()> present;
    return present;
}

bool isEuconPresent()
{
    return euconPresence() ? euconPresence()() : QZControlSurface::IsEuconPresent();
}

void logMessage(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

// Copies UTF-16 units one for one: CFStringGetLength counts the same 16-bit units that QString
// stores, so a character outside the basic plane takes two places on both sides. Null gives an
// empty string.
QString qstring(CFStringRef text)
{
    if (!text)
        return {};
    const CFIndex length = CFStringGetLength(text);
    QString out(length, QChar());
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

std::shared_ptr<Foundation::Bundle> libraryBundle()
{
    return Foundation::Bundle::bundleWithIdentifier(kBundleIdentifier);
}

// The picture resource of the library's bundle, as PNG bytes; null when it cannot be read.
CFDataRef createPictureData(const QString& name)
{
    // The caller owns the returned data. The bytes are decoded once as a check, so a file that is
    // not a readable PNG counts as missing, but it is the encoded bytes that are returned, because
    // the descriptors are Core Foundation dictionaries and cannot hold a QPixmap.
    const auto bundle = libraryBundle();
    const QString path = bundle ? bundle->pathForResource(name, QStringLiteral("png")) : QString();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    QPixmap check;
    if (!check.loadFromData(bytes, "PNG"))
        return nullptr;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size()));
}

QPixmap loadImage(const QString& name)
{
    const auto bundle = libraryBundle();
    return QPixmap(bundle ? bundle->pathForResource(name, QStringLiteral("png")) : QString());
}

// Returns a borrowed reference that lasts only while the list holds the entry. The index must be
// in range; callers check it first.
CFDictionaryRef entryAt(CFArrayRef list, CFIndex index)
{
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, index));
}

// A null dictionary gives null, which lets lookups be chained. The result is borrowed and cast
// without a type check, so use this just for keys whose value is a dictionary.
CFDictionaryRef valueOf(CFDictionaryRef dictionary, CFStringRef key)
{
    return dictionary ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(dictionary, key)) : nullptr;
}

// The panel's window: closing it cancels, as the cancel button does.
class PanelWindow : public QWidget
{
public:
    std::function<void()> onClose;

protected:
    // The event is ignored so that Qt does not hide the window itself. onClose stops the modal
    // session, and runConfigPanel hides the window once its loop has ended.
    void closeEvent(QCloseEvent* event) override
    {
        if (onClose)
            onClose();
        event->ignore();
    }
};

} // namespace

void QZCSConfigurationEditor::setEuconPresenceForTesting(std::function<bool()> present)
{
    euconPresence() = std::move(present);
}

CFScoped<CFArrayRef> QZCSConfigurationEditor::deviceDescriptorList()
{
    // The pictures are read once; the list stays for the life of the process.
    static CFArrayRef list = []() -> CFArrayRef {
        // The initialiser runs once, so a failure to load either picture is remembered too: later
        // calls return null without trying again.
        CFScoped<CFDataRef> control(createPictureData(QStringLiteral("Control")));
        CFScoped<CFDataRef> controlXT(createPictureData(QStringLiteral("ControlXT")));
        if (!control || !controlXT)
            return nullptr;
        CFMutableArrayRef descriptors = QZControlSurface::CreateSurfaceDescriptors();
        // The second and fourth descriptors get the ControlXT picture and the others get Control.
        // With five descriptors, indexes 0, 2 and 4 share one data object and 1 and 3 share the
        // other, which lets imageListImageAtIndex cache by data address.
        for (CFIndex i = 0; i < CFArrayGetCount(descriptors); ++i)
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(
                                     const_cast<void*>(CFArrayGetValueAtIndex(descriptors, i))),
                QZCSSurfaceImageKey, (i == 1 || i == 3) ? controlXT.get() : control.get());
        return descriptors;
    }();
    // The static keeps its own reference for the life of the process, so the one that the returned
    // CFScoped will release has to be added here.
    if (list)
        CFRetain(list);
    return CFScoped<CFArrayRef>(list);
}

QZCSConfigurationEditor::QZCSConfigurationEditor()
    : m_devices(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks))
    , m_surfaceTypes(CFDictionaryCreateMutable(
          nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))
{
    // The format is fetched once and kept, since makeMissingPortString needs it for each inactive
    // port whenever a menu is refilled. The English text is the fallback when the bundle or the
    // string is not found.
    const auto bundle = libraryBundle();
    m_missingPortFormatString = bundle ? bundle->localizedStringForKey(QStringLiteral("QZCSMissingFormat"),
                                    QStringLiteral("[missing] %@"), kStringsTable)
                                       : QStringLiteral("[missing] %@");
}

QZCSConfigurationEditor::~QZCSConfigurationEditor()
{
    // The sessions go first, while the windows they were given still exist. The strip then loses
    // its delegate, because the widget is destroyed later, with the members, when this object can
    // no longer answer its calls.
    m_sheetSession.reset();
    m_panelSession.reset();
    if (listSurfaceImages)
        listSurfaceImages->setModelDelegate(nullptr);
    // The configuration view may sit in the panel or in a host's view; it is the form's.
    removeConfigurationView();
}

// The order matters: loadForm sets the outlets that the later steps use without checking,
// awakeFromNib sets fixed texts and a starting class, and setSurfaces replaces that class by one
// that fits the list. The closing imageListSelectionChanged computes the button states and, for
// MIDI, picks the tab again now that the port menus are filled.
std::unique_ptr<QZCSConfigurationEditor> QZCSConfigurationEditor::initForSurfaces(
    CFArrayRef surfaces, CFArrayRef surfaceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts)
{
    std::unique_ptr<QZCSConfigurationEditor> editor(new QZCSConfigurationEditor);
    if (!editor->loadForm()) {
        logMessage("could not load the UI nib");
        return nullptr;
    }
    editor->awakeFromNib();
    editor->setSurfaces(surfaces, surfaceTypes, inputPorts, outputPorts);
    editor->imageListSelectionChanged();
    return editor;
}

bool QZCSConfigurationEditor::loadForm()
{
    // The static makes the registration happen once per process, however many editors are created.
    static const bool registered = [] {
        AppKit::FormRegistry::registerForm(QStringLiteral("Surfacelink"), kFormName,
            [](QWidget* widget) { Ui::QZCSConfigurationEditor().setupUi(widget); });
        return true;
    }();
    (void)registered;
    const auto bundle = libraryBundle();
    const QString path = bundle ? bundle->pathForResource(kFormName, QStringLiteral("nib")) : QString();
    if (path.isEmpty())
        return false;
    m_form = std::make_unique<QWidget>();
    if (!AppKit::FormRegistry::setUpFormAtPath(path, m_form.get()))
        return false;
    // Looks a widget up by its object name in the form. The casts below turn a widget of the wrong
    // class into null, so that it is treated like a missing one.
    auto find = [this](const char* name) { return m_form->findChild<QWidget*>(QString::fromLatin1(name)); };
    btnDeleteSurface = qobject_cast<QAbstractButton*>(find("btnDeleteSurface"));
    btnMoveSurfaceAfter = qobject_cast<QAbstractButton*>(find("btnMoveSurfaceAfter"));
    btnMoveSurfaceBefore = qobject_cast<QAbstractButton*>(find("btnMoveSurfaceBefore"));
    btnNewSurface = qobject_cast<QAbstractButton*>(find("btnNewSurface"));
    // QZImageListView is declared without Q_OBJECT, so qobject_cast cannot identify it and
    // dynamic_cast is used.
    listSurfaceImages = dynamic_cast<QZImageListView*>(find("listSurfaceImages"));
    popupSurfaceDeviceType = dynamic_cast<AppKit::ObjectPopUpButton*>(find("popupSurfaceDeviceType"));
    popupSurfaceInputPort = dynamic_cast<AppKit::ObjectPopUpButton*>(find("popupSurfaceInputPort"));
    popupSurfaceOutputPort = dynamic_cast<AppKit::ObjectPopUpButton*>(find("popupSurfaceOutputPort"));
    fieldSurfaceDeviceType = qobject_cast<QLineEdit*>(find("fieldSurfaceDeviceType"));
    fieldSurfaceInputPort = qobject_cast<QLineEdit*>(find("fieldSurfaceInputPort"));
    fieldSurfaceOutputPort = qobject_cast<QLineEdit*>(find("fieldSurfaceOutputPort"));
    viewSurfaceConfig = find("viewSurfaceConfig");
    panelSurfaceEditor = find("panelSurfaceEditor");
    viewPanelSurfaceConfigDummy = find("viewPanelSurfaceConfigDummy");
    btnCommitSurfaceEdit = qobject_cast<QAbstractButton*>(find("btnCommitSurfaceEdit"));
    panelSurfaceConfig = find("panelSurfaceConfig");
    tabViewDeviceClass = dynamic_cast<AppKit::TabView*>(find("tabViewDeviceClass"));
    popupDeviceClass = qobject_cast<QComboBox*>(find("popupDeviceClass"));
    euconMessage = qobject_cast<QLabel*>(find("euconMessage"));
    auto* discardSurfaceEdit = qobject_cast<QAbstractButton*>(find("btnDiscardSurfaceEdit"));
    auto* commitConfiguration = qobject_cast<QAbstractButton*>(find("btnCommitConfiguration"));
    auto* discardConfiguration = qobject_cast<QAbstractButton*>(find("btnDiscardConfiguration"));
    // One missing outlet fails the whole load. That is why the other methods can use the outlets
    // without null checks, apart from those that the destructor reaches after a failed load. A new
    // outlet that the code depends on belongs in this test as well.
    if (!btnDeleteSurface || !btnMoveSurfaceAfter || !btnMoveSurfaceBefore || !btnNewSurface
        || !listSurfaceImages || !popupSurfaceDeviceType || !popupSurfaceInputPort || !popupSurfaceOutputPort
        || !fieldSurfaceDeviceType || !fieldSurfaceInputPort || !fieldSurfaceOutputPort || !viewSurfaceConfig
        || !panelSurfaceEditor || !viewPanelSurfaceConfigDummy || !btnCommitSurfaceEdit || !panelSurfaceConfig
        || !tabViewDeviceClass || !popupDeviceClass || !euconMessage || !discardSurfaceEdit
        || !commitConfiguration || !discardConfiguration)
        return false;

    // The form holds the panel, the sheet and the configuration view side by side, as separate
    // windows would be; the panel becomes a window of its own, the sheet is shown on it when run.
    auto panel = std::make_unique<PanelWindow>();
    // The panel host test program finds the window by this object name, so the two must change
    // together.
    panel->setObjectName(QStringLiteral("QZCSConfigurationPanel"));
    panel->setWindowTitle(panelSurfaceConfig->windowTitle());
    panel->onClose = [this] { doDiscardConfiguration(); };
    auto* panelLayout = new QVBoxLayout(panel.get());
    panelLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the widget to the layout moves it out of the form and makes it a child of the new
    // window.
    panelLayout->addWidget(panelSurfaceConfig);
    panelSurfaceConfig->show();
    // From here on the outlet means the window, not the form's widget inside it. The later
    // adjustSize, activateWindow, hide and modal session all act on the window.
    panelSurfaceConfig = panel.get();
    m_panel = std::move(panel);
    // Ownership of the sheet moves from the form to m_sheet. Clearing the parent on the next line
    // is what keeps it from being deleted a second time with the form.
    m_sheet.reset(panelSurfaceEditor);
    panelSurfaceEditor->setParent(nullptr);
    panelSurfaceEditor->hide();
    // The configuration view has no parent for now, so nothing would delete it.
    // installConfigurationViewAt gives it a parent, and removeConfigurationView, which the
    // destructor also calls, returns it to the form.
    viewSurfaceConfig->setParent(nullptr);
    viewSurfaceConfig->hide();

    listSurfaceImages->setModelDelegate(this);
    // These connections have no context object and last as long as the buttons do. A button that
    // outlived the editor would call into a destroyed object, which is one reason why the
    // destructor takes the configuration view back from a host.
    QObject::connect(btnNewSurface, &QAbstractButton::clicked, [this] { doNewSurface(); });
    QObject::connect(btnDeleteSurface, &QAbstractButton::clicked, [this] { doDeleteSurface(); });
    QObject::connect(btnMoveSurfaceBefore, &QAbstractButton::clicked, [this] { doMoveSurfaceBefore(); });
    QObject::connect(btnMoveSurfaceAfter, &QAbstractButton::clicked, [this] { doMoveSurfaceAfter(); });
    QObject::connect(btnCommitSurfaceEdit, &QAbstractButton::clicked, [this] { doCommitSurfaceEdit(); });
    QObject::connect(discardSurfaceEdit, &QAbstractButton::clicked, [this] { doDiscardSurfaceEdit(); });
    QObject::connect(commitConfiguration, &QAbstractButton::clicked, [this] { doCommitConfiguration(); });
    QObject::connect(discardConfiguration, &QAbstractButton::clicked, [this] { doDiscardConfiguration(); });
    // activated is emitted when the user chooses an item, not when code calls setCurrentIndex.
    // Code that sets the index must therefore call doSelectDeviceClass itself, as awakeFromNib and
    // setSurfaces do.
    QObject::connect(popupDeviceClass, &QComboBox::activated, [this](int) { doSelectDeviceClass(); });
    return true;
}

void QZCSConfigurationEditor::awakeFromNib()
{
    const auto bundle = libraryBundle();
    const QString format = bundle ? bundle->localizedStringForKey(QStringLiteral("QZCSEuconConfigured"),
                               QStringLiteral("%@ will work with EuCon surfaces."), kStringsTable)
                                  : QStringLiteral("%@ will work with EuCon surfaces.");
    // replace changes the string in place, so it works on a copy of the format. With the fallback
    // format and an application named Demo, the label reads "Demo will work with EuCon surfaces."
    QString message = format;
    euconMessage->setText(message.replace(QStringLiteral("%@"), QCoreApplication::applicationName()));
    setButton(btnNewSurface, QStringLiteral("QZCSConfig-Add"));
    setButton(btnDeleteSurface, QStringLiteral("QZCSConfig-Remove"));
    setButton(btnMoveSurfaceBefore, QStringLiteral("QZCSConfig-Left"));
    setButton(btnMoveSurfaceAfter, QStringLiteral("QZCSConfig-Right"));
    popupDeviceClass->setCurrentIndex(ClassMIDI);
    doSelectDeviceClass();
}

void QZCSConfigurationEditor::setButton(QAbstractButton* button, const QString& imageName)
{
    // The icon size is taken from the picture so that it is drawn at its own size rather than the
    // style's default, and the form's text is cleared to leave the picture alone on the button.
    const QPixmap picture = loadImage(imageName);
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
    button->setText(QString());
}

void QZCSConfigurationEditor::setSurfaces(
    CFArrayRef surfaces, CFArrayRef surfaceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts)
{
    // The copy is shallow: adding, removing or reordering leaves the caller's array as it was,
    // while the entries remain the caller's own objects, as comparison by pointer requires.
    m_devices.reset(surfaces ? CFArrayCreateMutableCopy(nullptr, 0, surfaces)
                             : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    const CFIndex count = CFArrayGetCount(m_devices.get());
    if (count == 0) {
        popupDeviceClass->setCurrentIndex(ClassNone);
    } else {
        // The first entry alone decides the class, by comparing its type's name with the name of
        // the EuCon descriptor. The descriptor is looked up only if the list is long enough to
        // have one at that index.
        CFStringRef firstName = QZControlSurface::StringValue(
            valueOf(entryAt(m_devices.get(), 0), QZCSConfigSurfaceTypeKey), QZCSSurfaceNameKey);
        CFDictionaryRef euconDescriptor
            = surfaceTypes && CFArrayGetCount(surfaceTypes) > QZControlSurface::kEuConDescriptorIndex
            ? entryAt(surfaceTypes, QZControlSurface::kEuConDescriptorIndex)
            : nullptr;
        CFStringRef euconName = QZControlSurface::StringValue(euconDescriptor, QZCSSurfaceNameKey);
        if (firstName && euconName && CFEqual(firstName, euconName)) {
            popupDeviceClass->setCurrentIndex(ClassEuCon);
            // The EuCon entry must not appear in the MIDI strip. Nothing is lost by dropping it,
            // since createEuConConfiguration builds a new one, and a switch to MIDI starts with an
            // empty list.
            CFArrayRemoveAllValues(m_devices.get());
        } else {
            popupDeviceClass->setCurrentIndex(ClassMIDI);
        }
    }
    // The menus and the New button are not up to date yet, so a MIDI tab chosen here is
    // provisional; setButtonsEnabled chooses again at the end of initForSurfaces.
    doSelectDeviceClass();

    m_descriptorList.reset(surfaceTypes ? CFArrayCreateCopy(nullptr, surfaceTypes) : nullptr);
    m_inputPorts.reset(inputPorts ? CFArrayCreateCopy(nullptr, inputPorts)
                                  : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    m_outputPorts.reset(outputPorts ? CFArrayCreateCopy(nullptr, outputPorts)
                                    : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFDictionaryRemoveAllValues(m_surfaceTypes.get());
    popupSurfaceDeviceType->removeAllItems();
    const CFIndex typeCount = surfaceTypes ? CFArrayGetCount(surfaceTypes) : 0;
    // With five types, 0 to 3 go into the sheet's menu and 4 goes into m_surfaceTypes alone. This
    // relies on the EuCon descriptor being last in the list.
    for (CFIndex i = 0; i < typeCount; ++i) {
        CFDictionaryRef descriptor = entryAt(surfaceTypes, i);
        if (CFStringRef type = QZControlSurface::StringValue(descriptor, QZCSSurfaceTypeKey))
            CFDictionarySetValue(m_surfaceTypes.get(), type, descriptor);
        // The last type is the EuCon surface, chosen by class, not in the sheet.
        if (i + 1 < typeCount)
            popupSurfaceDeviceType->addItemWithTitle(
                qstring(QZControlSurface::StringValue(descriptor, QZCSSurfaceNameKey)), descriptor);
    }
    // Each menu item carries the port dictionary itself as its represented object. The arrays are
    // shallow copies, so these are the same pointers that the working entries hold, and
    // setupPortMenu can compare them directly.
    for (auto [popUp, ports] : { std::pair { popupSurfaceInputPort, m_inputPorts.get() },
             std::pair { popupSurfaceOutputPort, m_outputPorts.get() } }) {
        popUp->removeAllItems();
        for (CFIndex i = 0; i < CFArrayGetCount(ports); ++i)
            popUp->addItemWithTitle(
                qstring(QZControlSurface::StringValue(entryAt(ports, i), QZPortNameKey)), entryAt(ports, i));
    }
    // setupPortMenu decides which items are enabled, so the menus' automatic enabling is turned
    // off to keep it from overriding that choice.
    for (auto* popUp : { popupSurfaceDeviceType, popupSurfaceInputPort, popupSurfaceOutputPort })
        popUp->setAutoenablesItems(false);
    listSurfaceImages->reloadData();
}

// Returns a borrowed entry, or null without a selection. The upper bound matters because m_devices
// changes before the strip is reloaded, so the strip's index can briefly lie past the end.
CFDictionaryRef QZCSConfigurationEditor::selectedEntry() const
{
    const int selected = listSurfaceImages->selectedImage();
    return selected >= 0 && selected < CFArrayGetCount(m_devices.get()) ? entryAt(m_devices.get(), selected)
                                                                        : nullptr;
}

QString QZCSConfigurationEditor::makeMissingPortString(const QString& name) const
{
    QString text = m_missingPortFormatString;
    return text.replace(QStringLiteral("%@"), name);
}

QString QZCSConfigurationEditor::makePortString(CFDictionaryRef port) const
{
    const QString name = qstring(QZControlSurface::StringValue(port, QZPortNameKey));
    // An inactive port keeps its name inside the missing-port format: with the fallback format,
    // "Port 1" becomes "[missing] Port 1".
    return QZControlSurface::BooleanValue(port, QZPortInactiveKey) ? makeMissingPortString(name) : name;
}

// Disables the ports taken by other entries, selects a fitting item and returns how many free
// ports there are besides the entry's own. Say the ports are A, B and C, and entries X and Y use A
// and B. For X, A stays enabled but is not counted, B is disabled and C is counted, giving 1. For
// a null entry, A and B are both disabled and the result is again 1.
int QZCSConfigurationEditor::setupPortMenu(
    AppKit::ObjectPopUpButton* popUp, CFStringRef portKey, CFDictionaryRef entry)
{
    int freePorts = 0;
    CFTypeRef ownPort = entry ? CFDictionaryGetValue(entry, portKey) : nullptr;
    for (int i = 0; i < popUp->count(); ++i) {
        auto port = static_cast<CFDictionaryRef>(popUp->representedObjectOfItem(i));
        // Titles are rebuilt on each call, so the missing-port marking follows the port's inactive
        // flag.
        popUp->setItemTitle(i, makePortString(port));
        bool used = false;
        for (CFIndex d = 0; d < CFArrayGetCount(m_devices.get()) && !used; ++d) {
            CFDictionaryRef other = entryAt(m_devices.get(), d);
            // Both comparisons are by pointer. Skipping the entry itself keeps its own port
            // selectable while it is being edited; an equal but separate copy of a port would not
            // count as used.
            used = other != entry && CFDictionaryGetValue(other, portKey) == port;
        }
        popUp->setItemEnabled(i, !used);
        if (!used && port != ownPort)
            ++freePorts;
    }
    if (entry) {
        // An existing entry shows its own port. For a new surface the menu keeps its current
        // choice if that is still free and otherwise moves to the first free port; if none is
        // free, the selection stays as it is.
        popUp->selectItemAtIndex(popUp->indexOfItemWithRepresentedObject(ownPort));
    } else if (!popUp->isItemEnabled(popUp->indexOfSelectedItem())) {
        for (int i = 0; i < popUp->count(); ++i)
            if (popUp->isItemEnabled(i)) {
                popUp->selectItemAtIndex(i);
                break;
            }
    }
    return freePorts;
}

void QZCSConfigurationEditor::setupDeviceTypeMenuForDevice(CFDictionaryRef entry)
{
    // For a new surface the type of the selected one is the starting choice. With nothing
    // selected, the menu keeps its last choice, or takes the first item if it has none.
    if (!entry)
        entry = selectedEntry();
    if (!entry) {
        if (popupSurfaceDeviceType->indexOfSelectedItem() < 0 && popupSurfaceDeviceType->count() > 0)
            popupSurfaceDeviceType->selectItemAtIndex(0);
        return;
    }
    const int index = popupSurfaceDeviceType->indexOfItemWithRepresentedObject(
        CFDictionaryGetValue(entry, QZCSConfigSurfaceTypeKey));
    // The entry's descriptor is not among the offered ones, for example because it is the EuCon
    // type, which is left out of this menu, or because it is an equal but different object. The
    // first type is shown instead, or none if the menu is empty.
    if (index < 0) {
        logMessage("device specified, but type not found in popup...");
        popupSurfaceDeviceType->selectItemAtIndex(popupSurfaceDeviceType->count() > 0 ? 0 : -1);
        return;
    }
    popupSurfaceDeviceType->selectItemAtIndex(index);
}

void QZCSConfigurationEditor::setButtonsEnabled()
{
    const int selected = listSurfaceImages->selectedImage();
    const int count = int(CFArrayGetCount(m_devices.get()));
    // With three entries, selecting index 0 allows only the move to the right, index 1 allows both
    // and index 2 only the move to the left. Without a selection the index is -1, and both moves
    // and Delete are off.
    btnMoveSurfaceBefore->setEnabled(selected > 0);
    btnMoveSurfaceAfter->setEnabled(selected >= 0 && selected + 1 < count);
    btnDeleteSurface->setEnabled(selected >= 0);
    CFDictionaryRef entry = selectedEntry();
    // These calls refill the menus and also supply the counts. The selected entry's own ports are
    // left out of the counts, so the answer to whether another surface would fit does not depend
    // on which entry is selected.
    const int freeInputs = setupPortMenu(popupSurfaceInputPort, QZCSConfigInputPortKey, entry);
    const int freeOutputs = setupPortMenu(popupSurfaceOutputPort, QZCSConfigOutputPortKey, entry);
    // A surface needs an input and an output, so one free port of just one kind is not enough.
    btnNewSurface->setEnabled(freeInputs > 0 && freeOutputs > 0);
    // The choice between the two MIDI tabs depends on the New button's state, so it is made again
    // after that state changes. The tabs of the other classes do not depend on it.
    if (popupDeviceClass->currentIndex() == ClassMIDI)
        showTabForClass();
}

void QZCSConfigurationEditor::setPortField(QLineEdit* field, CFDictionaryRef port)
{
    field->setText(port ? makePortString(port) : QString());
}

// The identifiers are 1 for no surface, 2 for MIDI with nothing to show, 3 for the strip, 4 for
// EuCon without its library and 5 for EuCon with it. configuration() reads the same identifier
// back, so this choice also decides what a commit returns.
void QZCSConfigurationEditor::showTabForClass()
{
    switch (popupDeviceClass->currentIndex()) {
    case ClassNone:
        tabViewDeviceClass->selectTabViewItemWithIdentifier(QStringLiteral("1"));
        break;
    case ClassMIDI:
        // Without a free port and without surfaces there is nothing the strip could show.
        tabViewDeviceClass->selectTabViewItemWithIdentifier(
            btnNewSurface->isEnabled() || CFArrayGetCount(m_devices.get()) > 0 ? QStringLiteral("3")
                                                                               : QStringLiteral("2"));
        break;
    case ClassEuCon:
        tabViewDeviceClass->selectTabViewItemWithIdentifier(
            isEuconPresent() ? QStringLiteral("5") : QStringLiteral("4"));
        break;
    default:
        break;
    }
}

void QZCSConfigurationEditor::doSelectDeviceClass()
{
    showTabForClass();
}

void QZCSConfigurationEditor::doNewSurface()
{
    runEditPanel(nullptr);
}

void QZCSConfigurationEditor::doDeleteSurface()
{
    const int selected = listSurfaceImages->selectedImage();
    if (selected < 0 || selected >= CFArrayGetCount(m_devices.get()))
        return;
    CFArrayRemoveValueAtIndex(m_devices.get(), selected);
    // The reload comes before selectImage, which rejects indexes outside the strip's items and so
    // needs the shortened list.
    listSurfaceImages->reloadData();
    const int count = int(CFArrayGetCount(m_devices.get()));
    // The selection stays at the same place, which now holds the next entry. With three entries,
    // deleting index 1 selects 1 again and deleting index 2 selects 1. Deleting the sole entry
    // passes -1, which selects nothing but still tells the delegate, so fields and buttons are
    // refreshed.
    listSurfaceImages->selectImage(selected < count ? selected : count - 1);
}

void QZCSConfigurationEditor::doMoveSurfaceBefore()
{
    const int selected = listSurfaceImages->selectedImage();
    if (selected <= 0 || selected >= CFArrayGetCount(m_devices.get()))
        return;
    // A move is a swap with the neighbour, and selecting the new index makes the selection follow
    // the moved entry, so that repeated clicks carry it on to the end of the strip.
    CFArrayExchangeValuesAtIndices(m_devices.get(), selected, selected - 1);
    listSurfaceImages->reloadData();
    listSurfaceImages->selectImage(selected - 1);
}

void QZCSConfigurationEditor::doMoveSurfaceAfter()
{
    const int selected = listSurfaceImages->selectedImage();
    if (selected < 0 || selected + 1 >= CFArrayGetCount(m_devices.get()))
        return;
    CFArrayExchangeValuesAtIndices(m_devices.get(), selected, selected + 1);
    listSurfaceImages->reloadData();
    listSurfaceImages->selectImage(selected + 1);
}

void QZCSConfigurationEditor::doCommitSurfaceEdit()
{
    // The entry is not written here: the response code reaches editPanelSheetDidEnd through the
    // callback given to the session, and that method updates the list. Without a session the
    // action does nothing.
    if (m_sheetSession)
        m_sheetSession->endSheet(AppKit::ModalResponseStop);
}

void QZCSConfigurationEditor::doDiscardSurfaceEdit()
{
    if (m_sheetSession)
        m_sheetSession->endSheet(AppKit::ModalResponseAbort);
}

void QZCSConfigurationEditor::doCommitConfiguration()
{
    // Stopping the session only sets the result. The loop in runConfigPanel sees it at its next
    // step, closes everything down and reads the configuration.
    if (m_panelSession)
        m_panelSession->stopModalWithCode(AppKit::ModalResponseStop);
}

void QZCSConfigurationEditor::doDiscardConfiguration()
{
    if (m_panelSession)
        m_panelSession->stopModalWithCode(AppKit::ModalResponseAbort);
}

void QZCSConfigurationEditor::obliterateCurrentConfiguration()
{
    CFArrayRemoveAllValues(m_devices.get());
    listSurfaceImages->reloadData();
}

bool QZCSConfigurationEditor::isEditSheetUp() const
{
    // The session object stays in m_sheetSession after its sheet has ended, so the pointer alone
    // does not show that a sheet is up.
    return m_sheetSession && m_sheetSession->isSheetUp();
}

// Fills the sheet's menus and starts it. The call returns while the sheet is still up; the result
// arrives later in editPanelSheetDidEnd. A second call while a sheet is up is ignored, so the edit
// in progress keeps its m_deviceForEdit. An entry passed in must be the object held in m_devices,
// since setupPortMenu recognises it by pointer.
void QZCSConfigurationEditor::runEditPanel(CFDictionaryRef entry)
{
    if (isEditSheetUp())
        return;
    m_deviceForEdit = entry;
    m_editingNewSurface = !entry;
    setupPortMenu(popupSurfaceInputPort, QZCSConfigInputPortKey, entry);
    setupPortMenu(popupSurfaceOutputPort, QZCSConfigOutputPortKey, entry);
    setupDeviceTypeMenuForDevice(entry);
    btnCommitSurfaceEdit->setEnabled(true);
    // The window is looked up at run time because the configuration view may sit in the panel or,
    // through installConfigurationViewAt, in a host's window.
    QWidget* host = viewSurfaceConfig->window();
    // An ended session is released here or at the end of runConfigPanel, not in
    // editPanelSheetDidEnd, which runs as that session's own callback.
    m_sheetSession = std::make_unique<AppKit::ModalSession>(
        panelSurfaceEditor, host, [this](int returnCode) { editPanelSheetDidEnd(returnCode); });
    // A sheet hangs from the top of its window, centred.
    panelSurfaceEditor->adjustSize();
    // The position is computed after adjustSize because it depends on the sheet's final width: a
    // window centred at x = 500 and a sheet 300 wide put the sheet's left edge at 350.
    const QRect frame = host->frameGeometry();
    panelSurfaceEditor->move(frame.center().x() - panelSurfaceEditor->width() / 2, frame.top());
}

void QZCSConfigurationEditor::editPanelSheetDidEnd(int returnCode)
{
    if (returnCode == AppKit::ModalResponseStop) {
        CFTypeRef descriptor = popupSurfaceDeviceType->representedObjectOfSelectedItem();
        CFTypeRef input = popupSurfaceInputPort->representedObjectOfSelectedItem();
        CFTypeRef output = popupSurfaceOutputPort->representedObjectOfSelectedItem();
        // An incomplete choice changes nothing in the list, but the sheet is still hidden below,
        // so the user has to open it again.
        if (!descriptor || !input || !output) {
            logMessage("invalid selected items...");
            AppKit::beep();
        } else {
            // A new dictionary is built even for an edit. The old entry may also be held by the
            // caller's array, and replacing it rather than changing it leaves that array's
            // contents untouched.
            CFScoped<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
            CFDictionarySetValue(entry.get(), QZCSConfigSurfaceTypeKey, descriptor);
            CFDictionarySetValue(entry.get(), QZCSConfigInputPortKey, input);
            CFDictionarySetValue(entry.get(), QZCSConfigOutputPortKey, output);
            const int selected = listSurfaceImages->selectedImage();
            int at = 0;
            // An edit replaces the entry at the selected index. A new surface goes right after the
            // selection, or at the end without one: with three entries and index 0 selected it
            // lands at 1, with none selected at 3.
            if (m_deviceForEdit && selected >= 0) {
                CFArraySetValueAtIndex(m_devices.get(), selected, entry.get());
                at = selected;
            } else {
                at = selected >= 0 ? selected + 1 : int(CFArrayGetCount(m_devices.get()));
                CFArrayInsertValueAtIndex(m_devices.get(), at, entry.get());
            }
            // The replaced entry may have been freed when the array let go of it, so the
            // unretained pointer is cleared before the strip calls back into this object.
            m_deviceForEdit = nullptr;
            listSurfaceImages->reloadData();
            listSurfaceImages->selectImage(at);
        }
    }
    // This also covers a cancelled or incomplete edit, so the pointer does not outlast its sheet.
    m_deviceForEdit = nullptr;
    if (panelSurfaceEditor)
        panelSurfaceEditor->hide();
}

CFScoped<CFArrayRef> QZCSConfigurationEditor::createEuConConfiguration()
{
    // Asking for the EuCon configuration empties the working list as a side effect, so the MIDI
    // surfaces edited earlier in the same run are gone afterwards.
    CFArrayRemoveAllValues(m_devices.get());
    CFDictionaryRef descriptor = m_descriptorList
            && CFArrayGetCount(m_descriptorList.get()) > QZControlSurface::kEuConDescriptorIndex
        ? entryAt(m_descriptorList.get(), QZControlSurface::kEuConDescriptorIndex)
        : nullptr;
    CFScoped<CFDictionaryRef> entry(QZControlSurface::CreateEuConConfigurationEntry(descriptor));
    const void* values[] = { entry.get() };
    // The new array retains the entry, so it remains valid after the local CFScoped releases its
    // reference.
    return CFScoped<CFArrayRef>(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks));
}

CFScoped<CFArrayRef> QZCSConfigurationEditor::configuration()
{
    // The result depends on the tab rather than the chosen class: MIDI on tab 2 and EuCon on tab 4
    // both give an empty list, as no surface does. An empty list is a valid answer, distinct from
    // the null that runConfigPanel returns on cancel. For the strip, the copy keeps later edits
    // out of the result.
    const QString tab = tabViewDeviceClass->identifierOfSelectedTabViewItem();
    if (tab == QStringLiteral("3"))
        return CFScoped<CFArrayRef>(CFArrayCreateCopy(nullptr, m_devices.get()));
    if (tab == QStringLiteral("5"))
        return createEuConConfiguration();
    return CFScoped<CFArrayRef>(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
}

QRect QZCSConfigurationEditor::installConfigurationViewAt(const QPoint& point, QWidget* view)
{
    // Qt hides a widget when its parent changes, hence the explicit show. The returned frame is in
    // the coordinates of the new parent. A host should call removeConfigurationView before it
    // destroys its view, or the configuration view is deleted along with it.
    viewSurfaceConfig->setParent(view);
    viewSurfaceConfig->move(point);
    viewSurfaceConfig->show();
    listSurfaceImages->registerForDraggedTypes(true);
    listSurfaceImages->reloadData();
    return viewSurfaceConfig->geometry();
}

void QZCSConfigurationEditor::removeConfigurationView()
{
    // The outlet is null if loading failed before the widgets were looked up, and the destructor
    // runs in that case too.
    if (!viewSurfaceConfig)
        return;
    if (listSurfaceImages)
        listSurfaceImages->registerForDraggedTypes(false);
    // Back to the form, which owns it.
    viewSurfaceConfig->hide();
    viewSurfaceConfig->setParent(m_form.get());
}

CFScoped<CFArrayRef> QZCSConfigurationEditor::runConfigPanel()
{
    // The view takes the placeholder's place in the panel's layout, which then sizes the panel.
    QWidget* holder = viewPanelSurfaceConfigDummy->parentWidget();
    // The view is first made a child of the placeholder's parent, at the placeholder's position.
    // That is enough when the parent has no layout; with one, replaceWidget below hands it the
    // placeholder's cell.
    installConfigurationViewAt(viewPanelSurfaceConfigDummy->geometry().topLeft(), holder);
    if (holder && holder->layout())
        if (QLayoutItem* replaced
            = holder->layout()->replaceWidget(viewPanelSurfaceConfigDummy, viewSurfaceConfig)) {
            // replaceWidget passes the old layout item to its caller, which must delete it. The
            // placeholder widget is not deleted with the item, so it goes back to the form.
            delete replaced;
            viewPanelSurfaceConfigDummy->setParent(m_form.get());
        }
    viewPanelSurfaceConfigDummy->hide();
    // The size is computed after the swap so that it allows for the real view and not the
    // placeholder.
    panelSurfaceConfig->adjustSize();
    m_panelSession = std::make_unique<AppKit::ModalSession>(panelSurfaceConfig, nullptr, nullptr);
    panelSurfaceConfig->activateWindow();
    int code = AppKit::ModalResponseContinue;
    // Each step reports whether the session has been stopped. The events handled between steps are
    // what deliver the clicks that call stopModalWithCode, including those of an edit sheet.
    while ((code = m_panelSession->runStep()) == AppKit::ModalResponseContinue)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The panel can end while the sheet is still up. Aborting the sheet drops its unfinished edit
    // before the list is read, and its callback runs while the editor and its widgets are still
    // there.
    if (isEditSheetUp())
        m_sheetSession->endSheet(AppKit::ModalResponseAbort);
    m_sheetSession.reset();
    m_panelSession.reset();
    panelSurfaceConfig->hide();
    // Any code other than the commit's counts as cancelled. The configuration can be read after
    // the window is hidden, because it depends on the selected tab and the list, not on what is
    // visible.
    if (code != AppKit::ModalResponseStop)
        return CFScoped<CFArrayRef>();
    return configuration();
}

CFScoped<CFArrayRef> QZCSConfigurationEditor::configureControlSurfaces(
    CFArrayRef surfaces, CFArrayRef deviceTypes, CFArrayRef inputPorts, CFArrayRef outputPorts)
{
    // The editor lives for one run. The returned array holds its own references and outlasts it.
    std::unique_ptr<QZCSConfigurationEditor> editor
        = initForSurfaces(surfaces, deviceTypes, inputPorts, outputPorts);
    if (!editor)
        return CFScoped<CFArrayRef>();
    return editor->runConfigPanel();
}

// Strip delegate

unsigned QZCSConfigurationEditor::imageListItemCount()
{
    return unsigned(CFArrayGetCount(m_devices.get()));
}

QPixmap QZCSConfigurationEditor::imageListImageAtIndex(unsigned index)
{
    if (index >= imageListItemCount())
        return {};
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(
        valueOf(entryAt(m_devices.get(), index), QZCSConfigSurfaceTypeKey), QZCSSurfaceImageKey));
    // The descriptor comes from the caller's list, so the value's type is checked before it is
    // read as data. A missing or different value gives an empty picture.
    if (!data || CFGetTypeID(data) != CFDataGetTypeID())
        return {};
    // The cache key is the address of the data object, so surfaces that share a picture decode it
    // once. The key is not retained and the data must outlive the editor, as the pictures from
    // deviceDescriptorList do. A picture that fails to decode is cached as an empty one.
    auto found = m_pictures.find(data);
    if (found == m_pictures.end()) {
        QPixmap picture;
        picture.loadFromData(CFDataGetBytePtr(data), uint(CFDataGetLength(data)), "PNG");
        found = m_pictures.emplace(data, picture).first;
    }
    return found->second;
}

void QZCSConfigurationEditor::imageListSelectionChanged()
{
    // Reached when the strip reports a selection and once at the end of initForSurfaces. The
    // fields are cleared when nothing is selected, and the buttons and port menus are updated in
    // both cases.
    CFDictionaryRef entry = selectedEntry();
    if (!entry) {
        fieldSurfaceDeviceType->clear();
        fieldSurfaceInputPort->clear();
        fieldSurfaceOutputPort->clear();
    } else {
        fieldSurfaceDeviceType->setText(qstring(
            QZControlSurface::StringValue(valueOf(entry, QZCSConfigSurfaceTypeKey), QZCSSurfaceNameKey)));
        setPortField(fieldSurfaceInputPort, valueOf(entry, QZCSConfigInputPortKey));
        setPortField(fieldSurfaceOutputPort, valueOf(entry, QZCSConfigOutputPortKey));
        setupDeviceTypeMenuForDevice(entry);
    }
    setButtonsEnabled();
}

void QZCSConfigurationEditor::imageListDoubleClicked()
{
    // A double click with no entry selected opens nothing; passing the null on would start a new
    // surface instead.
    if (CFDictionaryRef entry = selectedEntry())
        runEditPanel(entry);
}

bool QZCSConfigurationEditor::imageListMoveSurface(unsigned from, unsigned to)
{
    const CFIndex count = CFArrayGetCount(m_devices.get());
    // Both indexes must name existing places. to is the place after the removal: moving 0 to 2 in
    // A, B, C first leaves B, C and then inserts at 2, giving B, C, A.
    if (from >= count || to >= count)
        return false;
    // The array may hold the last reference, so the entry is retained before its removal and
    // released by CFScoped after it has been inserted again.
    CFScoped<CFTypeRef> entry(CFRetain(CFArrayGetValueAtIndex(m_devices.get(), from)));
    CFArrayRemoveValueAtIndex(m_devices.get(), from);
    CFArrayInsertValueAtIndex(m_devices.get(), to, entry.get());
    return true;
}

bool QZCSConfigurationEditor::imageListDeleteSurface(unsigned index)
{
    if (index >= CFArrayGetCount(m_devices.get()))
        return false;
    // Only the list changes here. Unlike doDeleteSurface, this neither reloads the strip nor moves
    // the selection, which is left to the caller.
    CFArrayRemoveValueAtIndex(m_devices.get(), index);
    return true;
}

// The exported panel function: current descriptors and ports, the working list, the run, and the
// stored form of the result.
extern "C" __attribute__((visibility("default"))) CFArrayRef QZControlSurfaceRunConfigurationPanel(
    CFPropertyListRef configuration)
{
    CFScoped<CFArrayRef> descriptors = QZCSConfigurationEditor::deviceDescriptorList();
    QZMIDIPortLists lists;
    // Both options are set before the lists are requested. With offline ports included, a surface
    // whose device is not connected can still be matched to its port, and makePortString marks the
    // ports flagged inactive.
    lists.setIncludeConnectedDeviceNames(true);
    lists.setIncludeOfflinePorts(true);
    CFScoped<CFArrayRef> inputs = lists.inputPorts();
    CFScoped<CFArrayRef> outputs = lists.outputPorts();
    // The working entries are made from the same descriptor and port arrays that the editor
    // receives below. Fetching the lists again for the second call could yield equal but different
    // objects, which the pointer comparisons would not match.
    CFScoped<CFMutableArrayRef> working(QZControlSurface::CreateWorkingConfiguration(
        configuration, descriptors.get(), inputs.get(), outputs.get()));
    CFScoped<CFArrayRef> result = QZCSConfigurationEditor::configureControlSurfaces(
        working.get(), descriptors.get(), inputs.get(), outputs.get());
    // Null means that the panel was cancelled or could not be made; the caller cannot tell the two
    // apart. An empty list is not null and goes on to be converted to the stored form.
    if (!result)
        return nullptr;
    // The stored form is a created object, and the reference passes to the caller, who has to
    // release it.
    return QZControlSurface::CreateStoredConfiguration(result.get());
}
