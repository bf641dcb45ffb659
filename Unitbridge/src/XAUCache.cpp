/*
 * Keeps one shared cache of the Audio Units installed for a host, backed by a managed object store
 * on disk. newSharedAUCache() drops the previous cache, opens the store and finds or creates the
 * host's record, then walks the component registry and reconciles what it finds with the stored
 * plug-in records. Units that pass the delegate collect in m_audioUnits, which the lookups and the
 * crash report read. Neither the scan nor the crash report calls save(), so their changes wait in
 * the context until a caller does.
 */
#include "XAUCache.h"
#include "XAUCacheSlot.h"
#include "XAUManagerController.h"

#include "XAUPropertiesInfo.h"
#include "XAUTimeMarker.h"
#include "XAUUserDict.h"
#include "XAUValidator.h"
#include "XAUValueTransformers.h"

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/Multiprocessing.h>
#include <Foundation/Bundle.h>
#include <Tessakit/DEZedControls.h>

#include <QDir>

using namespace CoreData;

namespace
{

const QString kStoreName = QStringLiteral("com.vardane.audiounits.cache");
const QString kPlugInEntity = QStringLiteral("XAUPlugInInfoEntity");
const QString kHostEntity = QStringLiteral("XAUHostInfoEntity");

// The static sits inside the function, so it is built on first use and does not depend on the
// initialization order of other source files. The reference lets callers replace or empty the
// pointer in place.
std::shared_ptr<XAUCache>& sharedSlot()
{
    static std::shared_ptr<XAUCache> shared;
    return shared;
}

void registerArchiveClasses()
{
    // The initializer of a local static runs once per process, so making a second cache does not
    // register the classes again.
    static const bool registered = [] {
        XAUPropertiesInfo::registerArchiveClass();
        XAUUserDictProxy::registerArchiveClass();
        return true;
    }();
    (void)registered;
}

} // namespace

bool XAUCache::runAUManager()
{
    // The controller is built at the first run and kept for later ones, until the destructor lets
    // it go.
    if (!m_manager)
        m_manager = std::make_unique<XAUManagerController>();
    return m_manager->run();
}

// The key is the English text itself and is also passed as the fallback value, so an untranslated
// key or an absent bundle still gives readable text.
QString XAULocalizedString(const QString& key)
{
    const auto bundle
        = Foundation::Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.Unitbridge"));
    return bundle ? bundle->localizedStringForKey(key, key) : key;
}

// Fills %@ and %ld from the arguments in order; both take ready-made strings. Only the format is
// scanned, so a %@ inside an argument stays as it is. A placeholder beyond the last argument
// becomes empty text: "%@ by %@" with one argument "A" gives "A by ".
QString XAUFormat(const QString& format, const QStringList& arguments)
{
    QString result;
    result.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const bool object = format.mid(i, 2) == QLatin1String("%@");
        const bool number = format.mid(i, 3) == QLatin1String("%ld");
        if (object || number) {
            if (next < arguments.size())
                result += arguments[next];
            ++next;
            // The loop's own ++i steps over the last character of the placeholder, so %@ skips one
            // extra here and %ld two.
            i += object ? 1 : 2;
        } else {
            result += format[i];
        }
    }
    return result;
}

std::shared_ptr<XAUCache> XAUCache::sharedAUCache()
{
    return sharedSlot();
}

bool XAUCache::runningInProApp()
{
    QMenu* menu = AppKit::mainMenu();
    return menu && isProMenu(menu);
}

QString XAUCache::storePath()
{
    QString folder = QString::fromStdString(xdg::cacheHome()) + QStringLiteral("/loopwright");
    // mkpath also succeeds when the folder already exists, so the temporary folder is used only if
    // the cache folder cannot be made.
    if (!QDir().mkpath(folder))
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + kStoreName;
}

QString XAUCache::defaultSplashScreenTextSearching()
{
    return XAULocalizedString(QStringLiteral("Searching for Audio Unit plug-ins..."));
}

QString XAUCache::defaultSplashScreenTextUpdating()
{
    return XAULocalizedString(QStringLiteral("Updating information about Audio Unit plug-ins..."));
}

