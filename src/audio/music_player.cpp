// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] What the file holds: MPEG audio from its start, after ID3v2 tags (checkMpegAudio)
// [SECTION] MusicPlayer: open, play and pause, the spectrum, the position clock, the device
//           callback and the decoder
#include "audio/music_player.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/platform.h"
#include "services/asset_file.h"
#include "services/log.h"
#include "services/timer.h"

namespace {

// The history holds what the device has been handed ahead of the position clock (its buffers)
// plus the spectrum window; 32768 frames (0.74 s) is far more than any device buffers.
constexpr int kHistoryFrames = 32768;
// Frames decoded per read outside the callback.
constexpr int kScratchFrames = 4096;
constexpr int kDeviceBufferFrames = 1024;
// A read that gives no data and no end more often than this in a row means a stream that
// makes no progress; it is ended instead of spinning.
constexpr int kMaxEmptyReads = 16;
constexpr int kBytesPerFrame = MusicPlayer::kMixChannels * static_cast<int>(sizeof(int16_t));

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] What the file holds
// ---------------------------------------------------------------------------------------------

namespace {

struct FrameHeader {
    int version = 0;        // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;          // 1, 2 or 3
    int sampleRate = 0;
    int bitrateKbps = 0;    // 0 for a free-format stream
    size_t length = 0;      // bytes, header included; 0 for a free-format stream
};

bool readFrameHeader(const std::string& bytes, size_t at, FrameHeader* header)
{
    if (at + 4 > bytes.size())
        return false;
    const auto byte = [&bytes, at](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
    if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0)
        return false;
    const unsigned version = (byte(1) >> 3) & 3;
    const unsigned layerBits = (byte(1) >> 1) & 3;
    const unsigned bitrateIndex = byte(2) >> 4;
    const unsigned rateIndex = (byte(2) >> 2) & 3;
    const unsigned padding = (byte(2) >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || (byte(3) & 3) == 2)
        return false;
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},    // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},       // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},        // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},       // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},            // MPEG-2/2.5 layers II, III
    };
    header->version = static_cast<int>(version);
    header->layer = 4 - static_cast<int>(layerBits);
    header->sampleRate = kRates[version][rateIndex];
    const int table = version == 3 ? header->layer - 1 : (header->layer == 1 ? 3 : 4);
    header->bitrateKbps = kBitrates[table][bitrateIndex];
    const size_t bitsPerSecond = static_cast<size_t>(header->bitrateKbps) * 1000;
    const size_t rate = static_cast<size_t>(header->sampleRate);
    if (header->layer == 1)
        header->length = (12 * bitsPerSecond / rate + padding) * 4;
    else if (header->layer == 3 && version != 3)
        header->length = 72 * bitsPerSecond / rate + padding;
    else
        header->length = 144 * bitsPerSecond / rate + padding;
    return true;
}

// Where the audio begins: past every ID3v2 tag and the zero padding some taggers leave.
size_t audioStart(const std::string& bytes)
{
    size_t at = 0;
    while (at + 10 <= bytes.size() && bytes.compare(at, 3, "ID3") == 0) {
        size_t size = 0;
        for (size_t i = 6; i < 10; ++i)
            size = size << 7 | (static_cast<unsigned char>(bytes[at + i]) & 0x7F);
        const bool footer = (static_cast<unsigned char>(bytes[at + 5]) & 0x10) != 0;
        at += 10 + size + (footer ? 10 : 0);
    }
    while (at < bytes.size() && bytes[at] == '\0')
        ++at;
    return at;
}

}  // namespace

MpegAudioCheck checkMpegAudio(const std::string& bytes)
{
    if (bytes.compare(0, 4, "RIFF") == 0)
        return MpegAudioCheck::Wave;
    const size_t start = audioStart(bytes);
    FrameHeader first;
    if (!readFrameHeader(bytes, start, &first))
        return MpegAudioCheck::NotMpeg;
    if (first.bitrateKbps == 0)
        return MpegAudioCheck::FreeFormat;
    // One header can be chance; the next frame must follow where the first one ends, in the
    // same stream (a file of a single frame has none to follow).
    const size_t next = start + first.length;
    if (next + 4 > bytes.size())
        return MpegAudioCheck::Mpeg;
    FrameHeader second;
    if (!readFrameHeader(bytes, next, &second) || second.version != first.version || second.layer != first.layer ||
        second.sampleRate != first.sampleRate)
        return MpegAudioCheck::NotMpeg;
    return MpegAudioCheck::Mpeg;
}

