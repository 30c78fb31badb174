# The front door. Each target installs what it needs when run as root (else
# it prints the apt-get command), builds in its own folder under build/ and
# says what it did. README.md says more; docs/TESTING.md is about the tests.
#
# Target             What it does
# make run           build the program (build/program) and run it in out/: ARGS='501689 "Test page" 10.0.0.1'
# make check         the fast loop: the POSIX program, its unit, generator and desk-module tests; no Wine,
#                    no browser, no root (ctest -L check in build/tests)
# make test          every test, as root: the POSIX, sanitizer and Windows builds and their tests, the
#                    browser suite, the release zips under Wine; ends with a table of what the time
#                    went to (tools/make-test.sh runs the parts, tools/test-times.sh writes the table)
# make rehearse      a dry run against the rehearsal portal (ARGS as for make run; FAULT='save-500 ...')
# make e2e-long      the browser suite with its long fault cases as well
# make dist          the release zip for a Windows desk, in dist/ (CMAKE_ARGS='-DKAV_PORTAL_ADDRESS=...')
# make dist-offline  the same zip with node_modules inside, for a desk without the npm registry
# make dist-drill    a drill zip that pages nobody: the offline desk kit built for a stand-in portal
#                    on the desk itself, that portal, and drill.cmd FAULT [PAGER] ["MESSAGE"]
# make windows       the Windows program alone (build/win64)
# make desk-soak     the desk's send-page under Wine with 2, 4 and 8 pages at once, call-outs of 10 and 50
# make compat        the browser suite with each puppeteer-core version of docs/REFERENCE.md's table
# make fuzz          each fuzz target for FUZZ_SECONDS on its saved corpus
# make bench         the benchmark figures of bench/README.md
# make bench-page    one page's time on the rehearsal portal against the previous release's script, and
#                    each further pager's for both (a list of 1 and of 5)
# make clean         remove build/, out/ and dist/
#
# Parts of make test, each also a target: test-posix-build, test-posix-run, test-windows-build,
# test-windows, test-sanitize-build, test-sanitize, test-other-builds, test-node-modules.
PROGRAM_BUILD ?= build/program
TEST_BUILD ?= build/tests
WINDOWS_BUILD ?= build/win64
SANITIZE_BUILD ?= build/sanitize
# The locales program_tests compiles, shared by the plain and sanitizer builds.
LOCALE_CACHE ?= build/locales
# Where make test notes when each part started and ended, and its closing
# table (tools/test-times.sh; tools/test-times.sh doc writes docs/TESTING.md's
# table from it).
TEST_TIMES ?= build/test-times
TEST_TABLE ?= build/test-times.txt
# make test's compiler cache: its own builds fill it, and the builds its
# tests make again (make run's, make dist's) take from it what they compile
# the same way.
TEST_COMPILER_CACHE ?= build/compiler-cache
BENCH_BUILD ?= build/bench
BENCH_PAGE_BUILD ?= build/bench-page
# The previous release, whose script make bench-page times beside this tree's.
BENCH_PAGE_BASE ?= 8ddf840e8387cd70b39811fb4a958cc2601fe899
BENCH_PAGE_RUNS ?= 9
# Rounds of the lists of 1 and of 5 pagers, for each further pager's cost.
BENCH_PAGE_LIST_RUNS ?= 3
REHEARSE_BUILD ?= build/rehearse
DIST_BUILD ?= build/dist
DRILL_BUILD ?= build/dist-drill
DIST ?= dist
FUZZ_SECONDS ?= 600
COMPAT_DIR ?= build/compat
COMPAT_VERSIONS ?= 5.5.0 9.1.1 14.4.1 15.5.0 19.11.1 22.15.0 24.43.1 26.2.0
OUT ?= out
ARGS ?=
FAULT ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# make test's builds run two at a time (the POSIX and the Windows build
# together, then the sanitizer build beside the tests), so each takes half
# the processors: more compilers than processors cost processor time and
# save no wall time.
TEST_BUILD_JOBS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -ge 1 ] && echo $$n || echo 1)

BUILD_PACKAGES = cmake make g++
RUN_PACKAGES = $(BUILD_PACKAGES) python3:python3
TEST_PACKAGES = $(BUILD_PACKAGES) libgtest-dev googletest iproute2 util-linux strace mount:mount \
                g++-mingw-w64-x86-64 wine wine64 nodejs:node npm:npm chromium \
                clang:clang++ libclang-rt-14-dev locales:localedef rsyslog \
                python3:python3 unzip ccache:ccache ninja-build:ninja
