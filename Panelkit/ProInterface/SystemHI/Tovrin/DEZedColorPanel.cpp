/*
 * Puts the professional colour panel in AppKit's place and draws the highlight in its toolbar.
 * install() registers the forms, the makers of the panel and its toolbar, and a hook on the lookup
 * of bundles by class name; then each picker's jumper bundle goes into one map by name, which the
 * hook consults first. A picker without a folder gets no entry, so its lookup falls through to the
 * saved one. Panels made later take their style mask from the look's congruency, and the toolbar
 * view finds the viewer to highlight by the selected item's identifier.
 */
#include "DEZedColorPanel.h"
#include "DEZedColorPickerViews.h"

#include "DEZedColorPanelControls.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <QAbstractItemView>
#include <QBoxLayout>

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace
{
const QString kEnableNonKitPickersKey = QStringLiteral("DEZedColorPanel.enableNonKitPickers");

// The lookup that setImp() handed back. It is null until install() has run, and the hook then
// answers null for a class that has no jumper.
Foundation::Bundle::BundleForClassLookup gSavedBundleForClassIMP = nullptr;

QString& pickerDirectoryOverride()
{
    // A local static is built on first use, so callers don't depend on the order in which globals
    // are set up. Empty means that AppKit's own directory applies.
    static QString directory;
    return directory;
}

// A picker class finds its picker jumper; any other class what AppKit found before.
std::shared_ptr<Foundation::Bundle> _DEZedColorPanelBundleForClassIMP(const QString& className)
{
    const auto& jumpers = DEZedColorPanel::_appKitPickerJumperBundlesByName();
    if (const auto found = jumpers.find(className); found != jumpers.end())
        return found->second;
    return gSavedBundleForClassIMP ? gSavedBundleForClassIMP(className) : nullptr;
}

// The add and remove control's signs.
QIcon signImage(bool plus)
{
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The bars cross at the centre (8, 8): this one covers x 4 to 12 and y 7 to 9, the upright one
    // x 7 to 9 and y 4 to 12. The colour is read now, so a finished icon doesn't follow a later
    // change of the text colour.
    painter.fillRect(QRectF(4, 7, 8, 2), DEZedColor::controlTextColor());
    if (plus)
        painter.fillRect(QRectF(7, 4, 2, 8), DEZedColor::controlTextColor());
    return QIcon(image);
}

// The module's forms of the panel and its pickers, in each variant: the professional frame
// around the content that AppKit's pickers fill.
void registerColorForms()
{
    // Eight names in three variants make 24 forms. The builder captures the bare name as its own
    // QString, so it can outlive the loop, and the three variants of a name build the same
    // content.
    for (const char* name : { "NSColorPanel", "NSColorPickerWheel", "NSColorPickerSliders",
             "NSColorPickerPageableNameList", "NSColorPickerPageableNameListRenameSheet", "NSColorPickerUser",
             "NSColorUserRenameAlert", "NSColorPickerCrayon" })
        for (const char* variant : { "", "ClassicLarge", "AquaCongruency" })
            AppKit::FormRegistry::registerForm(QString::fromLatin1(PanelkitBundleFolder),
                QString::fromLatin1(name) + QString::fromLatin1(variant),
                [name = QString::fromLatin1(name)](QWidget* view) {
                    auto* layout = new QVBoxLayout(view);
                    layout->setContentsMargins(2, 2, 2, 2);
                    // The crayon box and the user palette sit in their professional views.
                    QWidget* content = nullptr;
                    if (name == QLatin1String("NSColorPickerCrayon"))
                        content = new DEZedColorPickerCrayonView(view);
                    else if (name == QLatin1String("NSColorPickerUser"))
                        content = new _DEZedColorPickerUserViewBorder(view);
                    else
                        content = new QWidget(view);
                    content->setObjectName(QStringLiteral("content"));
                    QPalette palette = content->palette();
                    palette.setColor(QPalette::Window, DEZedColor::windowBackgroundColor());
                    palette.setColor(QPalette::WindowText, DEZedColor::controlTextColor());
                    content->setPalette(palette);
                    const bool drawsItself = name == QLatin1String("NSColorPickerCrayon")
                        || name == QLatin1String("NSColorPickerUser");
                    // The plain widgets are filled with the Window colour set above. The crayon
                    // and user views go without that fill and get an inner layout instead, whose
                    // margin of 4 keeps the picker's content off their edges.
                    content->setAutoFillBackground(!drawsItself);
                    if (drawsItself) {
                        auto* inner = new QVBoxLayout(content);
                        inner->setContentsMargins(4, 4, 4, 4);
                    }
                    layout->addWidget(content);
                    // The name list shows its colours in the professional list.
                    if (name == QLatin1String("NSColorPickerPageableNameList")) {
                        // A widget takes one layout only. This is possible because the name list
                        // isn't among the views that got the inner layout above; the same holds
                        // for the sliders below.
                        auto* column = new QVBoxLayout(content);
                        column->setContentsMargins(0, 0, 0, 0);
                        auto* list = new DEZedColorPickerPageableNameListScrollView(content);
                        list->setObjectName(QStringLiteral("nameListScrollView"));
                        list->setMinimumSize(160, 120);
                        column->addWidget(list);
                        auto* addRemove = new AppKit::SegmentedControl(content);
                        addRemove->setObjectName(QStringLiteral("addRemoveControl"));
                        addRemove->setSegmentCount(2);
                        // Segment 0 is add and segment 1 is remove. Both images are set before
                        // sizeToFit() so that the size can take them into account.
                        addRemove->setImage(signImage(true), 0);
                        addRemove->setImage(signImage(false), 1);
                        addRemove->sizeToFit();
                        list->documentView()->setAddRemoveControl(addRemove);
                        column->addWidget(addRemove, 0, Qt::AlignLeft);
                    }
                    // The sliders' colour-space pop-up, which the picker fills.
                    if (name == QLatin1String("NSColorPickerSliders")) {
                        auto* column = new QVBoxLayout(content);
                        auto* popUp = new DEZedPopUpButton(content);
                        popUp->setObjectName(QStringLiteral("colorSpacePopUp"));
                        _proColorPickerColorSpacePopUpCommonInit(popUp->view());
                        column->addWidget(popUp);
                    }
                });
}
} // namespace

