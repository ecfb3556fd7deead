// The configuration file as its held name gives it at the save, opened
// under the lock: the file that the save reads and replaces.
#pragma once
#include <string>
#include <sys/stat.h>

#include "held_name.h"
#include "waits.h"

struct current_file {
    unique_fd file;               // not valid where none is there
    struct stat st {};            // the file's, where it is there
    unsigned long long mount = 0; // the id of its mount, 0 where unknown
    int write_error = 0;          // why it opened for reading only (a read-only file), or 0
};

// Opened for reading and writing, the proof that it may be written; for
// reading only where writing is refused (EACCES, EPERM, EROFS, ETXTBSY:
// `write_error`, and the write says so); none where nothing of that name
// is there.  False with `reason` for anything else (open_held's words;
// errno EINTR where `waits` is to stop), and `opening` then says which open
// failed: "for reading and writing" or "for reading".
bool open_current_file(const held_name& place, current_file& current, run_waits& waits,
                       std::string& reason, const char*& opening);
