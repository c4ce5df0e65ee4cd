// Text archives: the token format of the scene database files, read and written.
//
// A record is a sequence of whitespace-separated tokens in an order fixed by its type; files
// carry no field names, header or type tag. TextArchive owns one open file and moves single
// tokens; InputSerializer reads whole values and records from it, resolving references through
// the Database as it goes; OutputSerializer writes every record so that InputSerializer reads it
// back unchanged. The scene loader and the Database read; the content tools and tests write.
// No GL state.
//
// Grammar (the whole format):
//   separators  one or more of space, \t, \n, \r, \v, \f; line breaks mean nothing
//   string      a maximal run of non-whitespace bytes, kept as is (no quoting, no escapes)
//   int         [+-]? digits, a signed 32-bit value
//   float       [+-]? (digits [. digits*] | . digits) ([eE] [+-]? digits)?, classic locale,
//               rounded to the nearest 32-bit float; a value too large for a float fails, one
//               too small becomes zero of its sign
//   bool        the int 0 or 1 (the words true and false fail)
//   array of T  int n, then n encodings of T
//   reference   the referenced resource's name, or "null"
// A number token must be a number as a whole ("1.5x" fails, it is not read as 1.5).
// Once a read fails, the archive stays failed: every later read fails and leaves its target
// unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "math/vec.h"
#include "scenegraph/resources.h"

namespace KiroSerialize {

class TextArchive {
public:
    // Opens fileName for reading (the file must exist) or, when writing, creates or truncates
    // it. A missing file, or one there that could not be opened (openFailure says why), is not
    // reported here: the archive is simply failed (see isOpen). A file
    // to read that is no regular file (a directory, FIFO or device) or is over 256 MiB is
    // refused before anything is read, with a line on stderr, and the archive is failed the same
    // way (services/asset_file.h).
    TextArchive(const std::string& fileName, bool writing);
    virtual ~TextArchive();
    TextArchive(const TextArchive&) = delete;
    TextArchive& operator=(const TextArchive&) = delete;

    // Each read skips whitespace and takes one token. False, target unchanged, when no token
    // is left, the token does not parse, or the archive failed before.
    bool read(std::string& value);
    bool read(int& value);
    bool read(float& value);
    bool read(bool& value);

    // Each write emits one token, separated from the previous one on its line by a blank.
    // False, and the archive failed, for a token the reader could not read back: an empty
    // string or one holding whitespace, a non-finite float. Floats are written with the
    // fewest digits that read back to the same bits.
    bool write(const std::string& value);
    bool write(int value);
    bool write(float value);
    bool write(bool value);
    // Ends the current line (cosmetic; line breaks are plain separators).
    void endLine();

    // Flushes and closes the file; a second call does nothing. True when the archive never
    // failed (for a writer: every token reached the file).
    bool close();

    const std::string& fileName() const { return fileName_; }
    bool isWriting() const { return writing_; }
    // Whether the file was opened.
    bool isOpen() const { return opened_; }
    // Why a file that is there was not opened for reading ("cannot open the file: Too many
    // open files"), for the caller's line; "" when it was opened or is missing.
    const std::string& openFailure() const { return openFailure_; }
    bool failed() const { return failed_; }
    // Puts the archive in the failed state: the reading guards stop a record with it.
    void fail() { failed_ = true; }
    // An upper bound of the bytes a reader has not consumed yet (0 for a writer).
    uint64_t remainingBytes() const;
    // Tokens read or written so far.
    uint64_t tokenCount() const { return tokenCount_; }

private:
    // Skips separators, refilling the buffer; false (and failed) at the end of the input.
    bool skipSeparators();
    // Whether a token that runs up to p ends there: at a separator, or at the end of the file.
    bool tokenEndsAt(const char* p) const;
    bool nextToken(const char** begin, const char** end);
    bool refill();
    void putRaw(const char* text, size_t length);

    std::FILE* file_ = nullptr;
    std::string fileName_;
    bool writing_ = false;
    bool opened_ = false;
    std::string openFailure_;
    bool failed_ = false;
    bool atLineStart_ = true;
    bool fileEnded_ = false;

    std::vector<char> buffer_;
    size_t bufferPos_ = 0;      // first unread byte
    size_t bufferEnd_ = 0;      // end of the valid bytes
    uint64_t fileSize_ = 0;
    uint64_t consumed_ = 0;     // bytes moved out of the buffer before bufferPos_
    uint64_t tokenCount_ = 0;
};

// Kept for the file layout of binary archives; it has no data operations and nothing uses it.
class BinaryArchive {
public:
    // Opens the file with "wb+" when writing; otherwise reads it as TextArchive does, without
    // a message (isOpen false for a refused file).
    BinaryArchive(const std::string& fileName, bool writing);
    virtual ~BinaryArchive();
    BinaryArchive(const BinaryArchive&) = delete;
    BinaryArchive& operator=(const BinaryArchive&) = delete;

