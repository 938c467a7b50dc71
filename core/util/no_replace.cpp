#include "util/no_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendel {

int RenameNoReplace(int folder, const char* from, const char* to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;

    if (::linkat(folder, from, folder, to, 0) == 0) {
        if (::unlinkat(folder, from, 0) == 0)
            return 0;
        // Both names would lead to the file: the new one goes again.
        const int error = errno;
        (void)::unlinkat(folder, to, 0);
        return error;
    }
    if (errno == EEXIST)
        return EEXIST;

    struct stat existing {};
    if (::fstatat(folder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

} // namespace quendel
