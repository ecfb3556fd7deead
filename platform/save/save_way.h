// How a configuration file is written: a new file renamed over it, or the
// file itself rewritten in place.  Decided here, in one place, per file.
// A network file system, or a local directory that the kernel's NFS server
// exports, has the file rewritten in place (save_way.cpp says why).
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
