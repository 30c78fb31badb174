# make run  - build the program and run it in out/ (ARGS="501689 'Test page' 10.0.0.1")
# make test - install what the tests need (as root), build, run every test
PROGRAM_BUILD ?= build/program
TEST_BUILD ?= build/tests
WINDOWS_BUILD ?= build/win64
OUT ?= out
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES = cmake make g++
TEST_PACKAGES = $(BUILD_PACKAGES) libgtest-dev googletest iproute2 util-linux \
                g++-mingw-w64-x86-64 wine wine64

.PHONY: all program run test windows clean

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
	cmake -S . -B $(TEST_BUILD) -DKAV_BUILD_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=ON \
	    -DKAV_POSIX_PROGRAM=$(abspath $(TEST_BUILD))/Generate_SendPageViaKAVIIMS $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && ctest --output-on-failure

# The Windows program alone, cross-built with MinGW-w64.
windows:
	@sh tools/need-packages.sh $(BUILD_PACKAGES) g++-mingw-w64-x86-64
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target Generate_SendPageViaKAVIIMS

clean:
	rm -rf build $(OUT)
