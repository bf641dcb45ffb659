// libFuzzer target: any bytes as a file-type description text, loaded into a list of its own;
// every match expression that survives is then evaluated over the text's own bytes as a file.
// The expression size cap bounds parse, evaluation and free recursion.

#include "FLfile.h"
#include "FLidentify.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    Glimmard::MLtypeList list;
    list.load("fuzz.types", text.c_str());
    if (size > 0) {
        const std::string name = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(text.data())) + ","
            + std::to_string(size);
        Glimmard::FLfile file;
        if (file.open(name.c_str(), "r", true) == 0)
            (void)list.detect(&file);
    }
    return 0;
}
