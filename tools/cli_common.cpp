// Argument scanning, times and sizes, the opened media file and output files.
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cli.h"

extern "C" {
#include <libavutil/log.h>
}

namespace cli {

// The numbers are typed in by hand and nothing ties them to enum Exit, so a new or changed exit
// code must be edited in both places.
const char* const kExitCodeHelp =
    "Exit codes: 0 done, 1 the engine failed, 2 usage error (option, time, size),\n"
    "  3 cannot open the file, 4 no video stream, 5 time past the end,\n"
    "  6 no cover picture, 7 cannot write the output, 8 no display.\n";

// Returning the code lets a caller print the error and leave in one statement, as in return
// fail(kCannotOpen, path, "cannot open").
int fail(int code, const std::string& file, const std::string& message) {
  if (file.empty())
    fprintf(stderr, "retriever: %s\n", message.c_str());
  else
    fprintf(stderr, "retriever: %s: %s\n", file.c_str(), message.c_str());
  return code;
}

namespace {

// Digits only, at least one; value into *v. False on overflow past `max`.
bool parseUnsigned(const std::string& s, int64_t max, int64_t* v) {
  // Twelve digits at most keep the sum below 10^12, so it cannot overflow int64_t before it is
  // compared with max. Leading zeros count towards the twelve.
  if (s.empty() || s.size() > 12) return false;
  int64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  if (r > max) return false;
  *v = r;
  return true;
}

// "ss" or "ss.fff" (up to six decimals) into microseconds; `maxWhole` limits ss.
bool parseSecondsPart(const std::string& s, int64_t maxWhole, int64_t* us) {
  // Without a dot, find gives npos and substr then takes the whole text, so both forms share this
  // path. An empty whole part is malformed: ".5" fails, "0.5" passes.
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  int64_t w = 0;
  if (!parseUnsigned(whole, maxWhole, &w)) return false;
  int64_t frac = 0;
  if (dot != std::string::npos) {
    std::string f = s.substr(dot + 1);
    // A dot must be followed by digits, so "12." is malformed. A seventh decimal is refused, not
    // rounded.
    if (f.empty() || f.size() > 6) return false;
    if (!parseUnsigned(f, 999999, &frac)) return false;
    // Pads the fraction to six digits by its text length, so leading zeros keep their weight: "05"
    // parses as 5 and is multiplied by ten four times, giving 50000 microseconds.
    for (size_t i = f.size(); i < 6; i++) frac *= 10;
  }
  *us = w * 1000000 + frac;
  return true;
}

}  // namespace

// Splits at the colons and reads the parts from the right. "1:02:03.5" gives 3500000 for the
// seconds, then 2 minutes and 1 hour add 3720 s, in all 3723500000. Signs and spaces fail the
// digit check, so -1 cannot be mistaken for a parsed time.
int64_t parseTime(const std::string& text) {
  const int64_t kMaxSeconds = 1000LL * 3600;  // 1000 hours
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept, so "1:" yields "1" and "", and the empty one is refused by the number
  // parser.
  for (;;) {
    size_t c = text.find(':', start);
    parts.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  if (parts.size() > 3) return -1;
  int64_t us = 0;
  // Seconds standing alone may exceed 59: "90" is 90000000.
  if (parts.size() == 1) return parseSecondsPart(parts[0], kMaxSeconds, &us) ? us : -1;
  // mm:ss or hh:mm:ss: seconds below 60; minutes below 60 when hours lead.
  if (!parseSecondsPart(parts.back(), 59, &us)) return -1;
  int64_t minutes = 0, hours = 0;
  size_t m = parts.size() - 2;
  // Without hours the minutes may run up to 60000, so "90:00" is an hour and a half, while
  // "1:90:00" is malformed.
  if (!parseUnsigned(parts[m], parts.size() == 3 ? 59 : kMaxSeconds / 60, &minutes)) return -1;
  if (parts.size() == 3 && !parseUnsigned(parts[0], kMaxSeconds / 3600, &hours)) return -1;
  return us + (minutes * 60 + hours * 3600) * 1000000;
}

bool parseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  int64_t w = 0, h = 0;
  // Splitting at the first x leaves any further one in the height, where the digit check refuses
  // it: "640x360x2" fails.
  if (!parseUnsigned(text.substr(0, x), 16384, &w) || !parseUnsigned(text.substr(x + 1), 16384, &h))
    return false;
  if (w < 1 || h < 1) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::string formatSeconds(int64_t us) {
  char buf[64];
  // The division cuts off what is below a millisecond instead of rounding: 1999999 becomes
  // "1.999".
  snprintf(buf, sizeof buf, "%" PRId64 ".%03" PRId64, us / 1000000, (us % 1000000) / 1000);
  return buf;
}

// Adds to *out in command-line order and keeps repeated options, which option() relies on to find
// the last. *code is set only on failure.
bool scanArgs(int argc, char** argv, const std::vector<std::string>& withValue,
              const std::vector<std::string>& flagNames, Args* out, int* code) {
  auto listed = [](const std::vector<std::string>& names, const std::string& n) {
    for (const auto& s : names)
      if (s == n) return true;
    return false;
  };
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Scanning goes on after a help option, so a later unknown option is still an error.
    if (arg == "-h" || arg == "--help") {
      out->help = true;
      continue;
    }
    // A lone "-" is too short to be an option and is taken as the FILE operand.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string name = arg, value;
      bool inlineValue = false;
      size_t eq = arg.find('=');
      // Only names with two dashes are split, at the first '=', so the value may hold more of
      // them. "-t=2" stays whole and is looked up under that full name.
      if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
      if (listed(withValue, name)) {
        if (!inlineValue) {
          if (i + 1 >= argc) {
            *code = fail(kUsage, out->file, "option " + name + " needs a value (see --help)");
            return false;
          }
          // The next argument is the value even when it starts with a dash. Advancing i keeps it
          // from being scanned again as an option or as FILE.
          value = argv[++i];
        }
        out->options.emplace_back(name, value);
      } else if (!inlineValue && listed(flagNames, name)) {
        // Reached only without an inline value: "--flag=1" ends as an unknown option.
        out->flags.push_back(name);
      } else {
        *code = fail(kUsage, out->file, "unknown option " + name + " (see --help)");
        return false;
      }
      continue;
    }
    if (!out->file.empty()) {
      *code = fail(kUsage, out->file, "unexpected argument '" + arg + "' (see --help)");
      return false;
    }
    out->file = arg;
  }
  // With help asked for, FILE may be empty on success, so callers must look at help before they
  // use file.
  if (!out->help && out->file.empty()) {
    *code = fail(kUsage, "", std::string(argv[0]) + ": missing FILE (see --help)");
    return false;
  }
  return true;
}

