// Runs a fuzz target once on each file of the folders or files named on the command line
// (files over 1 MB skipped, as the seed corpus of run.sh does): the seed corpus replayed in
// every build, cross builds under qemu included, without libFuzzer. Exit 0 when every input
// returned; a crash or hang is the test's failure.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a target, as in libFuzzer: called once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr off_t kMaxSeed = 1 << 20;

void collect(const std::string& path, std::vector<std::string>* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    if (st.st_size > 0 && st.st_size <= kMaxSeed) out->push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    struct stat est;
    std::string p = path + "/" + n;
    if (stat(p.c_str(), &est) == 0 && S_ISREG(est.st_mode)) collect(p, out);
  }
}

bool readAll(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; i++) collect(argv[i], &inputs);
  if (inputs.empty()) {
    fprintf(stderr, "no inputs\n");
    return 1;
  }
  // Every input is read first: the target may change the working folder.
  std::vector<std::vector<uint8_t>> all(inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) readAll(inputs[i], &all[i]);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (size_t i = 0; i < inputs.size(); i++) {
    printf("%s (%zu bytes)\n", inputs[i].c_str(), all[i].size());
    fflush(stdout);
    LLVMFuzzerTestOneInput(all[i].data(), all[i].size());
  }
  printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
