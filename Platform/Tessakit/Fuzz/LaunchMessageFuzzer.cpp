// libFuzzer target: any bytes as the path list a later launch sends to the running program,
// decoded and encoded again.

#include <Tessakit/DEZedApplication.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const QStringList paths = DEZedDecodeLaunchMessage(message);
    // Every absolute path comes back byte for byte (escaping may carry a list past the limit).
    QStringList absolute;
    for (const QString& path : paths)
        if (path.startsWith(QLatin1Char('/')))
            absolute << path;
    const QByteArray again = DEZedEncodeLaunchMessage(absolute);
    if (again.size() <= DEZedLaunchMessageLimit && DEZedDecodeLaunchMessage(again) != absolute)
        __builtin_trap();
    return 0;
}
