// `retriever info FILE [--json]` and `retriever cover FILE -o OUT`.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/cli.h"

namespace cli {

namespace {

// Reports what a media file says about itself: its metadata as text or JSON, or its cover picture
// as raw bytes. The info command first collects container values and then per-track values into
// plain lists, and both output forms are produced from those same lists. The cover command asks
// the engine for the picture, writes its bytes unchanged and frees them itself. Both validate
// their options before opening the file.
const char* const kInfoHelp =
    "usage: retriever info FILE [--json]\n"
    "Prints every metadata key that has a value (code, name, value), then one\n"
    "block per track with its own values.\n"
    "  --json   the same as one JSON object:\n"
    "           {\"file\", \"metadata\": {NAME: {\"code\", \"value\"}},\n"
    "            \"tracks\": [{\"index\", \"type\", \"type_code\", \"values\": {NAME: {...}}}]}\n";

const char* const kCoverHelp =
    "usage: retriever cover FILE -o OUT\n"
    "Writes the file's cover picture (an ID3, FLAC or MP4 cover, a Matroska cover\n"
    "attachment) exactly as the file holds it (usually JPEG or PNG bytes).\n"
    "  -o, --output OUT   where to write it (required)\n";

// One metadata key with its text. Only the numeric code is kept; the readable name is looked up
// through keyName when printing.
struct Entry {
  int code;
  std::string value;
};

// index is the engine's stream index. Numbers can be missing from the output, because trackValues
// leaves some streams out.
struct Track {
  int index;
  int type;
  std::vector<Entry> values;
};

const char* typeName(int type) {
  static const char* const kNames[] = {"video", "audio", "data", "subtitle", "attachment"};
  // The range test guards the table, so a negative or unfamiliar type prints as "unknown". It must
  // change together with kNames.
  return type >= 0 && type <= 4 ? kNames[type] : "unknown";
}

// Per-track keys worth asking for each media type.
std::vector<int> trackKeys(int type) {
  // Key 103 has to stay in all three lists: trackValues uses its presence to tell whether a stream
  // has a codec.
  if (type == 0) return {7, 18, 19, 20, 50, 102, 103, 104};
  if (type == 1) return {7, 20, 100, 101, 102, 103, 104};
  return {7, 20, 102, 103, 104};
}

std::vector<Entry> containerValues(const Media& m) {
  std::vector<Entry> out;
  // There is no list of present keys to ask for, so each code from 0 to 127 is probed and empty
  // answers are dropped.
  for (int code = 0; code < 128; code++) {
    std::string v = m.value(code);
    if (!v.empty()) out.push_back({code, v});
  }
  return out;
}

std::vector<Track> trackValues(const Media& m) {
  std::vector<Track> out;
  int count = m.r()->getTrackCount();
  // Walk stream indices until every counted track (video, audio, subtitle) was
  // seen; never ask for an index past the last of them.
  int seen = 0;
  // Types 0, 1 and 3 advance the count, while others are passed over on the way. With video, data
  // and audio at 0, 1 and 2 and a count of 2, the walk stops after index 2. The 1024 limit ends it
  // if the count is never reached.
  for (int i = 0; seen < count && i < 1024; i++) {
    int type = m.r()->getTrackType(i);
    if (type == 0 || type == 1 || type == 3) seen++;
    Track t{i, type, {}};
    bool codec = false;
    for (int key : trackKeys(type)) {
      // The string belongs to the caller and is released with free, so it is copied first.
      char* v = m.r()->extractMetadata(i, key);
      if (!v) continue;
      std::string s(v);
      free(v);
      // A literal "(null)" is treated as no value. The codec test that follows still counts key
      // 103 as present, since it depends on the pointer and not on the text.
      if (!s.empty() && s != "(null)") t.values.push_back({key, s});
      codec = codec || key == 103;
    }
    // A data stream of no codec (an Ogg skeleton: the file's index) is no track.
    if (type == 2 && !codec) continue;
    out.push_back(t);
  }
  return out;
}

nlohmann::ordered_json entriesJson(const std::vector<Entry>& entries) {
  // Starts as an explicit object so that an empty list prints as {} instead of null. The ordered
  // type keeps the keys in the order they were collected.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& e : entries) o[keyName(e.code)] = {{"code", e.code}, {"value", e.value}};
  return o;
}

void printEntries(const std::vector<Entry>& entries, const char* indent) {
  for (const auto& e : entries) printf("%s%5d  %-22s %s\n", indent, e.code, keyName(e.code), e.value.c_str());
}

}  // namespace

int cmdInfo(int argc, char** argv) {
  Args a;
  int code = kOk;
  if (!scanArgs(argc, argv, {}, {"--json"}, &a, &code)) return code;
  if (a.help) {
    printf("%s%s", kInfoHelp, kExitCodeHelp);
    return kOk;
  }
  Media m;
  if ((code = m.open(a.file)) != kOk) return code;
  std::vector<Entry> meta = containerValues(m);
  std::vector<Track> tracks = trackValues(m);
  if (hasFlag(a, "--json")) {
    nlohmann::ordered_json j;
    j["file"] = a.file;
    j["metadata"] = entriesJson(meta);
    // Set up as an array beforehand, so a file without tracks prints [] instead of null.
    j["tracks"] = nlohmann::ordered_json::array();
    for (const auto& t : tracks)
      j["tracks"].push_back({{"index", t.index},
                             {"type", typeName(t.type)},
                             {"type_code", t.type},
                             {"values", entriesJson(t.values)}});
    // Tag texts need not be valid UTF-8: replace bad bytes rather than fail.
    printf("%s\n", j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return kOk;
  }
  printf("%s\n", a.file.c_str());
  printEntries(meta, "  ");
  for (const auto& t : tracks) {
    printf("track %d: %s\n", t.index, typeName(t.type));
    printEntries(t.values, "  ");
  }
  return kOk;
}

int cmdCover(int argc, char** argv) {
  Args a;
  int code = kOk;
  if (!scanArgs(argc, argv, {"-o", "--output"}, {}, &a, &code)) return code;
  if (a.help) {
    printf("%s%s", kCoverHelp, kExitCodeHelp);
    return kOk;
  }
  const std::string* out = option(a, "-o", "--output");
  // -o is mandatory here, with no default name, and it is checked before the file is opened.
  if (!out || out->empty()) return fail(kUsage, a.file, "cover needs -o OUT (see --help)");
  Media m;
  if ((code = m.open(a.file)) != kOk) return code;
  kvplayer::AlbumArt* art = m.r()->extractAlbumArt();
  // The engine may return a null picture, or one without usable bytes. Both end as "no cover", and
  // whatever was allocated is still freed; deleting a null art is harmless.
  if (!art || art->mSize <= 0 || !art->mData) {
    if (art) delete[] art->mData;
    delete art;
    return fail(kNoCover, a.file, "no cover picture");
  }
  std::string error;
  bool ok = writeFileAtomic(*out, art->mData, static_cast<size_t>(art->mSize), &error);
  // Saved because art is gone by the time the summary is printed.
  int size = art->mSize;
  delete[] art->mData;
  delete art;
  if (!ok) return fail(kCannotWrite, *out, "cannot write (" + error + ")");
  printf("cover: %d bytes -> %s\n", size, out->c_str());
  return kOk;
}

}  // namespace cli
