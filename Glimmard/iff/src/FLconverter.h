#pragma once
// Named converters that a stream file can be put behind (FLfile::filter), the default filter name
// new files get, the install folder and the loader of ".asc" script plug-ins. Constructing a
// converter registers it; a static instance is how a converter joins the registry.

#include <string>

namespace Glimmard
{

class FLfile;
struct XLscope;

class FLconverter
{
public:
    FLconverter();
    virtual ~FLconverter();
    FLconverter(const FLconverter&) = delete;
    FLconverter& operator=(const FLconverter&) = delete;

    // Compared without regard to case.
    virtual const char* name() const = 0;
    // Reads input to its end and writes the converted bytes to output. Runs on a worker thread.
    virtual void convert(FLfile* input, FLfile* output) = 0;
    // A new instance of the same converter; it registers itself, find takes it off again.
    virtual FLconverter* create() const = 0;

    // A new instance (owned by the caller, not registered) of the first converter of that name.
    static FLconverter* find(const char* name);

private:
    void unlink();
    FLconverter* m_next = nullptr;
    bool m_linked = false;
};

// Loads the converters of a plug-in path: none is loaded this way, the answer is always 0.
int FLloadPlugins(const char* path);

// The name without white space, lower-cased; blanks only or none clear it.
void FLsetDefaultFilter(const char* name);
std::string FLdefaultFilter();

// The folder the library is installed in, always ending in one "/".
void FLsetInstallFolder(const char* path);
std::string FLinstallFolder();

// Finds, checks and runs a script plug-in once per path: 0 loaded (now or before), -1 not a
// script or failed, -2 not found (errno recorded). A relative path is looked up in the install
// folder's "plugins/", then in "$HOME/.torvel/compozo/plugins/".
int FLloadScriptPlugin(const char* path, XLscope* scope);

} // namespace Glimmard
