// Profile tables of the probe: per codec, rows {profile number, name} ended by
// a row with profile -99 and no name, and an index from the interface codec
// identifier to its table. Static data, thread-safe. Internal to probe/.
#pragma once

namespace kvplayer {

struct ProfileRow {
  int profile;
  const char* name;
};

struct ProfileIndexRow {
  int codec;  // interface codec identifier (platform/codes.h)
  const ProfileRow* table;
};

constexpr int kProfileUnknown = -99;
constexpr int kProfileIndexRows = 17;
extern const ProfileIndexRow kProfileIndex[kProfileIndexRows];

}  // namespace kvplayer
