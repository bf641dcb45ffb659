#pragma once
// Umbrella header of the QuickTime stand-in.

#include <QuickTime/ImageCompression.h>
#include <QuickTime/IsochronousDataHandler.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieMetaData.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieText.h>
#include <QuickTime/Movies.h>
#include <QuickTime/QuickDraw.h>
#include <QuickTime/QuickTimeComponents.h>
#include <QuickTime/TimeBases.h>
#include <QuickTime/VisualContext.h>
