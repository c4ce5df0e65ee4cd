/*
 * Turns the command line into an Options and builds the help text, both from the one table
 * kOptions. parseOptions looks each argument up there and either turns on the entry's flag or
 * hands the value to the entry's parse function, which checks it and stores it. Only when all
 * arguments are read does checkCombination judge the options against each other, so a pair is
 * refused whichever of the two came first. A failure at any step leaves a message in *error and
 * returns false; printing it is the caller's part.
 */
#include "app/options.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#ifndef KIRO_VERSION
// This and the data directory below must be string literals: versionText and usageText join them
// to the literals beside them at compile time.
#define KIRO_VERSION "unknown"
#endif
#ifndef KIRO_INSTALLED_DATA_DIR
#define KIRO_INSTALLED_DATA_DIR "<prefix>/share/kiro/data"
#endif

namespace {

// A decimal number of at most `max`, digits only (no sign, no spaces, no exponent).
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* value)
{
    // 20 digits is the length of the largest 64-bit number, 18446744073709551615. Longer text is
    // refused even when it is only leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests v * 10 + digit > max without working out a product that could overflow. For max
        // 4294967295 and v 429496729, a digit 5 gives the bound 429496729 and passes, a digit 6
        // gives 429496728 and is refused. max must be at least 9, or max - digit could wrap
        // around.
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool parseFps(const std::string& text, Options* options, std::string* error)
{
    uint64_t fps = 0;
    // parseUnsigned lets 0 through, so it is refused here: a rate of 0 would divide by zero as a
    // step of 1/FPS, and checkCombination reads it as no --offline at all.
    if (!parseUnsigned(text, kMaxOfflineFps, &fps) || fps == 0) {
        *error = "--offline needs a whole number of frames per second from 1 to " + std::to_string(kMaxOfflineFps) +
                 " (got '" + text + "')";
        return false;
    }
    options->offlineFps = static_cast<int>(fps);
    return true;
}

// Takes the same range as parseFps but fills a field of its own, so that checkCombination can tell
// --fps from --offline.
bool parseBenchFps(const std::string& text, Options* options, std::string* error)
{
    uint64_t fps = 0;
    if (!parseUnsigned(text, kMaxOfflineFps, &fps) || fps == 0) {
        *error = "--fps needs a whole number of frames per second from 1 to " + std::to_string(kMaxOfflineFps) +
                 " (got '" + text + "')";
        return false;
    }
    options->fps = static_cast<int>(fps);
    return true;
}

// Puts name, the option as typed, into the message, so several options can share it. 0 is
// accepted; callers that need more check for it themselves. On failure *ms keeps its old value.
bool parseMilliseconds(const std::string& name, const std::string& text, uint32_t* ms, std::string* error)
{
    uint64_t value = 0;
    // The bound is the largest uint32_t, so the cast below loses nothing.
    if (!parseUnsigned(text, 0xFFFFFFFFu, &value)) {
        *error = name + " needs a demo time in whole milliseconds (got '" + text + "')";
        return false;
    }
    *ms = static_cast<uint32_t>(value);
    return true;
}

// "WxH" (or "WXH"), each side a whole number from 1 to kMaxWindowSide.
bool parseSize(const std::string& text, Options* options, std::string* error)
{
    // The first x splits the text: "800x600x2" leaves "600x2" as the height, which parseUnsigned
    // refuses at its x. A missing side is empty text and is refused too.
    const size_t x = text.find_first_of("xX");
    uint64_t w = 0, h = 0;
    // The npos test has to come first. Without an x, x + 1 wraps to 0 and both substr calls give
    // the whole text, so "800" would pass as 800x800.
    if (x == std::string::npos || !parseUnsigned(text.substr(0, x), kMaxWindowSide, &w) ||
        !parseUnsigned(text.substr(x + 1), kMaxWindowSide, &h) || w == 0 || h == 0) {
        *error = "--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kMaxWindowSide) + " (got '" +
                 text + "')";
        return false;
    }
    options->width = static_cast<int>(w);
    options->height = static_cast<int>(h);
    return true;
}

// Reads times separated by commas and appends them, so a repeated --screenshot-at adds to the
// earlier ones. For "500,1200" the first round takes "500" and moves begin to 4, the second finds
// no comma, takes "1200" and ends.
bool parseTimes(const std::string& text, Options* options, std::string* error)
{
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        uint64_t ms = 0;
        // An empty item, as in "500,,900", fails here. Times read before the bad one stay in the
        // options, which the caller drops on failure.
        if (!parseUnsigned(item, 0xFFFFFFFFu, &ms)) {
            *error = "--screenshot-at needs demo times in whole milliseconds, separated by commas (got '" + text + "')";
            return false;
        }
        options->screenshotTimes.push_back(static_cast<uint32_t>(ms));
        if (comma == std::string::npos)
            break;
        // After a trailing comma begin equals the text's size. substr allows that and gives an
        // empty item, so "500," is refused rather than throwing.
        begin = comma + 1;
    }
    return true;
}


// A value that must not be empty, into *target; what says so names what it is.
bool setName(const std::string& value, std::string* target, const char* problem, std::string* error)
{
    // An empty value arrives through "--capture=" or an empty argument. For the capture and the
    // bench file, an empty name means the option was not given, so letting it through would drop
    // the request without a word.
    if (value.empty()) {
        *error = problem;
        return false;
    }
    *target = value;
    return true;
}

bool setData(const std::string& value, Options* options, std::string* error)
{
    return setName(value, &options->dataDirectory, "--data needs a directory", error);
}

bool setBenchJson(const std::string& value, Options* options, std::string* error)
{
    return setName(value, &options->benchJson, "--bench-json needs a file name", error);
}

bool setCapture(const std::string& value, Options* options, std::string* error)
{
    return setName(value, &options->capturePath, "--capture needs a file name", error);
}

// A time of at least 1 ms.
bool setStretch(const char* name, const std::string& value, uint32_t* ms, std::string* error)
{
    if (!parseMilliseconds(name, value, ms, error))
        return false;
    // checkCombination takes a duration or slice of 0 as not given, so a typed 0 is refused
    // instead of being ignored.
    if (*ms == 0) {
        *error = std::string(name) + " needs at least 1 ms";
        return false;
    }
    return true;
}

bool setDuration(const std::string& value, Options* options, std::string* error)
{
    return setStretch("--duration", value, &options->durationMs, error);
}

bool setSlice(const std::string& value, Options* options, std::string* error)
{
    return setStretch("--slice", value, &options->sliceMs, error);
}

bool setStart(const std::string& value, Options* options, std::string* error)
{
    // 0 is allowed here, and checkCombination treats it like no --start, so "--start 0" can go
    // with --slice.
    return parseMilliseconds("--start", value, &options->startMs, error);
}

// A music value from 0 to 1.
bool setMusicValue(const std::string& value, Options* options, std::string* error)
{
    char* end = nullptr;
    // strtof is not called for empty text, so end stays null and the test below refuses it.
    const float parsed = value.empty() ? -1.0f : std::strtof(value.c_str(), &end);
    // The end of the text must be reached, which refuses "0.5x". The range is written as a negated
    // condition because strtof also reads "nan", for which both comparisons are false; parsed < 0
    // || parsed > 1 would let it pass.
    if (end == nullptr || *end != '\0' || !(parsed >= 0.0f && parsed <= 1.0f)) {
        *error = "--music-value needs a number from 0 to 1 (got '" + value + "')";
        return false;
    }
    options->musicValue = parsed;
    return true;
}

// One option: its name, the name of its value in the help (null: it takes none), what it sets
// (the flag an option without a value turns on, or what reads the value into the options), its
// help text ('\n' starts the next line of it) and how the usage line shows it (null: "[NAME
// VALUE]"; "": with the option before it).
struct OptionSpec {
    // Compared whole by findOption, so the leading dashes belong to it.
    const char* name;
    // Also decides whether parseOptions takes a value for the option, not just how the help shows
    // it.
    const char* value;
    // Each entry sets either this or parse. parseOptions looks at flag first and calls parse
    // without a null check when there is no flag.
    bool Options::*flag;
    bool (*parse)(const std::string& value, Options* options, std::string* error);
    // Must not be null or empty: optionLines writes the line break of an entry only along with its
    // help text.
    const char* help;
    const char* synopsis = nullptr;
};

// Every option, in the order of the usage text.
const OptionSpec kOptions[] = {
    {"--windowed", nullptr, &Options::windowed, nullptr, "a centred window; the display mode is left alone"},
    {"--offline", "FPS", nullptr, parseFps, "every frame advances the demo by exactly 1/FPS s, as fast as it draws"},
    {"--screenshot-at", "MS,...", nullptr, parseTimes,
     "saves a numbered screenshot_N.tga in the first frame whose demo\n"
     "time reaches each given time (ms), then goes on",
     "--screenshot-at MS[,MS...]"},
    {"--bench", nullptr, &Options::bench, nullptr,
     "renders the whole timeline on a fixed step of 1/N s (--fps, default 60)\n"
     "as fast as it draws and prints frame times per timeline slot, the\n"
     "loading phase by layer and kind, and the peak memory",
     "--bench | --bench-realtime"},
    {"--bench-realtime", nullptr, &Options::benchRealtime, nullptr, "the same measures on the real clock (frame pacing)", ""},
    {"--fps", "N", nullptr, parseBenchFps, "the frame rate of --bench or --capture"},
    {"--bench-json", "FILE", nullptr, setBenchJson, "writes the bench's measures to FILE as JSON as well"},
    {"--capture", "FILE.mp4", nullptr, setCapture,
     "renders the timeline on a fixed step of 1/N s (--fps, default 60) into\n"
     "an H.264/AAC video with the music, through ffmpeg; Ctrl-C keeps\n"
     "what was rendered"},
    {"--duration", "MS", nullptr, setDuration, "captures or benches only MS milliseconds of the timeline"},
    {"--size", "WxH", nullptr, parseSize, "the window's size (the video's too), 1024x768 without it"},
    {"--start", "MS", nullptr, setStart, "starts the timeline (and the music) at MS milliseconds"},
    {"--slice", "MS", nullptr, setSlice,
     "with --offline: draws only the first MS milliseconds of every\n"
     "timeline slot and jumps over the rest (a quick pass over every effect)"},
    {"--hud", nullptr, &Options::hud, nullptr, "shows the HUD (F1) from the start, in screenshots and captures too"},
    {"--music-value", "V", nullptr, setMusicValue,
     "the music value every layer reads (\"musicman\") is V (0 to 1) for\n"
     "the whole run, in captures and benches too, instead of the music's"},
    {"--live", nullptr, &Options::live, nullptr,
     "live reload (shaders, pictures, scenes changed in the data\n"
     "directory, and F5) with --capture, --offline or a bench too;\n"
     "real-time play always has it"},
    {"--data", "DIR", nullptr, setData, "reads every asset from DIR instead of the data directory found"},
    {"--version", nullptr, &Options::version, nullptr, "prints the version"},
    {"--help", nullptr, &Options::help, nullptr, "prints this text"},
};

// -h is --help as well.
const OptionSpec* findOption(const std::string& name)
{
    // Both branches give a temporary string, which the const reference keeps alive until the
    // function returns.
    const std::string& wanted = name == "-h" ? std::string("--help") : name;
    // Names must match in full, with no shortened forms. The pointer returned is into the static
    // table, so it stays valid for the whole run.
    for (const OptionSpec& option : kOptions) {
        if (wanted == option.name)
            return &option;
    }
    return nullptr;
}

// The usage line's width: an option that would run past it starts the next line.
constexpr size_t kUsageWidth = 80;

std::string synopsis()
{
    // As wide as "usage: kiro", 11 columns, so that wrapped options line up under the first one.
    const std::string indent(std::string("usage: kiro").size(), ' ');
    std::string text = "usage: kiro";
    // Where the current line begins in text; the size of text minus this is the length of the line
    // so far.
    size_t lineStart = 0;
    for (const OptionSpec& option : kOptions) {
        // An entry with an empty synopsis is already named in the item of the one before it, as
        // --bench-realtime is in that of --bench.
        if (option.synopsis != nullptr && *option.synopsis == '\0')
            continue;
        const std::string item = "[" + (option.synopsis != nullptr ? std::string(option.synopsis) :
                                        option.value != nullptr ? std::string(option.name) + " " + option.value :
                                                                  std::string(option.name)) + "]";
        // The 1 is the space before the item. The first line holds 11 characters, then 24, 40 and
        // 69 after the first three options; the bench item would make it 98, so it opens the
        // second line. An item is never split.
        if (text.size() - lineStart + 1 + item.size() > kUsageWidth) {
            text += "\n";
            lineStart = text.size();
            text += indent;
        }
        text += " " + item;
    }
    return text + "\n";
}

// Each option's lines: the name and value in a column of their own, the help beside it.
std::string optionLines()
{
    constexpr size_t kColumn = 24;
    std::string text;
    for (const OptionSpec& option : kOptions) {
        std::string label = option.value != nullptr ? std::string(option.name) + " " + option.value : option.name;
        // Pads to the column but never cuts: a longer label keeps two spaces before its help and
        // pushes that line to the right. "--screenshot-at MS,..." has 22 characters and just fills
        // the 24.
        label.resize(std::max(kColumn, label.size() + 2), ' ');
        text += "  " + label;
        // Each turn writes one line of the help, up to the next '\n' or the end of the text.
        for (const char* line = option.help; *line != '\0';) {
            const char* end = line;
            while (*end != '\0' && *end != '\n')
                ++end;
            text.append(line, end);
            text += "\n";
            // Leaves before the step past end, which would go beyond the terminating null.
            if (*end == '\0')
                break;
            // 26 spaces, the two before the label and the column itself, bring the next line under
            // the first.
            text += std::string(2 + kColumn, ' ');
            line = end + 1;
        }
    }
    return text;
}

// The options that exclude or need each other.
bool checkCombination(const Options& options, std::string* error)
{
    // Rules are tried in order and only the first one broken is reported. A number of 0 or an
    // empty name counts as an option not given.
    if (options.bench && options.benchRealtime) {
        *error = "--bench and --bench-realtime exclude each other";
        return false;
    }
    if ((options.bench || options.benchRealtime) && options.offlineFps > 0) {
        *error = "--offline cannot go with a bench, which sets its own clock (use --fps)";
        return false;
    }
    if (!options.benchJson.empty() && !options.bench && !options.benchRealtime) {
        *error = "--bench-json needs --bench or --bench-realtime";
        return false;
    }
    // The capture has no flag of its own; a file name is what turns it on.
    const bool capture = !options.capturePath.empty();
    if (capture && (options.bench || options.benchRealtime)) {
        *error = "--capture cannot go with a bench";
        return false;
    }
    if (capture && options.offlineFps > 0) {
        *error = "--offline cannot go with --capture, which sets its own clock (use --fps)";
        return false;
    }
    // Only the fixed-step bench and the capture step at a frame rate of their own choosing; the
    // real-time bench follows the clock and --offline takes its rate as its value.
    if (options.fps > 0 && !options.bench && !capture) {
        *error = "--fps needs --bench or --capture";
        return false;
    }
    // Unlike --fps, a duration is also allowed with the real-time bench, which can stop early
    // without having a frame rate to choose.
    if (options.durationMs > 0 && !capture && !options.bench && !options.benchRealtime) {
        *error = "--duration needs --capture or a bench";
        return false;
    }
    if (options.sliceMs > 0 && options.offlineFps == 0) {
        *error = "--slice needs --offline";
        return false;
    }
    if (options.sliceMs > 0 && options.startMs > 0) {
        *error = "--slice cannot go with --start: it steps through every slot from the first";
        return false;
    }
    return true;
}

}  // namespace

