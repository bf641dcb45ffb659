/*
 * Redirects lookups of chosen resources, classes and system images to a second bundle.
 * Registrations fill three maps: resources are held per jumper, while class names and image names
 * share process-wide maps, where a later registration of the same name replaces the earlier one,
 * whichever jumper made it. install() swaps two free functions in for the toolkit's lookups and
 * keeps the replaced ones in file-level pointers, which serve names without a registration. A path
 * lookup needs no swap: it turns name and type into a key, asks the registered resource for its
 * name in the current look, and passes that to the jumper bundle.
 */
#include "DEZedJumperBundle.h"

#include <Tessakit/DEZedApplication.h>

#include <Foundation/UserDefaults.h>

#include <QFileInfo>

namespace
{
// The implementations that install() replaced. They are null until then, and the real... functions
// below answer an empty result in that case.
Tessakit::BundleForClassIMP gRealBundleForClass = nullptr;
Tessakit::FindSystemImageIMP gRealFindSystemImage = nullptr;
bool gLogPaths = false;

std::shared_ptr<Foundation::Bundle> _DEZedJumperBundleForClassIMP(const QString& className)
{
    return DEZedJumperBundle::bundleForClass(className);
}

AppKit::Image _DEZedJumperFindSystemImageIMP(const QString& name)
{
    return DEZedJumperBundle::_findSystemImageNamed(name);
}
} // namespace

_DEZedJumperResource::_DEZedJumperResource(QString name, bool variesWithLook)
    : m_name(std::move(name))
    , m_variesWithLook(variesWithLook)
{
}

// Looks are compared by address, from entry 1 of the table up to its null end. A look found only
// at entry 0, or a null current look, therefore gets the "UnknownLook_" prefix.
QString _DEZedJumperResource::nameInCurrentLook() const
{
    if (!m_variesWithLook)
        return m_name;
    const DEZedThemeLook* current = Tessakit::currentSystemThemeLook();
    QString prefix = QStringLiteral("UnknownLook_");
    for (int i = 1; gThemeLookRefs[i]; ++i)
        if (gThemeLookRefs[i] == current) {
            prefix = QString::fromUtf8(current->name) + QLatin1Char('_');
            break;
        }
    return prefix + m_name;
}

_DEZedJumperBundleResource::_DEZedJumperBundleResource(QString name, QString newType, bool variesWithLook)
    : _DEZedJumperResource(std::move(name), variesWithLook)
    , m_newType(std::move(newType))
{
}

// For types other than "nib" the look prefix rules of the base class apply. For forms the order of
// the tests matters: with the system panels disabled, "NSAlertPanel" becomes
// "NSAlertPanelClassicLarge" even if the look congruency is 1 as well.
QString _DEZedJumperBundleResource::nameInCurrentLook() const
{
    if (m_newType != QLatin1String("nib"))
        return _DEZedJumperResource::nameInCurrentLook();
    if (Tessakit::shouldDisableProSystemPanels())
        return name() + QStringLiteral("ClassicLarge");
    if (Tessakit::lookCongruencyForObject(nullptr) == 1)
        return name() + QStringLiteral("AquaCongruency");
    return name();
}

// Shares ownership of the jumper, so an image registration keeps its jumper alive.
_DEZedSystemImageResource::_DEZedSystemImageResource(
    QString name, bool variesWithLook, std::shared_ptr<DEZedJumperBundle> jumper)
    : _DEZedJumperResource(std::move(name), variesWithLook)
    , m_jumper(std::move(jumper))
{
}

// The base class is initialised before the members, so jumpedBundle is read for its CFBundle
// before the move into m_jumped empties it.
DEZedJumperBundle::DEZedJumperBundle(
    std::shared_ptr<Foundation::Bundle> jumperBundle, std::shared_ptr<Foundation::Bundle> jumpedBundle)
    // Every operation but the path lookup below works on the jumped bundle's own.
    : Foundation::Bundle(jumpedBundle ? jumpedBundle->cfBundle() : nullptr)
    , m_jumper(std::move(jumperBundle))
    , m_jumped(std::move(jumpedBundle))
{
}

// The arguments come in the opposite order to the constructor's. Both have the same type, so the
// compiler would not notice a swap.
std::shared_ptr<DEZedJumperBundle> DEZedJumperBundle::bundleJumping(
    std::shared_ptr<Foundation::Bundle> jumpedBundle, std::shared_ptr<Foundation::Bundle> jumperBundle)
{
    return std::make_shared<DEZedJumperBundle>(std::move(jumperBundle), std::move(jumpedBundle));
}

// Needs a jumper already owned by a shared_ptr, as bundleJumping() makes it; shared_from_this()
// throws otherwise, so registrations cannot be made from a constructor.
std::shared_ptr<DEZedJumperBundle> DEZedJumperBundle::self()
{
    return std::static_pointer_cast<DEZedJumperBundle>(shared_from_this());
}

void DEZedJumperBundle::jumpClassNamed(const QString& className)
{
    setBundleForClassNamed(self(), className);
}

void DEZedJumperBundle::jumpResource(const QString& name, const QString& type, bool variesWithLook)
{
    jumpResource(name, type, type, variesWithLook);
}

