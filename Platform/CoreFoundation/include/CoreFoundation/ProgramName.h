#pragma once
// The program's name, as the stand-ins write it into what they make on its behalf: folders under
// the XDG homes and the install prefix, bundle identifiers, JACK client names, log lines. The
// program's build sets it (the CMake project's name); no stand-in spells it out.

#include <string>
#include <string_view>

namespace program
{

// The name as users see it: "Loopwright".
const std::string& name();
// The name in lower case, for folders, file names, identifiers and log lines: "loopwright".
const std::string& folderName();
// "org.<folder name>.<suffix>": a bundle's or a preference domain's identifier.
std::string identifier(std::string_view suffix);
// "urn:<folder name>:<suffix>": a key in a store that other programs share.
std::string urn(std::string_view suffix);
// The program's environment variable <NAME>_<suffix> ("LOOPWRIGHT_AUDIO_DEVICE"); when it is not
// set, the older spelling LW_<suffix>, which scripts may still use. Null when neither is set.
const char* environment(std::string_view suffix);

} // namespace program
