# The project's entry points for developers and CI.
#   make test       install what is missing, build into build/, run every test under a private Xvfb
#   make demo       install, build, and run the command-line tool on a generated sample
#   make test-asan  the same suite built with address and undefined-behaviour sanitizers
#   make test-tsan  the threading tests built with ThreadSanitizer
#   make bench      the benchmark suite (not part of make test); `taskset -c 0-7 make bench` pins it to 8 cores
#   make fuzz       the libFuzzer targets, all at once, FUZZ_SECONDS each (60 by default)
#   make fuzz-long  the same for FUZZ_LONG_SECONDS each (3600), FUZZ_WORKERS processes per target
#   make test-clang-ubsan  the bad-input table, the fuzz seeds and the GL arithmetic under clang's
#                   undefined-behaviour sanitizer (it checks enum loads and float casts gcc's does not)
#   make test-armhf cross build for 32-bit ARM (Debian armhf), every test run under qemu-arm
#   make test-arm64 the same for 64-bit ARM (Debian arm64) under qemu-aarch64

JOBS ?= $(shell nproc)
space := $(subst ,, )
export JAVA_HOME ?= /usr/lib/jvm/java-17-openjdk-amd64
XVFB = xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset"
CTEST_ARGS ?=
ASAN_FLAGS := -DRP_SANITIZE="address;undefined"

.PHONY: deps build test demo test-asan test-tsan test-clang-ubsan test-armhf test-arm64 bench fuzz fuzz-long format clean

deps:
	@bash scripts/install-deps.sh

define configure
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) $(3) >/dev/null
	cmake --build $(1) -j $(JOBS)
endef

build: deps
	$(call configure,build,RelWithDebInfo,)

test: build
	$(XVFB) ctest --test-dir build --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-asan: deps
	$(call configure,build-asan,Debug,$(ASAN_FLAGS))
	$(XVFB) ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE no-asan $(CTEST_ARGS)

# Only the programs of the threading tests (label tsan) are built.
TSAN_TARGETS = gpu_threads_test streamdecoder_thread_test streamdecoder_frames_test frame_memory_test \
  app_source_test stress_test deadline_test thumbnailer_frame_test
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRP_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	$(XVFB) ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan $(CTEST_ARGS)

CLANG_UBSAN_TESTS = make_media fuzz_seeds bad_input_test gl_convert_test fuzz_seed_replay fuzz_metadata_replay \
  fuzz_source_text_replay
CLANG_UBSAN_TARGETS = retriever bad_input_test gl_convert_test fuzz_retriever_replay fuzz_metadata_replay \
  fuzz_source_text_replay
test-clang-ubsan: deps
	CC=clang CXX=clang++ cmake -S . -B build-clang-ubsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DRP_SANITIZE=undefined >/dev/null
	cmake --build build-clang-ubsan -j $(JOBS) --target $(CLANG_UBSAN_TARGETS)
	$(XVFB) ctest --test-dir build-clang-ubsan --output-on-failure -j $(JOBS) \
	  -R '^($(subst $(space),|,$(CLANG_UBSAN_TESTS)))$$' $(CTEST_ARGS)

# $(1): armhf or arm64. The cross compiler and the target's libraries come through
# multiarch, the toolchain file is cmake/toolchain-$(1).cmake, and CTest runs each test
# program under qemu-user; the test media is made by the host's ffmpeg as in make test.
define cross_test
	bash scripts/install-cross-deps.sh $(1) $(CURDIR)/build-$(1)/qemu-root
	cmake -S . -B build-$(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$(1).cmake -DRP_QEMU_ROOT=$(CURDIR)/build-$(1)/qemu-root >/dev/null
	cmake --build build-$(1) -j $(JOBS)
	$(XVFB) ctest --test-dir build-$(1) --output-on-failure -j $(JOBS) $(CTEST_ARGS)
endef

test-armhf: deps
	$(call cross_test,armhf)

test-arm64: deps
	$(call cross_test,arm64)

demo: build
	bash tools/demo.sh build

bench: build
	bash bench/run.sh build

# Three targets at once: FUZZ_WORKERS defaults to a third of the cores each.
FUZZ_WORKERS ?= $(shell n=$$(( $$(nproc) / 3 )); echo $$(( n > 0 ? n : 1 )))

fuzz: deps
	JOBS=$(JOBS) bash tests/fuzz/run.sh $${FUZZ_SECONDS:-60}

fuzz-long: deps
	JOBS=$(JOBS) bash tests/fuzz/run.sh $${FUZZ_LONG_SECONDS:-3600} $(FUZZ_WORKERS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-clang-ubsan build-fuzz build-armhf build-arm64
