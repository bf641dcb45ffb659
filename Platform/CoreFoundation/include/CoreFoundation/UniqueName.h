#pragma once
// The one maker of names nothing else holds yet: files in a folder, temporary files, presets in a
// list, ports of a client. A caller gives the form of its names (numbered, random ...) and the
// test of whether one is free; the loop, its bound and its failure are here.

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

namespace uniquename
{

// What a caller found when it looked at (or tried to take) a name.
enum class Look {
    free, // the name is the answer (taken for the caller, where taking is the test)
    taken, // another candidate is tried
    failed, // no candidate will do: the place itself refuses
};

// The first of candidate(1), candidate(2) ... candidate(attempts) that look finds free; nothing
// when look answers failed or every candidate tried is taken.
template <class Candidate, class LookAt>
auto firstFree(Candidate&& candidate, LookAt&& look, long attempts)
    -> std::optional<std::decay_t<std::invoke_result_t<Candidate&, long>>>
{
    for (long n = 1; n <= attempts; ++n) {
        auto name = candidate(n);
        switch (look(std::as_const(name))) {
        case Look::free:
            return name;
        case Look::failed:
            return std::nullopt;
        case Look::taken:
            break;
        }
    }
    return std::nullopt;
}

// The n-th name of a numbered series: base itself first, then base, delim and n from 2 on
// ("Take", "Take 2", "Take 3" ...).
template <class Text> Text numbered(const Text& base, const Text& delim, long n)
{
    if (n <= 1)
        return base;
    Text name = base;
    name += delim;
    for (const char c : std::to_string(n))
        name += c;
    return name;
}

// count letters and digits drawn at random, for names another process does not guess.
inline std::string randomLetters(std::size_t count)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine { std::random_device {}() };
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string letters;
    letters.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        letters += kAlphabet[pick(engine)];
    return letters;
}

} // namespace uniquename