const char* mpegAudioProblem(MpegAudioCheck check)
{
    switch (check) {
    case MpegAudioCheck::Mpeg: return "";
    case MpegAudioCheck::NotMpeg: return "not MPEG audio";
    case MpegAudioCheck::Wave: return "a WAV file, not MPEG audio";
    case MpegAudioCheck::FreeFormat: return "a free-format MP3 stream, which is not supported";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] MusicPlayer
// ---------------------------------------------------------------------------------------------

// The compressed stream as read at open, and mpg123's position in it.
struct MusicPlayer::MemorySource {
    std::string bytes;
    size_t at = 0;

    static mpg123_ssize_t read(void* handle, void* buffer, size_t count)
    {
        MemorySource* const source = static_cast<MemorySource*>(handle);
        const size_t n = std::min(count, source->bytes.size() - source->at);
        std::memcpy(buffer, source->bytes.data() + source->at, n);
        source->at += n;
        return static_cast<mpg123_ssize_t>(n);
    }
    static off_t seek(void* handle, off_t offset, int whence)
    {
        MemorySource* const source = static_cast<MemorySource*>(handle);
        const off_t size = static_cast<off_t>(source->bytes.size());
        off_t base = 0;
        if (whence == SEEK_CUR)
            base = static_cast<off_t>(source->at);
        else if (whence == SEEK_END)
            base = size;
        else if (whence != SEEK_SET)
            return -1;
        const off_t target = base + offset;
        if (target < 0 || target > size)
            return -1;
        source->at = static_cast<size_t>(target);
        return target;
    }
};

namespace {

bool startDecoderLibrary()
{
    static const bool started = mpg123_init() == MPG123_OK;
    return started;
}

}  // namespace

MusicPlayer::MusicPlayer()
    : history_(kHistoryFrames), scratch_(static_cast<size_t>(kScratchFrames * kMixChannels))
{
}

MusicPlayer::~MusicPlayer()
{
    close();
    platform::closeAudioDevice(device_);
    device_ = nullptr;
}

bool MusicPlayer::init()
{
    if (stream_ != nullptr || device_ != nullptr)
        return device_ != nullptr;
    startDecoderLibrary();
    offline_ = false;
    offlineTimer_ = nullptr;
    platform::AudioFormat format;
    format.rate = kMixRate;
    format.channels = kMixChannels;
    format.bufferFrames = kDeviceBufferFrames;
    device_ = platform::openAudioDevice(format, &MusicPlayer::audioCallback, this);
    // The dummy driver plays nothing and calls back faster than real time; silent mode does
    // the same job on the real clock without a thread.
    if (device_ != nullptr && std::strcmp(platform::audioDriverName(), "dummy") == 0) {
        platform::closeAudioDevice(device_);
        device_ = nullptr;
    }
    if (device_ == nullptr)
        logMessage("music_player", "no audio device, the music plays silently");
    return device_ != nullptr;
}

void MusicPlayer::initOffline(const Timer* timer)
{
    if (device_ != nullptr) {
        platform::closeAudioDevice(device_);
        device_ = nullptr;
    }
    startDecoderLibrary();
    offline_ = true;
    offlineTimer_ = timer;
    offlineSeconds_ = 0.0;
}

void MusicPlayer::setOfflineTime(double seconds)
{
    offlineSeconds_ = seconds;
}

bool MusicPlayer::open(const std::string& fileName)
{
    close();
    // The file is opened and checked once (a FIFO or a device at the music's name would block
    // mpg123's own open or its reads) and read whole from that descriptor: mpg123 then decodes
    // from memory. A file written over in place while the music plays would otherwise move the
    // frames under the decoder's index of them, and the music would jump far from the demo.
    std::string bytes;
    int openError = 0;
    const AssetStatus status = readAssetFile(fileName, AssetKind::Music, &bytes, &openError);
    if (status != AssetStatus::Ok) {
        logMessage("music_player", "%s (%s)",
                   status == AssetStatus::CannotOpen ? "cannot open as MP3"
                                                     : assetProblem(status, AssetKind::Music, openError).c_str(),
                   fileName.c_str());
        return false;
    }
    // mpg123 resyncs past anything it does not know and finds pseudo frames in other kinds of
    // audio (a WAV plays as silence); the file must begin as MPEG audio. Free-format streams
    // (no bitrate in their headers) are refused: the capture's encoder cannot read them.
    const MpegAudioCheck check = checkMpegAudio(bytes);
    if (check != MpegAudioCheck::Mpeg) {
        logMessage("music_player", "%s (%s)", mpegAudioProblem(check), fileName.c_str());
        return false;
    }
    return openBytes(std::move(bytes), fileName);
}

bool MusicPlayer::openCopyOf(const MusicPlayer& other)
{
    if (&other == this)
        return isOpen();
    close();
    if (other.source_ == nullptr)
        return false;
    return openBytes(other.source_->bytes, "a copy of the music");
}

bool MusicPlayer::openBytes(std::string bytes, const std::string& name)
{
    if (!startDecoderLibrary()) {
        logMessage("music_player", "the MP3 decoder did not start (%s)", name.c_str());
        return false;
    }
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) {
        logMessage("music_player", "no MP3 decoder (%s)", name.c_str());
        return false;
    }
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Only the mixing format is allowed, so mpg123 resamples other rates and spreads mono to
    // both channels itself.
    mpg123_format_none(handle);
    mpg123_format(handle, kMixRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);

    auto source = std::make_unique<MemorySource>();
    source->bytes = std::move(bytes);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // getformat reads up to the first decodable frame: a stream that is not audio after all
    // fails here instead of at the first play.
    if (mpg123_replace_reader_handle(handle, &MemorySource::read, &MemorySource::seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, source.get()) != MPG123_OK ||
        mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || rate != kMixRate ||
        channels != kMixChannels || encoding != MPG123_ENC_SIGNED_16) {
        logMessage("music_player", "cannot open as MP3 (%s)", name.c_str());
        mpg123_close(handle);
        mpg123_delete(handle);
        return false;
    }
    // Scanning reads every frame header once (no decoding) so that the length is exact and
    // seeks find their frame at once instead of reading up to it.
    mpg123_scan(handle);
    const off_t length = mpg123_length(handle);
    mpg123_seek(handle, 0, SEEK_SET);

    lock();
    stream_ = handle;
    source_ = std::move(source);
    state_ = State::Stopped;
    ended_ = false;
    length_ = length > 0 ? static_cast<int64_t>(length) : 0;
    history_.reset(0);
    alignPending_ = false;
    bufferLength_ = 0;
    unlock();
    clockFrames_ = 0;
    clockTicks_ = 0;
    clockRunning_ = false;
    return true;
}

void MusicPlayer::play()
{
    if (stream_ == nullptr || state_ == State::Playing)
        return;
    // Paused or stopped alike: the decoder and the clock stand where pause, stop or setTime
    // left them, so this resumes a paused stream and starts a stopped one from its position.
    lock();
    state_ = State::Playing;
    unlock();
    clockAnchor_ = clockCounter();
    clockRunning_ = true;
    platform::pauseAudioDevice(device_, false);
}

void MusicPlayer::pause()
{
    if (stream_ == nullptr || state_ != State::Playing)
        return;
    platform::pauseAudioDevice(device_, true);
    clockTicks_ += clockCounter() - clockAnchor_;
    clockRunning_ = false;
    lock();
    state_ = State::Paused;
    // The clock stood still from here; a resume goes on from the decoder, as after any pause.
    alignPending_ = false;
    unlock();
}

void MusicPlayer::stop()
{
    if (stream_ == nullptr)
        return;
    platform::pauseAudioDevice(device_, true);
    clockFrames_ = 0;
    clockTicks_ = 0;
    clockRunning_ = false;
    lock();
    state_ = State::Stopped;
    seekDecoder(0);
    alignPending_ = false;
    bufferLength_ = 0;
    unlock();
}

void MusicPlayer::close()
{
    if (stream_ == nullptr)
        return;
    stop();
    lock();
    mpg123_handle* handle = stream_;
    stream_ = nullptr;
    ended_ = false;
    length_ = 0;
    unlock();
    mpg123_close(handle);
    mpg123_delete(handle);
    source_.reset();
}

