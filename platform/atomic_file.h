// Replacing a file whole, so that it is at every moment either the old
// file or the new one.
// The new bytes go to a temporary file in the target's directory, which is
// flushed to disk and renamed over the old file; the old file's permission
// bits (and owner, where allowed) are kept, and a symbolic link keeps
// pointing at its replaced target.  A file that exists but cannot be opened
// for writing is not replaced.  Only where no temporary file can be made in
// the directory is an existing file rewritten in place.
#pragma once
#include <string>

// Returns false on any failure, with `error` set to a sentence in plain
// words naming the file and the reason; the old file is then unchanged and
// no temporary file is left behind.
bool replace_file(const std::string& host_path, const std::string& bytes,
                  std::string& error);