CHECK_PACKAGES = $(BUILD_PACKAGES) libgtest-dev googletest iproute2 util-linux nodejs:node ccache:ccache ninja-build:ninja
FUZZ_PACKAGES = $(BUILD_PACKAGES) clang:clang++ libclang-rt-14-dev iproute2 util-linux nodejs:node
REHEARSE_PACKAGES = $(RUN_PACKAGES) iproute2 util-linux nodejs:node npm:npm chromium
DIST_PACKAGES = $(BUILD_PACKAGES) g++-mingw-w64-x86-64
PORTAL = tools/rehearsal-portal

# The deployment settings are those given in CMAKE_ARGS on this call, the
# defaults otherwise: each configure first drops them from the cache, so a
# setting that configure rejected (or one given to an earlier call) does not
# stick.
DEPLOYMENT_SETTINGS = KAV_PORTAL_ADDRESS KAV_PORTAL_HOST KAV_LOGIN_NAME KAV_PASSWORD_VARIABLE KAV_REFERENCE_ADDRESS KAV_SYSLOG_SERVER
SETTINGS_ARGS = $(addprefix -U ,$(DEPLOYMENT_SETTINGS)) $(CMAKE_ARGS)
# The program built for the rehearsal portal on this machine.
REHEARSAL_SETTINGS = -DKAV_PORTAL_ADDRESS=http://127.0.0.1:8089 -DKAV_LOGIN_NAME=rehearsal.member \
    -DKAV_PASSWORD_VARIABLE=KAVIIMS_PASSWORD
# The drill kit's settings: the stand-in portal on the desk itself, and a
# login name and password variable of its own, so that its portal lock and
# password are never a real desk's.
DRILL_SETTINGS = -DKAV_PORTAL_ADDRESS=http://127.0.0.1:8095 -DKAV_PORTAL_HOST=127.0.0.1 \
    -DKAV_LOGIN_NAME=drill.desk -DKAV_PASSWORD_VARIABLE=KAVIIMS_DRILL_PASSWORD -DKAV_SYSLOG_SERVER=
# ARGS as typed, in single quotes for the shell: make expands nothing in it
# ($(value ...)), the shell nothing inside the quotes, and tools/run-args.py
# splits it into words as a shell would, without expanding anything either.
RUN_ARGS = KAV_RUN_ARGS='$(subst ','\'',$(value ARGS))' python3 $(abspath tools/run-args.py)
# npm ci in the rehearsal portal only when its lockfile differs from the one
# last installed there.
PORTAL_NPM_CI = cmp -s $(PORTAL)/package-lock.json $(PORTAL)/node_modules/.installed-package-lock.json || \
    { (cd $(PORTAL) && npm ci --no-audit --no-fund) && \
      cp $(PORTAL)/package-lock.json $(PORTAL)/node_modules/.installed-package-lock.json; }
# The Windows Node.js that runs the desk's send-page under Wine in the tests,
# from its lockfile, when that differs from the one last installed. The
# package says it is for Windows only: --force installs it here anyway (it
# runs under Wine), still checked against the lockfile's integrity.
WINE_NODE = tests/wine-node
WINE_NODE_NPM_CI = cmp -s $(WINE_NODE)/package-lock.json $(WINE_NODE)/node_modules/.installed-package-lock.json || \
    { (cd $(WINE_NODE) && npm ci --no-audit --no-fund --force) && \
      cp $(WINE_NODE)/package-lock.json $(WINE_NODE)/node_modules/.installed-package-lock.json; }
# How make test builds, in its own builds and the ones its tests make: a
# build folder made new is made for Ninja (one that exists keeps its
# generator), and the compiler runs through ccache with the cache in
# TEST_COMPILER_CACHE. Depend mode takes the compiler's own list of headers
# instead of running the preprocessor first; the working folder is left out of
# the key, so that a build folder elsewhere finds what another compiled.
TEST_BUILD_ENVIRONMENT = CMAKE_GENERATOR=Ninja CMAKE_CXX_COMPILER_LAUNCHER=ccache \
    CCACHE_DIR=$(abspath $(TEST_COMPILER_CACHE)) CCACHE_DEPEND=1 CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=2G
# ctest in a build folder, with its results in junit.xml there:
# $(call CTEST,build folder,ctest options).
CTEST = cd $(1) && ctest --output-on-failure $(2) --output-junit junit.xml
# The Windows program cross-built with MinGW-w64 (make windows, make test):
# $(call WINDOWS_CONFIGURE,more -D options).
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release $(1) $(SETTINGS_ARGS)
# The unit tests, the executable's tests and the fuzz targets, built with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DKAV_BUILD_TESTS=ON -DKAV_SANITIZE=ON -DKAV_FUZZ=ON $(SETTINGS_ARGS)

