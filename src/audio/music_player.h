// MusicPlayer: streams the demo's one MP3 file, plays it, and gives the spectrum analyser the
// spectrum of what is playing.
//
// The program entry calls init and open at start-up, play before the main loop, pause and play
// from the pause key, stop and close at the end; the spectrum analyser calls updateSpectrum and
// spectrum once per frame. All calls come from the program thread. No GL state.
//
// Our own small audio layer: open reads the compressed file whole, once, and libmpg123 decodes
// it from memory in pieces as it plays (never all the audio at once), the platform layer's
// audio device plays it, KissFFT computes the spectrum (audio/spectrum.h). Three ways to run:
//   - device: init opened an audio device. Its callback, on the audio thread, decodes the next
//     piece straight into the device's buffer and appends it to the mono history.
//   - silent: there is no device (init failed or was never called, or the only driver is SDL's
//     "dummy", which plays nothing and calls back 1 to 4 % fast). updateSpectrum decodes on the
//     program thread up to the current position.
//   - offline: initOffline; demo time set by the caller drives the music instead of a clock,
//     nothing is heard, and updateSpectrum decodes up to that time as in silent mode.
// In device and silent mode the position is a real clock (the steady clock unless setClock
// gave another): it runs while playing, stands while paused and jumps on setTime. It never
// comes from the count of samples handed to the device, so a device whose clock runs fast or
// slow cannot drag the music position away from real time. After a setTime while playing the
// device's next buffer starts where that clock is when the device asks for it, not where it was:
// the device asks once per buffer (23 ms), and starting at the older frame would leave the
// music that much behind the picture until the next seek. outputFrames tells where the audio
// path itself is (the device's buffers, or the decoder), for checking the two against each
// other.
//
// The mixing format is always 44100 Hz, signed 16-bit stereo: mpg123 is told to give exactly
// that, converting files of other rates and mono files as it decodes, and the device is opened
// for that format and lets SDL convert it to whatever the hardware runs. One fixed mixing rate
// keeps the spectrum's entries at the same frequencies for every file, device and mode, which
// the analyser's entry ranges and offline rendering depend on.
//
// The spectrum: the 1024 mono samples just before the current position (in offline mode, the
// given time), under a Hann window, scaled so that a full-scale sine reads 1.0 in its entry,
// clamped to [0, 1]; 512 entries from 0 up to half the mixing rate. All zeros while stopped.
// Snapshot without data races: updateSpectrum takes the device lock (the lock SDL holds while
// it runs the callback), copies those 1024 samples out of the history, and releases it before
// the FFT. The copy is a few microseconds, so the callback never waits long, and the main thread
// never sees a half-written piece. The spectrum array itself belongs to the program thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/spectrum.h"

class ClockSource;
class Timer;
struct mpg123_handle_struct;

namespace platform {
struct AudioDevice;
}

// What open finds at the start of a music file. Only Mpeg is played: other audio (a WAV at the
// MP3's name) would decode as the silence of pseudo frames, and a free-format stream plays here
// but is one the capture's encoder cannot read.
enum class MpegAudioCheck { Mpeg, NotMpeg, Wave, FreeFormat };
// Whether bytes begin, after any ID3v2 tags, with two MPEG audio frames that follow each other.
MpegAudioCheck checkMpegAudio(const std::string& bytes);
// The words for a log line ("not MPEG audio"); "" for Mpeg.
const char* mpegAudioProblem(MpegAudioCheck check);

class MusicPlayer : public SpectrumSource {
public:
    static constexpr int kMixRate = 44100;
    static constexpr int kMixChannels = 2;

    MusicPlayer();
    // Closes the stream and the device: the audio thread must not call into a destroyed player.
    ~MusicPlayer();
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    // Opens the default audio device, paused, for the mixing format. False when there is none
    // (or only the "dummy" driver): the player then plays silently in real time. Call before
    // open; with a stream open it changes nothing and reports whether a device is in use.
    bool init();
    // Offline mode for rendering at a fixed frame rate: closes any device and from then on the
    // music position is the demo time, never a clock. With a timer, every updateSpectrum reads
    // its time (the DemoEngine's Timer: the spectrum is then that of the frame being drawn);
    // without one, the caller sets the time with setOfflineTime. Call before open.
    void initOffline(const Timer* timer = nullptr);
    // Offline mode only: the music position in seconds for the next updateSpectrum.
    void setOfflineTime(double seconds);

    // Opens the MP3 file as a stream, stopped at its start. A stream still open is closed first.
    // False (stream null, a message on stderr) when the file is missing, is refused (not a
    // regular file, over 256 MiB: services/asset_file.h), is not MPEG audio from its start
    // (checkMpegAudio: a WAV, a free-format stream) or holds no MP3 audio. Later changes to
    // the file do not reach the stream.
    bool open(const std::string& fileName);
    // Opens the music `other` has open (the same bytes, read once by other's open), stopped at
    // its start, as open does: a second player of the same track in a mode of its own (offline,
    // to go through the whole track at load). False when other has none open.
    bool openCopyOf(const MusicPlayer& other);
    // Resumes when paused; otherwise starts the stream (from its start, or where setTime put
    // it). Nothing while already playing.
    void play();
    // Holds the music and its position until the next play.
    void pause();
    // Ends playback and rewinds to the start.
    void stop();
    // stop, then closes the stream. Harmless when called again.
    void close();

