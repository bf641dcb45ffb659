/*
 * Measures a volume's capacity and free space and shows them as a bar, a tool tip and the text of
 * an optional control. Setting the path measures the capacity once, and from then on only the free
 * space is measured again, by a repeating timer or on request. Each measurement goes through one
 * update step, which rebuilds the texts and asks for a redraw if the figure has changed. The
 * capacity has to be known before that step, because the texts and the drawing divide by it, and 0
 * stands for a volume that could not be read.
 */
#include "DEZedAvailableSpaceBar.h"

#include "LoopFileUtilities.h"
#include "LoopUITheme.h"
#include "LoopUIThemeStore.h"

#include <AppKit/NumberFormatter.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>

#include <QMetaProperty>
#include <QStorageInfo>

namespace
{

constexpr std::uint32_t kBarFillAsset = 55; // "PAA_DiscMPBar_FillNoAnim"
constexpr std::uint32_t kBarBackgroundAsset = 56; // "PAA_DiscMPBar_Bckgrnd"

// Every argument is named once after the caller's format, so that each is read whichever of
// them the format uses; the text is cut at the marker afterwards.
const QString kArgumentTail = QStringLiteral("~~%1$@ %2$@ %3$qu %4$@ %5$qu %6$@ %7$f");

QVariantMap defaultByteSuffixes()
{
    const auto bundle = Foundation::Bundle::mainBundle();
    // Without a main bundle the key itself serves as the suffix.
    auto text = [&bundle](const QString& key) { return bundle ? bundle->localizedStringForKey(key) : key; };
    return {
        { QStringLiteral("b"), text(QStringLiteral("B_bytes")) },
        { QStringLiteral("kb"), text(QStringLiteral("KB")) },
        { QStringLiteral("mb"), text(QStringLiteral("MB")) },
        { QStringLiteral("gb"), text(QStringLiteral("GB")) },
        { QStringLiteral("tb"), text(QStringLiteral("TB")) },
    };
}

QString numberText(double value)
{
    // Made on first use, shared by all bars and kept until the program ends. One decimal is always
    // shown: 1.5 gives "1.5" and 24 gives "24.0".
    static AppKit::NumberFormatter* const formatter = [] {
        auto* f = new AppKit::NumberFormatter;
        f->setFormat(QStringLiteral("#,##0.0"));
        return f;
    }();
    return formatter->stringForObjectValue(value);
}

// The volume's name as a file manager shows it; the path's last component when none answers.
QString displayNameForPath(const QString& path)
{
    const QStorageInfo storage(path);
    if (storage.isValid()) {
        const QString name = storage.displayName();
        if (!name.isEmpty())
            return name;
    }
    // Empty parts are skipped, so a trailing slash does no harm: "/media/Loops/" gives "Loops".
    return path.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

} // namespace

DEZedAvailableSpaceBar::DEZedAvailableSpaceBar(QWidget* parent)
    : View(parent)
    , m_toolTipFormat(QStringLiteral("%1$@ %2$@ (%6$@)"))
    , m_byteSuffixDictionary(defaultByteSuffixes())
{
}

DEZedAvailableSpaceBar::~DEZedAvailableSpaceBar()
{
    // The timer's action holds a bare pointer to this bar, so it must not fire once the bar is
    // gone.
    stopTimer();
}

void DEZedAvailableSpaceBar::awakeFromNib()
{
    if (!m_displayControl)
        return;
    const QString text = m_displayControl->property("text").toString();
    if (text.isEmpty())
        return;
    setDisplayControl(m_displayControl, text);
    // Cleared only after the text has been taken as the format, so the raw placeholders do not
    // stay on show until the next update.
    m_displayControl->setProperty("text", QString());
}

void DEZedAvailableSpaceBar::setVolumePath(const QString& path)
{
    // The stored path is the standardized one, so a path spelled differently is measured again. A
    // null path passes even when the stored one is empty.
    if (path == m_volumePath && !path.isNull())
        return;
    m_volumePath = LoopFileUtilities::standardizedPath(path);
    m_volumeDisplayName = displayNameForPath(m_volumePath);
    // Must precede the update, which fills in texts from the capacity.
    m_capacity = measureCapacity(m_volumePath);
    updateFromVolume();
    if (m_capacity != 0)
        installTimer();
}

void DEZedAvailableSpaceBar::setBackgroundImage(const AppKit::Image& image)
{
    m_backgroundImage = image;
    setNeedsDisplay();
}

void DEZedAvailableSpaceBar::setForegroundImage(const AppKit::Image& image)
{
    m_foregroundImage = image;
    setNeedsDisplay();
}

void DEZedAvailableSpaceBar::setByteSuffixDictionary(const QVariantMap& suffixes)
{
    m_byteSuffixDictionary = suffixes;
    updateNow();
}

void DEZedAvailableSpaceBar::setToolTipStringFormat(const QString& format)
{
    m_toolTipFormat = format;
    updateNow();
}

void DEZedAvailableSpaceBar::setDisplayControl(QWidget* control, const QString& format)
{
    if (!control)
        return;
    const QMetaObject* meta = control->metaObject();
    const int index = meta->indexOfProperty("text");
    // A refused control leaves the earlier control and its format in place.
    if (index < 0 || !meta->property(index).isWritable())
        return;
    m_displayControl = control;
    m_displayControlFormat = format;
}

void DEZedAvailableSpaceBar::setUpdateInterval(double seconds)
{
    m_updateInterval = seconds;
    // Read before stopTimer clears the pointer. A bar stopped by an interval of 0 therefore stays
    // stopped when a positive one follows, until a path is set again.
    const bool wasRunning = m_timer != nullptr;
    stopTimer();
    if (wasRunning)
        installTimer();
}

void DEZedAvailableSpaceBar::updateNow()
{
    // Makes the next measurement differ from the stored one, so the texts are rebuilt even if the
    // volume has not changed; the setters for the suffixes and the tool tip format rely on this.
    m_available = 0;
    updateFromVolume();
}

void DEZedAvailableSpaceBar::removeFromSuperview()
{
    stopTimer();
    setParent(nullptr);
}

std::uint64_t DEZedAvailableSpaceBar::measureCapacity(const QString& path) const
{
    return LoopFileUtilities::volumeCapacity(path);
}

std::uint64_t DEZedAvailableSpaceBar::measureFreeSpace(const QString& path) const
{
    return LoopFileUtilities::volumeFreeSpace(path);
}

void DEZedAvailableSpaceBar::updateFromVolume()
{
    // While the capacity is 0 the comparison does not count, so an unreadable volume still gets
    // its "---" in the tool tip and the control.
    const std::uint64_t available = measureFreeSpace(m_volumePath);
    // A full volume after updateNow measures the 0 just stored, and is left as it is.
    if (available == m_available && m_capacity != 0)
        return;
    m_available = available;
    setToolTip(stringWithFormat(m_toolTipFormat));
    if (m_displayControl)
        m_displayControl->setProperty("text", stringWithFormat(m_displayControlFormat));
    setNeedsDisplay();
}

void DEZedAvailableSpaceBar::installTimer()
{
    // Written as a negated comparison so that an interval that is not a number is refused too. A
    // timer already running is kept, so setting another path does not add a second one.
    if (m_timer || !(m_updateInterval > 0))
        return;
    m_timer = Foundation::Timer::timerWithTimeInterval(
        m_updateInterval, [this](Foundation::Timer&) { updateFromVolume(); }, {}, true);
    Foundation::RunLoop::currentRunLoop().addTimer(m_timer, Foundation::DefaultRunLoopMode);
    // The common modes let it fire also while the run loop is in one of those instead of the
    // default mode.
    Foundation::RunLoop::currentRunLoop().addTimer(m_timer, Foundation::RunLoopCommonModes);
}

void DEZedAvailableSpaceBar::stopTimer()
{
    // The run loop has its own hold on the timer, so dropping the pointer alone would not stop it.
    if (m_timer)
        m_timer->invalidate();
    m_timer.reset();
}

QString DEZedAvailableSpaceBar::byteText(std::uint64_t bytes) const
{
    constexpr double kKilo = 1024.0;
    const double amount = static_cast<double>(bytes);
    struct Unit {
        double scale;
        const char* key;
    };
    const Unit units[] = {
        { 1.0, "b" },
        { kKilo, "kb" },
        { kKilo * kKilo, "mb" },
        { kKilo * kKilo * kKilo, "gb" },
        { kKilo * kKilo * kKilo * kKilo, "tb" },
    };
    const Unit* unit = &units[0];
    // The scales ascend, so the last one that fits wins: 1023 bytes stay bytes, 1536 become 1.5
    // under "kb", and amounts beyond the last unit stay in "tb". For 0 none fits and the first
    // unit remains.
    for (const Unit& u : units) {
        if (amount >= u.scale)
            unit = &u;
    }
    return numberText(amount / unit->scale)
        + m_byteSuffixDictionary.value(QString::fromLatin1(unit->key)).toString();
}

QString DEZedAvailableSpaceBar::stringWithFormat(const QString& format) const
{
    if (m_capacity == 0)
        return QStringLiteral("---");
    const double percentFree = static_cast<double>(m_available) / static_cast<double>(m_capacity) * 100.0;
    const QString percentText = numberText(percentFree) + u'%';

    using Foundation::createCFString;
    // With 120 of 500 bytes free, "%6$@ free" is filled in as "24.0% free~~" and the tail, then
    // cut to "24.0% free".
    const CFScoped<CFStringRef> fullFormat(createCFString(format + kArgumentTail));
    const CFScoped<CFStringRef> name(createCFString(m_volumeDisplayName));
    const CFScoped<CFStringRef> freeText(createCFString(byteText(m_available)));
    const CFScoped<CFStringRef> capacityText(createCFString(byteText(m_capacity)));
    const CFScoped<CFStringRef> percent(createCFString(percentText));
    // The arguments must keep the order and types numbered in kArgumentTail. Variable arguments
    // are not converted, hence the casts to the type that %qu reads.
    const CFScoped<CFStringRef> filled(CFStringCreateWithFormat(nullptr, nullptr, fullFormat.get(),
        name.get(), freeText.get(), static_cast<unsigned long long>(m_available), capacityText.get(),
        static_cast<unsigned long long>(m_capacity), percent.get(), percentFree));
    const QString text = Foundation::toQString(filled.get());
    return text.left(text.indexOf(QStringLiteral("~~")));
}

void DEZedAvailableSpaceBar::drawRect(const QRectF&, AppKit::GraphicsContext& context)
{
    const QRectF bounds = this->bounds();
    // An unread volume counts as having no free share, so the bar is drawn as wholly used.
    const double freeShare
        = m_capacity == 0 ? 0.0 : static_cast<double>(m_available) / static_cast<double>(m_capacity);
    const double usedShare = 1.0 - freeShare;
    const double w = bounds.width(), h = bounds.height();
    if (!m_backgroundImage.isNull() && !m_foregroundImage.isNull()) {
        // The used part from the background artwork's right-hand share, the free part from the
        // foreground's left-hand share.
        const QSizeF back = m_backgroundImage.size();
        const QSizeF front = m_foregroundImage.size();
        // With a quarter free and a width of 200, the used part covers 50 to 200 and the free part
        // 0 to 50. Source and target are cut at the same share, so the two artworks meet at one
        // edge.
        context.drawImageInRect(m_backgroundImage, QRectF(freeShare * w, 0, usedShare * w, h),
            QRectF(freeShare * back.width(), 0, usedShare * back.width(), back.height()),
            AppKit::CompositingOperation::Copy, 1.0);
        context.drawImageInRect(m_foregroundImage, QRectF(0, 0, freeShare * w, h),
            QRectF(0, 0, freeShare * front.width(), front.height()), AppKit::CompositingOperation::Copy, 1.0);
        return;
    }
    const DEZedThemeRef& theme = LoopUITheme::theme();
    QPainter& painter = context.painter();
    // The themed bar fills from the left instead: the background spans the whole width and the
    // used share is drawn over it, so the order matters.
    DrawThreePartElement(
        painter, bounds, theme, LoopUIThemeStore::atomFor(kBarBackgroundAsset, 1), 0, 1.0, 0);
    // The used share, one point down in this flipped view.
    DrawThreePartElement(painter, QRectF(0, 1, usedShare * w, h), theme,
        LoopUIThemeStore::atomFor(kBarFillAsset, 1), 0, 1.0, 0);
}
