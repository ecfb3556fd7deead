// An exclusive advisory lock for a configuration file, so that two programs'
// read-modify-write cycles on it never overlap, on this machine or on any
// other that mounts the same share.
//
// The lock is a byte-range lock (fcntl: an open file description lock
// where the kernel has them, a classic one otherwise) on a lock file beside
// the configuration file: ".NAME.lock", NAME being the file's host name
// with A to Z folded to a to z, so that every name that the DOS look-up
// takes for the same file meets on the same lock.  Nothing else reads the
// lock file; it is made once and never removed (removing it would let two
// programs lock two different files), and it survives the rename of an
// atomic save.  It is opened for writing, never through a link, and only
// if it is a regular file; it takes the configuration file's owner, group
// and read and write bits where this user may give them, so that whoever
// may write that file may take the lock.  A byte-range lock rather than
// flock, and a file rather than the directory: on NFS an exclusive lock
// needs a descriptor open for writing, which a directory never is, and on
// SMB byte-range locks are mandatory, so a lock on the configuration file
// itself would refuse the door's reads meanwhile.
//
// Where the directory takes no new file (read-only, no write permission)
// and the lock file is not there yet, the configuration file itself is
// locked, on the descriptor that the caller reads and rewrites it through
// in place, at one byte far past its end, which no read or write reaches
// (SMB's mandatory locks then keep nobody out); every other program then
// finds no lock file either and locks the same byte.  Should a program
// that may create files there make the lock file meanwhile, the two still
// never hold their locks at once: the one that made it waits until no lock
// is held on the file itself, and the one on the file, once it has its
// lock, goes over to the lock file.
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

// dir_fd: the configuration file's directory, held (O_PATH or O_DIRECTORY;
// it need not be readable).  name: the file's host name in it, links
// resolved.  file_fd: the file open for writing, where the caller has it
// (else -1); locked only in the case above.  Where the directory takes no
// new file and there is no such descriptor, nothing can be written and
// nothing is locked: the outcome is held, with held() false, and the write
// fails with its own reason.  stop: asked before the first try and at
// least every 50 ms while the lock is held elsewhere; true ends the wait (a
// pending ending signal, a Ctrl-C typed).  May be null: a caller that
// catches no ending signal is ended by them at once anyway.
// Once granted, the lock file's name must still give the file locked
// (another program may have moved it aside and made a new one meanwhile);
// else the new one is locked, within the same wait.
// Waits up to about 10 s.  `reason` is strerror's text for no_locking and
// failed ("No locks available", "Permission denied"), or "the lock file
// .NAME.lock is not a regular file", or "the lock file .NAME.lock cannot be
// opened for writing (REASON)"; empty otherwise.  A lock already held by
// `lock` is released first.
lock_outcome lock_config_file(int dir_fd, const std::string& name, int file_fd, bool (*stop)(),
                              config_lock& lock, std::string& reason);

// The configuration file itself locked, beside the lock file that is
// held already, at the byte far past its end (see above), through the
// descriptor `file_fd` (open for writing) that the caller then reads and
// rewrites in place.  Taking a lock on a file is the NFS and CIFS clients'
// point of cache coherence (their cached pages are dropped, and the next
// read goes to the server); a lock on another file is not.  Outcomes and
// the wait as above.
lock_outcome lock_file_itself(int file_fd, bool (*stop)(), config_lock& lock, std::string& reason);

// The sentence that tells the user of an outcome other than held, for the
// directory named `shown_dir` (named from the root):
//   held_elsewhere: "another program holds the lock on DIR; try again later"
//   failed:         "cannot lock DIR: REASON"
//   no_locking:     "cannot lock DIR (REASON); going on without the lock"
std::string lock_sentence(lock_outcome outcome, const std::string& shown_dir,
                          const std::string& reason);
