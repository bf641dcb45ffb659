#pragma once
// Umbrella header of the Core Foundation stand-in.

#include <CoreFoundation/CFBase.h>
#if __has_include(<CoreFoundation/CFError.h>)
#include <CoreFoundation/CFError.h>
#endif
#if __has_include(<CoreFoundation/CFString.h>)
#include <CoreFoundation/CFString.h>
#endif
#if __has_include(<CoreFoundation/CFNumber.h>)
#include <CoreFoundation/CFNumber.h>
#endif
#if __has_include(<CoreFoundation/CFData.h>)
#include <CoreFoundation/CFData.h>
#endif
#if __has_include(<CoreFoundation/CFArray.h>)
#include <CoreFoundation/CFArray.h>
#endif
#if __has_include(<CoreFoundation/CFDictionary.h>)
#include <CoreFoundation/CFDictionary.h>
#endif
#if __has_include(<CoreFoundation/CFUUID.h>)
#include <CoreFoundation/CFUUID.h>
#endif
#if __has_include(<CoreFoundation/CFPropertyList.h>)
#include <CoreFoundation/CFPropertyList.h>
#endif
#if __has_include(<CoreFoundation/CFURL.h>)
#include <CoreFoundation/CFURL.h>
#endif
#if __has_include(<CoreFoundation/CFXMLNode.h>)
#include <CoreFoundation/CFXMLNode.h>
#endif
#if __has_include(<CoreFoundation/CFXMLParser.h>)
#include <CoreFoundation/CFXMLParser.h>
#endif
#if __has_include(<CoreFoundation/CFTree.h>)
#include <CoreFoundation/CFTree.h>
#endif
#if __has_include(<CoreFoundation/CFBundle.h>)
#include <CoreFoundation/CFBundle.h>
#endif
#if __has_include(<CoreFoundation/CFRunLoop.h>)
#include <CoreFoundation/CFRunLoop.h>
#endif
#if __has_include(<CoreFoundation/CFNotificationCenter.h>)
#include <CoreFoundation/CFNotificationCenter.h>
#endif
#if __has_include(<CoreFoundation/CFPreferences.h>)
#include <CoreFoundation/CFPreferences.h>
#endif
#if __has_include(<CoreFoundation/CFDate.h>)
#include <CoreFoundation/CFDate.h>
#endif
