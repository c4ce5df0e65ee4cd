// The data directory: where kiro reads every asset from (the music, the pictures, the shader
// sources, the scene databases), found once at start-up.
//
// main calls findDataDirectory with the command line's --data and the places a build or an
// install puts the data, then setDataDirectory with what it found, before anything is loaded.
// Every floor names an asset relative to it through dataFile ("olv.mp3" is
// <data directory>/olv.mp3): the names inside the directory are the demo script's and stay as
// they are, only the directory moves. Until it is set it is "data" under the working directory,
// which tests and benchmarks that run in a directory holding data/ rely on.
// Set once on the program thread before other threads start; no GL.
#pragma once

#include <string>

// Where findDataDirectory looks, in this order:
//   1. given, when not empty: that directory, whatever it holds (the person asked for it);
//   2. "data" under the working directory, when it holds the demo's content;
//   3. <programDirectory>/data, when it holds the demo's content (a build tree);
//   4. <programDirectory>/../share/kiro/data, the same (an install moved elsewhere, an unpacked
//      archive);
//   5. installedDirectory, the same (<prefix>/share/kiro/data as configured at build time).
struct DataSearch {
    std::string given;
    std::string programDirectory;       // empty when unknown: places 3 and 4 are left out
    std::string installedDirectory;     // empty: place 5 is left out
};

// The search of this process: given, the directory of the running executable
// (/proc/self/exe) and the installed location this build was configured for.
DataSearch programDataSearch(const std::string& given);

// True when dir holds the demo's content and not only shader sources (as the source tree's
// data/ does): the music file (olv.mp3, whatever kind of file it is), a picture (*.jpg) or a
// scene database directory (*.dae). A damaged file still counts, so that a broken data
// directory in the working directory is reported on instead of passed over.
bool holdsDemoContent(const std::string& dir);

// The first place of the search that fits, in *found (the working directory's as "data", the
// others as lexically normal paths). False when none fits, with one line for the person in
// *problem that says where it looked.
bool findDataDirectory(const DataSearch& search, std::string* found, std::string* problem);

// The data directory every asset is read from; "data" until set.
const std::string& dataDirectory();
// Sets it; trailing slashes are dropped ("dir/" is "dir").
void setDataDirectory(const std::string& directory);
// <data directory>/<name>, name relative to the data directory ("Pig.dae/scene.txt").
std::string dataFile(const std::string& name);
