// Text archives. Sections, in order (each begins at its "// [SECTION] name" line):
// [SECTION] Number parsing: the grammar's whole-token int and float parsers
// [SECTION] TextArchive: buffered token reading with in-place number fast paths; token writing
// [SECTION] BinaryArchive: the unused shell
// [SECTION] InputSerializer: values, arrays with their bounds, references, the nesting guard, records
// [SECTION] OutputSerializer: the same layouts written
#include "scenegraph/archive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include <unistd.h>

#include "scenegraph/database.h"
#include "services/asset_file.h"
#include "services/log.h"

namespace KiroSerialize {

using namespace KiroSceneGraph;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Number parsing
// ---------------------------------------------------------------------------------------------

// Large enough that a mesh file streams through in few reads; a longer token grows it.
constexpr size_t kReadBufferSize = size_t(1) << 18;

// The six separators of the classic locale: \t \n \v \f \r (9..13) and the blank.
inline bool isSeparator(char c)
{
    return c == ' ' || static_cast<unsigned char>(c - 9) <= 4;
}

bool parseInt(const char* begin, const char* end, int* out)
{
    const char* p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end)
        return false;
    uint64_t value = 0;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit > 9)
            return false;
        value = value * 10 + digit;
        if (value > uint64_t(1) << 31)
            return false;
    }
    if (!negative && value > uint64_t(std::numeric_limits<int32_t>::max()))
        return false;
    *out = negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
    return true;
}

// Whether [begin, end) is a whole decimal float as formatted input takes it:
// [+-]? (digits [. digits*] | . digits) ([eE] [+-]? digits)?. No inf, nan or hex forms.
bool isDecimalFloat(const char* begin, const char* end)
{
    const char* p = begin;
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    size_t mantissaDigits = 0;
    while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
        ++p;
        ++mantissaDigits;
    }
    if (p != end && *p == '.') {
        ++p;
        while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
            ++p;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        size_t exponentDigits = 0;
        while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
            ++p;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return p == end;
}

bool parseFloat(const char* begin, const char* end, float* out)
{
    if (!isDecimalFloat(begin, end))
        return false;
    // from_chars takes no leading '+'; the grammar check above left at most one sign.
    const char* first = (*begin == '+') ? begin + 1 : begin;
    float value = 0.0f;
    const std::from_chars_result result = std::from_chars(first, end, value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == end) {
        *out = value;
        return true;
    }
    if (result.ec != std::errc::result_out_of_range)
        return false;
    // Out of range either way: formatted input rejects a value too large for a float but turns
    // one too small into a zero of its sign. This path is rare, so the stream itself decides.
    std::istringstream stream(std::string(begin, end));
    stream.imbue(std::locale::classic());
    float streamed = 0.0f;
    stream >> streamed;
    if (stream.fail())
        return false;
    *out = streamed;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] TextArchive
// ---------------------------------------------------------------------------------------------

TextArchive::TextArchive(const std::string& fileName, bool writing)
    : fileName_(fileName), writing_(writing)
{
    if (writing) {
        file_ = std::fopen(fileName.c_str(), "w");
    } else {
        // Scene files are outside input: one that is no regular file (a FIFO would block the
        // open, a link to a device would never end) or is far too large is refused, and said so,
        // here; a missing one, or one there but not opened (out of descriptors), is for the
        // caller to tell.
        const AssetFile asset = openAssetFile(fileName, AssetKind::Scene);
        if (asset.status == AssetStatus::OpenFailed)
            openFailure_ = assetProblem(asset.status, AssetKind::Scene, asset.error);
        else if (asset.status != AssetStatus::Ok && asset.status != AssetStatus::CannotOpen)
            logMessage("archive", "%s (%s)", assetProblem(asset.status, AssetKind::Scene).c_str(), fileName.c_str());
        if (asset.fd >= 0) {
            file_ = ::fdopen(asset.fd, "r");
            if (file_ == nullptr)
                ::close(asset.fd);
            fileSize_ = asset.size;
        }
    }
    opened_ = file_ != nullptr;
    if (!opened_) {
        failed_ = true;
        fileSize_ = 0;
        return;
    }
    if (writing) {
        std::setvbuf(file_, nullptr, _IOFBF, size_t(1) << 16);
        return;
    }
    // Most records are small files: one byte more than the file lets the first read see the end
    // of the file, and spares zeroing a large buffer for each of them.
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kReadBufferSize, fileSize_ + 1)));
}

