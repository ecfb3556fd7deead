// An exclusive advisory lock for a configuration file, so that two programs'
// read-modify-write cycles on it never overlap, on this machine or on any
// other that mounts the same share: a byte-range lock on the lock file
// ".NAME.lock" beside it, or on the file itself where the directory takes
// no new file (file_lock.cpp says how and why).  Every wait draws on the
// run's one budget (waits.h).
#pragma once
#include <string>
#include <sys/stat.h>

#include "unique_fd.h"
#include "waits.h"

enum class lock_outcome {
    held, // the lock is ours until released
    // No lock file here and none can be made (the directory takes no new
    // file), and no file open for writing was given to lock instead: so
    // nothing can be written here either, and the write says why.
    nothing_to_lock,
    no_locking,     // the file system cannot lock at all: go on without it
    held_elsewhere, // another program held it for the whole wait
    stopped,        // the run is to stop (waits.h)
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
    // The configuration file itself is locked, for want of a lock file.
    bool on_the_file() const { return held() && on_file_; }
    // Gives the lock up early; the destructor does the same.
    void release();

    // Whether the lock file may be used beside the configuration file
    // `config` (null where there is none): it is this user's, root's or
    // the owner's of that file.  Any other owner could hold it, change its
    // mode or replace it at will.  False with `reason` ("the lock file
    // .alias.cfg.lock belongs to user NAME (UID), ...").
    bool trusted_beside(const struct stat* config, std::string& reason) const;
    // Whether a user other than this one and root could replace the lock
    // file while it is held, in its directory `dir`: one he may write to
    // and that does not keep his hands off the lock file (sticky), or
    // whose owner he is.
    bool replaceable_in(const struct stat& dir) const;
    // The lock file's name still gives the file locked.
    bool still_named() const;
    // The lock file's stat, as it was opened.
    const struct stat& file_stat() const { return st_; }

    // The lock file takes the owner, group and read and write bits of the
    // configuration file `config` stands for, where this user may give
    // them, so that whoever may write that file may take the lock.  A lock
    // file with other names (hard links) is never changed: the name may
    // have been linked to a file that is no lock file at all.
    void follow(const struct stat& config);

private:
    friend lock_outcome lock_config_file(int, const std::string&, int, run_waits&, config_lock&,
                                         std::string&);
    friend lock_outcome lock_file_itself(int, run_waits&, config_lock&, std::string&);
    unique_fd fd_;    // the lock file, or a duplicate of the configuration file's descriptor
    int command_ = 0; // the fcntl command that took it, which gives it back
    bool on_file_ = false;
    struct stat st_ {};       // the lock file's, as it was opened
    int dir_fd_ = -1;         // its directory, held by the caller while the lock is
    uid_t me_ = 0;            // the user running
    std::string name_;        // the lock file's name there
    std::string config_name_; // the configuration file's
};

// dir_fd: the file's directory, held (O_PATH will do); name: its host name
// there; file_fd: the file open for writing, or -1.  The lock file, made
// where it is not there yet; where the directory takes no new file, the
// file itself through `file_fd`, or nothing_to_lock without one.  A lock
// file of another user's is refused (failed) unless he owns the
// configuration file (trusted_beside); one of this user's own that cannot
// be opened for writing is made writable for him again.  Waits within
// `waits` (asked at least every 50 ms).  `reason` in plain words for
// no_locking and failed; for held_elsewhere, the holder where the kernel
// names one ("process 1234 (flock) of user NAME (UID)"), else empty.  A
// lock already held by `lock` is released first.
lock_outcome lock_config_file(int dir_fd, const std::string& name, int file_fd, run_waits& waits,
                              config_lock& lock, std::string& reason);

// The configuration file itself locked too, beside the lock file held
// already, through `file_fd` (open for writing), which the caller then reads
// and rewrites in place: a lock on the file is where the NFS and CIFS
// clients drop their cached pages.  Outcomes and the wait as above, but
// no holder is named: where clients cache the file, a holder's number is
// another machine's.
lock_outcome lock_file_itself(int file_fd, run_waits& waits, config_lock& lock,
                              std::string& reason);

// The sentence that tells the user of an outcome other than held, for the
// directory named `shown_dir` (named from the root):
//   held_elsewhere: "another program holds the lock on DIR; try again later",
//                   or "HOLDER holds the lock on ..." where `reason` names one
//   failed:         "cannot lock DIR: REASON"
//   no_locking:     "cannot lock DIR (REASON); going on without the lock"
std::string lock_sentence(lock_outcome outcome, const std::string& shown_dir,
                          const std::string& reason);

// For a lock held past the wait on a network file system ("NFS", "SMB",
// "CIFS", as network_file_system() names them): its holder may be a
// machine that stopped while it held it, which the server keeps holding
// for it; what frees it, for standard error:
//   "on NFS the holder may be a machine that stopped while it held the
//   lock: it stays held until that machine comes back or the server's lock
//   manager drops it (on NFS 4, until the server's lease of it ends)"
std::string stopped_holder_fact(const char* network);
