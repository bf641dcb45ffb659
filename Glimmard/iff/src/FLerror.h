#pragma once
// The image library's last-error record: every layer stores its latest failure here as a domain
// ("FL" stream files, "SF" block files, "R" system calls), a code and a message, printed as
// "(<domain><code>) <message>". The record is process-wide; its text is only meaningful to the
// thread that has just failed.

namespace Glimmard
{

constexpr int kFLerrorDomainChars = 7;
constexpr int kFLerrorMessageChars = 63;

// Longer domain or message texts are cut to 7 and 63 characters.
void FLsetError(int code, const char* domain, const char* message);
// The record takes errno, domain "R" and the system's text for errno.
void FLsetSystemError();
// Sets errno to code and records it as FLsetSystemError does.
void FLsetSystemError(int code);

int FLerrorCode();
// "(<domain><code>) <message>" of the record. The text lives in a per-thread buffer that the
// next call overwrites.
const char* FLerrorText();
// The same text formed from the arguments (none counts as the empty text); the record is not
// touched.
const char* FLerrorText(int code, const char* domain, const char* message);
// Writes "<prefix>: <text>\n" (or "<text>\n" without a prefix) to standard error.
void FLprintError(const char* prefix);

} // namespace Glimmard