// args leaves out the program's name. *options is reset first and filled as the arguments are
// read, so after a false it holds only part of them and must not be used.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    *options = Options{};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // "--size=800x600" splits into name and value at the first '=', so "--data=a=b" gives the
        // value "a=b". Names with a single dash are not split, which makes "-h=1" an unknown
        // option.
        if (name.rfind("--", 0) == 0) {
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                // Kept apart from the value itself: "--data=" has an empty value, and the next
                // argument must not be taken in its place.
                hasValue = true;
            }
        }
        const OptionSpec* option = findOption(name);
        if (option == nullptr) {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        const bool takesValue = option->value != nullptr;
        // "--hud=0" is an error, since ignoring the value would turn the HUD on.
        if (!takesValue && hasValue) {
            *error = name + " takes no value";
            return false;
        }
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--data --hud" names a
            // directory "--hud". Advancing i keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (option->flag != nullptr)
            options->*option->flag = true;
        else if (!option->parse(value, options, error))
            return false;
    }
    // Times may come in any order and from several options, so they are sorted once after the
    // last. Duplicates stay.
    std::sort(options->screenshotTimes.begin(), options->screenshotTimes.end());
    return checkCombination(*options, error);
}

bool liveReloadWanted(const Options& options)
{
    // The real-time bench counts here although it follows the clock: like the other measured or
    // recorded runs, it gets live reload only with --live.
    const bool fixedStep = options.offlineFps > 0 || !options.capturePath.empty() || options.bench ||
                           options.benchRealtime;
    return options.live || !fixedStep;
}

