#pragma once
// Umbrella header of the Foundation stand-in.

#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/Exception.h>
#include <Foundation/FileManager.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>
#include <Foundation/Object.h>
#include <Foundation/RecursiveLock.h>
#include <Foundation/Task.h>
#include <Foundation/Thread.h>
#include <Foundation/Timer.h>
#include <Foundation/UndoManager.h>
#include <Foundation/UserDefaults.h>
#include <Foundation/ValueTransformer.h>
