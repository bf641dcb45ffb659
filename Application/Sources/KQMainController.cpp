/*
 * Sets the playback core up, stops the start when there is no audio output, and takes the core
 * down again at quit. create builds the pieces and links them; awakeFromNib then checks the
 * hardware and, if that passes, fills in the menus; applicationWillTerminate drops the pieces in a
 * set order. The middleman and the configuration are the shared state, and their accessors answer
 * null once termination has released them. Preferences go straight to the defaults store, so the
 * window keeps no settings of its own.
 */
#include "KQMainController.h"

#include <KQDocument.h>
#include <KQMainBundle.h>
#include <KQSaveController.h>
#include <KQUIController.h>

#include <Configuration.h>
#include <DrawingPalette.h>
#include <HardwareUtilities.h>
#include <MIDIEndpointManager.h>
#include <MediaManager.h>
#include <MiddleMan.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Event.h>
#include <AppKit/KeyEquivalent.h>
#include <AppKit/Responder.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedApplication.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace
{

struct KeyEquivalent {
    int tag;
    const char* key;
    unsigned modifiers;
};

// The sharps take Shift.
constexpr KeyEquivalent kKeyMenu[] = { { 0, "n", AppKit::ShiftKeyMask }, { 48, "c", 0 },
    { 49, "c", AppKit::ShiftKeyMask }, { 50, "d", 0 }, { 51, "d", AppKit::ShiftKeyMask }, { 52, "e", 0 },
    { 53, "f", 0 }, { 54, "f", AppKit::ShiftKeyMask }, { 55, "g", 0 }, { 56, "g", AppKit::ShiftKeyMask },
    { 57, "a", 0 }, { 58, "a", AppKit::ShiftKeyMask }, { 59, "b", 0 } };
// Shift keeps this table apart from the Key menu's: plain N is Neither here and Shift-N is None
// there, while plain B is the key B and Shift-B is Good for Both.
constexpr KeyEquivalent kScaleMenu[]
    = { { 1, "m", 0 }, { 2, "m", AppKit::ShiftKeyMask }, { 3, "n", 0 }, { 4, "b", AppKit::ShiftKeyMask } };

// Matches by tag and not by position, so reordering a menu does not move its keys. An item whose
// tag is not in the table keeps the key it had. Separators are passed over because tag 0 is a real
// entry in the key table.
template <std::size_t N> void assignByTag(QMenu* menu, const KeyEquivalent (&table)[N])
{
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        const int tag = AppKit::tagOf(item);
        for (const KeyEquivalent& entry : table)
            if (entry.tag == tag)
                AppKit::setKeyEquivalent(item, QString::fromLatin1(entry.key), entry.modifiers);
    }
}

} // namespace

// These texts name the stored settings; after a change to one, what users saved under the old name
// is no longer read.
const QString kOpenPanelOnLaunchKey = QStringLiteral("KQ Open Panel On Launch");
const QString kSwitchEditingKey = QStringLiteral("KQ Switch Editing After Converting WAV");

KQMainController::KQMainController() = default;

void KQMainController::initialize()
{
    ZodiZerivazeriz::initializeDefaults();
    // The components are 49, 93 and 78 out of 255, so 49 / 255 gives 0.19215687.
    WaveformColor = QColor::fromRgbF(0.19215687f, 0.36470589f, 0.30588236f, 1.0f);
    SectionFillOpacity = 1.0f;
}

std::shared_ptr<KQMainController> KQMainController::create()
{
    auto controller = std::make_shared<KQMainController>();
    MIDIEndpointManager::createSharedInstance();
    controller->m_middleMan = MiddleMan::create();
    controller->m_configuration = Configuration::create();
    // The link runs both ways: the configuration is handed the shared pointer, the middleman a
    // bare one that carries no ownership.
    controller->m_configuration->setMiddleMan(controller->m_middleMan);
    controller->m_middleMan->setConfiguration(controller->m_configuration.get());
    MediaManager::sharedMediaManager()->setAllowOfflineSources(false);
    return controller;
}

void KQMainController::showPreferences()
{
    // Built at the first request and kept. The layout hands its controls to the window, which
    // deletes them, so the members are plain pointers.
    if (!m_preferencesWindow) {
        m_preferencesWindow = std::make_unique<QWidget>();
        m_preferencesWindow->setWindowTitle(KQLocalizedString(QStringLiteral("Preferences")));
        auto* layout = new QVBoxLayout(m_preferencesWindow.get());
        m_openPanelPrefButton = new QCheckBox(KQLocalizedString(QStringLiteral("OPEN_PANEL_ON_LAUNCH")));
        layout->addWidget(m_openPanelPrefButton);
        // Uses clicked, which setChecked does not emit, so loading the stored value below does not
        // write it back.
        QObject::connect(m_openPanelPrefButton, &QCheckBox::clicked, m_openPanelPrefButton,
            [this](bool checked) { changeOpenPanelPref(checked); });
        m_switchEditingPrefMatrix = new QButtonGroup(m_preferencesWindow.get());
        // Each cell's tag is the save controller's conversion choice it stands for.
        const std::pair<const char*, int> cells[]
            = { { "KEEP_EDITING_WAV", KQSaveController::kConvertAndKeep },
                  { "SWITCH_TO_AIFF", KQSaveController::kConvertAndSwitch } };
        for (const auto& [title, tag] : cells) {
            auto* cell = new QRadioButton(KQLocalizedString(QString::fromLatin1(title)));
            AppKit::addCellWithTag(m_switchEditingPrefMatrix, cell, tag);
            layout->addWidget(cell);
        }
        QObject::connect(m_switchEditingPrefMatrix, &QButtonGroup::buttonClicked, m_preferencesWindow.get(),
            [this](QAbstractButton* cell) { changeSwitchEditingPref(AppKit::tagOfCell(cell)); });
    }
    // Read again at each showing, since the window outlives a close and the stored values may have
    // changed meanwhile.
    m_openPanelPrefButton->setChecked(ZodiZerivazeriz::boolForKey(kOpenPanelOnLaunchKey));
    AppKit::selectCellWithTag(m_switchEditingPrefMatrix, int(ZodiZerivazeriz::intForKey(kSwitchEditingKey)));
    m_preferencesWindow->show();
    m_preferencesWindow->raise();
    m_preferencesWindow->activateWindow();
}

