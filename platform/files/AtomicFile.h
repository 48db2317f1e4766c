#pragma once
#include <string>
#include <sys/types.h>

namespace sorvane::platform {

// Replaces a file's whole content so that a power cut or a crash at any moment leaves either the old
// file or the new one: a temporary file in the same folder is written and synced, renamed over the
// old file, and the folder is synced so the rename itself is on disk. A symbolic link is followed
// (the link stays, its target is replaced, or made when it is not there). An existing file is
// replaced only when it is a regular file that the caller may write (a file without any write bit is
// read-only even for root); the old file's owner, group and permission bits are kept. A new file gets
// newFileMode less the umask. False when anything fails; the old file is then untouched and no
// temporary file stays behind.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode = 0666);

} // namespace sorvane::platform
