// A stand-in for the effects library the engine manager enters and leaves: it counts the calls.
// Built twice: with both entry points, and with the exit point alone.

extern "C" {

__attribute__((visibility("default"))) int effectsLibraryEnterCalls = 0;
__attribute__((visibility("default"))) int effectsLibraryExitCalls = 0;

#ifndef EXIT_POINT_ONLY
__attribute__((visibility("default"))) void ODRAEnter()
{
    ++effectsLibraryEnterCalls;
}
#endif

__attribute__((visibility("default"))) void ODRAExit()
{
    ++effectsLibraryExitCalls;
}

} // extern "C"