// --- install -------------------------------------------------------------------------------

void DEZedColorPanel::install()
{
    registerColorForms();
    ProSystemPanels::_appKitJumperBundle()->jumpResource(
        QStringLiteral("NSColorPanel"), QStringLiteral("nib"));
    // Only the maker is registered here; a panel is built when AppKit calls it. The maker must run
    // initWithContentRect() itself, as that sets the mask and the border view. It passes mask 0,
    // to which the look may add the large metrics bit.
    AppKit::PanelFactory::registerColorPanelClass([]() -> std::unique_ptr<AppKit::ColorPanel> {
        auto panel = std::make_unique<DEZedColorPanel>();
        panel->initWithContentRect(QRectF(0, 0, 240, 420), 0);
        return panel;
    });
    // Hook the lookup once. On a second install() setImp() would hand back our own hook as the
    // saved lookup, and the fallback would then call itself without end.
    if (!gSavedBundleForClassIMP)
        gSavedBundleForClassIMP = Tessakit::setImp(&_DEZedColorPanelBundleForClassIMP,
            QStringLiteral("_bundleForClassPresentInAppKit:"), QStringLiteral("NSColorPanel"), true);
    AppKit::PanelFactory::registerColorPanelToolbarClass([]() -> std::unique_ptr<AppKit::ColorPanelToolbar> {
        return std::make_unique<_DEZedColorPanelToolbar>();
    });

    // The five pickers are set up independently, so one whose folder is not found doesn't stop the
    // ones after it.
    DEZedColorPickerCrayon::install();
    DEZedColorPickerSliders::install();
    DEZedColorPickerUser::install();
    _installListPicker();
    _installWheelPicker();
}

