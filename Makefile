# Front door of the toolchain. Each target installs missing Debian packages
# first (scripts/deps.sh), then configures and builds with CMake.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# The builds below run make again through cmake: no directory lines from it.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build demo test test-quick test-sanitize test-tsan fuzz bench quality abi-baseline install clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only what the demo runs, its output kept in $(BUILD)/demo-build.log
# (shown when the build fails), then runs the demo.
demo: configure
	@echo "building the demo programs (log: $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j $(JOBS) --target demo_programs >$(BUILD)/demo-build.log 2>&1 \
	  || { cat $(BUILD)/demo-build.log; exit 1; }
	@scripts/demo.sh $(BUILD)

test-quick: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# AddressSanitizer with UndefinedBehaviorSanitizer over the whole suite, and
# ThreadSanitizer over the threaded tests (labelled "threads").
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKRA_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE no-sanitize

test-tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKRA_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS)
	@ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -L threads

test: test-quick test-sanitize test-tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=10

# libFuzzer targets of the emulation runtime (clang, own build directory),
# each run for FUZZ_SECONDS from its corpus in tests/fuzz/corpus/.
FUZZ_SECONDS ?= 300
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DVEKRA_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_targets
	@tests/fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVEKRA_BUILD_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target benchmarks
	@scripts/bench.sh $(BUILD)-bench

# Statistical quality of every generator through dieharder (slow; not in CI).
quality: build
	@tools/quality/quality.sh $(BUILD) docs/quality.md

# Rewrites the ABI baseline of libvekra after a deliberate change of its API.
# Written without locations and with source paths relative to the tree, so
# that it is the same on every machine.
ABI_BASELINE = tests/rng/abi/libvekra.abi
abi-baseline: build
	@abidw --headers-dir rng/include --drop-private-types --no-corpus-path --no-show-locs --no-comp-dir-path \
	  --out-file $(ABI_BASELINE).tmp $(BUILD)/rng/libvekra.so
	@sed "s|path='$(CURDIR)/|path='|" $(ABI_BASELINE).tmp > $(ABI_BASELINE) && rm -f $(ABI_BASELINE).tmp
	@echo "wrote $(ABI_BASELINE)"

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Every build folder the targets above make.
clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-bench