void MusicPlayer::updateSpectrum()
{
    if (!fft_.valid()) {
        spectrumReady_ = false;
        return;
    }
    spectrumReady_ = true;
    if (stream_ == nullptr || state_ == State::Stopped) {
        std::fill(spectrum_, spectrum_ + kSpectrumEntries, 0.0f);
        return;
    }
    const int64_t frame = positionFrames();
    if (device_ != nullptr) {
        lock();
        history_.copyWindow(frame, window_);
        unlock();
    } else {
        decodeUntil(frame);
        history_.copyWindow(frame, window_);
    }
    fft_.compute(window_, spectrum_);
}

int64_t MusicPlayer::positionFrames() const
{
    if (stream_ == nullptr)
        return 0;
    if (offline_) {
        const double seconds = offlineTimer_ != nullptr ? static_cast<double>(offlineTimer_->time()) : offlineSeconds_;
        return std::max<int64_t>(0, std::llround(seconds * kMixRate));
    }
    return clockNow();
}

int32_t MusicPlayer::time() const
{
    const int64_t ms = positionFrames() * 1000 / kMixRate;
    return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

void MusicPlayer::setTime(int32_t ms)
{
    if (stream_ == nullptr || offline_)
        return;
    const int64_t frame = static_cast<int64_t>(std::max(ms, 0)) * kMixRate / 1000;
    // The clock is read before the decoder seeks, so the time the seek takes counts as played.
    const int64_t now = clockCounter();
    lock();
    seekDecoder(frame);
    // Paused or stopped, the device's first buffer at play starts at the frame itself, as a
    // resume goes on from where the pause left the decoder.
    alignPending_ = device_ != nullptr && clockRunning_;
    alignFrame_ = frame;
    alignCount_ = now;
    unlock();
    clockFrames_ = frame;
    clockTicks_ = 0;
    if (clockRunning_)
        clockAnchor_ = now;
}

int64_t MusicPlayer::decoderFrames() const
{
    if (stream_ == nullptr)
        return 0;
    const off_t told = mpg123_tell(stream_);
    if (ended_ || told < 0)
        return history_.end();
    return static_cast<int64_t>(told);
}

int64_t MusicPlayer::outputFrames() const
{
    if (stream_ == nullptr)
        return 0;
    if (offline_)
        return positionFrames();
    lock();
    int64_t frames = decoderFrames();
    if (device_ != nullptr && state_ == State::Playing && bufferLength_ > 0) {
        const int64_t ticks = std::max<int64_t>(0, clockCounter() - bufferCount_);
        const int64_t frequency = clockFrequency();
        const int64_t played = ticks / frequency * kMixRate + ticks % frequency * kMixRate / frequency;
        frames = bufferFrame_ + std::min<int64_t>(played, bufferLength_);
    }
    unlock();
    return frames;
}

int32_t MusicPlayer::outputTime() const
{
    const int64_t ms = outputFrames() * 1000 / kMixRate;
    return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

bool MusicPlayer::outputFollowsSetTime() const
{
    lock();
    const bool follows = !(alignPending_ && state_ == State::Playing);
    unlock();
    return follows;
}

void MusicPlayer::rewind(int32_t ms)
{
    if (stream_ == nullptr)
        return;
    const int64_t target = static_cast<int64_t>(time()) - ms;
    setTime(static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX)));
}

void MusicPlayer::forward(int32_t ms)
{
    if (stream_ == nullptr)
        return;
    const int64_t target = static_cast<int64_t>(time()) + ms;
    setTime(static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX)));
}

void MusicPlayer::setClock(ClockSource* clock)
{
    clockFrames_ = clockNow();
    clockTicks_ = 0;
    clock_ = clock;
    clockAnchor_ = clockCounter();
}

bool MusicPlayer::endOfStream() const
{
    lock();
    const bool ended = ended_;
    unlock();
    return ended;
}

int64_t MusicPlayer::clockCounter() const
{
    return (clock_ ? clock_ : SteadyClock::instance())->counter();
}

int64_t MusicPlayer::clockFrequency() const
{
    const int64_t frequency = (clock_ ? clock_ : SteadyClock::instance())->frequency();
    return frequency > 0 ? frequency : 1;
}

int64_t MusicPlayer::clockNow() const
{
    ClockSource* clock = clock_ ? clock_ : SteadyClock::instance();
    const int64_t frequency = clock->frequency();
    const int64_t ticks = clockTicks_ + (clockRunning_ ? clock->counter() - clockAnchor_ : 0);
    if (frequency <= 0)
        return clockFrames_;
    // Whole seconds and the remainder apart, so that ticks * rate cannot overflow on long runs
    // of a fast counter.
    return clockFrames_ + ticks / frequency * kMixRate + ticks % frequency * kMixRate / frequency;
}