TextArchive::~TextArchive()
{
    close();
}

bool TextArchive::close()
{
    if (file_) {
        if (writing_ && std::fflush(file_) != 0)
            failed_ = true;
        if (std::fclose(file_) != 0 && writing_)
            failed_ = true;
        file_ = nullptr;
        buffer_.clear();
        buffer_.shrink_to_fit();
        bufferPos_ = bufferEnd_ = 0;
    }
    return !failed_;
}

uint64_t TextArchive::remainingBytes() const
{
    if (writing_ || !file_)
        return 0;
    const uint64_t used = consumed_ + bufferPos_;
    return fileSize_ > used ? fileSize_ - used : 0;
}

bool TextArchive::refill()
{
    consumed_ += bufferEnd_;
    bufferPos_ = bufferEnd_ = 0;
    if (fileEnded_)
        return false;
    // fread delivers less than asked only at the end of the file (or on an error, which ends
    // the input just the same).
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    fileEnded_ = got < buffer_.size();
    bufferEnd_ = got;
    return got != 0;
}

bool TextArchive::skipSeparators()
{
    if (failed_ || writing_ || !file_) {
        failed_ = true;
        return false;
    }
    for (;;) {
        while (bufferPos_ < bufferEnd_ && isSeparator(buffer_[bufferPos_]))
            ++bufferPos_;
        if (bufferPos_ < bufferEnd_)
            return true;
        if (!refill()) {
            failed_ = true;
            return false;
        }
    }
}

bool TextArchive::tokenEndsAt(const char* p) const
{
    const char* end = buffer_.data() + bufferEnd_;
    return p < end ? isSeparator(*p) : fileEnded_;
}

bool TextArchive::nextToken(const char** begin, const char** end)
{
    if (!skipSeparators())
        return false;
    size_t start = bufferPos_;
    size_t p = start;
    for (;;) {
        while (p < bufferEnd_ && !isSeparator(buffer_[p]))
            ++p;
        if (p < bufferEnd_ || fileEnded_)
            break;
        // The token runs into the end of the buffer: move it to the front and read on.
        const size_t length = p - start;
        std::memmove(buffer_.data(), buffer_.data() + start, length);
        consumed_ += start;
        start = 0;
        p = length;
        bufferPos_ = 0;
        bufferEnd_ = length;
        if (bufferEnd_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);
        const size_t wanted = buffer_.size() - bufferEnd_;
        const size_t got = std::fread(buffer_.data() + bufferEnd_, 1, wanted, file_);
        fileEnded_ = got < wanted;
        bufferEnd_ += got;
    }
    *begin = buffer_.data() + start;
    *end = buffer_.data() + p;
    bufferPos_ = p;
    ++tokenCount_;
    return true;
}

bool TextArchive::read(std::string& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!nextToken(&begin, &end))
        return false;
    value.assign(begin, end);
    return true;
}