    const std::string& fileName() const { return fileName_; }
    bool isWriting() const { return writing_; }
    bool isOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    std::string fileName_;
    bool writing_ = false;
};

// Deepest nesting of Node records a reader follows; a deeper child fails the archive so that a
// hostile file cannot exhaust the stack.
constexpr int kMaxNodeDepth = 256;

// Reads values and whole records from a TextArchive. Records are read field by field in their
// layout order; a field whose read fails keeps its default, and so does everything after it.
// References are resolved with Database::get relative to the archive's file name.
//
// Record layouts (token order):
//   Scene      name; array of Node
//   Node       name; flag; ref Transform; ref Mesh; ref Light; ref Camera; array of Node
//   Mesh       name; array of Vec3 (positions); array of Vec3 (normals); array of Vec2 (uvs);
//              array of Surface
//   Surface    primitive (int); ref Material; array of int (position, normal, uv indices)
//   Transform  name; Matrix4 (16 floats, storage order)
//   Light      name; int; Vec4 colour; float intensity; float; int
//   Camera     name; float; float; float
//   Material   name; four Vec4; float; eight strings
// An array ends at the first element of which not even the first token could be read, so a
// count larger than the file can hold stops at the end of the input instead of appending
// default elements.
class InputSerializer {
public:
    explicit InputSerializer(TextArchive& archive) : archive_(&archive) {}

    InputSerializer& read(std::string& value);
    InputSerializer& read(int& value);
    InputSerializer& read(float& value);
    InputSerializer& read(bool& value);

    InputSerializer& read(Vec2& value);
    InputSerializer& read(Vec3& value);
    InputSerializer& read(Vec4& value);
    InputSerializer& read(Matrix4& value);

    InputSerializer& read(std::vector<int>& values);
    InputSerializer& read(std::vector<Vec2>& values);
    InputSerializer& read(std::vector<Vec3>& values);
    InputSerializer& read(std::vector<KiroSceneGraph::Surface>& values);
    InputSerializer& read(std::vector<KiroSceneGraph::Node>& values);

    InputSerializer& read(KiroSceneGraph::Scene& scene);
    InputSerializer& read(KiroSceneGraph::Node& node);
    InputSerializer& read(KiroSceneGraph::Mesh& mesh);
    InputSerializer& read(KiroSceneGraph::Surface& surface);
    InputSerializer& read(KiroSceneGraph::Transform& transform);
    InputSerializer& read(KiroSceneGraph::Light& light);
    InputSerializer& read(KiroSceneGraph::Camera& camera);
    InputSerializer& read(KiroSceneGraph::Material& material);

    TextArchive& archive() const { return *archive_; }

private:
    // Reads one reference token and resolves it through the Database into *target (null for
    // "null"). A token that cannot be read leaves *target unchanged and resolves nothing.
    template <class T>
    void readReference(int typeId, T** target);
    template <class T>
    InputSerializer& readArray(std::vector<T>& values, size_t minBytesPerElement);
    // The elements that can still follow: a count beyond it is not reserved up front.
    size_t reserveBound(int count, size_t bytesPerElement) const;

    TextArchive* archive_;
    int nodeDepth_ = 0;
};

// Writes values and records in the layouts InputSerializer reads. A reference is written as
// the referenced resource's name, "null" when the pointer is null. Check TextArchive::close
// (or failed) for the outcome.
class OutputSerializer {
public:
    explicit OutputSerializer(TextArchive& archive) : archive_(&archive) {}

    OutputSerializer& write(const std::string& value);
    OutputSerializer& write(const char* value) { return write(std::string(value)); }
    OutputSerializer& write(int value);
    OutputSerializer& write(float value);
    OutputSerializer& write(bool value);

    OutputSerializer& write(const Vec2& value);
    OutputSerializer& write(const Vec3& value);
    OutputSerializer& write(const Vec4& value);
    OutputSerializer& write(const Matrix4& value);

    OutputSerializer& write(const std::vector<int>& values);
    OutputSerializer& write(const std::vector<Vec2>& values);
    OutputSerializer& write(const std::vector<Vec3>& values);
    OutputSerializer& write(const std::vector<KiroSceneGraph::Surface>& values);
    OutputSerializer& write(const std::vector<KiroSceneGraph::Node>& values);

    OutputSerializer& write(const KiroSceneGraph::Scene& scene);
    OutputSerializer& write(const KiroSceneGraph::Node& node);
    OutputSerializer& write(const KiroSceneGraph::Mesh& mesh);
    OutputSerializer& write(const KiroSceneGraph::Surface& surface);
    OutputSerializer& write(const KiroSceneGraph::Transform& transform);
    OutputSerializer& write(const KiroSceneGraph::Light& light);
    OutputSerializer& write(const KiroSceneGraph::Camera& camera);
    OutputSerializer& write(const KiroSceneGraph::Material& material);

    // The name of the referenced resource, or "null".
    OutputSerializer& writeReference(const KiroSceneGraph::Resource* resource);
    OutputSerializer& endLine();

    TextArchive& archive() const { return *archive_; }

private:
    TextArchive* archive_;
};

// Writes one record into its own file (created or truncated). True when every token reached
// the file. The content tools write each shared resource this way, at the path the Database
// will look for it (Database::resourcePath).
template <class Record>
bool writeRecordFile(const std::string& path, const Record& record)
{
    TextArchive archive(path, true);
    if (!archive.isOpen())
        return false;
    OutputSerializer(archive).write(record);
    return archive.close();
}

}  // namespace KiroSerialize
