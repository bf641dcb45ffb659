#pragma once
// The professional look's named colours. Main thread only.

#include <QColor>

class DEZedColor
{
public:
    static QColor toolbarSeparatorItemColor();
    static QColor toolbarConfigPanelDefaultBorderColor();
    static QColor controlTextColor();
    static QColor disabledControlTextColor();
    static QColor controlTextShadowColor();
    static QColor windowBackgroundColor();
    // The selection behind items of a heads-up list, and the thin marks between items.
    static QColor selectedTextBackgroundHUDColor();
    static QColor separatorColor();
    static QColor fontPanelOuterSeparatorColor();
    // Selected rows, and the background of lists and browsers.
    static QColor controlHighlightColor();
    static QColor controlBackgroundColor();
    // The colour panel's slider borders and ticks, list borders and the swatch's cell frame.
    static QColor colorPanelScaleSliderBorderColor1();
    static QColor colorPanelScaleSliderBorderColor2();
    static QColor colorPanelScaleSliderBorderColor3();
    static QColor colorPanelScaleSliderTickColor();
    static QColor listBorderSideOuterColor();
    static QColor listBorderSideInnerColor();
    static QColor listBorderBottomInnerColor();
    static QColor bezelFillColor();
    // The colour name list: selections (key and not key), their text, the sample border and the
    // page scroller's border patch.
    static QColor alternateSelectedControlColor();
    static QColor alternateSelectedControlTextColor();
    static QColor secondarySelectedControlColor();
    static QColor colorPanelNameListBorderColor();
    static QColor colorPanelNameListBorderPatchColor();
    // The open panel: its sidebar, scope bar and scope buttons, pane separators and the
    // selection of a disabled item.
    static QColor navPanelSidebarActiveBackgroundColor();
    static QColor navPanelSidebarInactiveBackgroundColor();
    static QColor navPanelSidebarGroupTitleTextColor();
    static QColor navPanelSidebarInactiveGroupTitleTextColor();
    static QColor navPanelSidebarGroupTitleHighlightedTextColor();
    static QColor navPanelSidebarHighlightColorActiveKeyStart();
    static QColor navPanelSidebarHighlightColorActiveKeyEnd();
    static QColor navPanelSidebarHighlightColorActiveKeyBacking();
    static QColor navPanelSidebarHighlightColorInactiveKeyStart();
    static QColor navPanelSidebarHighlightColorInactiveKeyEnd();
    static QColor navPanelSidebarHighlightColorInactiveKeyBacking();
    static QColor navPanelSidebarHighlightColorNonKeyStart();
    static QColor navPanelSidebarHighlightColorNonKeyEnd();
    static QColor navPanelSidebarHighlightColorNonKeyBacking();
    static QColor navPanelSidebarSelectedRowTextColor();
    static QColor navPanelSidebarSelectedRowTextShadowColor();
    static QColor navPanelScopeButtonNormalEnabledTextColor();
    static QColor navPanelScopeButtonNormalDisabledTextColor();
    static QColor navPanelScopeButtonHighlightEnabledTextColor();
    static QColor navPanelScopeButtonHighlightDisabledTextColor();
    static QColor navPanelScopeButtonNormalTextShadowColor();
    static QColor navPanelScopeButtonHighlightTextShadowColor();
    static QColor navPanelScopeBarGradientTop();
    static QColor navPanelScopeBarGradientBottom();
    static QColor finalPaneSeparatorColor();
};
