#pragma once
// The shared cache of installed Audio Units: one per process, made for a host. It scans the
// registered components, keeps one record per unit in the store that every host of the user
// shares (com.vardane.audiounits.cache in the user's cache folder), lists the units its scan
// found, and reports once a unit whose property read crashed a host. Main thread; modal alerts.

#include "XAUHostInfo.h"
#include "XAUPlugInInfo.h"

#include <AudioUnit/Components.h>
#include <CoreData/CoreData.h>

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// What a host may answer the cache; nullopt means "does not answer" (the default behaviour).
class XAUCacheSearchDelegate
{
public:
    virtual ~XAUCacheSearchDelegate() = default;
    // false: the unit is not listed (a new record is deleted again).
    virtual std::optional<bool> xaucacheShouldManageFoundAudioUnit(XAUPlugInInfo&) { return std::nullopt; }
    // true: read its properties again; false: marked as reported, nothing shown.
    virtual std::optional<bool> xaucacheRetryPropertyCrashedAudioUnit(XAUPlugInInfo&) { return std::nullopt; }
    virtual std::optional<bool> xaucacheShouldShowProgressPanel() { return std::nullopt; }
    // The view that receives the validation program's output; nullopt or null: none.
    virtual std::optional<class XAUResultsView*> xaucacheResultsViewForShowingAuvalOutput()
    {
        return std::nullopt;
    }
    virtual std::optional<bool> xaucacheShouldDisableFailedAUs() { return std::nullopt; }
};

// A plain-text view the validation output goes to; positions count UTF-16 characters.
class XAUResultsView
{
public:
    virtual ~XAUResultsView() = default;
    virtual void setText(const QString& text) = 0;
    virtual qsizetype textLength() const = 0;
    virtual void insertText(const QString& text, qsizetype position) = 0;
    virtual void scrollToStart() = 0;
    virtual void scrollToEnd() = 0;
    virtual void displayIfNeeded() { }
};

class XAUManagerController;
class XAUProgressController;
class XAUTimeMarker;
class XAUValidator;

class XAUCache
{
public:
    // The architecture number stored in each record: 1 on this processor family.
    static constexpr SInt16 kCurrentArch = 1;

    // Replaces the shared cache. Null hostID: the main bundle's identifier. Null masks: the nine
    // unit types; otherwise masksCount masks. Null when the store cannot be opened (the file is
    // then left as it was).
    static std::shared_ptr<XAUCache> newSharedAUCache(const QString& hostID, const QString& hostName,
        bool usesValidation, const ComponentDescription* masks, unsigned masksCount,
        XAUCacheSearchDelegate* delegate);
    static std::shared_ptr<XAUCache> sharedAUCache();
    // Whether the host's main menu is of the professional kind: the windows take that look.
    static bool runningInProApp();
    // The store's path: the user's cache folder, else the temporary folder.
    static QString storePath();
    static QString defaultSplashScreenTextSearching();
    static QString defaultSplashScreenTextUpdating();

    // Null when the store cannot be opened.
    static std::unique_ptr<XAUCache> initWithHostID(
        const QString& hostID, const QString& hostName, bool usesValidation);
    ~XAUCache();
    XAUCache(const XAUCache&) = delete;
    XAUCache& operator=(const XAUCache&) = delete;

    void addComponentsForDesc(const ComponentDescription& mask, XAUCacheSearchDelegate* delegate);

    const QString& hostID() const { return m_hostID; }
    const QString& hostName() const { return m_hostName; }
    XAUHostInfo* hostInfo() const { return m_hostInfo.get(); }
    bool usesValidation() const { return m_useValidation; }
    unsigned numProcs() const { return m_numProcs; }
    CoreData::ManagedObjectContext& managedObjectContext() const { return *m_context; }

    const std::vector<std::shared_ptr<XAUPlugInInfo>>& audioUnits() const { return m_audioUnits; }
    unsigned numAudioUnits() const { return unsigned(m_audioUnits.size()); }
    std::shared_ptr<XAUPlugInInfo> audioUnitAtIndex(unsigned index) const;
    std::shared_ptr<XAUPlugInInfo> audioUnitWithType(OSType type, OSType subType, OSType manufacturer) const;

    bool save(QString* error = nullptr);
    QString description() const;

    // 1: default button, 0: alternate, -1: other. "^P" in title and text becomes the host name;
    // the text's %1, %2 ... take arguments. A timeout above 0 answers the default button.
    int runAlertWithTimeout(double seconds, const QString& title, const QString& text,
        const QString& defaultButton, const QString& alternateButton = {}, const QString& otherButton = {},
        const QStringList& arguments = {});

    // Validates the enabled units that need it, several at a time, and reads the properties of
    // those that passed or need no validation; answers how many it disabled. Modal: events are
    // handled between passes.
    unsigned performPendingValidationAndPropertyUpdatesForAudioUnits(
        const std::vector<std::shared_ptr<XAUPlugInInfo>>& units, XAUCacheSearchDelegate* delegate);
    void updatePropertiesOfAUIfNeededAndSave(XAUPlugInInfo& unit, XAUCacheSearchDelegate* delegate);
    void startValidationForPlugIn(const std::shared_ptr<XAUPlugInInfo>& unit, int processor, bool firstTry);
    int findProcessorForAudioUnit(const XAUPlugInInfo* unit) const;
    void addOutputText(const QString& text, int processor);

    void openProgressPanelForCount(int count);
    void advanceProgress();
    void updateSecondaryProgressText();
    bool checkProgressAbort();
    void closeProgressPanel();
    XAUProgressController* progressController() const { return m_progressController; }

    // Runs the manager window modally; YES when the user changed anything.
    bool runAUManager();

    // True when the user chose "Start AU Manager".
    bool alertAboutDisabledAUs(unsigned count, bool displayStartAUManagerOption);
    bool alertAboutIncompatibleAUs(unsigned count, bool displayStartAUManagerOption);
    // Seconds the two alerts above wait before they answer their default button.
    static void setFailedUnitAlertTimeoutForTesting(double seconds);

    // The validation program of each slot (tests watch the processes).
    XAUValidator* validatorForProcessor(unsigned processor) const;

private:
    struct Slot;
    XAUCache();
    void reportCrashedPropertyReads(XAUCacheSearchDelegate* delegate);
    void liftAutomaticDisables(XAUPlugInInfo& unit);

    std::unique_ptr<CoreData::ManagedObjectModel> m_model;
    std::unique_ptr<CoreData::ManagedObjectContext> m_context;
    std::vector<std::shared_ptr<XAUPlugInInfo>> m_audioUnits;
    QString m_hostID;
    QString m_hostName;
    std::shared_ptr<XAUHostInfo> m_hostInfo;
    unsigned m_numProcs = 1;
    bool m_useValidation = false;
    std::vector<Slot> m_slots;
    XAUProgressController* m_progressController = nullptr;
    std::unique_ptr<XAUManagerController> m_manager; // made on the first request, kept for later runs
    XAUResultsView* m_resultsView = nullptr;
};

// Orders a run's queue: units of larger manufacturer groups first, groups kept together, 'vrdn'
// as a group of one. counts: how many pending units each group has. -1, 0 or 1.
int XAUSortFunction(
    const XAUPlugInInfo& first, const XAUPlugInInfo& second, const std::map<UInt32, unsigned>& counts);

// Localized text of the library's own strings table (key and English text the same).
QString XAULocalizedString(const QString& key);
// The format with each "%@" or "%ld" replaced by the next argument, in one pass: text from the
// arguments is never read as a placeholder. Placeholders without an argument become empty.
QString XAUFormat(const QString& format, const QStringList& arguments);
