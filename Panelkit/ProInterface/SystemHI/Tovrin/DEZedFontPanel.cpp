#include "DEZedFontPanel.h"

#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <AppKit/PanelFactory.h>

#include <Tessakit/DEZedControls.h>

#include <QFontDialog>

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
