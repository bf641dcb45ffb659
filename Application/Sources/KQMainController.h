#pragma once
// KQMainController: the application delegate. It owns MiddleMan and Configuration, through which
// the whole core is driven, refuses to run without an audio output, gives the Key, Scale and
// Descriptor menus their key equivalents, hands open requests to the tagging window's file list
// and tears the playback objects down when the program quits. Main thread only.

#include <KQApplicationDelegateProtocol.h>
#include <MiddleManProtocol.h>

#include <AppKit/Application.h>
#include <Foundation/Object.h>

#include <QString>

#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QMenu;
class QWidget;

class KQMainController : public Foundation::Object,
                         public MiddleManProtocol,
                         public KQApplicationDelegateProtocol,
                         public AppKit::ApplicationDelegate
{
public:
    // The defaults of the bundles and the drawing settings: the waveform colour and a section
    // fill opacity of 1.0.
    static void initialize();
    // Makes the MIDI endpoint manager, MiddleMan (its thread started) and Configuration, links
    // them and keeps offline sources out of the media manager.
    static std::shared_ptr<KQMainController> create();
    ~KQMainController() override;

    // The menus of the main interface; any may be null.
    struct Menus {
        QMenu* help = nullptr;
        QMenu* key = nullptr;
        QMenu* scale = nullptr;
        QMenu* descriptor = nullptr;
        QAction* noFocus = nullptr;
    };
    // After the main interface is made: checks the hardware (quitting without an output), fills
    // the Help menu and gives the menus their key equivalents.
    void awakeFromNib(const Menus& menus);
    static void assignKeyEquivalents(const Menus& menus);
    // NO (after the alert and the request to quit) without an audio output. With one, a device
    // LOOPWRIGHT_AUDIO_DEVICE names that is not the output gets a warning.
    bool checkHardware();

    // The preferences window shows "KQ Open Panel On Launch" and "KQ Switch Editing After
    // Converting WAV" and comes to the front; its controls store what the user picks.
    void showPreferences();
    void changeOpenPanelPref(bool open);
    void changeSwitchEditingPref(int tag);
    QWidget* preferencesWindow() const { return m_preferencesWindow.get(); }
    QCheckBox* openPanelPrefButton() const { return m_openPanelPrefButton; }
    QButtonGroup* switchEditingPrefMatrix() const { return m_switchEditingPrefMatrix; }

    // MiddleManProtocol.
    bool isTerminating() override { return m_isTerminating; }
    std::shared_ptr<Configuration> configuration() override { return m_configuration; }
    std::shared_ptr<MiddleMan> middleMan() override { return m_middleMan; }
    // KQApplicationDelegateProtocol.
    bool isOpeningFile() const override { return m_isOpeningFile; }
    void setIsOpeningFile(bool opening) override { m_isOpeningFile = opening; }
    // AppKit::ApplicationDelegate: always YES.
    bool applicationOpenFile(const QString& path) override;
    void applicationWillTerminate() override;

    // The build of the bundle's "CFBundleGetInfoString": what lies between its first "(" and
    // the next ")"; empty when that is empty or missing, or the text begins with "(".
    QString versionCreditsString() const;
    static QString versionCreditsFromInfoString(const QString& info);

    KQMainController();

private:
    static void warnOfUnavailableRequestedOutput();

    std::shared_ptr<MiddleMan> m_middleMan;
    std::shared_ptr<Configuration> m_configuration;
    std::unique_ptr<QWidget> m_preferencesWindow;
    QCheckBox* m_openPanelPrefButton = nullptr;
    QButtonGroup* m_switchEditingPrefMatrix = nullptr;
    bool m_isTerminating = false;
    bool m_isOpeningFile = false;
};
