# make run  - build the program and run it in out/ (ARGS="501689 'Test page' 10.0.0.1")
# make test - install what the tests need (as root), build, run every test
# make fuzz  - run each fuzz target for FUZZ_SECONDS (600) on its saved corpus
# make bench - the benchmark figures of bench/README.md
PROGRAM_BUILD ?= build/program
TEST_BUILD ?= build/tests
WINDOWS_BUILD ?= build/win64
SANITIZE_BUILD ?= build/sanitize
BENCH_BUILD ?= build/bench
FUZZ_SECONDS ?= 600
OUT ?= out
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES = cmake make g++
TEST_PACKAGES = $(BUILD_PACKAGES) libgtest-dev googletest iproute2 util-linux strace mount:mount \
                g++-mingw-w64-x86-64 wine wine64 nodejs:node npm:npm chromium \
                clang:clang++ libclang-rt-14-dev locales:localedef
FUZZ_PACKAGES = $(BUILD_PACKAGES) clang:clang++ libclang-rt-14-dev iproute2 util-linux nodejs:node
PORTAL = tools/rehearsal-portal
# The unit tests, the executable's tests and the fuzz targets, built with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DKAV_BUILD_TESTS=ON -DKAV_SANITIZE=ON -DKAV_FUZZ=ON $(CMAKE_ARGS)

.PHONY: all program run test fuzz bench windows rehearse clean

all: program

program:
	@sh tools/need-packages.sh $(BUILD_PACKAGES)
	cmake -S . -B $(PROGRAM_BUILD) -DKAV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(PROGRAM_BUILD) -j $(JOBS)

run: program
	@mkdir -p $(OUT)
	cd $(OUT) && $(abspath $(PROGRAM_BUILD))/Generate_SendPageViaKAVIIMS $(ARGS)
	@echo "Files written in $(abspath $(OUT)):"
	@ls -1 $(OUT)

test:
	@sh tools/need-packages.sh $(TEST_PACKAGES)
	cd $(PORTAL) && npm ci --no-audit --no-fund
	cmake -S . -B $(TEST_BUILD) -DKAV_BUILD_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure
	$(SANITIZE_CONFIGURE) -DKAV_FUZZ_SECONDS=5
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=ON \
	    -DKAV_POSIX_PROGRAM=$(abspath $(TEST_BUILD))/Generate_SendPageViaKAVIIMS $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && ctest --output-on-failure

fuzz:
	@sh tools/need-packages.sh $(FUZZ_PACKAGES)
	$(SANITIZE_CONFIGURE) -DKAV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure --timeout $$(( $(FUZZ_SECONDS) + 300 )) -R '^fuzz_'

bench:
	@sh tools/need-packages.sh $(BUILD_PACKAGES) libbenchmark-dev hyperfine time valgrind iproute2 util-linux
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF -DKAV_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh tests/private-network.sh sh bench/run.sh $(BENCH_BUILD)

# The Windows program alone, cross-built with MinGW-w64.
windows:
	@sh tools/need-packages.sh $(BUILD_PACKAGES) g++-mingw-w64-x86-64
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target Generate_SendPageViaKAVIIMS

# A dry run against the rehearsal portal on this machine, in a private network
# namespace: make rehearse ARGS='4711 "Test page" 127.0.0.1'
rehearse:
	@sh tools/need-packages.sh $(TEST_PACKAGES)
	cd $(PORTAL) && npm ci --no-audit --no-fund
	cmake -S . -B $(TEST_BUILD) -DKAV_BUILD_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(TEST_BUILD) -j $(JOBS) --target Generate_SendPageViaKAVIIMS_rehearsal
	sh tests/private-network.sh node $(PORTAL)/rehearse.js \
	    --program $(abspath $(TEST_BUILD))/Generate_SendPageViaKAVIIMS_rehearsal -- $(ARGS)

clean:
	rm -rf build $(OUT)