bool TextArchive::read(int& value)
{
    // Fast path for the common token, parsed straight from the buffer: an optional minus and up
    // to ten digits that end at a separator. Anything else (a plus sign, more digits, a token cut
    // by the buffer's end, a malformed token) takes the general path below.
    if (!skipSeparators())
        return false;
    {
        const char* p = buffer_.data() + bufferPos_;
        const char* end = buffer_.data() + bufferEnd_;
        const bool negative = *p == '-';
        const char* digits = negative ? p + 1 : p;
        const char* q = digits;
        uint64_t number = 0;
        while (q < end && q - digits < 10 && static_cast<unsigned char>(*q - '0') <= 9) {
            number = number * 10 + static_cast<unsigned>(*q - '0');
            ++q;
        }
        const uint64_t limit = negative ? uint64_t(1) << 31 : uint64_t(std::numeric_limits<int32_t>::max());
        if (q > digits && number <= limit && tokenEndsAt(q)) {
            value = negative ? static_cast<int>(-static_cast<int64_t>(number)) : static_cast<int>(number);
            bufferPos_ = static_cast<size_t>(q - buffer_.data());
            ++tokenCount_;
            return true;
        }
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!nextToken(&begin, &end))
        return false;
    if (!parseInt(begin, end, &value)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool TextArchive::read(float& value)
{
    // Fast path: from_chars straight on the buffer, taken only when the token starts the way
    // the grammar's numbers do (digit, point, or minus then digit or point: never inf, nan or a
    // plus sign, which from_chars would treat differently) and the number ends at a separator.
    // Over such a token from_chars accepts exactly the grammar, so the result is the same as
    // the general path's; everything else goes there.
    if (!skipSeparators())
        return false;
    {
        const char* p = buffer_.data() + bufferPos_;
        const char* end = buffer_.data() + bufferEnd_;
        auto startsNumber = [](char c) { return c == '.' || static_cast<unsigned char>(c - '0') <= 9; };
        const bool plausible = startsNumber(*p) || (*p == '-' && p + 1 < end && startsNumber(p[1]));
        if (plausible) {
            float number = 0.0f;
            const std::from_chars_result result = std::from_chars(p, end, number, std::chars_format::general);
            if (result.ec == std::errc() && tokenEndsAt(result.ptr)) {
                value = number;
                bufferPos_ = static_cast<size_t>(result.ptr - buffer_.data());
                ++tokenCount_;
                return true;
            }
        }
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!nextToken(&begin, &end))
        return false;
    if (!parseFloat(begin, end, &value)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool TextArchive::read(bool& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!nextToken(&begin, &end))
        return false;
    int number = 0;
    if (!parseInt(begin, end, &number) || (number != 0 && number != 1)) {
        failed_ = true;
        return false;
    }
    value = number == 1;
    return true;
}

void TextArchive::putRaw(const char* text, size_t length)
{
    if (std::fwrite(text, 1, length, file_) != length)
        failed_ = true;
}

bool TextArchive::write(const std::string& value)
{
    if (failed_ || !writing_ || !file_)
        return false;
    if (value.empty()) {
        failed_ = true;
        return false;
    }
    for (char c : value) {
        if (isSeparator(c)) {
            failed_ = true;
            return false;
        }
    }
    if (!atLineStart_)
        putRaw(" ", 1);
    putRaw(value.data(), value.size());
    atLineStart_ = false;
    ++tokenCount_;
    return !failed_;
}

bool TextArchive::write(int value)
{
    if (failed_ || !writing_ || !file_)
        return false;
    char text[16];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    if (!atLineStart_)
        putRaw(" ", 1);
    putRaw(text, static_cast<size_t>(result.ptr - text));
    atLineStart_ = false;
    ++tokenCount_;
    return !failed_;
}

bool TextArchive::write(float value)
{
    if (failed_ || !writing_ || !file_)
        return false;
    if (!std::isfinite(value)) {
        failed_ = true;
        return false;
    }
    // The shortest form that reads back to the same bits (it may use an exponent, "1e+20").
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    if (!atLineStart_)
        putRaw(" ", 1);
    putRaw(text, static_cast<size_t>(result.ptr - text));
    atLineStart_ = false;
    ++tokenCount_;
    return !failed_;
}

bool TextArchive::write(bool value)
{
    return write(value ? 1 : 0);
}

void TextArchive::endLine()
{
    if (failed_ || !writing_ || !file_)
        return;
    putRaw("\n", 1);
    atLineStart_ = true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] BinaryArchive
// ---------------------------------------------------------------------------------------------

BinaryArchive::BinaryArchive(const std::string& fileName, bool writing)
    : fileName_(fileName), writing_(writing)
{
    if (writing) {
        file_ = std::fopen(fileName.c_str(), "wb+");
        return;
    }
    const AssetFile asset = openAssetFile(fileName, AssetKind::Scene);
    if (asset.fd >= 0) {
        file_ = ::fdopen(asset.fd, "rb");
        if (file_ == nullptr)
            ::close(asset.fd);
    }
}

BinaryArchive::~BinaryArchive()
{
    if (file_) {
        std::fflush(file_);
        std::fclose(file_);
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] InputSerializer
// ---------------------------------------------------------------------------------------------

InputSerializer& InputSerializer::read(std::string& value)
{
    archive_->read(value);
    return *this;
}

InputSerializer& InputSerializer::read(int& value)
{
    archive_->read(value);
    return *this;
}

InputSerializer& InputSerializer::read(float& value)
{
    archive_->read(value);
    return *this;
}

InputSerializer& InputSerializer::read(bool& value)
{
    archive_->read(value);
    return *this;
}

InputSerializer& InputSerializer::read(Vec2& value)
{
    return read(value.x).read(value.y);
}

InputSerializer& InputSerializer::read(Vec3& value)
{
    return read(value.x).read(value.y).read(value.z);
}

InputSerializer& InputSerializer::read(Vec4& value)
{
    return read(value.x).read(value.y).read(value.z).read(value.w);
}

InputSerializer& InputSerializer::read(Matrix4& value)
{
    for (float& element : value.m)
        read(element);
    return *this;
}

size_t InputSerializer::reserveBound(int count, size_t bytesPerElement) const
{
    // Every element needs at least bytesPerElement bytes (its tokens and their separators),
    // so a huge count in a small file reserves no more than the file can fill.
    const uint64_t fit = archive_->remainingBytes() / bytesPerElement + 1;
    return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), fit));
}

// An array: its count, then up to count elements appended to values. An element is appended when
// at least its first token was read; the array ends at the first element that got none.
// minBytesPerElement bounds the reservation by what the rest of the file can hold (0: no
// reservation, for elements whose size says nothing useful, such as nodes with children).
template <class T>
InputSerializer& InputSerializer::readArray(std::vector<T>& values, size_t minBytesPerElement)
{
    int count = 0;
    read(count);
    if (count <= 0)
        return *this;
    if (minBytesPerElement > 0)
        values.reserve(values.size() + reserveBound(count, minBytesPerElement));
    for (int i = 0; i < count; ++i) {
        const uint64_t before = archive_->tokenCount();
        values.emplace_back();
        read(values.back());
        if (archive_->tokenCount() == before) {
            values.pop_back();
            break;
        }
    }
    return *this;
}

InputSerializer& InputSerializer::read(std::vector<int>& values)
{
    return readArray(values, 2);
}

InputSerializer& InputSerializer::read(std::vector<Vec2>& values)
{
    return readArray(values, 4);
}

InputSerializer& InputSerializer::read(std::vector<Vec3>& values)
{
    return readArray(values, 6);
}

InputSerializer& InputSerializer::read(std::vector<Surface>& values)
{
    // A surface is at least five tokens: primitive, material and three counts.
    return readArray(values, 10);
}

InputSerializer& InputSerializer::read(std::vector<Node>& values)
{
    return readArray(values, 0);
}

template <class T>
void InputSerializer::readReference(int typeId, T** target)
{
    std::string name;
    if (!archive_->read(name))
        return;
    // Database::get hands back only a resource of the requested type, or null.
    *target = static_cast<T*>(Database::instance()->get(archive_->fileName(), name, typeId));
}

InputSerializer& InputSerializer::read(Scene& scene)
{
    read(scene.name);
    return read(scene.nodes);
}

InputSerializer& InputSerializer::read(Node& node)
{
    if (nodeDepth_ >= kMaxNodeDepth) {
        archive_->fail();
        return *this;
    }
    read(node.name).read(node.flag);
    readReference(kTypeTransform, &node.transform);
    readReference(kTypeMesh, &node.mesh);
    readReference(kTypeLight, &node.light);
    readReference(kTypeCamera, &node.camera);
    ++nodeDepth_;
    read(node.children);
    --nodeDepth_;
    return *this;
}

InputSerializer& InputSerializer::read(Mesh& mesh)
{
    read(mesh.name);
    read(mesh.positions);
    read(mesh.normals);
    read(mesh.uvs);
    return read(mesh.surfaces);
}

InputSerializer& InputSerializer::read(Surface& surface)
{
    read(surface.primitive);
    readReference(kTypeMaterial, &surface.material);
    read(surface.positionIndices);
    read(surface.normalIndices);
    return read(surface.uvIndices);
}

InputSerializer& InputSerializer::read(Transform& transform)
{
    read(transform.name);
    return read(transform.matrix);
}

InputSerializer& InputSerializer::read(Light& light)
{
    read(light.name).read(light.firstInt).read(light.colour).read(light.intensity);
    return read(light.secondFloat).read(light.lastInt);
}

InputSerializer& InputSerializer::read(Camera& camera)
{
    read(camera.name);
    for (float& value : camera.params)
        read(value);
    return *this;
}

InputSerializer& InputSerializer::read(Material& material)
{
    read(material.name);
    for (Vec4& colour : material.colours)
        read(colour);
    read(material.scalar);
    for (std::string& slot : material.slots)
        read(slot);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] OutputSerializer
// ---------------------------------------------------------------------------------------------

OutputSerializer& OutputSerializer::write(const std::string& value)
{
    archive_->write(value);
    return *this;
}

OutputSerializer& OutputSerializer::write(int value)
{
    archive_->write(value);
    return *this;
}

OutputSerializer& OutputSerializer::write(float value)
{
    archive_->write(value);
    return *this;
}

OutputSerializer& OutputSerializer::write(bool value)
{
    archive_->write(value);
    return *this;
}

OutputSerializer& OutputSerializer::write(const Vec2& value)
{
    return write(value.x).write(value.y);
}

OutputSerializer& OutputSerializer::write(const Vec3& value)
{
    return write(value.x).write(value.y).write(value.z);
}

OutputSerializer& OutputSerializer::write(const Vec4& value)
{
    return write(value.x).write(value.y).write(value.z).write(value.w);
}

OutputSerializer& OutputSerializer::write(const Matrix4& value)
{
    for (float element : value.m)
        write(element);
    return *this;
}

OutputSerializer& OutputSerializer::endLine()
{
    archive_->endLine();
    return *this;
}

OutputSerializer& OutputSerializer::writeReference(const Resource* resource)
{
    return write(resource ? resource->name : std::string("null"));
}

namespace {

// Counts above the int range cannot be read back; the writer fails instead of truncating.
template <class T>
bool writeCount(TextArchive& archive, const std::vector<T>& values)
{
    if (values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        archive.fail();
        return false;
    }
    return archive.write(static_cast<int>(values.size()));
}

}  // namespace

OutputSerializer& OutputSerializer::write(const std::vector<int>& values)
{
    if (!writeCount(*archive_, values))
        return *this;
    size_t onLine = 0;
    for (int value : values) {
        if (onLine++ % 24 == 0)
            endLine();
        write(value);
    }
    return endLine();
}

OutputSerializer& OutputSerializer::write(const std::vector<Vec2>& values)
{
    writeCount(*archive_, values);
    endLine();
    for (const Vec2& value : values)
        write(value).endLine();
    return *this;
}

OutputSerializer& OutputSerializer::write(const std::vector<Vec3>& values)
{
    writeCount(*archive_, values);
    endLine();
    for (const Vec3& value : values)
        write(value).endLine();
    return *this;
}

OutputSerializer& OutputSerializer::write(const std::vector<Surface>& values)
{
    writeCount(*archive_, values);
    endLine();
    for (const Surface& surface : values)
        write(surface);
    return *this;
}

OutputSerializer& OutputSerializer::write(const std::vector<Node>& values)
{
    writeCount(*archive_, values);
    endLine();
    for (const Node& node : values)
        write(node);
    return *this;
}

OutputSerializer& OutputSerializer::write(const Scene& scene)
{
    write(scene.name);
    return write(scene.nodes);
}

OutputSerializer& OutputSerializer::write(const Node& node)
{
    write(node.name).write(node.flag);
    writeReference(node.transform).writeReference(node.mesh);
    writeReference(node.light).writeReference(node.camera);
    return write(node.children);
}

OutputSerializer& OutputSerializer::write(const Mesh& mesh)
{
    write(mesh.name).endLine();
    write(mesh.positions);
    write(mesh.normals);
    write(mesh.uvs);
    return write(mesh.surfaces);
}

OutputSerializer& OutputSerializer::write(const Surface& surface)
{
    write(surface.primitive).writeReference(surface.material);
    write(surface.positionIndices);
    write(surface.normalIndices);
    return write(surface.uvIndices);
}

OutputSerializer& OutputSerializer::write(const Transform& transform)
{
    write(transform.name).endLine();
    // Storage order, one column of the matrix per line.
    for (int i = 0; i < 16; ++i) {
        write(transform.matrix.m[i]);
        if (i % 4 == 3)
            endLine();
    }
    return *this;
}

OutputSerializer& OutputSerializer::write(const Light& light)
{
    write(light.name).endLine();
    write(light.firstInt).write(light.colour).write(light.intensity);
    return write(light.secondFloat).write(light.lastInt).endLine();
}

OutputSerializer& OutputSerializer::write(const Camera& camera)
{
    write(camera.name).endLine();
    for (float value : camera.params)
        write(value);
    return endLine();
}

OutputSerializer& OutputSerializer::write(const Material& material)
{
    write(material.name).endLine();
    for (const Vec4& colour : material.colours)
        write(colour).endLine();
    write(material.scalar).endLine();
    for (const std::string& slot : material.slots)
        write(slot);
    return endLine();
}

}  // namespace KiroSerialize
