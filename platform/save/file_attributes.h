// What a new file takes over from the file it replaces, beside its bytes:
// owner, group and extended attributes (the mode is set by the caller,
// last, since an ACL sets the group bits).
#pragma once
#include <string>
#include <sys/types.h>

// `to` given `uid` and `gid` where this user may, else the group alone
// where it may.  Not being allowed is no fault (only root gives a file
// away; others give only a group of their own), so nothing is reported.
// Done before the mode: a later fchown by a non-root user would clear the
// set-id bits that fchmod puts back.
void give_owner_where_allowed(int to, uid_t uid, gid_t gid);

// The extended attributes of `from` onto `to`, which then holds exactly
// the old ACL: one inherited from the directory's default ACL is taken off
// again where the old file had none.  ACLs (system.*) and user.* must come
// over; others (security labels) come over where the system allows.  False,
// with `reason`, where one that must be kept cannot come over: the caller
// then rewrites the file in place, which keeps them all.
// Not libattr's attr_copy_fd: its policy skips what cannot be set and
// reports only the first failure, where this one has to know which
// attribute failed to choose between a new file and the rewrite in place.
bool copy_attributes(int from, int to, std::string& reason);
