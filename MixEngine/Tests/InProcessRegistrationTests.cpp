// The choice of the engine's manufacturer code and the registration of its units. The choice is
// made once per process, so every case runs in a forked child that starts with nothing chosen;
// this process never asks.

#include "InProcessRegistration.h"
#include "MixerAPI.h"

#include <AudioUnit/Components.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

ComponentResult NoEntry(ComponentParameters*, Handle)
{
    return badComponentSelector;
}

void RegisterTaken(OSType manufacturer, OSType subtype = 'xxxx')
{
    ComponentDescription d { 'aumx', subtype, manufacturer, 0, 0 };
    RegisterComponent(&d, NoEntry, registerComponentGlobal, nullptr, nullptr, nullptr);
}

bool Found(OSType subtype, OSType manufacturer)
{
    ComponentDescription d { 'aumx', subtype, manufacturer, 0, 0 };
    return FindNextComponent(nullptr, &d) != nullptr;
}

// Runs body in a child process; its answer ("" for success, else what went wrong) comes back
// through a pipe.
std::string InChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string answer = body();
        const ssize_t written = write(fds[1], answer.data(), answer.size());
        _exit(written == ssize_t(answer.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + answer;
    return answer;
}

std::string Code(OSType code)
{
    return { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
}

} // namespace

TEST(InProcessRegistration, ChoosesTheFirstFreeManufacturer)
{
    struct Case {
        std::vector<OSType> taken;
        OSType expected;
    };
    const Case cases[] = {
        { {}, 'gnt~' },
        { { 'gnt~', 'gnt0' }, 'gnt1' },
        { { 'gnt0' }, 'gnt~' },
        { { 'gnt~', 'gnt0', 'gnt1', 'gnt2', 'gnt3', 'gnt4', 'gnt5', 'gnt6', 'gnt7', 'gnt8', 'gnt9' },
            'gnt!' },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InChild([&] {
            RegisterTaken('gnx~'); // another code's 'aumx' components do not count
            ComponentDescription other { 'aufx', 'xxxx', 'gnt~', 0, 0 }; // nor other types
            if (c.taken.empty())
                RegisterComponent(&other, NoEntry, registerComponentGlobal, nullptr, nullptr, nullptr);
            for (OSType m : c.taken)
                RegisterTaken(m);
            const OSType chosen = FindInProcessManufacturer();
            return chosen == c.expected ? std::string() : "chose " + Code(chosen);
        }),
            "")
            << Code(c.expected);
    }
}

TEST(InProcessRegistration, ChoosesOnceAndRegistersEveryQueuedUnit)
{
    EXPECT_EQ(InChild([] {
        const OSType before[] = { 'pass', 'vol ', 'pan*' };
        for (OSType subtype : before)
            QueueInProcessAudioUnit(NoEntry, subtype);
        if (Found('pass', 'gnt~'))
            return std::string("registered before the first call");
        const OSType chosen = FindInProcessManufacturer();
        if (chosen != 'gnt~')
            return "chose " + Code(chosen);
        for (OSType subtype : before)
            if (!Found(subtype, chosen))
                return Code(subtype) + " not found";
        // Now taken by our own units, yet the choice stands: the Component Manager is not asked.
        RegisterTaken('gnt~');
        if (FindInProcessManufacturer() != 'gnt~')
            return std::string("chose again");
        QueueInProcessAudioUnit(NoEntry, 'tee<');
        if (!Found('tee<', 'gnt~'))
            return std::string("a late unit was not registered at once");
        ComponentDescription description {};
        if (QZGetPrivateAudioUnitDescription('scop', &description) != 0)
            return std::string("description failed");
        const ComponentDescription expected { 'aumx', 'scop', 'gnt~', 0, 0 };
        if (std::memcmp(&description, &expected, sizeof expected) != 0)
            return std::string("wrong description");
        if (QZGetPrivateAudioUnitDescription('scop', nullptr) != -50)
            return std::string("NULL accepted");
        return std::string();
    }),
        "");
}
