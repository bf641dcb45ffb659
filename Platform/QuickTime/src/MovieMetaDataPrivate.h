#pragma once
// What the flattening writer needs of metadata.

#include "MoviePrivate.h"

#include <vector>

// The movie's 'mdta' items as a QuickTime 'meta' box (handler, keys, item list); empty when it
// has none.
std::vector<UInt8> movieMetaDataBox(MovieBody& movie);
