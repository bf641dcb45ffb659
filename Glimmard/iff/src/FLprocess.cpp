/*
 * Runs functions on threads and command lines as child processes, with FLwait as the one call that
 * waits for either. A command line goes through spawnLine, which splits it, finds its programs,
 * joins the stages with pipes and starts each one with startStage. A thread's id is the address of
 * its heap-allocated handle, listed in the thread table, where FLwait looks before it treats an id
 * as a process. Earlier stages of a pipeline are kept under the last stage's id, so that waiting
 * for that id reaps them all.
 */
#include "FLprocess.h"

#include "FLerror.h"
#include "FLmpipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Glimmard
{

namespace detail
{

// The handle is passed as void*, so the header needs no pthread types. A replacement must answer
// an error number as pthread_create does, not set errno.
ThreadCreate gThreadCreate = [](void* handle, void* (*start)(void*), void* argument) {
    return ::pthread_create(static_cast<pthread_t*>(handle), nullptr, start, argument);
};

} // namespace detail

namespace
{

struct ThreadTable {
    std::mutex mutex;
    std::vector<FLid> ids; // -1 marks a free slot
    // Counts FLwait calls, so that free slots are swept out now and then and not on each wait.
    unsigned waits = 0;
};

ThreadTable& threadTable()
{
    static ThreadTable table;
    return table;
}

struct StartRecord {
    void (*function)(void*);
    void* argument;
};

// Owns the record: it is copied and deleted before the function runs, so it is not held for the
// thread's lifetime.
void* startThread(void* opaque)
{
    const StartRecord record = *static_cast<StartRecord*>(opaque);
    delete static_cast<StartRecord*>(opaque);
    record.function(record.argument);
    return nullptr;
}

// One stage of a command line: the program and its arguments.
using Stage = std::vector<std::string>;

// Looked for anywhere in the line, even inside quotes. The "|" is not among them, so a plain
// pipeline is split here without a shell.
constexpr const char* kShellCharacters = ";!$*?`&(){}~><";
// Characters beyond this are dropped from the word; the line is still accepted.
constexpr std::size_t kMaxWordChars = 4095;

// Splits a line into stages at unquoted "|" words. False for a line that has an empty stage, a
// word glued to a "|" or an unclosed quote.
bool splitLine(const char* line, std::vector<Stage>& stages)
{
    Stage stage;
    std::string word;
    bool quoted = false; // the word has a quoted part, so it exists even when empty
    char quote = 0;
    auto endWord = [&] {
        if (!word.empty())
            stage.push_back(word);
        word.clear();
        quoted = false;
    };
    auto append = [&](char c) {
        if (word.size() < kMaxWordChars)
            word.push_back(c);
    };
    for (const char* p = line; *p; ++p) {
        const char c = *p;
        // Escapes work outside quotes and inside double quotes; between single quotes a backslash
        // is an ordinary character. A backslash before a newline removes both, and one at the very
        // end of the line is ignored.
        if (c == '\\' && quote != '\'') {
            if (!p[1])
                break;
            ++p;
            if (*p != '\n')
                append(*p);
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                append(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            quoted = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            endWord();
        } else if (c == '|') {
            // A blank before the "|" has already ended the word, so an open word here means it was
            // glued on: "a |b" passes and "a|b" does not. An empty stage catches "| a" and "a | |
            // b".
            if (!word.empty() || quoted || stage.empty())
                return false;
            stages.push_back(std::move(stage));
            // A moved-from vector has no guaranteed content, so it is cleared before it collects
            // the next stage.
            stage.clear();
        } else {
            append(c);
        }
    }
    if (quote)
        return false;
    endWord();
    // Refuses an empty line and one that ends in "|", such as "a |".
    if (stage.empty())
        return false;
    stages.push_back(std::move(stage));
    return true;
}

// The program a word names, found through the search path as execvp would; empty when there
// is none.
std::string findProgram(const std::string& word)
{
    // Directories usually pass the execute check as well, so only regular files count.
    auto runnable = [](const std::string& path) {
        struct stat status;
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && ::access(path.c_str(), X_OK) == 0;
    };
    // A word with a slash is a path already and is taken as it stands, without a search.
    if (word.find('/') != std::string::npos)
        return runnable(word) ? word : std::string();
    const char* searchPath = std::getenv("PATH");
    std::string folders = searchPath && *searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        std::string folder = folders.substr(begin, end == std::string::npos ? end : end - begin);
        // An empty entry means the current folder: with PATH "/a::/b" the word w is tried as /a/w,
        // ./w and /b/w.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + word;
        if (runnable(candidate))
            return candidate;
        if (end == std::string::npos)
            return {};
        begin = end + 1;
    }
}

// Sets the child's soft stack limit, then becomes the program. The program and its arguments
// are the shell's positional parameters, never shell text.
constexpr const char* kStackWrapper = "ulimit -S -s 16384 2>/dev/null; exec \"$0\" \"$@\"";
// Goes in front of a whole shell line. The newline ends the ulimit command, and a limit that
// cannot be set does not stop the line from running.
constexpr const char* kStackPrefix = "ulimit -S -s 16384 2>/dev/null\n";

// Starts one stage with its standard input and output on the given descriptors (-1: the
// caller's own). Nothing of the caller is redirected: the child gets its ends through file
// actions. forShell: the stage is one line for the shell; otherwise its first word is the path of
// the program.
pid_t startStage(const Stage& words, bool forShell, int input, int output)
{
    std::vector<std::string> command;
    if (forShell) {
        command = { "/bin/sh", "-c", kStackPrefix + words[0] };
    } else {
        // After -c and its text, the shell takes the next argument as $0 and the rest as $1
        // onwards. So "/usr/bin/sort", "-r" becomes exec "/usr/bin/sort" "-r", and because of exec
        // the program keeps the process id answered here.
        command = { "/bin/sh", "-c", kStackWrapper, words[0] };
        command.insert(command.end(), words.begin() + 1, words.end());
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    // The library ignores the broken-pipe signal; a child must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal mask is inherited as well; an empty one keeps signals blocked in the calling
    // thread from staying blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn ignores the default set and the mask prepared above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    // The pointers lead into the strings of command, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn answers the error number directly. It covers starting /bin/sh; a program that
    // fails to start inside it shows up later in the child's exit status.
    if (failed) {
        FLsetSystemError(failed);
        return -1;
    }
    return pid;
}

// The earlier stages of each running pipeline by the id of its last stage: waiting for a
// pipeline waits for all of its processes, as a shell does, so none is left unreaped.
struct EarlierStages {
    std::mutex mutex;
    std::unordered_map<pid_t, std::vector<pid_t>> byLastStage;
};

EarlierStages& earlierStages()
{
    static EarlierStages stages;
    return stages;
}

void waitForProcess(pid_t pid, int* status)
{
    pid_t ended;
    // A signal can interrupt waitpid before the child ends, so that case is tried again; any other
    // error ends the loop.
    do
        ended = ::waitpid(pid, status, 0);
    while (ended < 0 && errno == EINTR);
}

pid_t spawnLine(const char* line, int input, int output)
{
    if (!line) {
        FLsetSystemError(EINVAL);
        return -1;
    }
    std::vector<Stage> stages;
    const bool forShell = std::strpbrk(line, kShellCharacters) != nullptr;
    if (forShell) {
        stages.push_back({ line });
    } else if (!splitLine(line, stages)) {
        FLsetSystemError(EINVAL);
        return -1;
    }
    // Every program is found before any stage starts, so a bad line starts nothing.
    if (!forShell)
        for (Stage& stage : stages) {
            stage[0] = findProgram(stage[0]);
            if (stage[0].empty()) {
                FLsetSystemError(ENOENT);
                return -1;
            }
        }
    // Read end for the next stage. While it equals input it belongs to the caller and must not be
    // closed here.
    int stageInput = input;
    pid_t pid = -1;
    std::vector<pid_t> started;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const bool last = i + 1 == stages.size();
        int link[2] = { -1, -1 };
        if (!last && FLpipe(link, false) != 0) {
            pid = -1;
            break;
        }
        // For "a | b", a gets the caller's input and the pipe's write end, then b gets the read
        // end and the caller's output.
        pid = startStage(stages[i], forShell, stageInput, last ? output : link[1]);
        // If this process kept the write end open, the next stage would not see the end of its
        // input.
        if (!last)
            ::close(link[1]);
        if (stageInput != input)
            ::close(stageInput);
        stageInput = last ? input : link[0];
        if (pid < 0)
            break;
        if (!last)
            started.push_back(pid);
    }
    // Reached with an open read end only when a later pipe or stage failed.
    if (stageInput != input)
        ::close(stageInput);
    // Entered before the id is returned, so a caller's FLwait is sure to find the list.
    if (pid > 0 && !started.empty()) {
        EarlierStages& stages = earlierStages();
        std::lock_guard guard(stages.mutex);
        stages.byLastStage[pid] = std::move(started);
    }
    return pid;
}

// List of registered waits, oldest first. It has no lock, so calls that change it must not
// overlap.
FLwproc* gWaits = nullptr;

} // namespace

FLid system::sproc(void (*function)(void*), void* argument, bool joinable)
{
    // On the heap because its address becomes the id; it has to live until FLwait deletes it.
    auto* handle = new pthread_t;
    auto* record = new StartRecord { function, argument };
    const int failed = detail::gThreadCreate(handle, startThread, record);
    if (failed) {
        std::fprintf(stderr, "system::sproc(): %s\n", std::strerror(failed));
        FLsetSystemError(failed);
        // The thread did not start, so startThread will not delete the record.
        delete record;
        delete handle;
        return kFLinvalidId;
    }
    if (!joinable)
        ::pthread_detach(*handle);
    const auto id = reinterpret_cast<FLid>(handle);
    ThreadTable& table = threadTable();
    std::lock_guard guard(table.mutex);
    table.ids.push_back(id);
    return id;
}

FLid FLwait(FLid id, int* status)
{
    // waitpid gives 0 and negative ids a wider meaning, such as any child, so they must not reach
    // it.
    if (id <= 0) {
        FLsetSystemError(ECHILD);
        return -1;
    }
    pthread_t* thread = nullptr;
    {
        ThreadTable& table = threadTable();
        std::lock_guard guard(table.mutex);
        // Erasing shifts the slots, so it happens under the lock and before the search.
        if (++table.waits % 21 == 0)
            std::erase(table.ids, FLid(-1));
        for (auto slot = table.ids.rbegin(); slot != table.ids.rend(); ++slot)
            if (*slot == id) {
                *slot = -1;
                thread = reinterpret_cast<pthread_t*>(id);
                break;
            }
    }
    if (thread) {
        ::pthread_join(*thread, nullptr);
        delete thread;
        if (status)
            *status = 0;
        return 0;
    }
    int raw = 0;
    pid_t ended;
    do
        ended = ::waitpid(pid_t(id), &raw, 0);
    while (ended < 0 && errno == EINTR);
    if (ended < 0) {
        FLsetSystemError();
        return -1;
    }
    if (status)
        *status = raw;
    // The list is moved out under the lock and waited for afterwards, so a slow stage does not
    // hold up other threads. A single-stage line has no entry. The status stays that of the last
    // stage.
    std::vector<pid_t> earlier;
    {
        EarlierStages& stages = earlierStages();
        std::lock_guard guard(stages.mutex);
        if (auto found = stages.byLastStage.find(pid_t(id)); found != stages.byLastStage.end()) {
            earlier = std::move(found->second);
            stages.byLastStage.erase(found);
        }
    }
    for (const pid_t stage : earlier)
        waitForProcess(stage, nullptr);
    return ended;
}

pid_t FLspawn(const char* line)
{
    return spawnLine(line, -1, -1);
}

pid_t FLspawnWith(const char* line, int input, int output)
{
    return spawnLine(line, input, output);
}

// The arguments are taken as they are, with no splitting, quotes or escapes. The program sees its
// full path as its own name.
pid_t FLspawnArguments(const std::vector<std::string>& arguments, int input, int output)
{
    if (arguments.empty()) {
        FLsetSystemError(EINVAL);
        return -1;
    }
    Stage stage = arguments;
    stage[0] = findProgram(arguments[0]);
    if (stage[0].empty()) {
        FLsetSystemError(ENOENT);
        return -1;
    }
    return startStage(stage, false, input, output);
}

std::FILE* FLpopen(const char* line, const char* mode, pid_t* pid)
{
    int ends[2];
    if (FLpipe(ends, false) != 0)
        return nullptr;
    // A null mode counts as writing.
    const bool reading = mode && mode[0] == 'r';
    const int kept = reading ? ends[0] : ends[1];
    const int given = reading ? ends[1] : ends[0];
    const pid_t started = reading ? spawnLine(line, -1, given) : spawnLine(line, given, -1);
    ::close(given);
    std::FILE* stream = started < 0 ? nullptr : ::fdopen(kept, reading ? "r" : "w");
    if (!stream) {
        // Recorded before close() can change errno. When nothing was started, spawnLine has
        // already recorded the reason.
        if (started >= 0)
            FLsetSystemError();
        ::close(kept);
        // The kept end is closed by now, so a child busy with the pipe sees it end; waiting first
        // could block for good.
        if (started >= 0)
            FLwait(started, nullptr);
        if (pid)
            *pid = -1;
        return nullptr;
    }
    if (pid)
        *pid = started;
    return stream;
}

int FLsystem(const char* line)
{
    const pid_t pid = FLspawn(line);
    if (pid < 0)
        return -1;
    int status = 0;
    if (FLwait(pid, &status) < 0)
        return -1;
    return status;
}

void FLwproc::add(FLid id)
{
    auto* wait = new FLwproc(id);
    // Walks the link fields themselves, so an empty list and the end of a longer one are handled
    // alike.
    FLwproc** link = &gWaits;
    while (*link)
        link = &(*link)->m_next;
    *link = wait;
}

void FLwproc::waitAll()
{
    // Ends only because the destructor takes the object off the list, which moves gWaits on to the
    // next.
    while (gWaits)
        delete gWaits;
}

FLwproc::~FLwproc()
{
    for (FLwproc** link = &gWaits; *link; link = &(*link)->m_next)
        if (*link == this) {
            *link = m_next;
            break;
        }
    FLwait(m_id, nullptr);
}

} // namespace Glimmard
