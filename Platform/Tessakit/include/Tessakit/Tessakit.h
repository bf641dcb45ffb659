#pragma once
// Umbrella header of the Tessakit stand-in: the professional controls, the theme machinery and
// the view modules, on AppKit.

#include <AppKit/AppKit.h>

#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedProgressIndicator.h>
#include <Tessakit/DEZedTheme.h>
#include <Tessakit/DEZedViewModule.h>
#include <Tessakit/DEZedWindow.h>
#include <Tessakit/DEZedZoomScroller.h>