Foundation::Bundle::BundleForClassLookup DEZedColorPanel::_savedBundleForClassPresentInAppKit()
{
    return gSavedBundleForClassIMP;
}

std::map<QString, std::shared_ptr<DEZedJumperBundle>>& DEZedColorPanel::_appKitPickerJumperBundlesByName()
{
    // The map is allocated once and not deleted, so a lookup made while the process exits still
    // finds it intact.
    static auto* jumpers = new std::map<QString, std::shared_ptr<DEZedJumperBundle>>;
    return *jumpers;
}

std::shared_ptr<DEZedJumperBundle> DEZedColorPanel::jumperBundleForAppKitPickerNamed(const QString& name)
{
    // A jumper is made once per name and then shared. A failure isn't stored, so a later call
    // tries the folder again, for instance after the directory was changed.
    auto& jumpers = _appKitPickerJumperBundlesByName();
    if (const auto found = jumpers.find(name); found != jumpers.end())
        return found->second;
    auto own = DEZedJumperBundle::realBundleForClass(QStringLiteral("ProSystemPanels"));
    auto picker = _bundleForAppKitPickerNamed(name);
    if (!picker) {
        // One missing picker must not end the install: it stays AppKit's own.
        NSLog(QStringLiteral(
            "DEZedColorPanel: no colour picker folder for %1 at %2; the picker keeps its plain look")
                  .arg(name, QDir(_appKitPickerDirectory()).filePath(name + QStringLiteral(".colorPicker"))));
        return nullptr;
    }
    auto jumper = DEZedJumperBundle::bundleJumping(picker, own);
    jumpers[name] = jumper;
    return jumper;
}

void DEZedColorPanel::addClassPresentInTessakit(const QString& className)
{
    // The jumper itself isn't needed here: the call is made for the entry it leaves in the map,
    // through which the hook will answer for this class. No resources are redirected.
    jumperBundleForAppKitPickerNamed(className);
}

QString DEZedColorPanel::_appKitPickerDirectory()
{
    const QString& other = pickerDirectoryOverride();
    return other.isEmpty() ? AppKit::ColorPickerPanel::_appKitPickerDirectory() : other;
}

void DEZedColorPanel::_setAppKitPickerDirectory(const QString& directory)
{
    // Set this before install(): jumpers already in the map are not rebuilt for a new directory.
    // An empty string goes back to AppKit's directory.
    pickerDirectoryOverride() = directory;
}

std::shared_ptr<Foundation::Bundle> DEZedColorPanel::_bundleForAppKitPickerNamed(const QString& name)
{
    // The folder is named after the class: for a class Foo and the directory /pickers the path is
    // /pickers/Foo.colorPicker.
    return AppKit::ColorPickerPanel::_pickerBundleAtPath(
        QDir(_appKitPickerDirectory()).filePath(name + QStringLiteral(".colorPicker")));
}

void DEZedColorPickerCrayon::install()
{
    // The jumper is null when the picker's folder was not found. There is then nothing to
    // redirect, and the picker keeps its own form and background image.
    if (const auto jumper
        = DEZedColorPanel::jumperBundleForAppKitPickerNamed(AppKit::ColorPickerCrayonClassName)) {
        jumper->jumpResource(QStringLiteral("NSColorPickerCrayon"), QStringLiteral("nib"));
        jumper->jumpResource(QStringLiteral("NSCrayonPickerBackgroundImage"), QStringLiteral("tiff"));
    }
}

void DEZedColorPickerSliders::install()
{
    if (const auto jumper
        = DEZedColorPanel::jumperBundleForAppKitPickerNamed(AppKit::ColorPickerSlidersClassName)) {
        jumper->jumpResource(QStringLiteral("NSColorPickerSliders"), QStringLiteral("nib"));
        jumper->jumpSystemImage(QStringLiteral("NSColorProfileButton"));
        jumper->jumpSystemImage(QStringLiteral("NSColorProfileButtonSelected"));
    }
}

