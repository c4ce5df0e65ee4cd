// VideoCapture: the demo rendered into an MP4 file by ffmpeg.
//
// The run plan makes one for --capture, as an instrument of the run. The engine then runs on a
// FixedStepClock at the capture's frame rate with the music in offline mode (each frame's
// spectrum is the one at that frame's demo time), so the video is the same on every run.
// prepare checks that ffmpeg is there and takes the frame size; runBegins starts the capture at
// the run's start time (and asks for the end of the run when it cannot start, so the main loop
// does not run); frameDrawn, framePresented and roundWithoutPicture take the frames, each given
// its demo time, and the capture asks for the end of the run when the frame time reaches its
// end, a signal came or the encoder failed; runEnds notes where the run ended; finish puts the
// file in place and gives the exit status. When a frame is drawn it is read from the back buffer
// into one of a ring of pixel-pack buffers; once the next one is presented it is mapped and
// handed to the capture's writer thread, which writes it to ffmpeg's standard input as raw BGRA
// rows while the main loop draws on. The rows go out as GL gives them, bottom row first: the
// flip and the colour conversion are ffmpeg's (its vflip only turns the row order round), so no
// pixel is touched twice. ffmpeg (started with an argument vector, never through a shell)
// encodes H.264 and adds the music file as AAC. Held pictures (a screenshot of a paused moment)
// are no frames of the video: the capture passes over them.
//
// Frame timing: the engine's first frame already shows the demo time one step after the start,
// so that frame is written twice. The number of frames comes from the engine's own clock
// arithmetic (DemoEngine::fixedStepPictures). Frame i of the video (shown from i / fps s on) is then the
// picture of demo time start + i / fps, in step with the audio, which begins at the start time.
// A round without a picture (a gap in the timeline) repeats the last frame, as the screen does.
//
// The audio track lasts as long as the video: the music is cut where the last frame ends, and
// made up with silence where it ends first (with the timeline, one frame before the last picture
// ends).
//
// The file appears under its name only when it is complete: kiro makes a hidden part file of
// this process's own beside it (.NAME.PID.part, O_EXCL and O_NOFOLLOW, so that two captures of
// one name never share one and no link planted there is followed) and hands it to ffmpeg open,
// as /proc/self/fd/3, so ffmpeg opens no name of its own; it is renamed at the end once its
// MP4 structure (ftyp, moov, mdat) checks out. Part files of that name left by processes that
// no longer run (a kiro that was killed) are removed when a capture begins. SIGINT, SIGTERM,
// SIGHUP, Escape, the window closed and the X connection lost end the capture early; the pipe
// is closed, ffmpeg finishes the part file, which is cut to the length of the video rendered so
// far (into a second file made the same way, .NAME.PID.cut) and renamed, so the file holds what
// was rendered; when any step of that fails it is deleted. ffmpeg never holds the capture up: an
// encoder that takes no frame data for a moment after a signal, or for half a minute without
// one, is ended (SIGTERM, then SIGKILL) and there is no file; a further signal ends a slow
// close of the file; and the kernel kills ffmpeg when kiro dies. What ffmpeg says goes into a
// memory file: when it fails, its last line is in kiro's one line about it, with how it ended.
// A progress bar (frames, total, speed, time left) goes to stderr when it is a terminal, a plain
// line every ten seconds of video otherwise; the last line says where the capture's time went.
//
// Threads: the writer thread runs from begin to finish and touches no GL; it blocks the ending
// signals, which the program thread takes.
// GL state: frameDrawn and framePresented read and map through a BackBufferRead
// (platform/gl_read.h), which restores the framebuffer binding, the read buffer, the pixel-pack
// buffer binding and the pack alignment.
// begin makes the pack buffers (GL 2.1 or ARB_pixel_buffer_object; without them each frame is
// read into memory allocated once), finish deletes them. The GL calls are the program thread's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument.h"