// Builds the shared cache and fills it. A null masks pointer scans the built-in type list, while a
// non-null one with a count of 0 scans nothing. If setup fails the result is null and the shared
// slot stays empty, because the old cache has already been let go.
std::shared_ptr<XAUCache> XAUCache::newSharedAUCache(const QString& hostID, const QString& hostName,
    bool usesValidation, const ComponentDescription* masks, unsigned masksCount,
    XAUCacheSearchDelegate* delegate)
{
    // The new cache replaces the old one; the old store connection closes first.
    sharedSlot().reset();
    XAUValueTransformer::registerNamedTransformers();
    registerArchiveClasses();
    QString identifier = hostID;
    // Only a null ID falls back to the main bundle's identifier. An empty but non-null string goes
    // through unchanged and is refused by initWithHostID().
    if (identifier.isNull()) {
        const auto bundle = Foundation::Bundle::mainBundle();
        identifier = bundle ? bundle->bundleIdentifier() : QString();
    }
    std::unique_ptr<XAUCache> made = initWithHostID(identifier, hostName, usesValidation);
    if (!made)
        return nullptr;
    // The cache is published before the scan, so a delegate that calls sharedAUCache() from its
    // callbacks gets this cache and not null.
    sharedSlot() = std::shared_ptr<XAUCache>(std::move(made));
    const std::shared_ptr<XAUCache> cache = sharedSlot();

    static constexpr OSType kDefaultTypes[]
        = { 'aufx', 'aumf', 'aumu', 'augn', 'aufc', 'auol', 'aumx', 'aupn', 'auou' };
    if (!masks) {
        // Zero in the remaining fields acts as a wildcard for FindNextComponent, so each pass
        // matches every subtype and manufacturer of its type.
        for (OSType type : kDefaultTypes)
            cache->addComponentsForDesc(ComponentDescription { type, 0, 0, 0, 0 }, delegate);
    } else {
        for (unsigned i = 0; i < masksCount; ++i)
            cache->addComponentsForDesc(masks[i], delegate);
    }
    // This follows the scan because it walks m_audioUnits, and because the scan clears the
    // properties status of units whose version has changed, which keeps them out of the report.
    cache->reportCrashedPropertyReads(delegate);
    return cache;
}

// Builds a cache with its store open and its host record in place, or returns null. Callers may
// therefore rely on m_context and m_hostInfo being set in any cache they receive.
std::unique_ptr<XAUCache> XAUCache::initWithHostID(
    const QString& hostID, const QString& hostName, bool usesValidation)
{
    if (hostID.isEmpty())
        return nullptr; // the host record requires an identifier
    std::unique_ptr<XAUCache> cache(new XAUCache);
    cache->m_hostID = hostID;
    cache->m_hostName = hostName;
    cache->m_useValidation = usesValidation;
    // The processor count is held between 1 and 8 and sets the number of slots: 12 processors give
    // 8 slots, and an answer of 0 still gives one.
    cache->m_numProcs = unsigned(std::clamp<ItemCount>(MPProcessors(), 1, 8));
    cache->m_slots.resize(cache->m_numProcs);
    for (Slot& slot : cache->m_slots) {
        slot.validator = std::make_unique<XAUValidator>();
        slot.marker = std::make_unique<XAUTimeMarker>();
    }

    XAUEntitySet entities;
    XAUPlugInInfo::addEntityDescriptionsToSet(entities);
    XAUUserDict::addEntityDescriptionsToSet(entities);
    XAUHostInfo::addEntityDescriptionsToSet(entities);
    cache->m_model = std::make_unique<ManagedObjectModel>();
    cache->m_model->entities = std::move(entities);
    // Entities name each other as relationship targets, as hosts and plug-ins do, so all of them
    // must be in the model before the names are resolved, and that must succeed before the store
    // opens.
    if (!cache->m_model->resolveRelationships())
        return nullptr;
    cache->m_context = ManagedObjectContext::open(*cache->m_model, storePath());
    if (!cache->m_context)
        return nullptr;

    const auto hosts
        = cache->m_context->fetch(kHostEntity, Predicate::equals(QStringLiteral("identifier"), hostID));
    if (hosts && !hosts->empty()) {
        cache->m_hostInfo = std::dynamic_pointer_cast<XAUHostInfo>(hosts->front());
        if (cache->m_hostInfo && cache->m_hostInfo->name() != hostName)
            cache->m_hostInfo->setValueForKey(hostName, QStringLiteral("name"));
    }
    // Reached with no host record when the fetch failed, found nothing or returned an object of
    // another class; each case gets a new record.
    if (!cache->m_hostInfo) {
        cache->m_hostInfo
            = std::dynamic_pointer_cast<XAUHostInfo>(cache->m_context->insertNewObject(kHostEntity));
        if (!cache->m_hostInfo)
            return nullptr;
        cache->m_hostInfo->setValueForKey(hostID, QStringLiteral("identifier"));
        cache->m_hostInfo->setValueForKey(hostName, QStringLiteral("name"));
    }
    return cache;
}

