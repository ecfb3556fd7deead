// How a configuration file is written: a new file renamed over it, or the
// file itself rewritten in place.  Every reason for the rewrite in place is
// weighed here, in one place, once a save; the write only carries out what
// was chosen (save_way.cpp says why each reason is one).
#pragma once
#include <string>
#include <sys/stat.h>

#include "current_file.h"
#include "held_name.h"
#include "temp_file.h"

// What the directory of the file is, looked at once a save.
struct save_place {
    const char* network = nullptr;    // "NFS", "SMB", "CIFS": a network file system
    bool fuse = false;                // a file system in user space (sshfs among them)
    bool exported = false;            // a local directory that this machine's NFS server exports
    struct stat dir {};               // the directory's owner and mode
    unsigned long long dir_mount = 0; // the id of its mount, 0 where unknown
    int unanswered = 0; // errno of a file system that could not be told (its server away)
};

// The directory held as `dir_fd`.  `taken_for_network`, where given, names
// a network file system that the directory is to be taken for (the tests
// of the rewrite in place, on a file system that is no network one).
save_place look_at_place(int dir_fd, const char* taken_for_network = nullptr);

// Where other machines keep cached pages of the file (a network file
// system, an exported directory): the file itself is locked before it is
// read, since that is where their clients drop those pages.
inline bool clients_cache(const save_place& where)
{
    return where.network != nullptr || where.exported;
}

// Where a call can wait on a server for as long as the server likes.
inline bool waits_on_server(const save_place& where)
{
    return where.network != nullptr || where.fuse;
}

enum class save_way {
    new_file, // a temporary file beside it, renamed over it (or, for a first file, put in place)
    in_place, // the file itself
};

struct save_choice {
    save_way way = save_way::new_file;
    std::string why; // for in_place: "it is on a network file system (NFS)", and the like
    // For in_place: other machines may tell that the file changed only by
    // its times (NFS clients), so the rewrite moves them on; SMB's clients
    // are told by the server itself, and a call less is a round trip less.
    bool times_tell = true;
};

// The way `current` (current_file.h) is written.  For a new file, `temp`
// is made here, already standing for the old file (its owner where
// allowed, extended attributes and mode; for a first file 0666 less the
// umask): a directory that takes no new file, or attributes that the new
// file cannot take, are the last two reasons for the rewrite in place, and
// only making it can tell them.  False with `reason` where neither way can
// be taken: a file opened for reading only, a temporary file that cannot
// be made for any other reason, a file with other names (hard links) that
// only the rewrite in place could write, which would change them all.
bool choose_save_way(const held_name& place, const save_place& where, const current_file& current,
                     temp_file& temp, save_choice& choice, std::string& reason);

// The network file system of statfs's f_type, or null for another:
// "NFS" (0x6969), "SMB" (0x517B, 0xFE534D42), "CIFS" (0xFF534D42).
const char* network_file_system(long f_type);

// Whether the directory held as `dir_fd` is a directory that the kernel's
// NFS server exports, or one under it on the same file system, by the
// export table's text (/proc/fs/nfsd/exports, or /var/lib/nfs/etab where
// nfsd's is not mounted; none without the latter): each line's first
// field, octal escapes (\040) undone, is one exported directory.
bool exported_by_nfsd(const std::string& table, int dir_fd);