void KQMainController::changeOpenPanelPref(bool open)
{
    ZodiZerivazeriz::setBool(open, kOpenPanelOnLaunchKey);
}

void KQMainController::changeSwitchEditingPref(int tag)
{
    ZodiZerivazeriz::setInt(tag, kSwitchEditingKey);
}

// After applicationWillTerminate both pointers are already null and the resets do nothing; they
// matter when the controller goes without that call.
KQMainController::~KQMainController()
{
    // Configuration goes before the middleman it talks to.
    m_configuration.reset();
    m_middleMan.reset();
}

bool KQMainController::checkHardware()
{
    if (HardwareUtilities::hasAudioOutput()) {
        warnOfUnavailableRequestedOutput();
        return true;
    }
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(KQLocalizedString(QStringLiteral("HardwareRequirement")));
    alert.setInformativeText(KQLocalizedString(QStringLiteral("HardwareRequirementMsg")));
    alert.runModal();
    // This asks for the quit; the false answer is what makes awakeFromNib stop before it touches
    // the menus.
    AppKit::terminate(this);
    return false;
}

// Said once, at start: otherwise a device named in the environment that cannot be had leaves the
// preview playing, unheard, into another.
void KQMainController::warnOfUnavailableRequestedOutput()
{
    QString playing;
    // An empty answer means there is nothing to warn of; otherwise the call also fills in the name
    // of the device in use.
    const QString requested = HardwareUtilities::unavailableRequestedOutput(&playing);
    if (requested.isEmpty())
        return;
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Warning);
    alert.setMessageText(
        KQLocalizedString(QStringLiteral("OutputDeviceUnavailable")).replace("%@", requested));
    alert.setInformativeText(
        KQLocalizedString(QStringLiteral("OutputDeviceUnavailableMsg")).replace("%@", playing));
    alert.runModal();
}

void KQMainController::assignKeyEquivalents(const Menus& menus)
{
    // Character 27 is Escape, here without modifiers.
    if (menus.noFocus)
        AppKit::setKeyEquivalent(menus.noFocus, QString(QChar(27)), 0);
    assignByTag(menus.key, kKeyMenu);
    assignByTag(menus.scale, kScaleMenu);
    if (menus.descriptor) {
        int position = 0;
        for (QAction* item : menus.descriptor->actions()) {
            if (item->isSeparator())
                continue;
            // Numbered by position, not tag: the pair with tag 0 gets "1" and the ninth gets "9".
            // Separators use up no number.
            AppKit::setKeyEquivalent(item, QString::number(++position), 0);
        }
    }
}

void KQMainController::awakeFromNib(const Menus& menus)
{
    if (!checkHardware())
        return;
    DEZedApplication::setupHelpMenu(menus.help);
    assignKeyEquivalents(menus);
}

bool KQMainController::applicationOpenFile(const QString& path)
{
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    auto document = documents.currentDocument();
    // A new document is opened only when none is current; otherwise the path joins the current
    // one.
    if (!document) {
        QString error;
        document = documents.openUntitledDocumentAndDisplay(true, &error);
        // A failure with a text is shown, one without is passed over; the answer is true either
        // way.
        if (!error.isEmpty()) {
            AppKit::DocumentController::presentError(error);
            return true;
        }
        if (!document)
            return true;
    }
    const auto tagging = std::dynamic_pointer_cast<KQDocument>(document);
    const auto controller = tagging ? tagging->controller() : nullptr;
    if (controller && controller->fileList())
        controller->fileList()->addFiles({ path });
    return true;
}

void KQMainController::applicationWillTerminate()
{
    // Set before the notification goes out, so an observer that asks isTerminating hears yes while
    // the configuration and the middleman still exist.
    m_isTerminating = true;
    Foundation::NotificationCenter::defaultCenter().postNotificationName(KQStopTransportNotification, this);
    m_configuration.reset();
    m_middleMan.reset();
    // Its file watchers stop with it, before the event loop's objects go.
    MediaManager::destroySharedInstance();
}

QString KQMainController::versionCreditsFromInfoString(const QString& info)
{
    const qsizetype open = info.indexOf(QLatin1Char('('));
    // One test covers two cases: -1 for no bracket and 0 for a text that begins with one.
    if (open <= 0)
        return {};
    const qsizetype close = info.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return {};
    // For "3.1 (412)" the brackets are at 4 and 8, so this takes 3 characters from index 5: "412".
    return info.mid(open + 1, close - open - 1);
}

QString KQMainController::versionCreditsString() const
{
    return versionCreditsFromInfoString(
        KQMainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleGetInfoString")).toString());
}
