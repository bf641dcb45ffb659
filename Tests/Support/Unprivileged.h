// Runs part of a test as a user whom file permissions bind. CI runs the tests as root, whom they
// do not: the cases of an unreadable file or an unwritable folder would otherwise pass for nothing.
// The scope takes from the calling thread the capabilities that let root past permissions (and
// threads it starts inherit that); it gives them back at its end. Outside root it does nothing.
#pragma once

namespace lwtest
{

class UnprivilegedScope
{
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

    // False when the capabilities could not be taken (the test must then fail, not pass).
    bool ok() const { return m_ok; }

private:
    bool m_dropped = false;
    bool m_ok = true;
    unsigned m_effective[2] = {};
};

} // namespace lwtest
