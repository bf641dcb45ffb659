// libFuzzer target: any bytes as a keyed archive, binary or XML. The root is read as a value and
// as an object of a coded class whose factory reads every kind of key, so references, classes
// and typed values all get decoded; a bad archive may only raise the unarchive error.

#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <cstdlib>

using namespace Foundation;

namespace
{

class Probe : public Object
{
};

ObjectRef decodeProbe(KeyedUnarchiver& d)
{
    d.decodeValueForKey(QStringLiteral("name"));
    d.decodeObjectForKey(QStringLiteral("next"));
    d.decodeBoolForKey(QStringLiteral("flag"));
    d.decodeDoubleForKey(QStringLiteral("gain"));
    d.decodeBytesForKey(QStringLiteral("raw"));
    d.decodeValue();
    d.decodeInt32ForKey(QStringLiteral("count"));
    return std::make_shared<Probe>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool registered = [] {
        KeyedUnarchiver::registerClassFactory(QStringLiteral("LWProbe"), &decodeProbe);
        return true;
    }();
    (void)registered;
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    try {
        KeyedUnarchiver d(data);
        d.decodeValueForKey(QStringLiteral("root"));
        d.decodeObjectForKey(QStringLiteral("root"));
        d.decodeObject();
        d.decodeInt64ForKey(QStringLiteral("count"));
    } catch (const Exception& e) {
        if (e.name() != NSInvalidUnarchiveOperationException)
            std::abort();
    }
    return 0;
}
