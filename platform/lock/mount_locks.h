// Mounts whose locks stay on their own machine: NFS mounted nolock or
// local_lock=all or posix, cifs mounted nobrl, sshfs.  The kernel grants
// such a lock without a word, so the mount's options are read instead
// (its line in /proc/self/mountinfo), and the run is told that the lock
// reaches no other machine, then goes on, as where there is no lock at all.
#pragma once
#include <string>

// One line of /proc/self/mountinfo, as far as it is needed here.
struct mount_entry {
    unsigned long id = 0;
    unsigned int major = 0, minor = 0;
    std::string mount_point; // octal escapes (\040 for a space) undone
    std::string type;        // "nfs4", "cifs", "fuse.sshfs"
    std::string options;     // the mount's and the super block's, comma-separated
};

// False for a line that is not of that form.
bool parse_mountinfo_line(const std::string& line, mount_entry& out);

// The mount of id `id`, or where that is 0 of the device given, from
// /proc/self/mountinfo; false where it is not there or cannot be read.
bool mount_of(unsigned long long id, unsigned int dev_major, unsigned int dev_minor,
              mount_entry& out);

// A mount whose calls can wait on a server for as long as the server
// likes: NFS, SMB and CIFS, FUSE (as save_way.h's waits_on_server).
bool mount_waits_on_server(const mount_entry& mount);

// Why locks on this mount stay on its machine ("NFS mounted nolock",
// "NFS mounted local_lock=all", "cifs mounted nobrl", "an sshfs mount"),
// or empty where they reach the server.  local_lock=flock keeps only
// flock's locks here; the byte-range locks taken here still reach it.
std::string local_locks_reason(const mount_entry& mount);

// The same for the mount that holds the directory `dir_fd`: found by its
// mount id (statx), else by its device; empty where it cannot be told.
std::string local_locks_reason_of(int dir_fd);

// The line for standard error, without the program's name:
// "the lock on DIR does not reach other machines (WHY); going on with a
// lock on this machine only".
std::string local_lock_sentence(const std::string& shown_dir, const std::string& why);
// The same, for a run that does not go on (its lock was held past the
// wait, by a program on this machine): "the lock on DIR does not reach
// other machines (WHY)".
std::string local_lock_fact(const std::string& shown_dir, const std::string& why);
