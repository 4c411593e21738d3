#pragma once
// The printf-style formatter of the driver (g++ 12 has no <format>). Every function carries a format
// attribute, so the compiler checks the arguments against the format.
//
// Formats are the C library's, and the output never depends on the process locale: "%.2f" always gives
// "1.50" (the C locale is used for the call, per thread, whatever LC_NUMERIC the host set).
//
// The driver's texts use standard conversions. Where a text is given in Microsoft notation, it is written
// in code with the standard equivalent, which prints the same characters:
//   %hs  (narrow text)        -> %s
//   %ls / %s of a UTF-16 text -> %s with platform::ToUtf8(text).c_str()
//   %I64u / %I64d / %I64X     -> %llu / %lld / %llX, with the value cast to (unsigned) long long
//   %lu / %ld of a 32-bit int -> %u / %d (long is 64-bit here; the attribute catches the mismatch)
//   %p                        -> %p (glibc prints 0x... in lower case instead of eight hex digits)
// No run-time translation of formats is done.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// Formats into out (replacing its content). Returns false only when the format is invalid for the C
// library (out is then empty).
bool FormatV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Appends to out.
bool AppendFormatV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
bool AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns the formatted text (empty for an invalid format).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a fixed buffer with truncation, as vsnprintf: writes at most size - 1 characters and the
// terminator (nothing when size is 0) and returns the length the whole text would have, or -1 for an
// invalid format. For the log's in-place buffer.
int FormatToBufferV(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int FormatToBuffer(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace platform
