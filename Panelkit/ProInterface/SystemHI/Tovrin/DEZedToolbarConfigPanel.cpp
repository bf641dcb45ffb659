/*
 * Registers the professional toolbar customization sheet with its forms, then fills and lays out a
 * sheet for one edited toolbar. Setup goes through initForToolbar, where the base must succeed
 * before the look's colours are put on. Loading builds a palette toolbar of the allowed items and
 * a picture of the default set, both with the edited toolbar as delegate but with notifications
 * and autosaving off. Layout lets the base place the parts, then measures the palette's items to
 * centre them, moving the scroll view instead once a tall palette has been wrapped in one.
 */
#include "DEZedToolbarConfigPanel.h"

#include "DEZedJumperBundle.h"
#include "DEZedToolbarView.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedScrollView.h>
#include <Tessakit/DEZedToolbar.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include "ui_NSToolbarConfigPanel.h"
#include "ui_NSToolbarConfigPanelAquaCongruency.h"
#include "ui_NSToolbarConfigPanelClassicLarge.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace
{

// The Form object can be dropped right after setupUi, since the widgets it makes belong to the
// dialog. A widget that is not a QDialog is left as it came.
template <class Form> void registerForm(const char* name)
{
    AppKit::FormRegistry::registerForm(
        QString::fromLatin1(PanelkitBundleFolder), QString::fromLatin1(name), [](QWidget* widget) {
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                Form().setupUi(dialog);
        });
}

QColor defaultBorderColor()
{
    // Looked up once and kept for the rest of the run, so a later change of the theme colour does
    // not reach the border.
    static const QColor color = DEZedColor::toolbarConfigPanelDefaultBorderColor();
    return color;
}

void setTextColor(QLabel* label, const QColor& color)
{
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

double _DEZedPaletteOriginX(double contentWidth, double need, double inset)
{
    // need is measured from the view's left edge and so already holds the inset. Taking the inset
    // off again makes the blanks at both sides equal: 600, 400 and 8 give 96, so the first item
    // starts at 104 and the last ends at 496, 104 short of the edge.
    double x = std::round((contentWidth - need - inset) / 2);
    // In a narrow sheet the left margin wins over centring: 420, 400 and 8 would give 6 and a
    // first item at 14, so the view moves to 12 and the item to 20.
    if (x + inset < 20)
        x = 20 - inset;
    return x;
}

// _DEZedDefaultToolbarRendering

_DEZedDefaultToolbarRendering::_DEZedDefaultToolbarRendering(QWidget* parent)
    : AppKit::_ToolbarImageRepView(parent)
{
}

QRectF _DEZedDefaultToolbarRendering::_imageRect() const
{
    // Measured in points, so a picture captured at ratio 2 takes half its pixel count. Centred
    // across, kept at the top.
    const QSizeF size = image().deviceIndependentSize();
    return QRectF((width() - size.width()) / 2, 0, size.width(), size.height());
}

void _DEZedDefaultToolbarRendering::drawRect(QPainter& painter, const QRectF&)
{
    const QRectF rect = _imageRect();
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(rect.topLeft(), image());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(defaultBorderColor());
    // Half a point inward, the border's centre line falls within the picture's edge; on the edge
    // itself half the stroke would lie outside.
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

QImage _DEZedDefaultToolbarRendering::_computeDragImage() const
{
    // The picture is first laid on an opaque window background and that result is drawn at half
    // opacity. Fading the picture alone would leave its clear areas empty in the drag image.
    QImage opaque(image().size(), QImage::Format_ARGB32_Premultiplied);
    opaque.setDevicePixelRatio(image().devicePixelRatio());
    opaque.fill(DEZedColor::windowBackgroundColor());
    {
        QPainter painter(&opaque);
        painter.drawImage(QPointF(0, 0), image());
    }
    QImage drag(image().size(), QImage::Format_ARGB32_Premultiplied);
    drag.setDevicePixelRatio(image().devicePixelRatio());
    drag.fill(Qt::transparent);
    QPainter painter(&drag);
    painter.setOpacity(0.5);
    painter.drawImage(QPointF(0, 0), opaque);
    return drag;
}

void _DEZedDefaultToolbarRendering::mouseDown(const QPointF&)
{
    const QImage dragImage = _computeDragImage();
    const QRectF rect = _imageRect();
    auto* drag = new QDrag(this);
    drag->setMimeData(_dragPasteboard());
    drag->setPixmap(QPixmap::fromImage(dragImage));
    drag->setHotSpot(QPoint(0, 0));
    (void)rect;
    // Blocks in an event loop of its own until the drag ends; Qt then deletes the QDrag.
    drag->exec(Qt::CopyAction);
}

// DEZedToolbarConfigPanel

void DEZedToolbarConfigPanel::install()
{
    registerForm<Ui::NSToolbarConfigPanel>("NSToolbarConfigPanel");
    registerForm<Ui::NSToolbarConfigPanelClassicLarge>("NSToolbarConfigPanelClassicLarge");
    registerForm<Ui::NSToolbarConfigPanelAquaCongruency>("NSToolbarConfigPanelAquaCongruency");
    ProSystemPanels::_appKitJumperBundle()->jumpResource(
        QStringLiteral("NSToolbarConfigPanel"), QStringLiteral("nib"));
    AppKit::PanelFactory::registerToolbarConfigPanelClass(
        [] { return std::make_unique<DEZedToolbarConfigPanel>(); });
}

DEZedToolbarConfigPanel::DEZedToolbarConfigPanel(QWidget* parent)
    : AppKit::ToolbarConfigPanel(parent)
{
}

bool DEZedToolbarConfigPanel::initForToolbar(std::shared_ptr<AppKit::Toolbar> toolbar, int width)
{
    // When the base declines, the colours stay unset and the failure is passed on. The pointer is
    // moved away here, so code after this line must not use toolbar.
    if (!AppKit::ToolbarConfigPanel::initForToolbar(std::move(toolbar), width))
        return false;
    return _init();
}

bool DEZedToolbarConfigPanel::_init()
{
    // The look's own background shows through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DEZedColor::windowBackgroundColor());
    setPalette(palette);
    setTextColor(_individualItemsText, DEZedColor::controlTextColor());
    setTextColor(_defaultItemsText, DEZedColor::controlTextColor());
    return true;
}

void DEZedToolbarConfigPanel::_loadData()
{
    auto palette
        = std::make_shared<DEZedToolbar>(QStringLiteral("palette for %1").arg(_editedToolbar->identifier()));
    _individualItemsToolbar = palette;
    // The view learns that it acts as a palette before it gets the toolbar, and the toolbar has
    // its delegate, with notifications off, before items load. Keep this order when adding steps.
    _individualItemsToolbarView->_setActsAsPalette(true, _editedToolbar.get());
    _individualItemsToolbarView->_setWantsKeyboardLoop(false);
    _individualItemsToolbarView->setToolbar(palette);
    palette->setAutosavesConfiguration(false);
    palette->setDelegate(_editedToolbar.get());
    palette->_setDelegateNotificationsEnabled(false);
    palette->_loadInitialItemIdentifiers(_editedToolbar->_allowedItemIdentifiers(), true);
    _loadDefaultSetImageRep();
    _setUpTextField(_individualItemsText);
    _setUpTextField(_defaultItemsText);
    const QString table = QStringLiteral("Toolbar");
    if (_individualItemsText)
        _individualItemsText->setText(
            AppKit::_NXKitString(table, QStringLiteral("Drag your favorite items into the toolbar\\U2026")));
    if (_defaultItemsText)
        _defaultItemsText->setText(
            AppKit::_NXKitString(table, QStringLiteral("\\U2026 or drag the default set into the toolbar.")));
    // The entry is found by its stored mode, not by its place in the list; a mode that is not
    // listed gives -1, which clears the selection.
    if (_displayModePopUp)
        // The default mode shows as icon and label, which it is.
        _displayModePopUp->setCurrentIndex(
            _displayModePopUp->findData(_editedToolbar->displayMode() == AppKit::ToolbarDisplayModeDefault
                    ? int(AppKit::ToolbarDisplayModeIconAndLabel)
                    : _editedToolbar->displayMode()));
    if (DEZedToolbar::_allowSmallIcons() && _useSmallIconsCheckBox)
        _useSmallIconsCheckBox->setChecked(_editedToolbar->sizeMode() == AppKit::ToolbarSizeModeSmall);
}

double DEZedToolbarConfigPanel::_maxToolbarWidth() const
{
    const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
    // A usable width of 1920 allows 1440; with no screen at all the answer is 768.
    return 0.75 * (screen ? screen->availableGeometry().width() : 1024);
}

void DEZedToolbarConfigPanel::_loadDefaultSetImageRep()
{
    const QStringList identifiers = _editedToolbar->_defaultItemIdentifiers();
    // An off-screen window of the toolbar, drawn once and captured.
    DEZedWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1, 1);
    auto toolbar = std::make_shared<DEZedToolbar>(
        QStringLiteral("%1 %2").arg(QStringLiteral("DEZedToolbarConfigPanel"), _editedToolbar->identifier()));
    toolbar->_setAutovalidatesItems(false);
    // The window owns the view, so both go when this method returns and only the picture outlives
    // them.
    auto* view = new DEZedToolbarView(&window);
    view->resize(1, 1);
    view->_setWantsKeyboardLoop(false);
    view->_setForceItemsToBeMinSize(true);
    view->_setAllowsMultipleRows(false);
    view->setToolbar(toolbar);
    toolbar->setAutosavesConfiguration(false);
    toolbar->setDelegate(_editedToolbar.get());
    toolbar->_setDelegateNotificationsEnabled(false);
    toolbar->_loadInitialItemIdentifiers(identifiers, true);
    view->_sizeHorizontallyToFit();
    view->_setDrawsBaseline(false);
    window.resize(view->size());
    view->move(0, 0);
    // A set wider than the limit is cut off at the right, not shrunk: 1600 against a limit of 1440
    // loses its last 160 points.
    const int width = int(std::min<double>(view->width(), _maxToolbarWidth()));
    view->_setAllItemsTransparentBackground(true);
    // Sized in device pixels: 700 by 60 at ratio 2 makes 1400 by 120. A new QImage holds undefined
    // pixels, hence the fill before drawing.
    QImage picture(
        QSize(width, view->height()) * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(view->devicePixelRatioF());
    picture.fill(Qt::transparent);
    view->render(&picture, QPoint(), QRegion(0, 0, width, view->height()), QWidget::DrawChildren);
    _defaultToolbarImageRep->setImageRepForItemIdentifiers(picture, identifiers);
}

double DEZedToolbarConfigPanel::_proNecessaryWidthOfToolbarView(AppKit::ToolbarView* view) const
{
    // Takes the furthest right edge rather than the sum of widths, so the gaps and the left inset
    // count too. No items give 0.
    double right = 0;
    for (const AppKit::ToolbarItemViewer* viewer : view->_itemViewers())
        right = std::max<double>(right, viewer->geometry().x() + viewer->geometry().width());
    return std::ceil(right);
}

double DEZedToolbarConfigPanel::_proInsetOfFirstColumnInToolbarView(AppKit::ToolbarView* view) const
{
    // 10000 marks that no item was seen; position 0 of the toolbar's metrics then takes its place.
    double left = 10000;
    for (const AppKit::ToolbarItemViewer* viewer : view->_itemViewers())
        left = std::min<double>(left, viewer->geometry().x());
    if (left == 10000 && view->toolbar())
        left = (*view->toolbar()->_metrics())[0];
    return std::round(left);
}

QSizeF DEZedToolbarConfigPanel::_offsetFromStartRect() const
{
    QSizeF offset = AppKit::ToolbarConfigPanel::_offsetFromStartRect();
    if (const auto* window
        = dynamic_cast<const DEZedWindow*>(parentWidget() ? parentWidget()->window() : nullptr))
        offset.rheight() += window->_borderView()->borderThickness();
    return offset;
}

double DEZedToolbarConfigPanel::_resizeToolbarViewToFit(AppKit::ToolbarView* view)
{
    view->_fullLayout();
    const double before = view->height();
    view->_sizeVerticalyToFit();
    const double after = view->height();
    if (after > _maxIndividualItemViewHeight && !_individualItemsScrollView) {
        auto* scroll = new DEZedScrollView(contentView());
        const QSizeF size = DEZedScrollView::frameSizeForContentSize(
            QSizeF(view->width(), _maxIndividualItemViewHeight), false, true, 0);
        scroll->setGeometry(QRectF(view->pos(), size).toRect());
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->viewport()->setAutoFillBackground(false);
        // The view must keep its full height to be scrolled; a resizable widget would be fitted to
        // the viewport instead.
        scroll->setWidgetResizable(false);
        view->setParent(nullptr);
        scroll->setWidget(view);
        scroll->show();
        _individualItemsScrollView = scroll;
    }
    return after - before;
}

void DEZedToolbarConfigPanel::_layoutForData()
{
    if (_desiredSheetWidth != -1) {
        _defaultToolbarImageRep->sizeWidthToFit();
        const double textWidth = _individualItemsText ? _individualItemsText->width() : 0;
        const double needed
            = std::max<double>(_individualItemsText ? _individualItemsText->sizeHint().width() : 0,
                _defaultToolbarImageRep->width());
        // The width the text would have once the sheet takes the desired width: 500 desired, 600
        // now and a text of 560 leave 460. If the text or the picture needs 480, the wish is
        // dropped before the base lays out.
        const double available = _desiredSheetWidth - width() + textWidth;
        if (needed > available)
            _desiredSheetWidth = -1;
    }
    AppKit::ToolbarConfigPanel::_layoutForData();
    const QRect rendering = _defaultToolbarImageRep->geometry();
    // Keeps the y and height the base chose, but spans the sheet less 23 on each side: 554 of 600.
    _defaultToolbarImageRep->setGeometry(23, rendering.y(), width() - 46, rendering.height());
    AppKit::ToolbarView* palette = _individualItemsToolbarView;
    const double need = _proNecessaryWidthOfToolbarView(palette);
    const double inset = _proInsetOfFirstColumnInToolbarView(palette);
    QWidget* placed
        = _individualItemsScrollView ? static_cast<QWidget*>(_individualItemsScrollView.data()) : palette;
    // The earlier value is put back afterwards, so a call made within another layout does not
    // clear that layout's mark.
    const bool was = palette->layoutInProgress();
    palette->setLayoutInProgress(true);
    placed->setGeometry(int(_DEZedPaletteOriginX(contentView()->width(), need, inset)), placed->y(),
        int(need), placed->height());
    // The scroll view does not resize its widget, so the palette is given the new width here and
    // keeps its full height.
    if (_individualItemsScrollView)
        palette->resize(int(need), palette->height());
    palette->setLayoutInProgress(was);
}

bool DEZedToolbarConfigPanel::hasLargeMetricsMask() const
{
    return Tessakit::lookCongruencyForObject(nullptr) == 1;
}

// The palette's placement for the module's tests, which load the module as the program does.
extern "C" __attribute__((visibility("default"))) double PanelkitPaletteOriginXForTesting(
    double contentWidth, double need, double inset)
{
    return _DEZedPaletteOriginX(contentWidth, need, inset);
}
