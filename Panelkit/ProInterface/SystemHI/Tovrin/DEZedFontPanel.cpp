#include "DEZedFontPanel.h"

#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <AppKit/PanelFactory.h>

#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedNamedSystemColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QAbstractButton>
#include <QFontDialog>
#include <QPixmap>

void DEZedFontPanel::install()
{
    const auto jumper = ProSystemPanels::_appKitJumperBundle();
    jumper->jumpResource(QStringLiteral("NSFontPanel"), QStringLiteral("nib"));
    AppKit::PanelFactory::registerFontPanelClass(
        []() -> std::unique_ptr<AppKit::FontPanel> { return std::make_unique<DEZedFontPanel>(); });
    for (const QString& name : imageNames())
        jumper->jumpSystemImage(name, true);
}

const QStringList& DEZedFontPanel::imageNames()
{
    static const QStringList names { QStringLiteral("DEZedFontPanelActionButton"),
        QStringLiteral("DEZedFontPanelActionButtonPressed"), QStringLiteral("DEZedFontPanelBlurEffect"),
        QStringLiteral("DEZedFontPanelOffsetEffect"), QStringLiteral("DEZedFontPanelOpacityEffect"),
        QStringLiteral("DEZedFontPanelPaperColor"), QStringLiteral("DEZedFontPanelShadowEffect"),
        QStringLiteral("DEZedFontPanelShadowEffectPressed"), QStringLiteral("DEZedFontPanelStrikeEffect"),
        QStringLiteral("DEZedFontPanelStrikeEffectPressed"), QStringLiteral("DEZedFontPanelTextColor"),
        QStringLiteral("DEZedFontPanelUnderlineEffect"), QStringLiteral("DEZedFontPanelUnderlineEffectPressed") };
    return names;
}

DEZedWindowFrame::Maker DEZedFontPanel::frameViewClassForStyleMask(unsigned)
{
    return &DEZedWindowFrame::make;
}

_DEZedFontPanelSubclassData& DEZedFontPanel::_subclassData()
{
    static auto* data = new _DEZedFontPanelSubclassData;
    return *data;
}

void DEZedFontPanel::setSizesSheet(DEZedPanel* sheet)
{
    _subclassData().setSizesSheet(sheet);
}

void DEZedFontPanel::runSizesSheet()
{
    DEZedPanel* sheet = _subclassData().sizesSheet();
    if (!sheet)
        return;
    if (dialog() && sheet->parentWidget() != dialog())
        sheet->setParent(dialog(), sheet->windowFlags());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
}

void DEZedFontPanel::_sheetDidEnd(DEZedPanel* sheet)
{
    if (sheet)
        sheet->hide();
}

std::shared_ptr<DEZedThemeFacet> DEZedFontPanel::_plusIconFacet()
{
    return DEZedThemeFacet::facetWithElement(26, 70, DEZedSystemTheme::systemTheme());
}

std::shared_ptr<DEZedThemeFacet> DEZedFontPanel::_minusIconFacet()
{
    return DEZedThemeFacet::facetWithElement(26, 70, 1, 0, DEZedSystemTheme::systemTheme());
}

void DEZedFontPanel::setAddToSizeListButtonImage(QAbstractButton& button)
{
    button.setIcon(QIcon(QPixmap::fromImage(_plusIconFacet()->imageForState(0))));
}

void DEZedFontPanel::setRemoveFromSizeListButtonImage(QAbstractButton& button)
{
    button.setIcon(QIcon(QPixmap::fromImage(_minusIconFacet()->imageForState(0))));
}

void DEZedFontPanel::setupCollectionButtons(DEZedSegmentedControl& control)
{
    if (control.segmentCount() < 2)
        control.setSegmentCount(2);
    control.setThemeImageSource(_plusIconFacet(), 0);
    control.setThemeImageSource(_minusIconFacet(), 1);
    control.setAction([this](AppKit::SegmentedControl& sender) {
        collectionButtonPressed(static_cast<DEZedSegmentedControl&>(sender));
    });
    _subclassData().setCollectionButtons(&control);
}

bool DEZedFontPanel::collectionButtonPressed(DEZedSegmentedControl& sender)
{
    sender.setTag(sender.selectedSegment() == 0 ? 1 : 0);
    return collectionButtonPressed(sender.tag());
}

void DEZedFontPanel::_setAttributes(const QVariantMap& attributes, bool isMultiple)
{
    const QString foreground = QStringLiteral("NSColor");
    if (!DEZedNamedSystemColor::isNamedSystemColor(attributes.value(foreground))) {
        FontPanel::_setAttributes(attributes, isMultiple);
        return;
    }
    QVariantMap without = attributes;
    without.remove(foreground);
    FontPanel::_setAttributes(without, isMultiple);
}
