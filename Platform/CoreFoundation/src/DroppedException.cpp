/*
 * Writes one line to stderr for an exception being dropped, rethrowing the current one locally to
 * reach its what() text; a fixed text stands for other types.
 */
#include <CoreFoundation/DroppedException.h>

#include <CoreFoundation/ProgramName.h>

#include <cstdio>
#include <exception>

void reportDroppedException(const char* context) noexcept
{
    const char* what = "an exception of unknown type";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "%s: %s: %s\n", program::folderName().c_str(), context ? context : "", what);
}
