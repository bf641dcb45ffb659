// The program's entry point: raises the open-file limit, chooses the classic look, installs the
// terminate handler and runs the application.

#include <KQMainInterface.h>
#include <LoopwrightStartup.h>

#include <CException.h>

#include <Tessakit/DEZedApplication.h>

#include <cerrno>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    constexpr rlim_t kOpenFiles = 10240;
    const rlimit limit { kOpenFiles, kOpenFiles };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return errno;
    if (Tessakit::respondsToSelector(QStringLiteral("changeToLook:")))
        Tessakit::changeToLook(DEZedClassicLook);
    rurize::CException::setTerminateHandler(nullptr);
    DEZedSetMainInterfaceLoader([] {
        InstallLoopwrightServices();
        return KQLoadMainInterface();
    });
    return DEZedApplicationMain(argc, argv);
}
