#include "CVideoUtilities.h"

#include "CString.h"

namespace rurize
{

CURLRef CVideoUtilities::CEmptyMedia::getURL()
{
    return CURLRef(new CURL(CStringRef(new CString("emptymedia:///emptyfile", kCFStringEncodingUTF8))));
}

} // namespace rurize
