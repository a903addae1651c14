# Front door of the toolchain. Each target first installs the missing Debian
# packages of the lists it needs (scripts/deps.sh, scripts/packages/*.txt),
# then configures and builds with CMake.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# The builds below run make again through cmake: no directory lines from it.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build demo test test-quick test-sanitize test-tsan fuzz bench quality abi-baseline \
        install uninstall clean

all: build

# The package lists each kind of work needs.
DEPS_BUILD = scripts/deps.sh build emulator
DEPS_TEST  = scripts/deps.sh build emulator tests mpi

# Every package of every list.
deps:
	@scripts/deps.sh

# The build tree of the plain build; the test suite is part of it when
# GoogleTest is installed (make test installs it).
configure:
	@$(DEPS_BUILD)
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only what the demo runs, its output kept in $(BUILD)/demo-build.log
# (shown when the build fails), then runs the demo.
demo:
	@scripts/deps.sh build emulator demo mpi
	@$(MAKE) configure
	@echo "building the demo programs (log: $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j $(JOBS) --target demo_programs >$(BUILD)/demo-build.log 2>&1 \
	  || { cat $(BUILD)/demo-build.log; exit 1; }
	@scripts/demo.sh $(BUILD)

# A test that runs into its time limit runs once more: the runtime's tests
# under qemu-user have hung twice in many runs (never natively; the cause is
# not found yet); a second timeout still fails the suite.
test-quick:
	@$(DEPS_TEST)
	@$(MAKE) build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --repeat after-timeout:2

# AddressSanitizer with UndefinedBehaviorSanitizer over the whole suite, and
# ThreadSanitizer over the threaded tests (labelled "threads").
test-sanitize:
	@$(DEPS_TEST)
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKRA_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE no-sanitize

test-tsan:
	@$(DEPS_TEST)
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKRA_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS)
	@ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -L threads

test: test-quick test-sanitize test-tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=10

# libFuzzer targets of the emulation runtime (clang, own build directory),
# each run for FUZZ_SECONDS from its corpus in tests/emulator/fuzz/corpus/.
FUZZ_SECONDS ?= 300
fuzz:
	@$(DEPS_TEST)
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DVEKRA_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_targets
	@tests/emulator/fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

bench:
	@scripts/deps.sh build emulator benchmarks
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVEKRA_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target benchmarks
	@scripts/bench.sh $(BUILD)-bench

# Statistical quality of every generator through dieharder: 99 jobs, one line
# each (about 7 minutes on the 15-core development machine); not in CI.
quality:
	@scripts/deps.sh build emulator quality
	@$(MAKE) configure
	@cmake --build $(BUILD) -j $(JOBS) --target vekra_stream
	@tools/quality/quality.sh $(BUILD) docs/quality.md

# Rewrites the ABI baseline of libvekra after a deliberate change of its API.
# Written without locations and with source paths relative to the tree, so
# that it is the same on every machine.
ABI_BASELINE = tests/rng/abi/libvekra.abi
abi-baseline:
	@scripts/deps.sh build emulator tests
	@$(MAKE) configure
	@cmake --build $(BUILD) -j $(JOBS) --target vekra
	@abidw --headers-dir rng/include --drop-private-types --no-corpus-path --no-show-locs --no-comp-dir-path \
	  --out-file $(ABI_BASELINE).tmp $(BUILD)/rng/libvekra.so
	@sed "s|path='$(CURDIR)/|path='|" $(ABI_BASELINE).tmp > $(ABI_BASELINE) && rm -f $(ABI_BASELINE).tmp
	@echo "wrote $(ABI_BASELINE)"

# Builds what is installed and nothing else, installs it, and keeps CMake's
# list of the installed files for make uninstall.
INSTALLED = $(BUILD)/make-install-manifest.txt
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target installed
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@cp $(BUILD)/install_manifest.txt $(INSTALLED)

# Removes the files of the last make install from this build folder.
uninstall:
	@scripts/uninstall.sh $(INSTALLED)

# Every build folder the targets above make.
clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-bench
