// Following symbolic links without being led by another user's link.
// A link is followed only if it belongs to the user running the program, to
// root, or to the owner of the file it points to, in whatever directory it
// stands; so a link that a BBS user plants where root runs a tool
// (alias.cfg -> /etc/shadow) is refused rather than written through.
#pragma once
#include <string>

// The path of the file that `path` names, with every symbolic link on the
// way (in any component) resolved by the rule above.  A missing last
// component is no failure: `resolved` then names the file to be made.
// Returns false with `reason` set to strerror's text ("No such file or
// directory" for a missing directory, "Too many levels of symbolic links",
// ...) or, for a refused link, "the symbolic link LINK belongs to user N,
// who does not own the file it points to; it is not followed".
bool follow_links(const std::string& path, std::string& resolved, std::string& reason);