void DEZedColorPickerUser::install()
{
    if (const auto jumper
        = DEZedColorPanel::jumperBundleForAppKitPickerNamed(AppKit::ColorPickerUserClassName)) {
        jumper->jumpResource(QStringLiteral("NSColorPickerUser"), QStringLiteral("nib"));
        jumper->jumpResource(QStringLiteral("NSColorUserRenameAlert"), QStringLiteral("nib"));
    }
}

void DEZedColorPanel::_installListPicker()
{
    if (const auto jumper = jumperBundleForAppKitPickerNamed(AppKit::ColorPickerPageableNameListClassName)) {
        // Besides its two forms, the list picker has a class redirected: the scroll view that the
        // name list's form creates.
        jumper->jumpClassNamed(QStringLiteral("DEZedColorPickerPageableNameListScrollView"));
        jumper->jumpResource(QStringLiteral("NSColorPickerPageableNameList"), QStringLiteral("nib"));
        jumper->jumpResource(
            QStringLiteral("NSColorPickerPageableNameListRenameSheet"), QStringLiteral("nib"));
    }
}

void DEZedColorPanel::_installWheelPicker()
{
    if (const auto jumper = jumperBundleForAppKitPickerNamed(AppKit::ColorPickerWheelClassName))
        jumper->jumpResource(QStringLiteral("NSColorPickerWheel"), QStringLiteral("nib"));
}

// --- the panel -----------------------------------------------------------------------------

bool DEZedColorPanel::_shouldEnableNonKitPickers()
{
    // The key must exist and be true, so a missing key means off, whatever the second call would
    // answer for it.
    return Tessakit::defaultExistsForKey(kEnableNonKitPickersKey)
        && Tessakit::boolForDefaultsKey(kEnableNonKitPickersKey);
}

const QSet<QString>& DEZedColorPanel::_knownPickerClassNames() const
{
    static const QSet<QString> known { AppKit::ColorPickerWheelClassName, AppKit::ColorPickerSlidersClassName,
        AppKit::ColorPickerPageableNameListClassName, AppKit::ColorPickerUserClassName,
        AppKit::ColorPickerCrayonClassName };
    return known;
}

bool DEZedColorPanel::_shouldLoadColorPickerWithClassName(const QString& className)
{
    // With the default on, any class may load; otherwise only the five pickers that install() sets
    // up.
    if (_shouldEnableNonKitPickers())
        return true;
    return _knownPickerClassNames().contains(className);
}

unsigned DEZedColorPanel::styleMaskForLook(unsigned styleMask)
{
    // Only congruency 1 adds the large metrics bit; the caller's other bits are kept. Applying
    // this twice does no harm, as the bit is combined with OR.
    return Tessakit::lookCongruencyForObject(nullptr) == 1 ? styleMask | DEZedLargeMetricsStyleMask
                                                           : styleMask;
}

void DEZedColorPanel::initWithContentRect(const QRectF& contentRect, unsigned styleMask)
{
    const unsigned mask = styleMaskForLook(styleMask);
    AppKit::ColorPickerPanel::initWithContentRect(contentRect, mask);
    // An invalid QColor stands for no background colour of the panel's own.
    setBackgroundColor(QColor());
    // Freely resizable: no size grip of the window's own.
    if (QWidget* w = window()) {
        // Qt hides a visible window when its flags change, so this belongs here in the set-up,
        // before the panel is shown.
        w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        m_borderView = frameViewClassForStyleMask(mask)(contentRect, mask, w);
        m_borderView->setResizeIndicatorSize(1);
        m_borderView->setMinSize(minSize().toSize());
    }
}

DEZedWindowFrame::Maker DEZedColorPanel::frameViewClassForStyleMask(unsigned)
{
    // The mask doesn't affect the choice: every style gets the same maker, and the mask reaches
    // the frame when the maker is called.
    return &DEZedWindowFrame::make;
}

