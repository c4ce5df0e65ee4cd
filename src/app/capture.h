// VideoCapture: the demo rendered into an MP4 file by ffmpeg.
//
// runDemo makes one for --capture. The engine then runs on a FixedStepClock at the capture's
// frame rate with the music in offline mode (each frame's spectrum is the one at that frame's
// demo time), so the video is the same on every run; runDemo's frame hooks call frameDrawn,
// framePresented and roundWithoutPicture. When a frame is drawn it reads the back buffer into
// one of two pixel-pack buffers; once it is presented it writes the frame before it to ffmpeg's
// standard input as raw BGRA rows; ffmpeg (started with an argument vector, never through a
// shell) encodes H.264 and adds the music file as AAC. Held pictures (a screenshot of a paused
// moment) are no frames of the video: runDemo does not hand them on.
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
// The file appears under its name only when it is complete: ffmpeg writes a hidden part file of
// this process's own beside it (.NAME.PID.part, made with O_EXCL, so that two captures of one
// name never share one), renamed at the end. Part files of that name left by processes that no
// longer run (a kiro that was killed) are removed when a capture begins. SIGINT, SIGTERM, SIGHUP
// or Escape end the capture early; the pipe is closed, ffmpeg finishes the part file, which is
// cut to the length of the video rendered so far and renamed, so the file holds what was
// rendered; when any step of that fails it is deleted. ffmpeg never holds the capture up: an
// encoder that takes no frame data for a moment after a signal, or for half a minute without
// one, is ended (SIGTERM, then SIGKILL) and there is no file; a further signal ends a slow
// close of the file; and the kernel kills ffmpeg when kiro dies.
// A progress bar (frames, total, speed, time left) goes to stderr when it is a terminal, a plain
// line every ten seconds of video otherwise.
//
// GL state: frameDrawn and framePresented read and map through a BackBufferRead
// (platform/gl_read.h), which restores the framebuffer binding, the read buffer, the pixel-pack
// buffer binding and the pack alignment.
// begin makes the pack buffers (GL 2.1 or ARB_pixel_buffer_object; without them each frame is
// read into memory allocated once), finish deletes them. Program thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/demo_engine.h"

struct CaptureSettings {
    std::string path;           // the video file to make
    std::string musicFile;      // muxed as the audio track; empty = a video without sound
    int fps = 60;
    int width = 1024;
    int height = 768;
    uint32_t startMs = 0;       // the demo time the capture begins at
    uint32_t endMs = 0;         // the demo time it ends at (the last frame's time reaches it)
};

// The frame rate of a capture when none is given.
constexpr int kDefaultCaptureFps = 60;

// The full path of an executable found in PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Whether a capture can put its video at path: path is no directory (nor a device or the like)
// and files can be made in its directory. Says why not in one line when not. Called before the
// window opens, so that a bad name fails before anything is drawn.
bool checkCaptureTarget(const std::string& path);

// The hidden part file of a capture to target made by process pid: ".NAME.PID.SUFFIX" in
// target's directory ("cut.part" is the interrupted capture's cut copy).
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

class VideoCapture {
public:
    VideoCapture() = default;
    ~VideoCapture();
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Starts ffmpeg on the part file, makes the read-back buffers and catches the ending signals.
    // engine gives the number of frames and is stopped when the capture must end; the capture
    // starts at its runStartMs. Needs the window's context current. False, with a message, when
    // ffmpeg cannot be started.
    bool begin(const CaptureSettings& settings, DemoEngine* engine);
    // Writes the last frame, closes the pipe, waits for ffmpeg and puts the file in place (see
    // the header comment). Restores the signal handlers. The program's exit status: 0 for a
    // complete video, 130 / 143 / 129 after SIGINT / SIGTERM / SIGHUP, 1 when the video could
    // not be made.
    int finish();

    // A new picture of the main loop is in the back buffer, about to be presented.
    void frameDrawn();
    // It was presented.
    void framePresented();
    // A gap in the timeline: the last picture stays on screen one more frame.
    void roundWithoutPicture();

    int64_t framesWritten() const { return written_; }
    int64_t framesTotal() const { return total_; }
    // True once a signal or Escape ended the capture before its end.
    bool interrupted() const;
    // True once a frame's demo time reached the capture's end.
    bool reachedEnd() const;

private:
    void readFrame(int slot);
    void flushPending();
    bool writeAll(const uint8_t* data, size_t size);
    void afterFrame();
    void showProgress(bool last);
    // Closes the pipe and waits for ffmpeg's exit status, ending it after limitMs (< 0: none).
    int waitForEncoder(int limitMs);
    bool cutAndRename(double seconds);
    void releaseBuffers();

    CaptureSettings settings_;
    DemoEngine* engine_ = nullptr;
    bool active_ = false;
    bool failed_ = false;
    int pipe_ = -1;
    int encoder_ = -1;              // ffmpeg's process id
    std::string partPath_;

    size_t frameBytes_ = 0;
    unsigned buffers_[2] = {0, 0};  // pixel-pack buffers; 0 when the GL has none
    std::vector<uint8_t> memory_[2];
    int pending_ = -1;              // the slot holding the frame not yet written
    int pendingRepeats_ = 0;
    int next_ = 0;
    int drawn_ = -1;                // the slot frameDrawn read the current picture into

    int64_t written_ = 0;
    int64_t total_ = 0;
    int64_t startCount_ = 0;
    int64_t lastShown_ = 0;
    bool tty_ = false;
    int barWidth_ = 20;
    char line_[256] = {};
};
