# make run  - build the program and run it in out/ (ARGS="501689 'Test page' 10.0.0.1")
# make test - install what the tests need (as root), build, run every test
PROGRAM_BUILD ?= build/program
TEST_BUILD ?= build/tests
OUT ?= out
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD_PACKAGES = cmake make g++
TEST_PACKAGES = $(BUILD_PACKAGES) libgtest-dev iproute2 util-linux

.PHONY: all program run test clean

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

clean:
	rm -rf build $(OUT)