// The key uses the type callers ask for, while newType is what the jumper bundle is asked for.
// After jumpResource("Icon", "tiff", "png", false), a lookup of "Icon" with "tiff" asks the jumper
// bundle for "Icon" with "png". Registering the same name and original type again replaces the
// entry.
void DEZedJumperBundle::jumpResource(
    const QString& name, const QString& originalType, const QString& newType, bool variesWithLook)
{
    m_resourcesByKey[_resourceKeyForName(name, originalType)]
        = std::make_shared<_DEZedJumperBundleResource>(name, newType, variesWithLook);
}

void DEZedJumperBundle::jumpSystemImage(const QString& name, bool variesWithLook)
{
    _jumperBundlesBySystemImageName()[name]
        = std::make_shared<_DEZedSystemImageResource>(name, variesWithLook, self());
}

QString DEZedJumperBundle::_resourceKeyForName(const QString& name, const QString& originalType)
{
    return name + QLatin1Char('.') + originalType;
}

// The path stays empty when neither bundle can be asked. The subdirectory is passed on unchanged
// in both cases.
QString DEZedJumperBundle::pathForResource(
    const QString& name, const QString& type, const QString& subdirectory) const
{
    QString path;
    const auto it = m_resourcesByKey.find(_resourceKeyForName(name, type));
    if (it != m_resourcesByKey.end()) {
        // A registered resource is never looked for in the jumped bundle, found or not.
        if (m_jumper)
            path = m_jumper->pathForResource(
                it->second->nameInCurrentLook(), it->second->newType(), subdirectory);
    } else if (m_jumped) {
        path = m_jumped->pathForResource(name, type, subdirectory);
    }
    // Logs the name and type as requested, not the variant that was looked up.
    if (gLogPaths)
        Tessakit::logInvocationOfMethod(QStringLiteral("DEZedJumperBundle"),
            QStringLiteral("pathForResource:ofType:"),
            QStringLiteral("%1 %2 %3").arg(name, type, path.isEmpty() ? QStringLiteral("nil") : path));
    return path;
}

void DEZedJumperBundle::install()
{
    // A second swap would store our own function as the real one, and the fallback for an
    // unregistered class would then call itself without end.
    if (gRealBundleForClass)
        return;
    gRealBundleForClass = Tessakit::setImp(
        &_DEZedJumperBundleForClassIMP, QStringLiteral("bundleForClass:"), QStringLiteral("NSBundle"), true);
    gRealFindSystemImage = Tessakit::setImp(&_DEZedJumperFindSystemImageIMP,
        QStringLiteral("_findSystemImageNamed:"), QStringLiteral("NSImage"), true);
    // Read here once, so a change of the default shows only in the next run.
    gLogPaths = Tessakit::persistentDefaults().boolForKey(QStringLiteral("DEZedJumperBundle.logPaths"));
    if (gLogPaths)
        Tessakit::logWithFormat(
            QStringLiteral("DEZedJumperBundle"), QStringLiteral("DEZedJumperBundle.logPaths"));
}

void DEZedJumperBundle::setBundleForClassNamed(
    std::shared_ptr<Foundation::Bundle> bundle, const QString& className)
{
    _bundlesByClassName()[className] = std::move(bundle);
}

// A null bundle in the map counts as no registration, so setting null for a class gives it back to
// the real lookup.
std::shared_ptr<Foundation::Bundle> DEZedJumperBundle::bundleForClass(const QString& className)
{
    const auto& bundles = _bundlesByClassName();
    if (const auto it = bundles.find(className); it != bundles.end() && it->second)
        return it->second;
    return realBundleForClass(className);
}

// Asks the jumper bundle directly for a "png", so the image needs no entry among the jumper's
// resources. A missing bundle, path or file, or a file that cannot be read as an image, falls
// through to the real lookup.
AppKit::Image DEZedJumperBundle::_findSystemImageNamed(const QString& name)
{
    const auto& images = _jumperBundlesBySystemImageName();
    if (const auto it = images.find(name); it != images.end()) {
        const auto& jumper = it->second->proJumperBundle();
        if (jumper && jumper->jumperBundle()) {
            const QString path = jumper->jumperBundle()->pathForResource(
                it->second->nameInCurrentLook(), QStringLiteral("png"));
            if (!path.isEmpty() && QFileInfo::exists(path)) {
                const AppKit::Image image = AppKit::Image::imageWithContentsOfFile(path);
                if (!image.isNull())
                    return image;
            }
        }
    }
    return realFindSystemImageNamed(name);
}

std::shared_ptr<Foundation::Bundle> DEZedJumperBundle::realBundleForClass(const QString& className)
{
    return gRealBundleForClass ? gRealBundleForClass(className) : nullptr;
}

AppKit::Image DEZedJumperBundle::realFindSystemImageNamed(const QString& name)
{
    return gRealFindSystemImage ? gRealFindSystemImage(name) : AppKit::Image();
}

// Allocated once and never deleted, so that lookups made while static objects are being destroyed
// still find a valid map.
std::map<QString, std::shared_ptr<Foundation::Bundle>>& DEZedJumperBundle::_bundlesByClassName()
{
    static auto* bundles = new std::map<QString, std::shared_ptr<Foundation::Bundle>>;
    return *bundles;
}

std::map<QString, std::shared_ptr<_DEZedSystemImageResource>>&
DEZedJumperBundle::_jumperBundlesBySystemImageName()
{
    static auto* images = new std::map<QString, std::shared_ptr<_DEZedSystemImageResource>>;
    return *images;
}
