// kiro: the demo program. Reads the command line, checks that the data directory is there and
// runs the demo (app/demo_run.h).
#include <cstdio>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/options.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    Options options;
    std::string error;
    if (!parseOptions(args, &options, &error)) {
        std::fprintf(stderr, "kiro: %s\n%s", error.c_str(), usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!checkDataDirectory(kDataDirectory))
        return 1;
    return runDemo(options);
}
