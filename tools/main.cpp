// `retriever`: metadata, frames, seek-bar strips, covers and previews of media
// files from a terminal, through the library's exported retriever interface.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli.h"

namespace {

// Picks the subcommand named on the command line and runs it, turning its result into the process
// exit status. Leading verbose flags are consumed here, and the rest of the arguments go to the
// handler found in a table. Depending on a build-wide constant, the process then either returns
// normally or flushes its output and exits at once.
const char* const kHelp =
    "usage: retriever [-v] COMMAND FILE [options]\n"
    "Commands:\n"
    "  info FILE [--json]                        metadata keys and per-track values\n"
    "  frame FILE [-t TIME] [-s WxH] [-o OUT]    one frame as a PNG\n"
    "  strip FILE [-n COUNT] [-s WxH] [-o OUT]   a seek-bar contact sheet as a PNG\n"
    "  cover FILE -o OUT                         the embedded cover picture\n"
    "  preview FILE [--from T] [--to T]          play preview frames in an X11 window\n"
    "TIME is seconds (12.5) or [hh:]mm:ss[.mmm]. 'retriever COMMAND --help' for details.\n"
    "  -v, --verbose   show the library's log lines on standard error\n";

struct Command {
  const char* name;
  int (*run)(int, char**);
};

// A new command needs a row here and a line in kHelp, which is written by hand.
const Command kCommands[] = {
    {"info", cli::cmdInfo},   {"frame", cli::cmdFrame},     {"strip", cli::cmdStrip},
    {"cover", cli::cmdCover}, {"preview", cli::cmdPreview},
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool verbose = false;
  // Only flags before the command are taken; anything after it is left to the handler.
  while (first < argc && (!strcmp(argv[first], "-v") || !strcmp(argv[first], "--verbose"))) {
    verbose = true;
    first++;
  }
  if (first >= argc) {
    fputs(kHelp, stderr);
    return cli::kUsage;
  }
  std::string cmd = argv[first];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    printf("%s%s", kHelp, cli::kExitCodeHelp);
    return cli::kOk;
  }
  for (const Command& c : kCommands) {
    if (cmd == c.name) {
      cli::setupLogging(verbose);
      // The handler sees the command name as its argv[0], so its own arguments start at index 1.
      const int code = c.run(argc - first, argv + first);
      if (cli::kReleaseAtExit) return code;
      // Its output written, the process ends without running the libraries'
      // teardown (see kReleaseAtExit).
      fflush(stdout);
      fflush(stderr);
      _exit(code);
    }
  }
  return cli::fail(cli::kUsage, "", "unknown command '" + cmd + "' (see --help)");
}
