// DOS file names on the host.
// A DOS name is code page 437 bytes; `\` and `/` both separate directories;
// "X:" at the start stands for the directory named by DOS_DRIVE_X.  Every
// component is looked up without regard to case (a to z against A to Z) in
// the directory that holds it, an exact match preferred; a component that
// is not there is kept as given, so a missing file is created with the name
// as typed.
#pragma once
#include <string>

// Host path (UTF-8) for a DOS name.  Returns false, with errno set, when the
// name is empty (ENOENT) or names a drive whose DOS_DRIVE_X is unset
// (ENOENT).  Finding the path says nothing about whether the file exists.
bool dos_host_path(const std::string& dos_name, std::string& host_path);
