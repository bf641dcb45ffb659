// The code of a test component bundle: one entry routine that accepts every call.

extern "C" __attribute__((visibility("default"))) long TestComponentEntry(void*, void*)
{
    return 0;
}
