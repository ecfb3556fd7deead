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
// The sentence is "Cannot write NAME: REASON", without a final full stop:
// NAME is the last component of `host_path` as given (not of a link's
// target), REASON is strerror's text ("Permission denied", "No space left
// on device", "File too large", "Is a directory", ...) or "Not a regular
// file".  In the in-place rewrite a failed write puts the old bytes back; if
// even that fails, REASON ends in "; the old contents could not be put back".
// A new file gets 0666 less the umask; the temporary file is named
// ".NAME.XXXXXX" beside the target.  SIGXFSZ is blocked during the call, so
// a file size limit (RLIMIT_FSIZE) is an EFBIG failure, not the end of the
// program.  Once the rename is done the call succeeds: a directory that
// cannot be flushed afterwards is not reported.
// `reason`, where given, gets REASON alone, for a caller that names the
// file its own way.
bool replace_file(const std::string& host_path, const std::string& bytes, std::string& error,
                  std::string* reason = nullptr);
