#pragma once
// Worker threads and child processes of the image library: system::sproc starts a thread and
// answers its id, FLwait waits for a thread id or a process id, FLspawn runs a command line of
// one or more stages joined by " | " without redirecting anything of the calling process, and
// FLpopen / FLsystem build on it. Command lines come from the library's own code, never from
// outside data.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Glimmard
{

// A thread id (a heap cell known to the thread table) or a process id.
using FLid = std::intptr_t;
constexpr FLid kFLinvalidId = -1;

namespace system
{
// Starts function(argument) on a new thread, joinable (wait for it with FLwait) or detached.
// Answers kFLinvalidId, with the error printed and recorded, when no thread could be started.
FLid sproc(void (*function)(void*), void* argument, bool joinable);
} // namespace system

// Joins a thread started joinable (status 0, answer 0), or waits for a child process (answer
// its id, status its raw wait status). -1 with the error recorded when the id is neither.
FLid FLwait(FLid id, int* status = nullptr);

// Starts the stages of a command line, each from the search path with its words as arguments
// ('' and "" group, \ escapes; a word before "|" must end at a blank). A line holding one of
// ;!$*?`&(){}~>< runs whole through /bin/sh -c. Every child starts with a soft stack limit of
// 16 MiB and the default broken-pipe signal. Answers the process id of the last stage, or -1
// (a program not found, a malformed line) before anything started.
pid_t FLspawn(const char* line);
// The same with the child's standard input and output on the given descriptors (-1: the
// caller's own), set by the spawn's file actions.
pid_t FLspawnWith(const char* line, int input, int output);
// One program found on the search path, started with exactly these arguments (arguments[0] is
// the program's name); no shell reads them.
pid_t FLspawnArguments(const std::vector<std::string>& arguments, int input, int output);
// The line with its standard output (mode "r...") or input (otherwise) on a pipe, answered as a
// stream; the caller closes it and waits for *pid. None on failure (*pid -1 once a pipe exists).
std::FILE* FLpopen(const char* line, const char* mode, pid_t* pid);
// The raw wait status of the last stage, or -1 when it could not be started or waited for.
int FLsystem(const char* line);

// A wait registered for later: deleting it waits for the id.
class FLwproc
{
public:
    static void add(FLid id);
    // Deletes every registered wait, so waits for all of them.
    static void waitAll();
    virtual ~FLwproc();

private:
    explicit FLwproc(FLid id)
        : m_id(id)
    {
    }
    FLwproc* m_next = nullptr;
    FLid m_id;
};

namespace detail
{
// How sproc creates its threads; tests replace it to make creation fail.
using ThreadCreate = int (*)(void* handle, void* (*start)(void*), void* argument);
extern ThreadCreate gThreadCreate;
} // namespace detail

} // namespace Glimmard