std::string usageText()
{
    // The synopsis and the option lines follow kOptions, but the rest is written by hand and has
    // to be changed along with the keys and the search for the data directory.
    return synopsis() + "\n"
           "  Plays the demo, full screen without options. Its data directory is --data DIR, else data/\n"
           "  in the working directory when it holds the demo's content, else data/ beside the program,\n"
           "  else ../share/kiro/data beside it, else the installed " KIRO_INSTALLED_DATA_DIR ".\n"
           "\n" +
           optionLines() + "\n"
           "  Keys: Escape stops, Space pauses and resumes, F11 saves a screenshot, F1 shows and hides\n"
           "  the HUD (kept out of screenshots and captures unless --hud), F5 reloads shaders, pictures\n"
           "  and scenes.\n"
           "  In real-time play (not --offline, --capture or a bench), on the timeline:\n"
           "    Left, Right           5 s back, forward (with Shift: 1 s)\n"
           "    Page Up, Page Down    the start of the slot before, after the one shown\n"
           "    Home                  the timeline's start (its first entry, whatever --start said)\n"
           "    L                     loops the slot shown: its end goes back to its start, until L again\n"
           "                          (the loop region instead, when the HUD's strip has one)\n"
           "    on the HUD's strip    a click or a drag goes to the time under the mouse, a drag with\n"
           "                          Shift sets the loop region; the slider above it, held, is the\n"
           "                          music value every layer reads\n"
           "  The music moves with the picture; paused, the new moment is shown and stays paused.\n"
           "  Effects keep their own state across a move (particles, the tubes' growth, animated\n"
           "  values) and go on from it; each move is said on stderr with where the music is.\n";
}

std::string versionText()
{
    return "kiro " KIRO_VERSION "\n"
           "A real-time audiovisual demo. Code and content under the MIT licence\n"
           "(share/doc/kiro/copyright where it is installed).\n";
}
