// Output files: the one way kiro makes a file it writes by name (screenshots, the bench's JSON).
//
// A file is written under a fresh hidden name of its own in the target's directory, made with
// O_EXCL | O_NOFOLLOW so that nothing planted at a name (a link to another file, a link to
// nowhere, a FIFO) is ever opened, and moved to its name only once it was written whole. A full
// disk or a file-size limit therefore never leaves a half-written file at the name, nor
// truncates the file that was there. Called by the screenshot writer (which never replaces a
// file) and by the bench report (which replaces its JSON file). No GL state, no threads.
#pragma once

#include <cstddef>
#include <string>

// "name" in directory ("" is the working directory).
std::string pathInDirectory(const std::string& directory, const std::string& name);

// Creates a new file for writing (mode 0644 before the umask) in directory under a hidden name
// that starts with "." + name + "." and ends with ".tmp", never a name that exists; *path is
// the name made. Returns the descriptor, or -1 with errno set.
int createFreshFile(const std::string& directory, const std::string& name, std::string* path);

// Writes all size bytes to fd, going on after a short write or EINTR, then closes fd. 0 when
// everything was written and the close worked, otherwise the errno of the first failure
// (EFBIG past the file size limit, ENOSPC on a full disk).
int writeAllAndClose(int fd, const void* data, size_t size);

// Writes the bytes as path, replacing what is at that name (a link there is replaced, not
// followed) only once the new file is complete; on failure nothing at path changes and no
// temporary file is left. 0, or the errno of the failure.
int replaceFileWith(const std::string& path, const std::string& bytes);

// Whether a file can be written as path by replaceFileWith, checked by making a fresh file in
// its directory and removing it again: 0, or the errno that stops it (EISDIR for a directory,
// EINVAL for a device, FIFO or socket at the name, which replacing would take out of its place).
int checkReplaceableFile(const std::string& path);