QSizeF DEZedColorPanel::_newLegalSizeFromSize(const QSizeF& size, bool force, int)
{
    if (!force)
        return size;
    // Each side is raised to the minimum on its own: with a minimum of 200 by 300, a size of 150
    // by 400 becomes 200 by 400. Without force the size passes unchanged, even below the minimum.
    const QSizeF m = minSize();
    return QSizeF(size.width() > m.width() ? size.width() : m.width(),
        size.height() > m.height() ? size.height() : m.height());
}

bool DEZedColorPanel::hasLargeMetricsMask() const
{
    // This asks for the look at each call and doesn't read the mask given at init, so the answer
    // can change if the look does.
    return Tessakit::lookCongruencyForObject(nullptr) == 1;
}

AppKit::ColorSwatch* DEZedColorPanel::makeSwatch(QWidget* parent)
{
    return new DEZedColorSwatch(parent);
}

AppKit::ColorPanelColorWell* DEZedColorPanel::makeWell(QWidget* parent)
{
    return new DEZedColorPanelColorWell(parent);
}

AppKit::ColorPanelResizeDimple* DEZedColorPanel::makeDimple(QWidget* parent)
{
    return new DEZedColorPanelResizeDimple(parent);
}

// --- toolbar -------------------------------------------------------------------------------

namespace
{
AppKit::ToolbarMetrics sharedColorToolbarMetrics;
bool initializedToolbarMetrics = false;
} // namespace

const AppKit::ToolbarMetrics* _DEZedColorPanelToolbar::_metrics()
{
    if (!initializedToolbarMetrics) {
        // Copy the inherited metrics first, then overwrite six of them; the other way round the
        // copy would wipe out the changes. The flag makes this happen once, and all toolbars share
        // the result.
        if (const AppKit::ToolbarMetrics* inherited = AppKit::ColorPanelToolbar::_metrics())
            sharedColorToolbarMetrics = *inherited;
        sharedColorToolbarMetrics[0] = 6;
        sharedColorToolbarMetrics[1] = 0;
        sharedColorToolbarMetrics[10] = 4;
        sharedColorToolbarMetrics[13] = 3;
        sharedColorToolbarMetrics[17] = 8;
        sharedColorToolbarMetrics[18] = 0;
        initializedToolbarMetrics = true;
    }
    return &sharedColorToolbarMetrics;
}

QColor _DEZedColorPanelToolbar::_backgroundColor() const
{
    return DEZedColor::windowBackgroundColor();
}

int _DEZedColorPanelToolbar::_pickerImageIndex(const QString& className)
{
    // These numbers select the picture in _imageForColorPicker(), so they must stay in step with
    // the theme's artwork. A class not listed gives -1, and its picker keeps the image AppKit
    // supplies.
    static const std::map<QString, int> indexes { { AppKit::ColorPickerWheelClassName, 0 },
        { AppKit::ColorPickerSlidersClassName, 1 }, { AppKit::ColorPickerPageableNameListClassName, 2 },
        { AppKit::ColorPickerUserClassName, 3 }, { AppKit::ColorPickerCrayonClassName, 4 } };
    const auto found = indexes.find(className);
    return found == indexes.end() ? -1 : found->second;
}

QImage _DEZedColorPanelToolbar::_imageForColorPicker(const AppKit::ColorPicker& picker)
{
    const int index = _pickerImageIndex(picker.className());
    if (index < 0)
        return AppKit::ColorPanelToolbar::_imageForColorPicker(picker);
    return DEZedThemeFacet::facetWithElement(40, 29, index, 0, DEZedSystemTheme::systemTheme())
        ->imageForState(0);
}

void _DEZedColorPanelToolbar::_loadViewIfNecessary()
{
    if (_toolbarView())
        return;
    // shared_from_this() needs a shared_ptr that already owns the toolbar, and throws otherwise.
    // The registered maker returns a unique_ptr, so its receiver must move it into a shared_ptr
    // before the view is loaded.
    auto self = std::static_pointer_cast<AppKit::Toolbar>(shared_from_this());
    _setToolbarView(_ColorPanelToolbarView::newViewForToolbar(self, _window(), 3));
}

