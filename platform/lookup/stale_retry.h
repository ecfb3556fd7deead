// A handle that an NFS server no longer knows (ESTALE: the file was
// replaced on the server, or by another machine, under this client's
// cached name) is no reason to fail: the file is opened again by its name
// in the held directory and read again, a few times at most.
#pragma once
#include <functional>

// Tries that `attempt` gets in all.
constexpr int stale_tries = 5;

// Runs `attempt` (an opening by name, or an opening and read) again while
// it fails with errno ESTALE; its last result, errno as it left it.
bool again_while_stale(const std::function<bool()>& attempt);