    // The spectrum of what is playing now (see the header comment); zeros while stopped.
    void updateSpectrum() override;
    // The spectrum of the last updateSpectrum; null before the first one.
    const float* spectrum() const override { return spectrumReady_ ? spectrum_ : nullptr; }

    // The music position in milliseconds (0 without a stream). Negative targets below are 0.
    int32_t time() const;
    // Moves the music to `ms` milliseconds, exact to the sample (frame ms * 44100 / 1000,
    // rounded down). Ignored in offline mode, where the demo time is the position.
    void setTime(int32_t ms);
    void rewind(int32_t ms);
    void forward(int32_t ms);

    // The real clock of device and silent mode; null = the steady clock. Not owned. Tests
    // give a ManualClock they step by hand.
    void setClock(ClockSource* clock);

    bool isOpen() const { return stream_ != nullptr; }
    bool playing() const { return state_ == State::Playing; }
    bool paused() const { return state_ == State::Paused; }
    bool hasDevice() const { return device_ != nullptr; }
    bool offline() const { return offline_; }
    // True once decoding has reached the end of the stream (or a part it cannot decode); the
    // music goes on as silence from there.
    bool endOfStream() const;
    // The music position in frames at the mixing rate.
    int64_t positionFrames() const;
    // Where the audio path is, in frames. Device mode while playing: the first frame of the
    // last buffer handed to the device plus the clock's time since it was handed, at most
    // that buffer's length (the device plays a buffer from the moment it has it). Otherwise
    // (silent mode, paused, stopped, or no buffer handed yet): the decoder's position
    // (mpg123_tell; past the end of the stream, the silence counted on), where the next audio
    // comes from. 0 without a stream.
    int64_t outputFrames() const;
    int32_t outputTime() const;
    // False from a setTime while playing on a device until the device has been handed its
    // first buffer from the new position (the older buffer still plays until then); true in
    // every other case.
    bool outputFollowsSetTime() const;
    // The stream's length in frames; 0 without a stream.
    int64_t lengthFrames() const { return length_; }

private:
    enum class State { Stopped, Playing, Paused };

    // open's second half: the stream on bytes already checked as MPEG audio; name is for the
    // log lines.
    bool openBytes(std::string bytes, const std::string& name);
    static void audioCallback(void* user, int16_t* samples, int frames);
    void renderDevice(int16_t* samples, int frames);
    // Decodes up to `frames` frames into out; returns how many it wrote. Sets ended_ at the end
    // of the stream or on data it cannot decode.
    int decode(int16_t* out, int frames);
    // Puts the decoder at `frame` (clamped to the stream) and restarts the history there,
    // decoding the kSpectrumWindow frames before it into the history first.
    void seekDecoder(int64_t frame);
    // Silent and offline mode: decodes until the history holds the window that ends at frame.
    void decodeUntil(int64_t frame);
    // Decodes into the history until it reaches frame; silence past the end of the stream.
    void decodeForward(int64_t frame);
    void lock() const;
    void unlock() const;
    int64_t clockNow() const;
    int64_t clockCounter() const;
    int64_t clockFrequency() const;
    // The decoder's position; call under the device lock.
    int64_t decoderFrames() const;

    struct MemorySource;
    mpg123_handle_struct* stream_ = nullptr;
    std::unique_ptr<MemorySource> source_;     // what the stream decodes, read whole at open
    platform::AudioDevice* device_ = nullptr;
    ClockSource* clock_ = nullptr;
    const Timer* offlineTimer_ = nullptr;
    bool offline_ = false;
    double offlineSeconds_ = 0.0;

    // Shared with the audio callback; changed only under the device lock.
    State state_ = State::Stopped;
    bool ended_ = false;
    int64_t length_ = 0;
    MonoHistory history_;
    std::vector<int16_t> scratch_;  // stereo frames for decoding outside the callback, and for
                                    // the callback's catching up after a setTime
    // The position clock as the audio thread needs it after a setTime while playing: its frame
    // at counter alignCount_, running on from there. Pending until the first buffer after it.
    bool alignPending_ = false;
    int64_t alignFrame_ = 0;
    int64_t alignCount_ = 0;
    // The last buffer handed to the device: its first frame, the counter then, its length.
    int64_t bufferFrame_ = 0;
    int64_t bufferCount_ = 0;
    int bufferLength_ = 0;

    // The position clock: the frame setTime or stop put it at, plus the clock ticks it has run
    // since (all runs between pauses added up, the current one from clockAnchor_). Counting
    // ticks rather than frames across pauses keeps every pause from rounding off a frame.
    int64_t clockFrames_ = 0;
    int64_t clockTicks_ = 0;
    int64_t clockAnchor_ = 0;
    bool clockRunning_ = false;

    SpectrumFFT fft_;
    float window_[kSpectrumWindow] = {};
    float spectrum_[kSpectrumEntries] = {};
    bool spectrumReady_ = false;
};
