/*
 * Turns the text of a timeline into checked entries, all of them or none. The text is cut into
 * lines, a line into fields, the fields into one entry, and that entry is compared with those
 * already placed on its track. The first failure ends the work: a helper leaves its words in an
 * out string, the parser adds the line number and empties the entries, and the file reader puts
 * the path in front. Fields are views into the text, which must outlive the parse; only the layer
 * name is copied.
 */
#include "engine/timeline.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "services/asset_file.h"
#include "services/log.h"

namespace {

// A field as it may be quoted back in a line: printable ASCII only and short, so that a hostile
// file cannot fill the terminal or write escape sequences to it.
std::string quoted(std::string_view field)
{
    constexpr size_t kMaxQuoted = 40;
    std::string text = "'";
    for (size_t i = 0; i < field.size() && i < kMaxQuoted; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        // The test is per byte, so a two-byte UTF-8 letter comes out as two question marks.
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (field.size() > kMaxQuoted)
        text += "...";
    return text + "'";
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The fields of a line without its comment, split at spaces and tabs.
void splitFields(std::string_view line, std::vector<std::string_view>* fields)
{
    fields->clear();
    // A '#' cuts even inside a field: "man1#2 0 0 5" leaves the single field "man1".
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        const size_t begin = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        // Blanks at the end of the line leave at == begin; without this test they would add an
        // empty field and make a fifth one out of four.
        if (at > begin)
            fields->push_back(line.substr(begin, at - begin));
    }
}

// A whole number of 32 bits, digits only; what is wrong with it otherwise.
bool readNumber(std::string_view field, const char* name, uint32_t* value, std::string* what)
{
    // The limit is tested after each digit, so n is at most 4294967295 before the next step and n
    // * 10 + 9 stays far inside 64 bits, however long the field. A sign is refused, "007" reads as
    // 7, and an empty field would read as 0, but splitFields yields none.
    uint64_t n = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            *what = std::string(name) + " is not a whole number (" + quoted(field) + ")";
            return false;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) {
            *what = std::string(name) + " is too large (" + quoted(field) + ", at most 4294967295)";
            return false;
        }
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

std::string span(uint32_t startMs, uint32_t endMs)
{
    return std::to_string(startMs) + " to " + std::to_string(endMs) + " ms";
}

// One line's entry, checked on its own; what is wrong with it otherwise.
bool readEntry(const std::vector<std::string_view>& fields, const std::vector<std::string>& layerNames,
               TimelineEntry* entry, std::string* what)
{
    // The count is settled first because fields[0] to fields[3] are indexed without a further
    // check below.
    if (fields.size() < 4) {
        *what = "expected four fields, layer track start end, found " + std::to_string(fields.size());
        return false;
    }
    if (fields.size() > 4) {
        *what = "more than four fields, " + quoted(fields[4]) + " after the end time";
        return false;
    }
    if (std::find(layerNames.begin(), layerNames.end(), fields[0]) == layerNames.end()) {
        *what = "no layer is named " + quoted(fields[0]);
        return false;
    }
    entry->layer.assign(fields[0]);
    // The || stops at the first field that fails, so what names the leftmost one; the entry is
    // then only partly filled and the caller drops it.
    if (!readNumber(fields[1], "the track", &entry->track, what) ||
        !readNumber(fields[2], "the start", &entry->startMs, what) ||
        !readNumber(fields[3], "the end", &entry->endMs, what))
        return false;
    if (entry->track > kTimelineLastTrack) {
        *what = "track " + std::to_string(entry->track) + " is past the last one, " + std::to_string(kTimelineLastTrack);
        return false;
    }
    if (entry->endMs < entry->startMs) {
        *what = "it ends (" + std::to_string(entry->endMs) + " ms) before it starts (" +
                std::to_string(entry->startMs) + " ms)";
        return false;
    }
    // overlapping relies on spans not being empty: for 5 to 5 it would miss an entry that also
    // starts at 5, since 5 < 5 is false.
    if (entry->endMs == entry->startMs) {
        *what = "it ends where it starts (" + std::to_string(entry->startMs) + " ms), so it is never shown";
        return false;
    }
    return true;
}

// The entries of one track by start, with their lines: an entry overlaps another when it starts
// before the other ends and ends after the other starts.
struct Placed {
    uint32_t endMs = 0;
    // Counted from 1, which leaves 0 free to mean "no overlap" in overlapping.
    size_t line = 0;
};
using Track = std::map<uint32_t, Placed>;

// The line of an entry of track that [startMs, endMs) overlaps; 0 when none. With no two of the
// track's entries overlapping, only the neighbours by start can.
size_t overlapping(const Track& track, uint32_t startMs, uint32_t endMs, std::string* theirs)
{
    // The first entry that starts at or after startMs. With 0 to 100 and 200 to 300 on the track,
    // a new 100 to 200 passes both tests, as ends may touch; 50 to 150 is stopped by the earlier
    // entry, whose end 100 is past 50.
    const auto after = track.lower_bound(startMs);
    if (after != track.end() && after->first < endMs) {
        *theirs = span(after->first, after->second.endMs);
        return after->second.line;
    }
    if (after != track.begin()) {
        // This one starts before startMs for certain, so its end alone decides.
        const auto before = std::prev(after);
        if (before->second.endMs > startMs) {
            *theirs = span(before->first, before->second.endMs);
            return before->second.line;
        }
    }
    return 0;
}

}  // namespace

bool parseTimeline(std::string_view text, const std::vector<std::string>& layerNames,
                   std::vector<TimelineEntry>* entries, TimelineProblem* problem)
{
    entries->clear();
    std::map<uint32_t, Track> tracks;
    std::vector<std::string_view> fields;
    // Returns false so that a failing check can return its result directly; the entries of
    // earlier, correct lines are dropped here too.
    const auto broken = [&](size_t line, std::string what) {
        entries->clear();
        problem->line = line;
        problem->what = std::move(what);
        return false;
    };

    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Without a last newline this becomes size + 1, which also ends the loop. A newline at the
        // very end starts no further line.
        at = end + 1;
        // Done before the checks below, so that CRLF files pass; a '\r' anywhere else in the line
        // is refused as a control byte.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kTimelineMaxLineBytes)
            return broken(lineNumber, "the line is too long (" + std::to_string(line.size()) + " bytes, at most " +
                                          std::to_string(kTimelineMaxLineBytes) + ")");
        // Runs before the comment is cut off, so a control byte inside a comment is refused as
        // well. Bytes from 0x80 up pass.
        for (const char c : line) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", byte);
                return broken(lineNumber, std::string("a control byte (") + hex + "), this is not a text line");
            }
        }
        splitFields(line, &fields);
        if (fields.empty())
            continue;
        // Stands after the skip of blank lines: comments may still follow the last entry allowed,
        // only one more entry fails.
        if (entries->size() == kTimelineMaxEntries)
            return broken(lineNumber, "more than " + std::to_string(kTimelineMaxEntries) + " entries");

        TimelineEntry entry;
        std::string what;
        if (!readEntry(fields, layerNames, &entry, &what))
            return broken(lineNumber, what);
        Track& track = tracks[entry.track];
        std::string theirs;
        const size_t other = overlapping(track, entry.startMs, entry.endMs, &theirs);
        if (other != 0)
            return broken(lineNumber, "it overlaps line " + std::to_string(other) + " on track " +
                                          std::to_string(entry.track) + " (" + theirs + ")");
        // Only entries that overlap nothing get in, which keeps the track in the state overlapping
        // needs for looking at neighbours alone. An equal start, which emplace would ignore, has
        // been reported above.
        track.emplace(entry.startMs, Placed{entry.endMs, lineNumber});
        entries->push_back(std::move(entry));
    }
    // Reached by an empty text and by one of blank lines and comments only.
    if (entries->empty())
        return broken(0, "no entries, a timeline needs at least one");
    return true;
}

TimelineRead readTimelineFile(const std::string& path, const std::vector<std::string>& layerNames,
                              std::vector<TimelineEntry>* entries, std::string* problemLine)
{
    // Cleared before the file is touched, so Missing leaves no old entries behind either.
    entries->clear();
    std::string text;
    int openError = 0;
    const AssetStatus status = readAssetFile(path, AssetKind::Timeline, &text, &openError);
    if (status == AssetStatus::CannotOpen)
        return TimelineRead::Missing;
    if (status != AssetStatus::Ok) {
        *problemLine = path + ": " + assetProblem(status, AssetKind::Timeline, openError);
        return TimelineRead::Broken;
    }
    TimelineProblem problem;
    if (!parseTimeline(text, layerNames, entries, &problem)) {
        *problemLine = problem.line > 0 ? path + ":" + std::to_string(problem.line) + ": " + problem.what
                                        : path + ": " + problem.what;
        return TimelineRead::Broken;
    }
    return TimelineRead::Read;
}

std::string tellTimelineProblem(const std::string& problemLine)
{
    // Passed as an argument, not as the format: the path or a quoted field may contain '%'.
    logMessage("timeline", "%s", problemLine.c_str());
    return "timeline: " + problemLine;
}
