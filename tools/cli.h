// The `retriever` command-line tool: shared pieces of its subcommands.
//
// The tool reaches the library only through create_retriever() and the
// retriever interface. Every subcommand parses its arguments completely before
// it opens anything, reports a failure as one line on standard error naming the
// file and the problem, and returns one of the exit codes below. Outputs are
// written to a temporary file next to the target and renamed into place, so a
// failed run leaves no output behind. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"

namespace cli {

// Exit codes, one per kind of failure (listed in every --help).
enum Exit {
  kOk = 0,
  kFailed = 1,       // the engine could not produce what was asked
  kUsage = 2,        // unknown option, missing argument, malformed time or size
  kCannotOpen = 3,   // missing file, directory, unreadable or not a media file
  kNoVideo = 4,      // the file has no video stream
  kPastEnd = 5,      // the requested time lies past the end of the media
  kNoCover = 6,      // the file carries no cover picture
  kCannotWrite = 7,  // the output could not be written
  kNoDisplay = 8,    // preview: no X11 display
};

extern const char* const kExitCodeHelp;  // the table above as help text

// Prints "retriever: FILE: message" (or "retriever: message" when `file` is
// empty) on standard error and returns `code`.
int fail(int code, const std::string& file, const std::string& message);

// TIME: seconds ("12.5") or [hh:]mm:ss[.mmm]. Microseconds, or -1 when malformed.
int64_t parseTime(const std::string& text);
// SIZE: WxH with both parts positive decimal integers up to 16384.
bool parseSize(const std::string& text, int* width, int* height);
// Seconds with three decimals, e.g. "2.000".
std::string formatSeconds(int64_t us);

// Command-line scanning shared by the subcommands: options with a value
// ("-t 2", "--from=2"), flags and exactly one FILE operand.
struct Args {
  std::string file;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
  std::vector<std::string> flags;
  bool help = false;
};
// `withValue` and `flagNames` list the accepted names. On failure prints the
// usage error and returns false with *code set.
bool scanArgs(int argc, char** argv, const std::vector<std::string>& withValue,
              const std::vector<std::string>& flagNames, Args* out, int* code);
// Last value of option `name` (any of its spellings), or null.
const std::string* option(const Args& a, const std::string& name, const std::string& alias = "");
bool hasFlag(const Args& a, const std::string& name);

// Whether the tool releases what it opened before it ends. A build under a
// sanitizer does, so that the leak checker sees the library release all of
// it. Otherwise a command's end is the process's: main() ends it at once, and
// the system takes back the decoder's threads and memory (releasing them,
// some 5 ms for eight frame threads, would only delay the exit).
#ifdef RP_TOOL_RELEASE_AT_EXIT
constexpr bool kReleaseAtExit = true;
#else
constexpr bool kReleaseAtExit = false;
#endif

// One opened media file behind a retriever.
class Media {
 public:
  Media() = default;
  ~Media();
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;

  // Checks the path, sets it as data source and opens it; prints the error and
  // returns its exit code on failure, kOk otherwise.
  int open(const std::string& path);
  kvplayer::MediaMetadataRetrieverInterface* r() const { return mRetriever; }
  // Destroys the retriever (its decoder, threads and frames); r() is null
  // afterwards. The destructor does it only where the tool releases at exit.
  void close();

  // Container value of a key code, "" when it has none.
  std::string value(int key) const;
  bool hasVideo() const { return value(17) == "yes"; }
  int64_t durationUs() const;  // from the millisecond duration; 0 when unknown
  // Picture size as shown (keys 61 and 62: sample aspect ratio and display
  // rotation applied); false without video.
  bool displaySize(int* width, int* height) const;
  // Width to ask for so that the picture as shown is the largest that fits the
  // box (a box of the display size gives the display size). Requests are made
  // in the coded orientation; the engine turns the picture afterwards. The box
  // width when the size is unknown.
  int fitWidth(int boxWidth, int boxHeight) const;
  // Height of the picture the engine makes for a request `width` wide, before
  // turning it; `unknown` when the size is unknown.
  int requestHeight(int width, int unknown) const;

 private:
  // Stretched coded width, coded height, and whether the display turns the picture.
  bool geometry(int* stretchedWidth, int* codedHeight, bool* turned) const;

  kvplayer::MediaMetadataRetrieverInterface* mRetriever = nullptr;
};

// Metadata key names: Android's names for the platform codes, ours above 50.
const char* keyName(int code);

// A BGRA picture owned by the tool.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // rows of width * 4 bytes
};
// Takes the pixels out of a VideoFrame (and frees its buffer). False when the
// record is empty or inconsistent.
bool takeFrame(kvplayer::VideoFrame* frame, Picture* out);
// True for the engine's placeholder picture: every byte zero (a decoded frame
// always has opaque alpha).
bool isPlaceholder(const Picture& p);

// Encodes the picture as PNG with FFmpeg's encoder (alpha dropped: opaque). Its
// pixels are released once converted (width and height stay), so that the
// picture and the encoder's copy of it are not both held.
bool encodePng(Picture* p, std::vector<uint8_t>* png);
// Writes bytes through a temporary file in the same folder, then renames it.
bool writeFileAtomic(const std::string& path, const uint8_t* data, size_t size, std::string* error);

// Quiet library logs unless `verbose` (then Android log lines go to stderr).
void setupLogging(bool verbose);

// Subcommands.
int cmdInfo(int argc, char** argv);
int cmdFrame(int argc, char** argv);
int cmdStrip(int argc, char** argv);
int cmdCover(int argc, char** argv);
int cmdPreview(int argc, char** argv);

}  // namespace cli
