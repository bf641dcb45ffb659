/*
 * Defines only the destructor; the reading methods are empty in the header.
 */
#include "COfflineFileParser.h"

namespace loop
{

COfflineFileParser::~COfflineFileParser() noexcept(false) = default;

} // namespace loop