.PHONY: all program rehearsal-program run check test test-node-modules test-posix-build test-posix-run test-sanitize-build test-sanitize test-windows-build test-windows test-other-builds fuzz bench bench-page windows rehearse compat e2e-long dist dist-offline dist-drill desk-soak clean

all: program

program:
	@sh tools/need-packages.sh $(BUILD_PACKAGES)
	@rm -f $(PROGRAM_BUILD)/deployment-settings.txt
	cmake -S . -B $(PROGRAM_BUILD) -DKAV_BUILD_TESTS=OFF $(SETTINGS_ARGS)
	cmake --build $(PROGRAM_BUILD) -j $(JOBS)

# ARGS reaches the program word for word as typed: nothing in it is expanded.
run: program
	@sh tools/need-packages.sh $(RUN_PACKAGES)
	@mkdir -p $(OUT)
	@cat $(PROGRAM_BUILD)/deployment-settings.txt
	@echo "Running in $(abspath $(OUT)):"
	@cd $(OUT) && $(RUN_ARGS) $(abspath $(PROGRAM_BUILD))/Generate_SendPageViaKAVIIMS
	@echo "Files written in $(abspath $(OUT)):"
	@ls -1 $(OUT)

# The fast loop: the test build's program and test programs only, and the
# tests labelled check (tests/CMakeLists.txt). The build folder is make
# test's, built the same way, so that either finds the other's work done.
CHECK_TARGETS = Generate_SendPageViaKAVIIMS unit_tests generator_tests credential_tool_tests
check:
	@sh tools/need-packages.sh $(CHECK_PACKAGES)
	$(TEST_BUILD_ENVIRONMENT) cmake -S . -B $(TEST_BUILD) -DKAV_BUILD_TESTS=ON $(SETTINGS_ARGS)
	$(TEST_BUILD_ENVIRONMENT) cmake --build $(TEST_BUILD) -j $(JOBS) --target $(CHECK_TARGETS)
	$(call CTEST,$(TEST_BUILD),-L check -j $(JOBS))

# Every test: tools/make-test.sh runs the parts below side by side and
# prints the closing table.
test:
	@$(TEST_BUILD_ENVIRONMENT) MAKE='$(MAKE)' TEST_PACKAGES='$(TEST_PACKAGES)' \
	    TEST_BUILD=$(abspath $(TEST_BUILD)) WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) \
	    SANITIZE_BUILD=$(abspath $(SANITIZE_BUILD)) TEST_TIMES=$(abspath $(TEST_TIMES)) \
	    TEST_TABLE=$(abspath $(TEST_TABLE)) sh tools/make-test.sh

# The npm packages of the rehearsal portal and the Windows Node.js.
test-node-modules:
	@$(PORTAL_NPM_CI)
	@$(WINE_NODE_NPM_CI)

test-posix-build:
	cmake -S . -B $(TEST_BUILD) -DKAV_BUILD_TESTS=ON -DKAV_LOCALE_CACHE=$(abspath $(LOCALE_CACHE)) $(SETTINGS_ARGS)
	cmake --build $(TEST_BUILD) -j $(TEST_BUILD_JOBS)

test-posix-run: test-posix-build test-node-modules
	$(call CTEST,$(TEST_BUILD),-j 2)

# The Windows tests need the POSIX program too (to compare the two).
test-windows-build:
	$(call WINDOWS_CONFIGURE,-DKAV_BUILD_TESTS=ON -DKAV_DESK_SHARDS=2 -DKAV_POSIX_PROGRAM=$(abspath $(TEST_BUILD))/Generate_SendPageViaKAVIIMS)
	cmake --build $(WINDOWS_BUILD) -j $(TEST_BUILD_JOBS)

test-windows: test-windows-build test-posix-build test-node-modules
	$(call CTEST,$(WINDOWS_BUILD),-j 3)

test-sanitize-build:
	$(SANITIZE_CONFIGURE) -DKAV_FUZZ_SECONDS=5 -DKAV_LOCALE_CACHE=$(abspath $(LOCALE_CACHE))
	cmake --build $(SANITIZE_BUILD) -j $(TEST_BUILD_JOBS)

test-sanitize: test-sanitize-build test-node-modules
	$(call CTEST,$(SANITIZE_BUILD),-j 2)

# The sanitizer and Windows parts one after the other.
test-other-builds: test-sanitize test-windows

