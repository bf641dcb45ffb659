#pragma once
// Umbrella header of the AppKit stand-in: the window layer and the Foundation it builds on.

#include <Foundation/Foundation.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/ApplicationDefinedEvent.h>
#include <AppKit/AttributedString.h>
#include <AppKit/Cell.h>
#include <AppKit/Color.h>
#include <AppKit/ColorList.h>
#include <AppKit/ColorPanel.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Event.h>
#include <AppKit/Formatter.h>
#include <AppKit/GraphicsContext.h>
#include <AppKit/Image.h>
#include <AppKit/Matrix.h>
#include <AppKit/Menu.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Movie.h>
#include <AppKit/MovieView.h>
#include <AppKit/NumberFormatter.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/Pasteboard.h>
#include <AppKit/Responder.h>
#include <AppKit/SavePanel.h>
#include <AppKit/Scroller.h>
#include <AppKit/Sound.h>
#include <AppKit/TableView.h>
#include <AppKit/View.h>
#include <AppKit/WindowController.h>
#include <AppKit/WindowDelegate.h>
#include <AppKit/WindowsMenu.h>
#include <AppKit/Workspace.h>
