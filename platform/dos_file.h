// Opening files the way the DOS stream modes did, on host paths.
#pragma once
#include <string>

// "r+": an existing regular file opened for reading and writing.  Returns
// the descriptor (blocking, close-on-exec), or -1 (errno set) for a
// missing, read-only or non-regular file (EISDIR for a directory, EINVAL
// for a FIFO, device or socket).  Never blocks, never creates, never takes
// a terminal as the controlling one.
int open_existing_rw(const std::string& host_path);

// "r": an existing regular file opened for reading.  Returns the
// descriptor, or -1 (errno set as above).  Never blocks.
int open_existing_read(const std::string& host_path);

// "r": true when a regular file can be opened for reading; it is closed
// again at once.  False (errno set as above) for anything else.
bool file_readable(const std::string& host_path);

// The name test of the prompt: true when a file of that name can be made.
// The file is created exclusively and removed again, so an existing file
// is never touched (and an existing one gives false, so does a symbolic
// link, dangling or not).  The mode is 0666 less the umask.
bool can_create_file(const std::string& host_path);

// Creates an empty file that does not exist yet.  Returns false (errno
// set) when it cannot be made, or when something of that name is already
// there: an existing file is never emptied.
bool create_empty_file(const std::string& host_path);
