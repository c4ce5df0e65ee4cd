// Asset files: the one way kiro opens a file it reads its content from.
//
// Every loader opens its file here: the texture container (images), the shader manager (GLSL
// sources), the music player (the MP3), the scene database's text archives and the timeline
// file. The file is
// opened without blocking and checked before a byte is read: a FIFO, a device, a socket or a
// directory at an asset's name would block the open or the first read forever, or never end
// (a link to /dev/zero); such files are refused, and so is a regular file larger than its kind
// may be. Symbolic links are followed as long as they stay inside the data directory
// (services/data_directory.h): a file named under it ("data/pig.fp") must resolve to a file
// inside it wherever its links lead (the data directory itself may be a link); one that leads
// out is refused. Files named elsewhere are opened as named. Callers tell the user what went
// wrong (assetProblem gives the words), so the module name in the line is theirs.
// No GL state, no threads; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

enum class AssetKind {
    Image,      // a picture for a texture
    Shader,     // one GLSL source
    Music,      // the MP3
    Scene,      // a scene database text file
    Timeline,   // the timeline file, a text of a few dozen lines
};

// The largest file of the kind that is read. An image within the texture loader's pixel limit
// (2^26 pixels) takes at most 256 MiB uncompressed at 32 bits a pixel, plus its header and
// palette; GLSL sources are a few kilobytes; the music is a few megabytes (256 MiB is hours of
// MP3); the largest scene file, a mesh, is a few megabytes and is streamed, not held; the
// timeline file is a few kilobytes.
uint64_t maxAssetBytes(AssetKind kind);

enum class AssetStatus {
    Ok,
    CannotOpen,     // no such file or a broken link: the callers' "missing" case
    OpenFailed,     // there but not opened: no permission, out of file descriptors (error says)
    NotRegular,     // a directory, FIFO, device or socket
    TooLarge,       // a regular file over maxAssetBytes of its kind
    ReadFailed,     // opened and checked, but reading it failed or came up short
    OutsideData,    // named under the data directory, but a link leads out of it
};

struct AssetFile {
    int fd = -1;            // open for reading (blocking, close-on-exec) when status is Ok, else -1
    uint64_t size = 0;      // the file's size in bytes when status is Ok
    AssetStatus status = AssetStatus::CannotOpen;
    int error = 0;          // the open's errno when status is CannotOpen or OpenFailed
};

// Opens path for reading and checks it. The caller owns the descriptor and closes it.
AssetFile openAssetFile(const std::string& path, AssetKind kind);

// Reads the whole file at path into *bytes (an empty file gives Ok and no bytes). *bytes is
// left empty unless the result is Ok. *openError (when given) gets the open's errno.
AssetStatus readAssetFile(const std::string& path, AssetKind kind, std::string* bytes, int* openError = nullptr);

// What went wrong, as the middle of a log line ("not a regular file", "file too large, over
// 1 MiB", "cannot open the file: Too many open files" with the open's errno); "" for Ok.
std::string assetProblem(AssetStatus status, AssetKind kind, int error = 0);
