# The project's entry points for developers and CI.
#   make test       install what is missing, build into build/, run every test under a private Xvfb
#   make demo       install, build, and run the command-line tool on a generated sample
#   make test-asan  the same suite built with address and undefined-behaviour sanitizers
#   make test-tsan  the threading tests built with ThreadSanitizer
#   make bench      the benchmark suite (not part of make test)
#   make fuzz       the libFuzzer target (FUZZ_SECONDS=60 by default)

JOBS ?= $(shell nproc)
export JAVA_HOME ?= /usr/lib/jvm/java-17-openjdk-amd64
XVFB = xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset"
CTEST_ARGS ?=
ASAN_FLAGS := -DRP_SANITIZE="address;undefined"

.PHONY: deps build test demo test-asan test-tsan bench fuzz format clean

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

test-tsan: deps
	$(call configure,build-tsan,Debug,-DRP_SANITIZE=thread)
	$(XVFB) ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan $(CTEST_ARGS)

demo: build
	bash tools/demo.sh build

bench: build
	bash bench/run.sh build

fuzz: deps
	bash tests/fuzz/run.sh $${FUZZ_SECONDS:-60}

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz
