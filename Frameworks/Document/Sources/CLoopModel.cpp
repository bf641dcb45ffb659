#include "CLoopModel.h"

namespace loop
{

CLoopModel::CLoopModel() noexcept = default;
CLoopModel::~CLoopModel() noexcept(false) = default;

} // namespace loop
