#pragma once
// Umbrella header of the AppKit stand-in: the window layer and the Foundation it builds on.

#include <Foundation/Foundation.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/AttributedString.h>
#include <AppKit/Color.h>
#include <AppKit/Image.h>
#include <AppKit/ModalSession.h>
