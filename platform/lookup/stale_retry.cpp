#include "stale_retry.h"

#include <cerrno>

bool again_while_stale(const std::function<bool()>& attempt)
{
    for (int tries = 1;; ++tries) {
        if (attempt()) return true;
        if (errno != ESTALE || tries == stale_tries) return false;
    }
}
