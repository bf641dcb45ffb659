#pragma once
// For a catch-all that must let nothing through (a destructor, an event edge, a clean-up on a
// failure path): says on standard error what it dropped, so that a failure is never silent.

// Writes "<program>: <context>: <what()>" for the exception being handled (a standard exception's
// text, else that its type is unknown). Call it inside a catch block, on a control thread only: it
// writes, so never from a render thread. Never throws.
void reportDroppedException(const char* context) noexcept;