struct CaptureSettings {
    std::string path;           // the video file to make
    std::string musicFile;      // muxed as the audio track; empty = a video without sound
    int fps = 60;
    int width = 1024;
    int height = 768;
    uint32_t startMs = 0;       // the demo time the capture begins at
    uint32_t endMs = 0;         // the demo time it ends at (the last frame's time reaches it)
    uint32_t timelineEndMs = 0; // the end of the timeline: a step past it draws nothing
};

// The frame rate of a capture when none is given.
constexpr int kDefaultCaptureFps = 60;

// The full path of an executable found in PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Whether a capture can put its video at path: path is no directory (nor a device or the like)
// and every file the run may make beside it (the part file and the cut copy, names that must
// not be too long either) can be made in its directory. Says why not in one line when not.
// Called before the window opens, so that a bad name fails before anything is drawn.
bool checkCaptureTarget(const std::string& path);

// Whether ffmpeg takes frames of this size and rate with the capture's settings: ffmpeg started
// on an empty input, which it refuses at once when the size is more than it can hold. Says why
// not in one line (ffmpeg's own) when not. Called before the window opens and the demo loads.
bool checkCaptureEncoder(int width, int height, int fps);

// Whether the file open at fd looks like a complete MP4 file: it opens with an ftyp box, holds
// moov and mdat, and no box runs past its end. *problem says what is wrong when not.
bool checkVideoContainer(int fd, std::string* problem);

// The hidden part file of a capture to target made by process pid: ".NAME.PID.SUFFIX" in
// target's directory ("cut" is the interrupted capture's cut copy).
std::string capturePartPath(const std::string& target, long pid, const char* suffix = "part");

// Removes the part files of target whose process no longer runs (or whose id is this process's,
// which has made none yet); returns how many went.
int removeStalePartFiles(const std::string& target);

// How many frames the video of a capture holds: the pictures the engine shows on a FixedStepClock
// of fps from startMs until the frame time reaches endMs (DemoEngine::fixedStepPictures; a step
// past lastEndMs, the timeline's end, draws nothing), plus the first frame written twice. 0 when
// nothing would be drawn.
int64_t captureFrameCount(int fps, uint32_t startMs, uint32_t endMs, uint32_t lastEndMs);

// The arguments ffmpeg is started with (after the program name) to read raw frames from its
// standard input and write outputPath. File names go in with ffmpeg's "file:" prefix, so a name
// that starts with '-' or holds a ':' is never read as an option or a protocol.
std::vector<std::string> ffmpegArguments(const CaptureSettings& settings, const std::string& outputPath,
                                         int64_t frames);

// One line of progress: "capture [####....] 120/7201 frames  45.0 fps (0.75x)  2:37 left".
// barWidth 0 leaves the bar out. seconds is the wall time since the first frame. Written into
// out (always terminated, cut at size); returns the length written. No allocation.
size_t formatCaptureProgress(char* out, size_t size, int64_t done, int64_t total, double seconds, int fps,
                             int barWidth);
// The same line as a string.
std::string captureProgressText(int64_t done, int64_t total, double seconds, int fps, int barWidth);

class VideoCapture : public Instrument {
public:
    // A capture to settings.path of settings.width x settings.height at settings.fps; lengthMs
    // of the timeline from the run's start (0 = to the timeline's end). The times, the music
    // file and the size of the picture are the run's, given in runBegins.
    explicit VideoCapture(const CaptureSettings& settings = {}, uint32_t lengthMs = 0);
    ~VideoCapture() override;
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Starts ffmpeg on the part file, makes the read-back buffers, starts the writer thread and
    // catches the ending signals; the frames counted from settings.startMs to settings.endMs on
    // the timeline that ends at settings.timelineEndMs. Needs the window's context current.
    // False, with a message, when ffmpeg cannot be started.
    bool begin(const CaptureSettings& settings);

