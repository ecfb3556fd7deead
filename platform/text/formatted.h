// printf's text as a string, for texts that go out through a writer of
// their own (the console's model, nodefix's say()).
#pragma once
#include <cstdarg>
#include <string>

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
