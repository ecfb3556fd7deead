// The parts of a host path, as the file routines name and find files.
#pragma once
#include <string>

// The directory that holds the last component: "." for a bare name, "/"
// for one at the root.
std::string directory_of(const std::string& path);

// `path` from the working directory where it is relative, so that a
// message names a place a reader can find ("." tells a log nothing).
// Unchanged if the working directory cannot be had.
std::string absolute_path(const std::string& path);

// A path as the kernel's tables write it (/proc/self/mountinfo, the NFS
// server's export table): a space, tab, newline or backslash as \ooo.
std::string unescaped_octal(const std::string& field);