// The result points into a.options and is valid only while that list lives unchanged. The loop
// runs to the end so that the last match wins over earlier ones, whichever spelling was used.
const std::string* option(const Args& a, const std::string& name, const std::string& alias) {
  const std::string* v = nullptr;
  for (const auto& o : a.options)
    if (o.first == name || (!alias.empty() && o.first == alias)) v = &o.second;
  return v;
}

bool hasFlag(const Args& a, const std::string& name) {
  for (const auto& f : a.flags)
    if (f == name) return true;
  return false;
}

Media::~Media() {
  if (kReleaseAtExit) close();
}

void Media::close() {
  // Clearing the pointer makes a second close harmless, such as the destructor's after an explicit
  // one.
  if (mRetriever) destroy_retriever(mRetriever);
  mRetriever = nullptr;
}

// Call it on a Media that holds no retriever yet. The file checks come first because they can name
// the reason; text with "://" skips them and goes straight to the retriever. After a later failure
// the retriever stays held until close().
int Media::open(const std::string& path) {
  if (path.find("://") == std::string::npos) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      return fail(kCannotOpen, path, std::string("cannot open (") + strerror(errno) + ")");
    // A directory can pass the read check below, so it is refused here.
    if (S_ISDIR(st.st_mode)) return fail(kCannotOpen, path, "cannot open (is a directory)");
    if (access(path.c_str(), R_OK) != 0)
      return fail(kCannotOpen, path, std::string("cannot open (") + strerror(errno) + ")");
  }
  mRetriever = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  if (!mRetriever) return fail(kFailed, path, "cannot create a retriever");
  if (mRetriever->setDataSource(path.c_str(), nullptr) != 0) return fail(kCannotOpen, path, "cannot open");
  // The track count opens the source: -1 means FFmpeg could not read it.
  if (mRetriever->getTrackCount() < 0) return fail(kCannotOpen, path, "cannot open (not a media file)");
  return kOk;
}

