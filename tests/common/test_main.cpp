// main() of every C++ test program.
//
// Mesa unloads its driver when the last EGL display is terminated; the leak
// checker then cannot name the driver's process-lifetime allocations and
// reports them as leaks of an unknown module. Keeping the driver mapped for the
// whole program lets the suppressions in tests/lsan.supp match them.
#include <dlfcn.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) == nullptr)
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