void MusicPlayer::audioCallback(void* user, int16_t* samples, int frames)
{
    static_cast<MusicPlayer*>(user)->renderDevice(samples, frames);
}

void MusicPlayer::renderDevice(int16_t* samples, int frames)
{
    // SDL holds the device lock while the callback runs, so everything here is safe from the
    // program thread, which changes these fields only under the same lock.
    int done = 0;
    const bool playing = stream_ != nullptr && state_ == State::Playing;
    // The buffer is heard from about the moment the device asked for it: its start time is read
    // once, before any decoding, so that a long catch-up decode after a seek (a second of audio
    // at most) does not put the position clock behind by the time it took.
    const int64_t callbackStart = clockCounter();
    if (playing && alignPending_) {
        // The first buffer after a setTime starts where the position clock is now; the frames
        // between go into the history (the spectrum's window reaches back over them).
        const int64_t frequency = clockFrequency();
        const int64_t ticks = std::max<int64_t>(0, callbackStart - alignCount_);
        const int64_t target = alignFrame_ + ticks / frequency * kMixRate + ticks % frequency * kMixRate / frequency;
        if (target - history_.end() > kMixRate)
            seekDecoder(target);
        else
            decodeForward(target);
        alignPending_ = false;
    }
    if (playing) {
        bufferFrame_ = history_.end();
        bufferCount_ = callbackStart;
        bufferLength_ = frames;
        done = decode(samples, frames);
    }
    std::fill(samples + static_cast<size_t>(done) * kMixChannels, samples + static_cast<size_t>(frames) * kMixChannels,
              int16_t{0});
    if (playing)
        history_.appendStereo(samples, frames);
}

int MusicPlayer::decode(int16_t* out, int frames)
{
    int done = 0;
    int emptyReads = 0;
    while (done < frames && !ended_) {
        size_t bytes = 0;
        const int result = mpg123_read(stream_, reinterpret_cast<unsigned char*>(out + static_cast<size_t>(done) * kMixChannels),
                                       static_cast<size_t>(frames - done) * kBytesPerFrame, &bytes);
        const int got = static_cast<int>(bytes / kBytesPerFrame);
        done += got;
        // The first read after opening (or after a format change) announces the format and
        // may carry no data; that is part of a normal stream.
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
            emptyReads = got > 0 ? 0 : emptyReads + 1;
            if (emptyReads > kMaxEmptyReads)
                ended_ = true;
            continue;
        }
        // MPG123_DONE, or an error in the stream (a truncated or damaged file): the music ends
        // here cleanly and goes on as silence.
        ended_ = true;
    }
    return done;
}

void MusicPlayer::seekDecoder(int64_t frame)
{
    if (stream_ == nullptr)
        return;
    int64_t start = std::max<int64_t>(0, frame - kSpectrumWindow);
    if (length_ > 0)
        start = std::min(start, length_);
    ended_ = false;
    const off_t reached = mpg123_seek(stream_, static_cast<off_t>(start), SEEK_SET);
    if (reached < 0) {
        ended_ = true;
        history_.reset(start);
    } else {
        history_.reset(static_cast<int64_t>(reached));
    }
    decodeForward(frame);
}

void MusicPlayer::decodeUntil(int64_t frame)
{
    const int64_t first = std::max<int64_t>(0, frame - kSpectrumWindow);
    // Back in time, or so far ahead that decoding up to it would take longer than a seek: the
    // decoder jumps there. Both give the same samples, the seek being exact.
    if (first < history_.begin() || frame - history_.end() > kMixRate) {
        seekDecoder(frame);
        return;
    }
    decodeForward(frame);
}

void MusicPlayer::decodeForward(int64_t frame)
{
    while (history_.end() < frame) {
        if (ended_) {
            history_.appendSilence(frame - history_.end());
            break;
        }
        const int want = static_cast<int>(std::min<int64_t>(kScratchFrames, frame - history_.end()));
        const int got = decode(scratch_.data(), want);
        history_.appendStereo(scratch_.data(), got);
    }
}

void MusicPlayer::lock() const
{
    platform::lockAudioDevice(device_);
}

void MusicPlayer::unlock() const
{
    platform::unlockAudioDevice(device_);
}