std::string Media::value(int key) const {
  // The text comes back as an allocation the caller must release with free(), hence the copy. No
  // retriever and no value both give "".
  char* v = mRetriever ? mRetriever->extractMetadata(key) : nullptr;
  if (!v) return "";
  std::string s(v);
  free(v);
  return s;
}

int64_t Media::durationUs() const {
  std::string d = value(9);
  if (d.empty()) return 0;
  // Text that is not a number parses as 0, so it counts as unknown just like a negative duration.
  long long ms = strtoll(d.c_str(), nullptr, 10);
  return ms > 0 ? ms * 1000 : 0;
}

bool Media::displaySize(int* width, int* height) const {
  // A missing value is "", which atoi reads as 0, and the check below then refuses it.
  int w = atoi(value(61).c_str()), h = atoi(value(62).c_str());
  if (w < 1 || h < 1) return false;
  *width = w;
  *height = h;
  return true;
}

// The engine scales in the coded orientation: a request `w` wide gives a
// picture w x (codedHeight * w / stretchedWidth), rounded to the nearest pixel,
// where the stretched width is the coded width times the sample aspect ratio
// (truncated); then it turns the picture when the display turns it. The
// display keys tell which: a turned picture shows the coded height as its
// width and the stretched width as its height (when both equal the coded
// height it is square and turning changes nothing).
bool Media::geometry(int* stretchedWidth, int* codedHeight, bool* turned) const {
  int dw = 0, dh = 0;
  // Success means both sizes are at least 1, which the callers need because they divide by them.
  // Example: shown 1080x1920 with coded height 1080 differs in height, so the picture is turned,
  // with stretched width 1920 and coded height 1080.
  if (!displaySize(&dw, &dh)) return false;
  *turned = dh != atoi(value(19).c_str());
  *stretchedWidth = *turned ? dh : dw;
  *codedHeight = *turned ? dw : dh;
  return true;
}

int Media::fitWidth(int boxWidth, int boxHeight) const {
  int sw = 0, sh = 0;
  bool turned = false;
  if (!geometry(&sw, &sh, &turned)) return boxWidth;
  // The request's width becomes the shown height when turned.
  int64_t limitW = turned ? boxHeight : boxWidth, limitH = turned ? boxWidth : boxHeight;
  // Largest w whose rounded height fits: sh * w / sw < limitH + 1/2.
  int64_t w = ((2 * limitH + 1) * sw - 1) / (2 * static_cast<int64_t>(sh));
  // The height alone can allow more than the box is wide: for a 640x640 box the same picture gives
  // 1138, cut to 640.
  if (w > limitW) w = limitW;
  return w < 1 ? 1 : static_cast<int>(w);
}

int Media::requestHeight(int width, int unknown) const {
  int sw = 0, sh = 0;
  bool turned = false;
  if (!geometry(&sw, &sh, &turned)) return unknown;
  // Adding sw, half the divisor, rounds to nearest: width 534 of 1920x1080 gives 1155360 / 3840 =
  // 300. fitWidth() inverts this rounding, so the two must change together.
  int64_t h = (2 * static_cast<int64_t>(sh) * width + sw) / (2 * static_cast<int64_t>(sw));
  return h < 1 ? 1 : static_cast<int>(h);
}