# The release bundles' test under Wine (see make test) with 2, 4 and 8 pages
# started together, and call-outs in one portal session: of 10 and of 50
# pagers, of 10 with a save answered HTTP 500 and one never answered, of 10
# against a portal that keeps one session per account (10 of 10 with one
# sign-in), and of 10 whose session ends after 5 saves (each pager paged
# exactly once): the call-outs' screens and times are printed
# ("# CALL-OUT-TIME"), and pages that come together while a session runs
# (a page 8 s into a call-out of 20, 8 pages within 1 s, a page whose command
# is killed during a call-out of 15, "# JOIN-TIME"), the whole output kept in
# $(WINDOWS_BUILD)/desk-soak.log and the times written into bench/README.md's
# table (tools/soak-table.sh);
# the suite runs whole, in one prefix (KAV_DESK_SHARDS=1).
desk-soak:
	@sh tools/need-packages.sh $(TEST_PACKAGES)
	@$(PORTAL_NPM_CI)
	@$(WINE_NODE_NPM_CI)
	$(call WINDOWS_CONFIGURE,-DKAV_BUILD_TESTS=ON -DKAV_DESK_SHARDS=1)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && { DESK_RUNS_AT_ONCE='2 4 8' DESK_CALLOUT_SOAK=1 ctest -V \
	    -R '^(wine_prefix|bundle_make|desk_wine_1)$$' >desk-soak.log 2>&1; status=$$?; \
	    grep -E '^([0-9]+: )?(# |ok |not ok |FAILED|.*Test +#)' desk-soak.log; exit $$status; }
	sh tools/soak-table.sh $(WINDOWS_BUILD)/desk-soak.log bench/README.md

fuzz:
	@sh tools/need-packages.sh $(FUZZ_PACKAGES)
	$(SANITIZE_CONFIGURE) -DKAV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure --timeout $$(( $(FUZZ_SECONDS) + 300 )) -R '^fuzz_'

