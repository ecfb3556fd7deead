// An exclusive advisory lock for a configuration file, so that two programs'
// read-modify-write cycles on it never overlap, on this machine or on any
// other that mounts the same share: a byte-range lock on the lock file
// ".NAME.lock" beside it, or on the file itself where the directory takes
// no new file (file_lock.cpp says how and why).
#pragma once
#include <string>

#include "unique_fd.h"

enum class lock_outcome {
    held,           // the lock is ours until released
    no_locking,     // the file system cannot lock at all: go on without it
    held_elsewhere, // another program held it for the whole wait
    stopped,        // `stop` asked for the end of the wait
    failed,         // the lock file cannot be made or opened, or the lock fails
};

class config_lock {
public:
    config_lock() = default;
    ~config_lock();
    config_lock(config_lock&& other) noexcept = default;
    config_lock& operator=(config_lock&& other) noexcept;
    config_lock(const config_lock&) = delete;
    config_lock& operator=(const config_lock&) = delete;

    bool held() const { return fd_.valid(); }
    // Gives the lock up early; the destructor does the same.
    void release();

private:
    friend lock_outcome lock_config_file(int, const std::string&, int, bool (*)(), config_lock&,
                                         std::string&);
    friend lock_outcome lock_file_itself(int, bool (*)(), config_lock&, std::string&);
    unique_fd fd_; // the lock file, or a duplicate of the configuration file's descriptor
};

// dir_fd: the file's directory, held (O_PATH will do); name: its host name
// there; file_fd: the file open for writing, or -1.  With no lock file, a
// directory that takes none and no file_fd, nothing is locked: held, with
// held() false (the write then fails with its own reason).  stop: asked at
// least every 50 ms of the wait (about 10 s), true ends it; may be null.
// `reason` in plain words for no_locking and failed.  A lock already held
// by `lock` is released first.
lock_outcome lock_config_file(int dir_fd, const std::string& name, int file_fd, bool (*stop)(),
                              config_lock& lock, std::string& reason);

// The configuration file itself locked too, beside the lock file held
// already, through `file_fd` (open for writing), which the caller then reads
// and rewrites in place: a lock on the file is where the NFS and CIFS
// clients drop their cached pages.  Outcomes and the wait as above.
lock_outcome lock_file_itself(int file_fd, bool (*stop)(), config_lock& lock, std::string& reason);

// The sentence that tells the user of an outcome other than held, for the
// directory named `shown_dir` (named from the root):
//   held_elsewhere: "another program holds the lock on DIR; try again later"
//   failed:         "cannot lock DIR: REASON"
//   no_locking:     "cannot lock DIR (REASON); going on without the lock"
std::string lock_sentence(lock_outcome outcome, const std::string& shown_dir,
                          const std::string& reason);
