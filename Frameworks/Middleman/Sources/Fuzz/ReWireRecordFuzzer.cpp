// libFuzzer target: any bytes as what a ReWire party leaves in the shared record and sends. The
// first 88 bytes (zero-padded) are the record; every following 4 bytes are a dispatch value; the
// whole input is also the party's string message. Running cycles write only within the buffers,
// whatever rate or frame count the party claims.

#include "CReWire.h"
#include "CReWireMessageHandler.h"

#include <CException.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool named
        = (CReWireIPCServer::setMemoryName("/tmp/ReWireMemory fuzz " + std::to_string(getpid())), true);
    (void)named;
    static CReWireIPCServer server;
    ReWireSharedRecord fields {};
    std::memcpy(&fields, bytes, std::min(size, sizeof fields));
    std::memcpy(&server.record(), &fields, sizeof fields);
    for (std::size_t at = sizeof fields; at + 4 <= size && at < sizeof fields + 64 * 4; at += 4) {
        std::int32_t value = 0;
        std::memcpy(&value, bytes + at, 4);
        server.dispatch(value);
    }
    if (size > 0) {
        try {
            const rurize::CStringRef text(new rurize::CString(
                std::string(reinterpret_cast<const char*>(bytes), size).c_str(), kCFStringEncodingUTF8));
            const rurize::CXMLService message(text);
            CReWireMessageHandler handler(server);
            handler.handleMessage(message);
        } catch (const rurize::CException&) {
            // Not XML: refused with the base library's error.
        }
    }
    return 0;
}