const char* keyName(int code) {
  // The position is the key code, so null entries hold the place of codes without a name.
  // Inserting or removing an entry would shift every name after it.
  static const char* const kPlatform[] = {
      "CD_TRACK_NUMBER",
      "ALBUM",
      "ARTIST",
      "AUTHOR",
      "COMPOSER",
      "DATE",
      "GENRE",
      "TITLE",
      "YEAR",
      "DURATION",
      "NUM_TRACKS",
      "WRITER",
      "MIMETYPE",
      "ALBUMARTIST",
      "DISC_NUMBER",
      "COMPILATION",
      "HAS_AUDIO",
      "HAS_VIDEO",
      "VIDEO_WIDTH",
      "VIDEO_HEIGHT",
      "BITRATE",
      "TIMED_TEXT_LANGUAGES",
      "IS_DRM",
      "LOCATION",
      "VIDEO_ROTATION",
      "CAPTURE_FRAMERATE",
      // 26 is this system's capture-origin track (the tag "com.kelvra.capture_origin_track").
      "CAPTURE_ORIGIN_TRACK",
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      "VIDEO_FRAME_COUNT",
      nullptr,
      nullptr,
      "COLOR_STANDARD",
      "COLOR_TRANSFER",
      "COLOR_RANGE",
      "SAMPLERATE",
      "BITS_PER_SAMPLE",
      "VIDEO_CODEC_MIME_TYPE",
  };
  static const char* const kOwn[] = {
      "VIDEO_FRAME_RATE", "VIDEO_TRACK_COUNT", "VIDEO_HDR",      "SUPPORT_SUBTITLE", "SUPPORT_TAGS",
      "ANDROID_VERSION",  "MANUFACTURER",      "MODEL",          "RECORD_LOG",       "RECORD_KVMOVIE",
      "VIDEO_DURATION",   "DISPLAY_WIDTH",     "DISPLAY_HEIGHT",
  };
  static const char* const kTrack[] = {"SAMPLE_RATE", "CHANNELS", "LANGUAGE", "CODEC_NAME", "PROFILE"};
  const int nPlatform = sizeof kPlatform / sizeof kPlatform[0];
  const int nOwn = sizeof kOwn / sizeof kOwn[0];
  const int nTrack = sizeof kTrack / sizeof kTrack[0];
  if (code >= 0 && code < nPlatform && kPlatform[code] != nullptr) return kPlatform[code];
  // This table starts at code 50 and the next at 100: 61 is kOwn[11], "DISPLAY_WIDTH". Codes in
  // the gaps end as "UNKNOWN".
  if (code >= 50 && code < 50 + nOwn) return kOwn[code - 50];
  if (code >= 100 && code < 100 + nTrack) return kTrack[code - 100];
  return "UNKNOWN";
}

bool takeFrame(kvplayer::VideoFrame* f, Picture* out) {
  // The width is widened first so that the byte count is computed in 64 bits. A buffer larger than
  // the picture is accepted, and only the picture's bytes are copied.
  bool ok = f->mData && f->mWidth > 0 && f->mHeight > 0 &&
            static_cast<uint64_t>(f->mWidth) * f->mHeight * 4 <= f->mSize;
  if (ok) {
    out->width = static_cast<int>(f->mWidth);
    out->height = static_cast<int>(f->mHeight);
    out->bgra.assign(f->mData, f->mData + static_cast<size_t>(f->mWidth) * f->mHeight * 4);
  }
  // The buffer is freed for a refused record too, so the caller has nothing left to release. It
  // must come from new[].
  delete[] f->mData;
  f->mData = nullptr;
  return ok;
}

// A decoded picture ends the loop within its first pixel, at the alpha byte at the latest. A
// picture without bytes counts as a placeholder.
bool isPlaceholder(const Picture& p) {
  for (uint8_t b : p.bgra)
    if (b) return false;
  return true;
}

namespace {
// Writes all of `data` to `fd`; false with `error` set when it cannot.
bool writeAll(int fd, const uint8_t* data, size_t size, std::string* error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    // A signal may interrupt the call before anything is written; the same bytes are then tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  if (done == size) return true;
  *error = strerror(errno ? errno : EIO);
  return false;
}
}  // namespace

bool writeFileAtomic(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  // Something other than a file (/dev/null, a pipe, a terminal) is written to
  // as it is: renaming over it would put a file in its place.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
      *error = strerror(errno);
      return false;
    }
    bool ok = writeAll(out, data, size, error);
    // Some write errors are reported only at close. An earlier error keeps its own message.
    if (close(out) != 0 && ok) {
      ok = false;
      *error = strerror(errno);
    }
    return ok;
  }
  // The temporary file sits beside the target because rename() cannot cross file systems.
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp() replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  bool ok = writeAll(fd, data, size, error);
  // mkstemp makes the file 0600: give it the usual mode of a new file.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // Closing before the rename lets a late write error still keep the target untouched.
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = strerror(errno);
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    *error = strerror(errno);
  }
  // After a successful rename the temporary name no longer exists, so only a failure has something
  // to remove.
  if (!ok) unlink(name.data());
  return ok;
}

namespace {
void dropLogLine(const struct __android_logger_data*, const char*) {}
}  // namespace

void setupLogging(bool verbose) {
  if (verbose) {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    return;
  }
  // FFmpeg logs through its own channel, so silencing the Android log alone would leave its
  // messages on standard error.
  __android_log_set_logger(dropLogLine);
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace cli