XAUCache::~XAUCache()
{
    // Managed objects held here are released before the context they belong to. The model is not
    // reset in this body, so it is still alive while the context closes.
    m_manager.reset();
    m_audioUnits.clear();
    m_hostInfo.reset();
    m_context.reset();
}

// Removes the disabled mark for every host that has no matching user-modified mark, not just for
// the current host. A choice the user made therefore survives a new plug-in version or a newer
// validation tool.
void XAUCache::liftAutomaticDisables(XAUPlugInInfo& unit)
{
    const QString disabled = QStringLiteral("disabledForHosts");
    for (ManagedObject* host : unit.objectsForKey(disabled))
        if (!unit.containsObjectForKey(host, QStringLiteral("userModifiedForHosts")))
            unit.removeObjectForKey(host, disabled);
}

// Matches each component found for the mask with its stored record, or creates one, and adds it to
// m_audioUnits unless the delegate refuses it. What a known record keeps depends on the plug-in
// version, the validation tool version and the stored status, tested in that order.
void XAUCache::addComponentsForDesc(const ComponentDescription& mask, XAUCacheSearchDelegate* delegate)
{
    ComponentDescription looking = mask;
    for (Component component = FindNextComponent(nullptr, &looking); component;
         component = FindNextComponent(component, &looking)) {
        ComponentDescription found {};
        if (GetComponentInfo(component, &found, nullptr, nullptr, nullptr) != noErr)
            continue;
        UInt32 version = 0;
        // A version that cannot be read, or one above 0x00300000, counts as 0, meaning unknown.
        // For example, 0x00400000 is stored as 0.
        if (XAUGetComponentVersionFromResource(component, &version) != noErr || SInt32(version) > 0x00300000)
            version = 0;

        // The version is left out of the match on purpose of identity: an updated plug-in must
        // find its old record so that the change can be noticed below.
        const auto stored = m_context->fetch(kPlugInEntity,
            Predicate::all({ Predicate::equals(QStringLiteral("subTypeID"), found.componentSubType),
                Predicate::equals(QStringLiteral("manufacturerID"), found.componentManufacturer),
                Predicate::equals(QStringLiteral("typeID"), found.componentType),
                Predicate::equals(QStringLiteral("arch"), kCurrentArch) }));
        std::shared_ptr<XAUPlugInInfo> unit;
        if (stored && !stored->empty())
            unit = std::dynamic_pointer_cast<XAUPlugInInfo>(stored->front());

        if (!unit) {
            unit = std::dynamic_pointer_cast<XAUPlugInInfo>(m_context->insertNewObject(kPlugInEntity));
            if (!unit)
                continue;
            unit->setValueForKey(found.componentType, QStringLiteral("typeID"));
            unit->setValueForKey(found.componentSubType, QStringLiteral("subTypeID"));
            unit->setValueForKey(found.componentManufacturer, QStringLiteral("manufacturerID"));
            unit->setValueForKey(kCurrentArch, QStringLiteral("arch"));
            unit->setValueForKey(version, QStringLiteral("version"));
            unit->setComponent(component);
            unit->updateNamesFromComponent();
            if (delegate && delegate->xaucacheShouldManageFoundAudioUnit(*unit) == false) {
                // The record was inserted just so the delegate could look at it, so a refusal
                // deletes it again. A refused unit that was already stored is merely skipped
                // further down and keeps its record.
                m_context->deleteObject(unit.get());
                continue;
            }
            m_audioUnits.push_back(unit);
            continue;
        }

        if (delegate && delegate->xaucacheShouldManageFoundAudioUnit(*unit) == false)
            continue;
        unit->setComponent(component);
        const auto lastToolVersion = unit->lastAuvalVersionUsed();
        const SInt16 status = unit->auvalStatus();
        // An unknown version cannot prove that the plug-in is unchanged, so 0 resets the record on
        // every scan, even when 0 is also the stored value. Otherwise a stored 0x00010000 against
        // a found 0x00010100 triggers the reset.
        if (unit->version() != version || version == 0) {
            unit->setValueForKey(version, QStringLiteral("version"));
            unit->setValueForKey(0, QStringLiteral("auvalStatus"));
            unit->setValueForKey(0, QStringLiteral("propertiesStatus"));
            unit->setPropertiesInfo(nullptr);
            unit->updateNamesFromComponent();
            liftAutomaticDisables(*unit);
        } else if (!m_useValidation) {
            // the record stands
        } else if (lastToolVersion && SInt32(*lastToolVersion) < XAUValidator::scalarAuvalVersion()) {
            // A newer validation tool makes only the old verdict stale. The plug-in itself is the
            // same, so its properties and names are kept.
            unit->setValueForKey(0, QStringLiteral("auvalStatus"));
            liftAutomaticDisables(*unit);
        } else if (status == 0 || status == 1 || status == -6) {
            // nothing to do
        } else if (!unit->isUserModified()) {
            // Any stored status other than 0, 1 or -6 disables the unit, unless the user has
            // already decided about it.
            unit->setDisabled(true);
        }
        m_audioUnits.push_back(unit);
    }
}