    // As an instrument (the header comment says what each phase does). finish writes the last
    // frame, ends the writer, closes the pipe, waits for ffmpeg and puts the file in place, and
    // restores the signal handlers; the program's exit status: 0 for a complete video,
    // 130 / 143 / 129 after SIGINT / SIGTERM / SIGHUP, 1 when the video could not be made (or
    // the capture never began).
    bool prepare() override;
    void runBegins(const RunStart& start) override;
    // A new picture of the main loop is in the back buffer, about to be presented.
    void frameDrawn(const DemoFrame& frame) override;
    // It was presented.
    void framePresented(const DemoFrame& frame) override;
    // A gap in the timeline: the last picture stays on screen one more frame.
    void roundWithoutPicture(const DemoFrame& frame) override;
    void runEnds(const RunEnd& end) override;
    int finish() override;

    // Read-back buffers in the ring: the frame being read, the one waiting for the next present,
    // the one the writer writes, and one to spare for an encoder that takes a frame late.
    static constexpr int kSlots = 4;

private:
    // Why the writer stopped writing.
    enum class WriteFault { None, EncoderGone, StalledAfterSignal, Stalled };
    struct Slot {
        unsigned buffer = 0;            // pixel-pack buffer; 0 when the GL has none
        std::vector<uint8_t> memory;    // the frame's bytes without pack buffers
        const uint8_t* pixels = nullptr;  // what the writer writes; mapped while it is set
        int repeats = 0;
        bool queued = false;            // handed to the writer and not written yet
    };

    // True once a signal, Escape or a lost window ended the capture before its end.
    bool interrupted() const;
    // True once a frame's demo time (or the run's last) reached the capture's end.
    bool reachedEnd() const { return lastTimeMs_ >= settings_.endMs; }
    bool startEncoder();
    void makeReadBuffers();
    void startWriter();
    void readFrame(Slot& slot);
    void takeBack(Slot& slot);
    void queuePending();
    void writerLoop();
    WriteFault writeAll(const uint8_t* data, size_t size);
    void afterFrame(uint32_t timeMs);
    void showProgress(bool last);
    void stopWriter();
    // Closes the pipe and waits for ffmpeg's end (waitpid's status), ending it after limitMs
    // (< 0: none).
    int waitForEncoder(int limitMs);
    bool cutAndRename(double seconds);
    void releaseBuffers();
    void closeFiles();
    std::string encoderFault(int status) const;

    CaptureSettings settings_;
    uint32_t lengthMs_ = 0;
    uint32_t lastTimeMs_ = 0;       // the demo time of the last frame, then of the run's end
    bool runStopped_ = false;       // the engine was stopped before the timeline's end
    bool active_ = false;
    std::atomic<bool> failed_{false};
    WriteFault fault_ = WriteFault::None;   // the writer's, read after it ended
    int writeErrno_ = 0;
    int pipe_ = -1;
    int encoder_ = -1;              // ffmpeg's process id
    int part_ = -1;                 // the part file, open
    int errors_ = -1;               // ffmpeg's standard error, a memory file
    std::string partPath_;

    size_t frameBytes_ = 0;
    Slot slots_[kSlots];
    int next_ = 0;                  // the slot the next frame is read into
    int drawn_ = -1;                // the slot frameDrawn read the current picture into
    int pending_ = -1;              // the slot presented and not yet handed to the writer
    int pendingRepeats_ = 0;

    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable queuedOrStop_;
    std::condition_variable slotWritten_;
    int queue_[kSlots] = {};        // slot numbers in the order they are written
    int queueHead_ = 0;
    int queueSize_ = 0;
    bool stopping_ = false;

    std::atomic<int64_t> written_{0};
    int64_t framesQueued_ = 0;
    int64_t total_ = 0;
    int64_t startCount_ = 0;
    int64_t lastShown_ = 0;
    // Where the program thread's time went beyond drawing, in counter ticks, and the writer's
    // time blocked on a full pipe.
    int64_t readTicks_ = 0;
    int64_t waitTicks_ = 0;
    int64_t pipeTicks_ = 0;
    bool tty_ = false;
    int barWidth_ = 20;
    char line_[256] = {};
};
