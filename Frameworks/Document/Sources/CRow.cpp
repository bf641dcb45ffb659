#include "CRow.h"

namespace loop
{

CRow::CRow() noexcept = default;
CRow::~CRow() noexcept(false) = default;

} // namespace loop
