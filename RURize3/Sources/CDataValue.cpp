/*
 * Supplies the fallback body for each conversion, so a subclass overrides just the ones its value
 * can answer and callers need no type check first.
 */
#include "CDataValue.h"

#include "CBuffer.h"
#include "CException.h"
#include "CString.h"
#include "CUUID.h"

namespace rurize
{

CDataValue::~CDataValue() noexcept(false) = default;

void CDataValue::refuseConversion()
{
    // raise() throws and the method is declared noreturn, which is why the conversions below can
    // end without returning a value. Overrides should not call the base version as a default,
    // since it always throws.
    CParamException("this type of conversion cannot be made for this object").raise();
}

CStringRef CDataValue::createString() const
{
    refuseConversion();
}

SInt32 CDataValue::getIntValue() const
{
    refuseConversion();
}

double CDataValue::getDoubleValue() const
{
    refuseConversion();
}

float CDataValue::getFloatValue() const
{
    refuseConversion();
}

SInt64 CDataValue::getLongLongValue() const
{
    refuseConversion();
}

UInt32 CDataValue::getUnsignedValue() const
{
    refuseConversion();
}

bool CDataValue::getBoolValue() const
{
    refuseConversion();
}

double CDataValue::getDate() const
{
    refuseConversion();
}

CBufferRef CDataValue::getBuffer() const
{
    refuseConversion();
}

CUUIDRef CDataValue::getUUID() const
{
    refuseConversion();
}

CFNumberRef CDataValue::getCFNumber() const
{
    refuseConversion();
}

CFDataRef CDataValue::getCFData() const
{
    refuseConversion();
}

} // namespace rurize
