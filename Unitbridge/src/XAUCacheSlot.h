#pragma once
// One processor slot of the cache: the unit validating there, its program and its timing, and
// where its output goes in the results view.

#include "XAUCache.h"
#include "XAUTimeMarker.h"
#include "XAUValidator.h"

struct XAUCache::Slot {
    std::unique_ptr<XAUValidator> validator;
    std::shared_ptr<XAUPlugInInfo> plugIn;
    std::unique_ptr<XAUTimeMarker> marker;
    float nextFrontSeconds = 0;
    qsizetype textPosition = 0;
    bool firstTry = false;
};
