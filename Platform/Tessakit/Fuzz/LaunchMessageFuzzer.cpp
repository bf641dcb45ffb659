// libFuzzer target: any bytes as the path list a later launch sends to the running program,
// decoded and encoded again.

#include <Tessakit/DEZedApplication.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const QStringList paths = DEZedDecodeLaunchMessage(message);
    // Undecodable bytes come back as three-byte replacements, which may carry a list past the limit.
    const QByteArray again = DEZedEncodeLaunchMessage(paths);
    if (again.size() <= DEZedLaunchMessageLimit && DEZedDecodeLaunchMessage(again).size() != paths.size())
        __builtin_trap();
    return 0;
}
