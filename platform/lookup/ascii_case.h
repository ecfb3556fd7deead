// The case rule of DOS names: only A to Z and a to z are the same letter
// in two cases; every other byte (code page 437's accented letters, UTF-8)
// is itself only.
#pragma once
#include <string>

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string text)
{
    for (char& c : text) c = ascii_lower(c);
    return text;
}

inline bool same_but_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
