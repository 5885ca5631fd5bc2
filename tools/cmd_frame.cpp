// `retriever frame` (one thumbnail) and `retriever strip` (a seek-bar contact sheet).
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/cli.h"

namespace cli {

namespace {

// Turns a video into PNG files, either a single frame or a contact sheet of frames spread along
// its length. Both commands check their options before opening the media, then work out the pixel
// size to request, fetch pictures from the engine and hand the result to a shared encode-and-write
// step. The strip keeps its decoded tiles in memory, closes the media, and only then builds the
// sheet, so that decoder and sheet memory do not pile up. A failing step returns an exit code from
// fail(), and nothing is written unless the frames it needs were decoded.
const char* const kFrameHelp =
    "usage: retriever frame FILE [-t TIME] [--sync previous|next|closest | --exact]\n"
    "                      [-s WxH] [-o OUT.png]\n"
    "Writes one frame of the video as a PNG. By default the engine seeks fast and\n"
    "answers with the key frame at or before the time.\n"
    "  -t, --time TIME    when: seconds (12.5) or [hh:]mm:ss[.mmm]; without it the\n"
    "                     engine chooses a representative frame\n"
    "  -s, --size WxH     fit the picture, as it is shown (display aspect ratio and\n"
    "                     rotation applied), into this box (default: its display size)\n"
    "  -o, --output OUT   where to write it (default: NAME_frame.png here)\n"
    "      --sync WHICH   the key frame at or before the time (previous), at or after\n"
    "                     it (next), or the nearer of the two (closest)\n"
    "      --exact        the frame nearest the time, key frame or not\n";

const char* const kStripHelp =
    "usage: retriever strip FILE [-n COUNT] [-s WxH] [-o OUT.png]\n"
    "Writes a seek-bar strip: COUNT frames evenly along the duration, laid out as\n"
    "one contact sheet (up to 5 per row) in a PNG.\n"
    "  -n, --count COUNT  number of frames, 1 to 100 (default 10)\n"
    "  -s, --size WxH     fit each frame, as it is shown, into this box (default 160x160)\n"
    "  -o, --output OUT   where to write it (default: NAME_strip.png here)\n";

const int kSheetGap = 4;      // pixels around and between tiles
const int kSheetColumns = 5;  // tiles per row at most
const uint8_t kSheetBackground = 0x20;

// Drops the directory, so the default lands in the current directory: "clips/movie.mp4" with
// "_frame.png" gives "movie_frame.png". Without a slash, find_last_of returns npos, and npos + 1
// wraps to 0, which keeps the whole name. A leading dot does not count as an extension, so ".clip"
// keeps its name.
std::string defaultOutput(const std::string& file, const char* suffix) {
  std::string base = file.substr(file.find_last_of('/') + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  if (base.empty()) base = "out";
  return base + suffix;
}

// Releases the picture's pixels (encodePng).
int writePng(Picture* p, const std::string& out, const std::string& file) {
  // The PNG is complete in memory before the output is touched, so an encoding failure leaves an
  // existing file as it was.
  std::vector<uint8_t> png;
  if (!encodePng(p, &png)) return fail(kFailed, file, "cannot encode the picture as PNG");
  std::string error;
  if (!writeFileAtomic(out, png.data(), png.size(), &error))
    return fail(kCannotWrite, out, "cannot write (" + error + ")");
  return kOk;
}

// Box from -s (fitted to the picture's aspect ratio) or the default.
bool boxFromArgs(const Args& a, int* w, int* h, int* code) {
  const std::string* s = option(a, "-s", "--size");
  // No -s is a success that leaves the caller's values alone: 0x0 in cmdFrame, meaning display
  // size, and 160x160 in cmdStrip.
  if (!s) return true;
  if (!parseSize(*s, w, h)) {
    *code = fail(kUsage, a.file, "malformed size '" + *s + "' (expected WxH, e.g. 320x180)");
    return false;
  }
  return true;
}

void progress(int done, int total) {
  const int width = 30;
  // Integer share of the bar: 3 of 10 fills 3 * 30 / 10 = 9 cells. A total of 0 counts as full,
  // which avoids dividing by zero.
  int filled = total > 0 ? done * width / total : width;
  fprintf(stderr, "\r[%.*s%*s] %d/%d", filled, "##############################", width - filled, "", done,
          total);
  // Blanks the finished bar so that later output starts on an empty row. The widest text, with
  // 100/100, takes 40 columns, and 46 are overwritten.
  if (done == total) fprintf(stderr, "\r%*s\r", width + 16, "");
  fflush(stderr);
}

}  // namespace

int cmdFrame(int argc, char** argv) {
  Args a;
  int code = kOk;
  if (!scanArgs(argc, argv, {"-t", "--time", "-s", "--size", "-o", "--output", "--sync"}, {"--exact"}, &a,
                &code))
    return code;
  if (a.help) {
    printf("%s%s", kFrameHelp, kExitCodeHelp);
    return kOk;
  }
  // The retriever's frame options: 0 previous, 1 next, 2 closest key frame, 3 closest frame.
  int frameOption = 0;
  if (const std::string* s = option(a, "--sync")) {
    if (hasFlag(a, "--exact")) return fail(kUsage, a.file, "--sync and --exact exclude each other");
    if (*s == "previous") {
      frameOption = 0;
    } else if (*s == "next") {
      frameOption = 1;
    } else if (*s == "closest") {
      frameOption = 2;
    } else {
      return fail(kUsage, a.file, "unknown --sync '" + *s + "' (previous, next or closest)");
    }
  } else if (hasFlag(a, "--exact")) {
    frameOption = 3;
  }
  // -1 stands for "no time given". It passes through to the engine unchanged, and it skips the
  // past-the-end check below.
  int64_t timeUs = -1;
  if (const std::string* t = option(a, "-t", "--time")) {
    timeUs = parseTime(*t);
    if (timeUs < 0) return fail(kUsage, a.file, "malformed time '" + *t + "' (seconds or [hh:]mm:ss[.mmm])");
  }
  // Zero marks "no box", which is replaced by the display size once the media is open.
  int boxW = 0, boxH = 0;
  if (!boxFromArgs(a, &boxW, &boxH, &code)) return code;
  const std::string* o = option(a, "-o", "--output");
  std::string out = o ? *o : defaultOutput(a.file, "_frame.png");

  Media m;
  if ((code = m.open(a.file)) != kOk) return code;
  if (!m.hasVideo()) return fail(kNoVideo, a.file, "no video stream");
  int64_t d = m.durationUs();
  // Checked only when the duration is known. A time equal to the duration is still accepted.
  if (timeUs >= 0 && d > 0 && timeUs > d)
    return fail(kPastEnd, a.file,
                "time past the end (" + formatSeconds(timeUs) + " s > " + formatSeconds(d) + " s)");
  // Without a box the picture comes at its display size.
  if (boxW <= 0 && !m.displaySize(&boxW, &boxH)) return fail(kNoVideo, a.file, "no video stream");
  // The height is derived from the fitted width, so w has to be computed first.
  int w = m.fitWidth(boxW, boxH), h = m.requestHeight(w, boxH);
  // The engine reads a time of 0 as "a tenth of the duration"; 1 us asks for
  // the first frame itself.
  int64_t asked = timeUs == 0 ? 1 : timeUs;
  kvplayer::VideoFrame* f = m.r()->getFrameAtTime(asked, frameOption, w, h, 30);
  Picture p;
  // The order matters: a null frame must stop the chain before takeFrame, and p is examined only
  // after takeFrame has filled it. A placeholder picture counts as a failure, not as a frame.
  bool ok = f && takeFrame(f, &p) && !isPlaceholder(p);
  delete f;
  std::string when = timeUs >= 0 ? formatSeconds(timeUs) + " s" : "the engine's choice";
  if (!ok) return fail(kFailed, a.file, "cannot decode a frame at " + when);
  if ((code = writePng(&p, out, a.file)) != kOk) return code;
  printf("frame: %dx%d at %s -> %s\n", p.width, p.height, when.c_str(), out.c_str());
  return kOk;
}

int cmdStrip(int argc, char** argv) {
  Args a;
  int code = kOk;
  if (!scanArgs(argc, argv, {"-n", "--count", "-s", "--size", "-o", "--output"}, {}, &a, &code)) return code;
  if (a.help) {
    printf("%s%s", kStripHelp, kExitCodeHelp);
    return kOk;
  }
  int count = 10;
  // Strict parse: a leftover character, as in "10x", fails through *end, and empty text has its
  // own test. A number too large for long is clamped by strtol and then fails the upper limit, so
  // the cast below cannot lose anything.
  if (const std::string* n = option(a, "-n", "--count")) {
    char* end = nullptr;
    long v = strtol(n->c_str(), &end, 10);
    if (n->empty() || *end || v < 1 || v > 100)
      return fail(kUsage, a.file, "malformed count '" + *n + "' (1 to 100)");
    count = static_cast<int>(v);
  }
  int boxW = 160, boxH = 160;
  if (!boxFromArgs(a, &boxW, &boxH, &code)) return code;
  const std::string* o = option(a, "-o", "--output");
  std::string out = o ? *o : defaultOutput(a.file, "_strip.png");

  Media m;
  if ((code = m.open(a.file)) != kOk) return code;
  if (!m.hasVideo()) return fail(kNoVideo, a.file, "no video stream");
  int64_t d = m.durationUs();
  // The sample times are fractions of the duration, so without one there is nothing to compute
  // them from.
  if (d <= 0) return fail(kFailed, a.file, "unknown duration: cannot place the frames");
  int w = m.fitWidth(boxW, boxH), h = m.requestHeight(w, boxH);
  // atof gives 0 for text that is not a number, and the grid step in the loop is then skipped. At
  // 25 fps, t = 3010000 lies at frame 75.25, so it becomes frame 75 at 3000000. Rounding up to
  // whole microseconds matters at rates such as 30 fps: frame 1 starts at 33333.3, and 33333 would
  // still fall inside frame 0.
  double fps = atof(m.value(50).c_str());
  m.r()->setFrameParam(0, 30);

  // The bar redraws itself with carriage returns, which would only clutter a redirected log.
  bool tty = isatty(STDERR_FILENO);
  std::vector<Picture> tiles(count);
  // Midpoints keep the samples off the very start and end. With 10 frames over 60 s, the first is
  // at 1 * 60 / 20 = 3 s and the last at 19 * 60 / 20 = 57 s. One failed frame ends the whole
  // command, so a sheet has no holes.
  for (int i = 0; i < count; i++) {
    if (tty) progress(i, count);
    // Frame i at the middle of the i-th of `count` equal spans.
    int64_t t = (2 * static_cast<int64_t>(i) + 1) * d / (2 * count);
    // On the frame grid: the frame shown at t (the engine finds frames of
    // low-rate clips by their own times more reliably than between them).
    if (fps > 0) t = static_cast<int64_t>(std::ceil(std::floor(t * fps / 1e6) * 1e6 / fps));
    // Zero-initialised so that mData is null if the call fails without setting it; the delete[]
    // below then does nothing.
    kvplayer::VideoFrame f{};
    int64_t r = m.r()->getSeekBarFrameAtTime(&f, t, w, h, count);
    bool ok = r >= 0 && takeFrame(&f, &tiles[i]) && !isPlaceholder(tiles[i]);
    delete[] f.mData;  // only set when takeFrame did not run
    if (!ok) {
      // Ends the unfinished bar's row, so the error message does not run on from it.
      if (tty) fprintf(stderr, "\n");
      return fail(kFailed, a.file, "cannot decode the frame at " + formatSeconds(t) + " s");
    }
  }
  if (tty) progress(count, count);
  // The decoder's memory goes before the sheet's is taken: the sheet and its
  // PNG reuse it (a frame's PNG is too small to matter).
  m.close();

  // Rounds the row count up: 7 frames give 5 columns and (7 + 4) / 5 = 2 rows. Fewer than 5 frames
  // make one row just as wide as needed. count is at least 1, so cols is never 0.
  int cols = std::min(count, kSheetColumns), rows = (count + cols - 1) / cols;
  int tw = tiles[0].width, th = tiles[0].height;
  Picture sheet;
  // One more gap than tiles, for the outer border: 5 columns of 160 pixels make 800 + 6 * 4 = 824.
  sheet.width = cols * tw + (cols + 1) * kSheetGap;
  sheet.height = rows * th + (rows + 1) * kSheetGap;
  // The cast comes first so that the byte count is computed in size_t and cannot overflow int.
  sheet.bgra.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, kSheetBackground);
  for (int i = 0; i < count; i++) {
    const Picture& t = tiles[i];
    // Tiles run left to right, then down. With 160x90 tiles in 5 columns, i = 6 is column 1 of row
    // 1, at x0 = 4 + 164 = 168 and y0 = 4 + 94 = 98.
    int x0 = kSheetGap + (i % cols) * (tw + kSheetGap), y0 = kSheetGap + (i / cols) * (th + kSheetGap);
    // A larger tile is cropped and a smaller one leaves background at its right and bottom, so a
    // copy never leaves its cell.
    int cw = std::min(t.width, tw), ch = std::min(t.height, th);  // tiles share the first one's cell
    // Copied row by row because a tile and the sheet have different row lengths.
    for (int y = 0; y < ch; y++)
      std::copy_n(t.bgra.data() + static_cast<size_t>(y) * t.width * 4, static_cast<size_t>(cw) * 4,
                  sheet.bgra.data() + (static_cast<size_t>(y0 + y) * sheet.width + x0) * 4);
  }
  // Swapping with an empty vector gives the memory back before encoding starts; clear() would keep
  // the vector's own storage.
  std::vector<Picture>().swap(tiles);  // the sheet holds them now
  if ((code = writePng(&sheet, out, a.file)) != kOk) return code;
  printf("strip: %d tiles of %dx%d (%dx%d) -> %s\n", count, tw, th, cols, rows, out.c_str());
  return kOk;
}

}  // namespace cli
