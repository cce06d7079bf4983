// snapcut's command line, its answer files and the limits it puts on itself:
// everything of the program that does not touch FFmpeg, so the tests can
// link it.
//
// Thumbnail mode (9 arguments):
//   snapcut.exe VIDEO SIZE IMAGE|null null INFO null null PRIORITY
// writes a JPEG of the frame fitted into a SIZE x SIZE box at IMAGE (no
// image when SIZE is 0 or IMAGE is the word null) and the information file
// INFO (mediaDuration, width, height, aspectRatioX, aspectRatioY,
// IsCompleted).
// Scene mode (8 arguments):
//   snapcut.exe VIDEO SIZE null BASE null FIRST COUNT
// writes up to COUNT (at most 6) scenes numbered from FIRST without gaps:
// the JPEG BASE_n, then the information file BASE_n.inf (scenePTS).
// Durations and times are in 100-nanosecond units. Paths are POSIX paths or
// the library's Windows-form paths ("Z:\dir\a.mp4"), mapped through the drive
// table of QXML.ini beside the program.
#ifndef QXML_TOOLS_SNAPCUT_SNAPCUT_OPTIONS_H_
#define QXML_TOOLS_SNAPCUT_SNAPCUT_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snapcut {

enum class Mode { kThumbnail, kScenes };

constexpr int kMaxBoxSide = 8192;
constexpr int kMaxScenes = 6;
// nice value of BELOW_NORMAL_PRIORITY_CLASS, taken for any unknown word.
constexpr int kBelowNormalNice = 10;

struct Options {
  Mode mode = Mode::kThumbnail;
  std::string video;   // POSIX path of the input
  int size = 0;        // side of the image box; 0: no image
  std::string image;   // thumbnail mode: the image to write ("" for none)
  std::string info;    // thumbnail mode: the information file
  std::string base;    // scene mode: base of the scene file names
  int firstScene = 0;  // scene mode
  int sceneCount = 0;  // scene mode, 0..kMaxScenes
  int nice = kBelowNormalNice;
};

// Reads args (args[0] is the program). False with *error for a command
// line of neither form, a number out of range or a path that cannot be
// mapped.
bool ParseCommandLine(const std::vector<std::string>& args, Options* out, std::string* error);

// The nice value of a Windows priority class name (IDLE_PRIORITY_CLASS 19,
// BELOW_NORMAL_PRIORITY_CLASS 10, NORMAL_PRIORITY_CLASS 0,
// ABOVE_NORMAL_PRIORITY_CLASS -5, HIGH_PRIORITY_CLASS -10,
// REALTIME_PRIORITY_CLASS -15); any other word gives below normal.
int NiceForPriorityWord(std::string_view word);

// A Windows-form path ("X:\..." or "X:/...") through the drive table (loaded
// once from QXML.ini beside the program), anything else as it stands. False
// for an empty path or a letter the table does not map.
bool MapArgumentPath(const std::string& arg, std::string* posix);

std::string SceneImagePath(const std::string& base, int n);
std::string SceneInfoPath(const std::string& base, int n);

// The facts of the information file of thumbnail mode.
struct VideoFacts {
  int64_t duration = 0;  // 100-ns units, 0 when unknown
  int width = 0;
  int height = 0;
  int aspectX = 0;  // display aspect ratio, reduced (16:9); 0:0 when unknown
  int aspectY = 0;
};
std::string ThumbnailInfoText(const VideoFacts& facts, bool completed);
std::string SceneInfoText(int64_t pts);

// Puts the bytes at path whole: they are written to an unnamed file in the
// target's folder, which then gets its name, so the name never shows a
// partial file and a killed program leaves nothing behind (where the file
// system has no unnamed files, a ".part" file is renamed instead). An
// existing file of that name is replaced. False on any failure (nothing is
// left at path then).
bool PlaceFile(const std::string& path, const void* data, size_t size);

// Lowers (or raises, where allowed) the process's priority to the nice
// value, and limits its memory, CPU time, output file size, open files and
// core dumps, with a wall-clock alarm, for the mode's run. Call before any
// thread is started (the nice value is per thread and inherited).
void ApplyLimits(const Options& options);

// Wall-clock budget of the decoding work of a mode, in ms; the run writes
// what it has by then. The library gives a thumbnail run 30 s and a scene
// run about 181 s before it stops the program.
int64_t WorkBudgetMs(Mode mode);

}  // namespace snapcut

#endif  // QXML_TOOLS_SNAPCUT_SNAPCUT_OPTIONS_H_
