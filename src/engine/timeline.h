// The timeline as data: the demo's timeline entries as a text file in the data directory, so
// that a cut can be moved without a rebuild, and what is said about that file.
//
// The program reads it once the layers are registered (and uses its built-in entries when there
// is no file, or the file is broken); the live reload reads it again when it is saved while the
// demo plays and hands the entries to DemoEngine::replaceTimeline. Both tell a broken file
// through tellTimelineProblem, one line "timeline: FILE:LINE: what". The format, one entry a line:
//
//     # a comment runs from '#' to the end of the line; blank lines are passed over
//     # layer     track  start  end        (times in milliseconds of demo time)
//     man1        0      0      10500
//
// Fields are separated by spaces or tabs. The text is untrusted: every line is checked before
// any entry is used, and the first line that is wrong is named with what is wrong with it
// (a layer no one registered, a field that is not a whole number, a number past 32 bits, a
// track past the last one drawn, an entry that ends before it starts, an entry that overlaps
// another on its track, a control byte, a line or a file too long). A broken file gives no
// entries at all, so the timeline in use stays as it was. No GL state, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file's name inside the data directory.
inline constexpr const char* kTimelineFileName = "timeline.txt";

// Limits of the text: far above any real timeline, low enough that a hostile file costs little.
inline constexpr size_t kTimelineMaxLineBytes = 1024;
inline constexpr size_t kTimelineMaxEntries = 4096;
// Tracks from 0 to this one: the engine draws at most this many plus one in a picture.
inline constexpr uint32_t kTimelineLastTrack = 511;

struct TimelineEntry {
    std::string layer;
    uint32_t track = 0;
    uint32_t startMs = 0;
    uint32_t endMs = 0;

    bool operator==(const TimelineEntry&) const = default;
};

// What is wrong with a text: the line (from 1; 0 for the text as a whole) and the words.
struct TimelineProblem {
    size_t line = 0;
    std::string what;
};

// Reads the entries of text, checking every line; layerNames are the names a line may use.
// True with every entry in *entries in the order of the lines; false with *problem set to the
// first line that is wrong, and *entries left empty.
bool parseTimeline(std::string_view text, const std::vector<std::string>& layerNames,
                   std::vector<TimelineEntry>* entries, TimelineProblem* problem);

enum class TimelineRead {
    Missing,    // no file at the name
    Read,       // *entries holds the file's entries
    Broken,     // *problemLine says what is wrong; no entries
};

// Reads and checks the file at path (through the asset file checks: a regular file inside the
// data directory, at most 1 MiB). For Broken, *problemLine is the one line to tell, without the
// module tag: "PATH:LINE: what" ("PATH: what" for the file as a whole). Tells nothing itself.
TimelineRead readTimelineFile(const std::string& path, const std::vector<std::string>& layerNames,
                              std::vector<TimelineEntry>* entries, std::string* problemLine);

// Tells a problem of the timeline file ("PATH:LINE: what", as readTimelineFile gives it) in one
// line, "timeline: PATH:LINE: what", and returns that line, for whatever shows it again (the HUD).
std::string tellTimelineProblem(const std::string& problemLine);
