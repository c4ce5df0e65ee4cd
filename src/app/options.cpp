#include "app/options.h"

#include <algorithm>
#include <cstddef>

namespace {

// A decimal number of at most `max`, digits only (no sign, no spaces, no exponent).
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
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
    if (!parseUnsigned(text, kMaxOfflineFps, &fps) || fps == 0) {
        *error = "--offline needs a whole number of frames per second from 1 to " + std::to_string(kMaxOfflineFps) +
                 " (got '" + text + "')";
        return false;
    }
    options->offlineFps = static_cast<int>(fps);
    return true;
}

bool parseTimes(const std::string& text, Options* options, std::string* error)
{
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        uint64_t ms = 0;
        if (!parseUnsigned(item, 0xFFFFFFFFu, &ms)) {
            *error = "--screenshot-at needs demo times in whole milliseconds, separated by commas (got '" + text + "')";
            return false;
        }
        options->screenshotTimes.push_back(static_cast<uint32_t>(ms));
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    *options = Options{};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (name.rfind("--", 0) == 0) {
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                hasValue = true;
            }
        }

        const bool takesValue = name == "--offline" || name == "--screenshot-at";
        if (!takesValue && hasValue) {
            *error = name + " takes no value";
            return false;
        }
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }

        if (name == "--windowed") {
            options->windowed = true;
        } else if (name == "--help" || name == "-h") {
            options->help = true;
        } else if (name == "--offline") {
            if (!parseFps(value, options, error))
                return false;
        } else if (name == "--screenshot-at") {
            if (!parseTimes(value, options, error))
                return false;
        } else {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
    }
    std::sort(options->screenshotTimes.begin(), options->screenshotTimes.end());
    return true;
}

std::string usageText()
{
    return "usage: kiro [--windowed] [--offline FPS] [--screenshot-at MS[,MS...]] [--help]\n"
           "  Runs the demo from the directory that holds data/. Without options: the demo, full screen.\n"
           "  --windowed              a centred window; the display mode is left alone\n"
           "  --offline FPS           every frame advances the demo by exactly 1/FPS s, as fast as it draws\n"
           "  --screenshot-at MS,...  saves a numbered screenshot_N.tga in the first frame whose demo\n"
           "                          time reaches each given time (ms), then goes on\n"
           "  --help                  prints this text\n"
           "  Keys: Escape stops, Space pauses and resumes, F11 saves a screenshot.\n";
}
