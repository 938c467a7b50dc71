#pragma once

namespace quendel {

// Gives the file `from` in the folder the name `to` in the same folder, never replacing a
// file that holds that name. Returns 0, EEXIST when the name is taken, or the errno of the
// failure.
//
// renameat2's RENAME_NOREPLACE does it in one step where the file system knows the flag.
// FUSE file systems built on the older library (ntfs-3g, fusefat) and NFS answer EINVAL:
// there the file gets a hard link under the new name, which fails rather than replace
// anything, and loses its old name. Where links are refused too (fusefat), the new name is
// looked for first and then taken by a plain rename, which leaves a short window in which
// another program could create it.
int RenameNoReplace(int folder, const char* from, const char* to);

} // namespace quendel
