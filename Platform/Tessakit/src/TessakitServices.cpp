// What the professional panels ask of the framework: look records, the panels switch, the
// persistent defaults, posing, method replacement, the log and the strings table.

#include <Tessakit/DEZedApplication.h>

#include <CoreFoundation/ProgramName.h>

#include <AppKit/ColorPickerPanel.h>
#include <AppKit/Image.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>

#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include <cstdio>

namespace
{

const DEZedThemeLook kProfessionalLook { "Professional", DEZedDefaultLook };
const DEZedThemeLook kClassicLook { "Classic", DEZedClassicLook };
const DEZedThemeLook kCongruentLook { "Congruent", DEZedCongruentLook };
const DEZedThemeLook kGrayLook { "Gray", DEZedGrayLook };

// Null until changeToThemeLook sets it. The pointer is borrowed, so the record must live as long
// as it is set here.
const DEZedThemeLook* gThemeLook = nullptr;
bool gPanelsDisabled = false;
Tessakit::LogRecorder gLogRecorder;

const QString kTessakitIdentifier = QString::fromStdString(program::identifier("Tessakit"));

void logLine(const QString& line)
{
    // The line is written and flushed before the recorder sees it. A recorder that logs through
    // these functions comes back in here.
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
    if (gLogRecorder)
        gLogRecorder(line);
}

} // namespace

// The null at the end stops the loop in themeLookRecord, which starts at index 1 to step over the
// null at the front. A new record goes between the two.
const DEZedThemeLook* const gThemeLookRefs[]
    = { nullptr, &kProfessionalLook, &kClassicLook, &kCongruentLook, &kGrayLook, nullptr };

const DEZedThemeLook* Tessakit::themeLookRecord(DEZedLook look)
{
    for (int i = 1; gThemeLookRefs[i]; ++i)
        if (gThemeLookRefs[i]->look == look)
            return gThemeLookRefs[i];
    // A look that has no record in the table is answered with the Professional one, so the result
    // is not null.
    return &kProfessionalLook;
}

const DEZedThemeLook* Tessakit::currentSystemThemeLook()
{
    // A record set through changeToThemeLook stands while its look is the current one.
    return gThemeLook && gThemeLook->look == currentLook() ? gThemeLook : themeLookRecord(currentLook());
}

void Tessakit::changeToThemeLook(const DEZedThemeLook* look)
{
    // Stored first, yet used only once currentLook() agrees with it. If a caller's own Gray record
    // is set and the look later becomes Classic, currentSystemThemeLook gives kClassicLook; back
    // at Gray, the caller's record counts again. Null drops the record and leaves the look as it
    // is.
    gThemeLook = look;
    if (look)
        changeToLook(look->look);
}

int Tessakit::lookCongruencyForObject(const void*)
{
    const DEZedThemeLook* look = currentSystemThemeLook();
    return look && (look->look == DEZedCongruentLook || look->look == DEZedGrayLook) ? 1 : 0;
}

bool Tessakit::shouldDisableProSystemPanels()
{
    return gPanelsDisabled;
}

void Tessakit::setShouldDisableProSystemPanels(bool disable)
{
    gPanelsDisabled = disable;
}

QString Tessakit::defaultsDomainName()
{
    return kTessakitIdentifier;
}

Foundation::UserDefaults& Tessakit::persistentDefaults()
{
    // Kept for the process: panels read their switches from it at any time.
    static auto* defaults = new Foundation::UserDefaults(defaultsDomainName());
    return *defaults;
}

bool Tessakit::defaultExistsForKey(const QString& key)
{
    // Tells a key with a stored value from one without, which the bool from boolForDefaultsKey
    // cannot show.
    return persistentDefaults().persistentObjectForKey(key).isValid();
}

bool Tessakit::boolForDefaultsKey(const QString& key)
{
    return persistentDefaults().boolForKey(key);
}

void Tessakit::proPoseAsClass(
    const QString& platformClassName, std::function<std::shared_ptr<AppKit::AlertPanel>()> maker)
{
    AppKit::PanelFactory::registerAlertClass(platformClassName, std::move(maker));
}

void Tessakit::proPoseAsClass(
    const QString& platformClassName, std::function<std::unique_ptr<AppKit::SavePanel>()> maker)
{
    // Only one save panel class can be posed for. With another name the maker is dropped and the
    // call just leaves a line in the log, whereas the alert overload hands its name on unchecked.
    if (platformClassName == AppKit::PanelFactory::SavePanelClassName)
        AppKit::PanelFactory::registerSavePanelClass(std::move(maker));
    else
        logInvocationOfMethod(QStringLiteral("Tessakit"), QStringLiteral("proPoseAsClass:"),
            QStringLiteral("no save panel class %1").arg(platformClassName));
}

Tessakit::BundleForClassIMP Tessakit::setImp(
    BundleForClassIMP imp, const QString& selector, const QString& className, bool classMethod)
{
    // The colour panel's method is tested first because the check after it turns away every class
    // but NSBundle. Both replaceable methods are class methods.
    if (classMethod && className == QLatin1String("NSColorPanel")
        && selector == QLatin1String("_bundleForClassPresentInAppKit:"))
        return AppKit::ColorPickerPanel::setBundleForClassPresentInAppKitLookup(imp);
    if (!classMethod || className != QLatin1String("NSBundle")
        || selector != QLatin1String("bundleForClass:")) {
        logInvocationOfMethod(QStringLiteral("Tessakit"),
            QStringLiteral("setImp:forSelector:ofClassNamed:classMethod:"),
            QStringLiteral("no replaceable method %1 of %2").arg(selector, className));
        // Null here means that nothing was replaced; the reason is in the log.
        return nullptr;
    }
    return Foundation::Bundle::setBundleForClassLookup(imp);
}

Tessakit::FindSystemImageIMP Tessakit::setImp(
    FindSystemImageIMP imp, const QString& selector, const QString& className, bool classMethod)
{
    // The type of imp picks this overload, so a bundle selector passed with an image lookup ends
    // here as not replaceable.
    if (!classMethod || className != QLatin1String("NSImage")
        || selector != QLatin1String("_findSystemImageNamed:")) {
        logInvocationOfMethod(QStringLiteral("Tessakit"),
            QStringLiteral("setImp:forSelector:ofClassNamed:classMethod:"),
            QStringLiteral("no replaceable method %1 of %2").arg(selector, className));
        return nullptr;
    }
    return AppKit::Image::setSystemImageLookup(imp);
}

void Tessakit::logWithFormat(const QString& object, const QString& text)
{
    logLine(object + QStringLiteral(": ") + text);
}

void Tessakit::logInvocationOfMethod(const QString& object, const QString& selector, const QString& text)
{
    logLine(object + QLatin1Char(' ') + selector + QLatin1Char(' ') + text);
}

Tessakit::LogRecorder Tessakit::setLogRecorder(LogRecorder recorder)
{
    // The old recorder is handed back so that a caller can put it in place again afterwards. An
    // empty recorder leaves stderr as the only output.
    LogRecorder previous = std::move(gLogRecorder);
    gLogRecorder = std::move(recorder);
    return previous;
}

void NSLog(const QString& line)
{
    logLine(line);
}

QString _TessakitString(const QString& table, const QString& key)
{
    // The key itself stands in for the text when the bundle is not found.
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(kTessakitIdentifier);
    return bundle ? bundle->localizedStringForKey(key, {}, table) : key;
}