bench:
	@sh tools/need-packages.sh $(BUILD_PACKAGES) libbenchmark-dev time valgrind iproute2 util-linux
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_TESTS=OFF -DKAV_BENCH=ON $(SETTINGS_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh tests/private-network.sh sh bench/run.sh $(BENCH_BUILD)

# One page's time on the rehearsal portal, phase by phase: this tree's
# script against the previous release's (BENCH_PAGE_BASE, built from git for
# the same portal), BENCH_PAGE_RUNS pairs alternating; then each further
# pager's cost for both, from lists of 1 and of 5 pagers, BENCH_PAGE_LIST_RUNS
# rounds alternating (bench/page.js).
bench-page: rehearsal-program
	@$(PORTAL_NPM_CI)
	@if [ "$$(cat $(BENCH_PAGE_BUILD)/base 2>/dev/null)" != "$(BENCH_PAGE_BASE)" ]; then \
	    rm -rf $(BENCH_PAGE_BUILD) && mkdir -p $(BENCH_PAGE_BUILD)/src && \
	    git archive $(BENCH_PAGE_BASE) | tar -x -C $(BENCH_PAGE_BUILD)/src && \
	    echo $(BENCH_PAGE_BASE) > $(BENCH_PAGE_BUILD)/base; fi
	cmake -S $(BENCH_PAGE_BUILD)/src -B $(BENCH_PAGE_BUILD)/previous -DKAV_BUILD_TESTS=OFF $(REHEARSAL_SETTINGS)
	cmake --build $(BENCH_PAGE_BUILD)/previous -j $(JOBS) --target Generate_SendPageViaKAVIIMS
	sh tests/private-network.sh node bench/page.js --runs $(BENCH_PAGE_RUNS) --list-runs $(BENCH_PAGE_LIST_RUNS) \
	    --current $(abspath $(REHEARSE_BUILD))/Generate_SendPageViaKAVIIMS \
	    --previous $(abspath $(BENCH_PAGE_BUILD))/previous/Generate_SendPageViaKAVIIMS

# The Windows program alone, cross-built with MinGW-w64.
windows:
	@sh tools/need-packages.sh $(BUILD_PACKAGES) g++-mingw-w64-x86-64
	$(call WINDOWS_CONFIGURE,-DKAV_BUILD_TESTS=OFF)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target Generate_SendPageViaKAVIIMS

# The program built for the rehearsal portal on this machine (make rehearse,
# make compat).
rehearsal-program:
	@sh tools/need-packages.sh $(REHEARSE_PACKAGES)
	@rm -f $(REHEARSE_BUILD)/deployment-settings.txt
	cmake -S . -B $(REHEARSE_BUILD) -DKAV_BUILD_TESTS=OFF $(SETTINGS_ARGS) $(REHEARSAL_SETTINGS)
	cmake --build $(REHEARSE_BUILD) -j $(JOBS) --target Generate_SendPageViaKAVIIMS

# A dry run against the rehearsal portal on this machine, in a private network
# namespace: make rehearse ARGS='4711 "Test page" 127.0.0.1'. The program is
# built for the portal's address; FAULT stages faults of a portal under load
# by name (FAULT='slow-board save-500'; rehearse.js lists them);
# REHEARSE_OPTIONS go to rehearse.js (for example --syslog-address 127.0.0.2,
# with that address as the syslog server in ARGS, or --dns-stub nxdomain).
rehearse: rehearsal-program
	@$(PORTAL_NPM_CI)
	@cat $(REHEARSE_BUILD)/deployment-settings.txt
	@$(RUN_ARGS) sh tests/private-network.sh node $(PORTAL)/rehearse.js $(REHEARSE_OPTIONS) \
	    $(addprefix --fault ,$(FAULT)) --program $(abspath $(REHEARSE_BUILD))/Generate_SendPageViaKAVIIMS --

# The end-to-end suite once per puppeteer-core version, each installed in a
# folder of its own under COMPAT_DIR and run on a Node.js its package accepts;
# not part of make test.
compat: rehearsal-program
	@sh tools/need-packages.sh rsyslog
	COMPAT_DIR=$(abspath $(COMPAT_DIR)) sh $(PORTAL)/compat.sh \
	    $(abspath $(REHEARSE_BUILD))/Generate_SendPageViaKAVIIMS $(COMPAT_VERSIONS)

# The end-to-end suite with the fault cases that wait for minutes (a portal
# that never answers, every answer late, ...) besides those of make test.
e2e-long: rehearsal-program
	@sh tools/need-packages.sh rsyslog
	@$(PORTAL_NPM_CI)
	REHEARSAL_PROGRAM=$(abspath $(REHEARSE_BUILD))/Generate_SendPageViaKAVIIMS REHEARSAL_LONG=1 \
	    REHEARSAL_CONCURRENCY=4 sh tests/private-network.sh node --test $(PORTAL)/test/e2e.test.js $(PORTAL)/test/list.test.js

# The release zip for a Windows desk: the program cross-built with the
# settings of CMAKE_ARGS, the npm packages it needs, the desk card, the
# admin guide, the reference and checksums: make dist CMAKE_ARGS='-DKAV_PORTAL_ADDRESS=https://…'
dist:
	@sh tools/need-packages.sh $(DIST_PACKAGES)
	@rm -f $(DIST_BUILD)/deployment-settings.txt
	cmake --preset mingw-release -B $(DIST_BUILD) -DKAV_DIST_DIR=$(abspath $(DIST)) $(SETTINGS_ARGS)
	cmake --build $(DIST_BUILD) -j $(JOBS) --target dist
	@cat $(DIST_BUILD)/deployment-settings.txt

# The same zip with node_modules installed from the lockfile (npm ci, from
# npm's cache or registry), named …-offline.zip: a desk without access to the
# npm registry installs it by unzipping.
dist-offline:
	@sh tools/need-packages.sh $(DIST_PACKAGES) nodejs:node npm:npm
	@rm -f $(DIST_BUILD)/deployment-settings.txt
	cmake --preset mingw-release -B $(DIST_BUILD) -DKAV_DIST_DIR=$(abspath $(DIST)) $(SETTINGS_ARGS)
	cmake --build $(DIST_BUILD) -j $(JOBS) --target dist-offline
	@cat $(DIST_BUILD)/deployment-settings.txt

# The drill zip, named …-drill.zip, in its own build folder: built for the
# stand-in portal whatever CMAKE_ARGS says of the portal, login and password
# variable (DRILL_SETTINGS come last).
dist-drill:
	@sh tools/need-packages.sh $(DIST_PACKAGES) nodejs:node npm:npm
	@rm -f $(DRILL_BUILD)/deployment-settings.txt
	cmake --preset mingw-release -B $(DRILL_BUILD) -DKAV_DIST_DIR=$(abspath $(DIST)) $(SETTINGS_ARGS) $(DRILL_SETTINGS)
	cmake --build $(DRILL_BUILD) -j $(JOBS) --target dist-drill
	@cat $(DRILL_BUILD)/deployment-settings.txt

clean:
	rm -rf build $(OUT) $(DIST)
