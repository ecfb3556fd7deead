// How a configuration file is written: a new file renamed over it, or the
// file itself rewritten in place.  Decided here, in one place, per file.
//
// On a network file system the save never renames over the file: Linux's
// NFS client renames an open target aside first (".nfsNNNN"), so that for a
// moment no node finds the file and other nodes keep handles that go
// stale; the CIFS client unlinks a target that the server will not replace
// and can lose it.  There the file is rewritten in place under the lock.
// A local directory that the kernel's NFS server exports is rewritten in
// place too: the server's clients hold handles of the file that a rename on
// the server would leave stale (NFSv3 has no open state to keep the old
// file).  A share of samba on a local disk is not looked for: samba holds
// the files its clients read open, so a local rename leaves them whole.
// FUSE (sshfs among them) keeps the rename: its file systems are told
// apart by no magic number, and the rename there hides no file for long.
#pragma once
#include <string>

enum class save_way {
    rename,   // a temporary file beside it, renamed over it
    in_place, // the file itself, under a lock on it too
};

struct save_choice {
    save_way way = save_way::rename;
    std::string why; // for in_place: "it is on a network file system (NFS)", and the like
};

// The network file system of statfs's f_type, or null for another:
// "NFS" (0x6969), "SMB" (0x517B, 0xFE534D42), "CIFS" (0xFF534D42).
const char* network_file_system(long f_type);

// For the file open as `file_fd` (where there is one: else the directory
// `dir_fd`'s file system decides).
save_choice choose_save_way(int dir_fd, int file_fd);

// Whether the device `dev` holds a directory that the kernel's NFS server
// exports, by the export table's text (/proc/fs/nfsd/exports, or
// /var/lib/nfs/etab where nfsd's is not mounted): each line's first field,
// octal escapes (\040) undone, is looked up and its st_dev compared.
bool exported_by_nfsd(const std::string& table, unsigned long dev);
