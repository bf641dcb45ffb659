#pragma once
// rurize::CSimpleDecompressor: the base of image decompressor components. The codec-information,
// pre-decompress and band-decompress calls become virtual operations; the compression calls
// answer "not implemented". No exception leaves dispatch: each becomes a result.

#include "CComponentObject.h"

#include <QuickTime/QuickTimeComponents.h>

namespace rurize
{

class CSimpleDecompressor : public CComponentObject
{
public:
    using CComponentObject::CComponentObject;

    ComponentResult dispatch(ComponentParameters* params) override;
    bool canDo(SInt16 selector) override;

    virtual bool canDoMore(SInt16 selector); // false
    virtual void preDecompress(CodecDecompressParams* params) = 0;
    virtual void bandDecompress(CodecDecompressParams* params) = 0;
    virtual void getCodecInfo(CodecInfo* info) = 0;
};

} // namespace rurize
