// The program's entry point: raises the open-file limit, chooses the classic look, installs the
// terminate handler and runs the application.

#include <KQMainInterface.h>
#include <LoopwrightStartup.h>

#include <CException.h>

#include <Tessakit/DEZedApplication.h>

#include <algorithm>

#include <sys/resource.h>

namespace
{

// Up to 10,240 open files, as far as the hard limit allows; neither limit is ever lowered. Where
// the limit cannot be raised the program still starts: it opens fewer files at once.
void raiseOpenFileLimit()
{
    constexpr rlim_t kOpenFiles = 10240;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // RLIM_INFINITY is the largest value: an unlimited hard limit allows it all.
    const rlim_t wanted = std::min(kOpenFiles, limit.rlim_max);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    raiseOpenFileLimit();
    if (Tessakit::respondsToSelector(QStringLiteral("changeToLook:")))
        Tessakit::changeToLook(DEZedClassicLook);
    rurize::CException::setTerminateHandler(nullptr);
    DEZedSetMainInterfaceLoader([] {
        InstallLoopwrightServices();
        return KQLoadMainInterface();
    });
    return DEZedApplicationMain(argc, argv);
}