void XAUCache::reportCrashedPropertyReads(XAUCacheSearchDelegate* delegate)
{
    for (const auto& unit : m_audioUnits) {
        if (unit->propertiesStatus() != -5 || unit->propCrashReported())
            continue;
        // The answer has three states: true clears the status for another attempt, false records
        // the crash without an alert, and no answer, or no delegate, shows the alert first.
        const std::optional<bool> retry
            = delegate ? delegate->xaucacheRetryPropertyCrashedAudioUnit(*unit) : std::nullopt;
        if (retry == true) {
            unit->setValueForKey(0, QStringLiteral("propertiesStatus"));
            continue;
        }
        if (!retry) {
            // The key spells the typographic quotes as escapes; the text shows the quotes.
            const QString text
                = XAULocalizedString(QStringLiteral("^P unexpectedly quit while trying to use the Audio Unit "
                                                    "\\U201C%@\\U201D by \\U201C%@\\U201D.\n"
                                                    "This plug-in may require an update."))
                      .replace(QStringLiteral("\\U201C"), QStringLiteral("\u201C"))
                      .replace(QStringLiteral("\\U201D"), QStringLiteral("\u201D"));
            // With 0 seconds no timeout is set, and the two null button titles leave OK as the
            // single button, so the answer needs no check.
            runAlertWithTimeout(0,
                XAULocalizedString(
                    QStringLiteral("An error has occured with an installed Audio Unit plug-in.")),
                text, XAULocalizedString(QStringLiteral("OK")), {}, {},
                { unit->name(), unit->manufacturer() });
        }
        unit->setValueForKey(true, QStringLiteral("privPropCrashReported"));
    }
}

std::shared_ptr<XAUPlugInInfo> XAUCache::audioUnitAtIndex(unsigned index) const
{
    return index < m_audioUnits.size() ? m_audioUnits[index] : nullptr;
}

// Searches the units accepted by the scan, not the store, and returns the first match or null.
// Architecture needs no test because the scan fetches and creates records for the current one
// only.
std::shared_ptr<XAUPlugInInfo> XAUCache::audioUnitWithType(
    OSType type, OSType subType, OSType manufacturer) const
{
    const auto found = CoreData::filtered(m_audioUnits,
        Predicate::all({ Predicate::equals(QStringLiteral("subTypeID"), subType),
            Predicate::equals(QStringLiteral("manufacturerID"), manufacturer),
            Predicate::equals(QStringLiteral("typeID"), type) }));
    return found.empty() ? nullptr : found.front();
}

bool XAUCache::save(QString* error)
{
    // Without a context this returns false and leaves the error text untouched.
    return m_context && m_context->save(error);
}

QString XAUCache::description() const
{
    QString text = QStringLiteral("XAUCache contains these objects:\n");
    for (const auto& object : m_context->registeredObjects())
        text += QStringLiteral("-----------------\n") + object->description();
    return text;
}

// Shows a modal alert and returns 1 for the first button, 0 for the second and -1 for any other
// outcome. ^P becomes the host name in both title and text, but the arguments fill placeholders in
// the text only.
int XAUCache::runAlertWithTimeout(double seconds, const QString& title, const QString& text,
    const QString& defaultButton, const QString& alternateButton, const QString& otherButton,
    const QStringList& arguments)
{
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Warning);
    const QString placeholder = QStringLiteral("^P");
    if (!title.isNull())
        alert.setMessageText(QString(title).replace(placeholder, m_hostName));
    alert.setInformativeText(
        text.isNull() ? QString() : XAUFormat(QString(text).replace(placeholder, m_hostName), arguments));
    alert.addButtonWithTitle(
        defaultButton.isNull() ? XAULocalizedString(QStringLiteral("OK")) : defaultButton);
    // The answer depends on button position, so a third button is added only when there is a
    // second. Otherwise it would take second place and return 0.
    if (!alternateButton.isNull()) {
        alert.addButtonWithTitle(alternateButton);
        if (!otherButton.isNull())
            alert.addButtonWithTitle(otherButton);
    }
    if (seconds > 0)
        alert.setTimeout(seconds);
    const int answer = alert.runModal();
    if (answer == AppKit::AlertFirstButtonReturn)
        return 1;
    if (answer == AppKit::AlertSecondButtonReturn)
        return 0;
    return -1;
}