void _DEZedColorPanelToolbar::setSelectedItemIdentifier(const QString& identifier)
{
    // Pass the selection on before asking for the repaint, since drawRect() reads the identifier
    // back from the toolbar. If there is no view yet, nothing needs repainting: the first drawing
    // will read it.
    _weirdCategorySuperInvocationBugWorkaroundSetSelectedItemIdentifier(identifier);
    if (auto* view = dynamic_cast<_ColorPanelToolbarView*>(_toolbarView()))
        view->_didSelectItemWithIdentifier(identifier);
}

_ColorPanelToolbarView* _ColorPanelToolbarView::newViewForToolbar(
    const std::shared_ptr<AppKit::Toolbar>& toolbar, QWidget* window, int)
{
    auto* view = new _ColorPanelToolbarView(window);
    view->setToolbar(toolbar);
    return view;
}

void _ColorPanelToolbarView::_didSelectItemWithIdentifier(const QString&)
{
    // Repaint the whole view, not just the new item: the highlight around the old one has to go as
    // well.
    update();
}

AppKit::ToolbarItemViewer* _ColorPanelToolbarView::_itemViewerWithIdentifier(const QString& identifier) const
{
    for (AppKit::ToolbarItemViewer* viewer : _itemViewers())
        if (viewer && viewer->item() && viewer->item()->itemIdentifier() == identifier)
            return viewer;
    return nullptr;
}

QRectF _ColorPanelToolbarView::_selectionIndicatorRect(const QRectF& v, double viewHeight)
{
    // With y growing upwards, the strip starts at the viewer's upper edge. A viewer at (10, 0) of
    // 32 by 40 in a view 60 high gives (10, 40) and 32 by 19, which ends at 59, one short of the
    // view's top.
    return QRectF(v.x(), v.y() + v.height(), v.width(), viewHeight - (1 + v.height()));
}

void _ColorPanelToolbarView::_patchSelectionIndicatorForItemViewer(
    QPainter& painter, AppKit::ToolbarItemViewer* viewer)
{
    // No viewer shows the selection: nothing to mark.
    if (!viewer)
        return;
    const double h = height();
    // The rectangle is turned to y-up coordinates and the painter is flipped to match; one without
    // the other would put the highlight at the wrong end. In a view 60 high, y 40 is drawn 20
    // below the top.
    const QRectF v = AppKit::flippedRect(QRectF(viewer->geometry()), h);
    painter.save();
    painter.translate(0, h);
    painter.scale(1, -1);
    _reproduceAquaSquareWellHighlightInRect(painter, _selectionIndicatorRect(v, h));
    painter.restore();
}

void _ColorPanelToolbarView::_reproduceAquaSquareWellHighlightInRect(QPainter& painter, const QRectF& r)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The opacities round to whole alpha steps: 0.25 gives 64 and 0.1 gives 26.
    const QColor line(0, 0, 0, qRound(0.25 * 255));
    painter.fillRect(QRectF(r.x(), r.y(), 1, r.height()), line);
    painter.fillRect(QRectF(r.x() + r.width() - 1, r.y(), 1, r.height()), line);
    // Inset by the two edge lines, so the translucent colours don't add up there: a strip 32 wide
    // gets a fill 30 wide.
    painter.fillRect(r.adjusted(1, 0, -1, 0), QColor(0, 0, 0, qRound(0.1 * 255)));
    painter.restore();
}

void _ColorPanelToolbarView::drawRect(QPainter& painter, const QRectF& dirty)
{
    const auto* colorToolbar = dynamic_cast<const AppKit::ColorPanelToolbar*>(toolbar().get());
    const QString selected = colorToolbar ? colorToolbar->selectedItemIdentifier() : QString();
    // The base view draws first, so that the translucent highlight blends over the finished
    // toolbar. If the toolbar is of another kind, the identifier searched for is empty; when no
    // viewer matches, no highlight is drawn.
    DEZedToolbarView::drawRect(painter, dirty);
    _patchSelectionIndicatorForItemViewer(painter, _itemViewerWithIdentifier(selected));
}
