# log.trendchart: build, test and run the Python 2.7 extension module written in C++.
#
#   make chart   set-up, build, and chart the example logs (the module's chart and the run chart)
#   make test    set-up, build, and run every check and test
#   make build   only compile build/log/trendchart.so and build/log/rawlog.so (and copy the
#                package's .py files)
#   make sanitize  run the tests against a build with ASan and UBSan (see its block at the end)
#   make bench   the module against the same functions in plain Python (BENCH_ARGS=--quick),
#                then the raw-log reader (make bench-rawlog runs only that)
#   make clean   remove build/;  make distclean  also remove .venv/ and .deps/
#
# Set PYTHON2=/path/to/python2.7 to choose the interpreter (default: see scripts/find_python2.sh).

SHELL := /bin/bash
.DEFAULT_GOAL := build
.DELETE_ON_ERROR:

CXX := g++
CXXFLAGS := -std=c++17 -O2 -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti \
            -fno-strict-aliasing -Wall -Wextra
LDFLAGS := -shared -Wl,--version-script=scripts/trendchart.map
PYTEST_ARGS ?=

VENV_PY := .venv/bin/python

# Python's include directory, looked up once and only when a compile needs it. Given as
# -isystem: its headers are not warning-free under C++17 (`register`).
PY_INCLUDE = $(eval PY_INCLUDE := $(shell scripts/find_python2.sh --include))$(PY_INCLUDE)

# log/rawlog.cpp is a module of its own, the reader of the solver's raw log (log.rawlog).
RAW_SRC := log/rawlog.cpp
SRC := $(filter-out $(RAW_SRC),$(sort $(wildcard log/*.cpp)))
HDR := $(wildcard log/*.h)
PYFILES := $(wildcard log/*.py)

OBJ := $(patsubst log/%.cpp,build/obj/%.o,$(SRC))
TV_OBJ := $(patsubst log/%.cpp,build/obj-test-version/%.o,$(SRC))
SO := build/log/trendchart.so
CACHE_TEST := build/tests/entry_cache_test
TV_SO := build/test-version/log/trendchart.so
RAW_SO := build/log/rawlog.so
RAW_LDFLAGS := -shared -Wl,--version-script=scripts/rawlog.map

.PHONY: all setup build build-test-version exports test chart bench bench-rawlog clean distclean FORCE

all: build

setup:
	scripts/setup.sh

build: $(SO) $(RAW_SO) $(patsubst log/%,build/log/%,$(PYFILES))

# A build that claims to have been made for Python 2.6, for the tests of the version check.
build-test-version: $(TV_SO) build/test-version/log/__init__.py

exports: build
	scripts/check_exports.sh $(SO)
	EXPECTED=initrawlog scripts/check_exports.sh $(RAW_SO)

test: setup build build-test-version $(CACHE_TEST)
	scripts/check_exports.sh $(SO) $(TV_SO)
	EXPECTED=initrawlog scripts/check_exports.sh $(RAW_SO)
	$(CACHE_TEST) --gtest_brief=1
	MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/build $(VENV_PY) -m pytest -q tests $(PYTEST_ARGS)

# The module's chart, then the command line's run chart of the same logs (both in README.md).
chart: setup build
	PYTHONPATH=$(CURDIR)/build $(VENV_PY) -m log examples/train.log examples/test.log --no-show
	PYTHONPATH=$(CURDIR)/build $(VENV_PY) -m log examples/train.log examples/test.log --no-show \
	    --smooth 0.6 --size 8x6 --dpi 80 --output examples/train.log.run.png

# The tables go to standard output and to build/bench/results.md.
BENCH_ARGS ?=
bench: setup build build/bench/callgrind_marks.so
	MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/build $(VENV_PY) bench/run.py $(BENCH_ARGS)
	$(MAKE) --no-print-directory bench-rawlog

# The raw-log reader against a plain-Python parser and a plain read; its table also goes to
# build/bench/rawlog.md.
RAWLOG_BENCH_ARGS ?=
bench-rawlog: setup build
	PYTHONPATH=$(CURDIR)/build $(VENV_PY) bench/rawlog.py $(RAWLOG_BENCH_ARGS)

# The benchmark's markers for callgrind: plain C, not part of the module.
build/bench/callgrind_marks.so: bench/callgrind_marks.c
	@mkdir -p $(@D)
	gcc -std=c99 -O2 -fPIC -shared -Wall -Wextra -isystem $(PY_INCLUDE) -o $@ $<

clean:
	rm -rf build *.egg-info log/*.so

distclean: clean
	rm -rf .venv .deps

# --- compiling --------------------------------------------------------------------------
# Every object depends on every header in log/ (and, through -MMD, on whatever else it
# includes), and on a record of the command line, so a change of flags rebuilds too.
# The link depends on a record of the object list, so a removed source relinks.

define record
	@mkdir -p $(@D)
	@printf '%s\n' $(1) >$@.new
	@if cmp -s $@.new $@; then rm -f $@.new; else mv -f $@.new $@; fi
endef

check-sources = $(if $(SRC),,$(error no log/*.cpp to build))
check-include = $(if $(PY_INCLUDE),,$(error no Python 2.7 headers found; see scripts/find_python2.sh))

COMPILE = $(CXX) $(CXXFLAGS) -isystem $(PY_INCLUDE)
TV_COMPILE = $(CXX) $(CXXFLAGS) -DTRENDCHART_BUILT_FOR_MINOR=6 -isystem $(PY_INCLUDE)

build/obj/compile.cmd: FORCE
	$(check-include)
	$(call record,'$(COMPILE)')
build/obj-test-version/compile.cmd: FORCE
	$(check-include)
	$(call record,'$(TV_COMPILE)')
build/obj/link.cmd build/obj-test-version/link.cmd: FORCE
	$(call record,'$(CXX) $(LDFLAGS) $(SRC)')

build/obj/%.o: log/%.cpp $(HDR) build/obj/compile.cmd
	$(COMPILE) -MMD -MP -c $< -o $@

build/obj-test-version/%.o: log/%.cpp $(HDR) build/obj-test-version/compile.cmd
	$(TV_COMPILE) -MMD -MP -c $< -o $@

$(SO): $(OBJ) build/obj/link.cmd scripts/trendchart.map
	$(check-sources)
	@mkdir -p $(@D)
	$(CXX) $(LDFLAGS) -o $@ $(OBJ)

$(TV_SO): $(TV_OBJ) build/obj-test-version/link.cmd scripts/trendchart.map
	$(check-sources)
	@mkdir -p $(@D)
	$(CXX) $(LDFLAGS) -o $@ $(TV_OBJ)

$(RAW_SO): build/obj/rawlog.o scripts/rawlog.map
	@mkdir -p $(@D)
	$(CXX) $(RAW_LDFLAGS) -o $@ $<

# The C++ unit test of the traceback-entry cache runs with the interpreter embedded.
PY2 = $(eval PY2 := $(shell scripts/find_python2.sh))$(PY2)
PY_LIBDIR = $(eval PY_LIBDIR := $(shell $(PY2) -c "import sysconfig; print sysconfig.get_config_var('LIBDIR')"))$(PY_LIBDIR)

$(CACHE_TEST): tests/cpp/entry_cache_test.cpp log/entry_cache.cpp log/entry_cache.h
	$(check-include)
	@mkdir -p $(@D)
	$(CXX) -std=c++17 -O1 -Wall -Wextra -isystem $(PY_INCLUDE) $(filter %.cpp,$^) -o $@ \
	    -lgtest -lpthread -L$(PY_LIBDIR) -Wl,-rpath,$(PY_LIBDIR) -lpython2.7

build/log/%.py: log/%.py
	@mkdir -p $(@D)
	cp $< $@

build/test-version/log/%.py: log/%.py
	@mkdir -p $(@D)
	cp $< $@

-include $(OBJ:.o=.d) $(TV_OBJ:.o=.d) build/obj/rawlog.d

# --- sanitizers -------------------------------------------------------------------------
# make sanitize: the module built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/sanitize/, and the whole pytest suite run against it; fails on any sanitizer report.
# Only the module is instrumented. The interpreter is not, so the ASan runtime is preloaded
# into it (it must come first in the library list); the UBSan runtime is a dependency of the
# module and needs no preload. The C++ runtime is preloaded right after it: C++ libraries
# loaded later (matplotlib's _path, which throws and catches exceptions when it writes SVG
# or PDF) need ASan's __cxa_throw to have found the real one at start-up. Subprocesses of the tests inherit all of this, and as they
# import the module from where the test run found it, they use this build too.
#   detect_leaks=0        the interpreter never frees much of what it holds at exit
#   abort_on_error=1      a report ends the process with SIGABRT, an exit no test expects,
#                         so one in a subprocess fails its test too
#   log_path              ASan reports go to files, read at the end: a subprocess's stderr
#                         that a test swallows or compares exactly is left alone. UBSan
#                         ignores its log_path next to a preloaded ASan (the two runtimes
#                         share the exported setter), so it writes to stderr; hence
#                         --capture=sys, which leaves pytest's own stderr uncaptured.
#   detect_stack_use_after_return, check_initialization_order, strict_init_order
#                         checks ASan leaves off by default (not strict_string_checks: it
#                         reports make's valid strndup of an unterminated buffer)
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined \
             -fno-omit-frame-pointer -g -O1
SAN_COMPILE = $(CXX) $(filter-out -O%,$(CXXFLAGS)) $(SAN_FLAGS) -isystem $(PY_INCLUDE)
SAN_OBJ := $(patsubst log/%.cpp,build/obj-sanitize/%.o,$(SRC))
SAN_SO := build/sanitize/log/trendchart.so
SAN_RAW_SO := build/sanitize/log/rawlog.so
SAN_REPORTS := build/sanitize-reports
ASAN_RUNTIME = $(eval ASAN_RUNTIME := $(shell $(CXX) -print-file-name=libasan.so))$(ASAN_RUNTIME)
CXX_RUNTIME = $(eval CXX_RUNTIME := $(shell $(CXX) -print-file-name=libstdc++.so))$(CXX_RUNTIME)
SAN_ENV = LD_PRELOAD=$(ASAN_RUNTIME):$(CXX_RUNTIME) \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$(CURDIR)/$(SAN_REPORTS)/asan \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1

.PHONY: sanitize build-sanitize

build-sanitize: $(SAN_SO) $(SAN_RAW_SO) $(patsubst log/%,build/sanitize/log/%,$(PYFILES))

# build-test-version first: a test makes it, and then make only finds it up to date.
sanitize: setup build-sanitize build-test-version
	$(if $(filter /%,$(ASAN_RUNTIME)),,$(error $(CXX) knows no libasan.so to preload))
	@rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	@echo 'MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/build/sanitize $(SAN_ENV) $(VENV_PY) -m pytest -q --capture=sys tests $(PYTEST_ARGS)'
	@out="$$(mktemp)"; \
	MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/build/sanitize $(SAN_ENV) \
	    $(VENV_PY) -m pytest -q --capture=sys tests $(PYTEST_ARGS) 2>&1 | tee "$$out"; \
	status=$${PIPESTATUS[0]}; \
	if ls $(SAN_REPORTS)/* >/dev/null 2>&1; then cat $(SAN_REPORTS)/*; status=1; fi; \
	if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$$out"; then status=1; fi; \
	rm -f "$$out"; \
	if [ "$$status" -ne 0 ]; then echo "sanitize: FAILED: a test failed or a sanitizer reported" >&2; fi; \
	exit "$$status"

build/obj-sanitize/compile.cmd: FORCE
	$(check-include)
	$(call record,'$(SAN_COMPILE)')
build/obj-sanitize/link.cmd: FORCE
	$(call record,'$(CXX) $(SAN_FLAGS) $(LDFLAGS) $(SRC)')

build/obj-sanitize/%.o: log/%.cpp $(HDR) build/obj-sanitize/compile.cmd
	$(SAN_COMPILE) -MMD -MP -c $< -o $@

$(SAN_SO): $(SAN_OBJ) build/obj-sanitize/link.cmd scripts/trendchart.map
	$(check-sources)
	@mkdir -p $(@D)
	$(CXX) $(SAN_FLAGS) $(LDFLAGS) -o $@ $(SAN_OBJ)

$(SAN_RAW_SO): build/obj-sanitize/rawlog.o scripts/rawlog.map
	@mkdir -p $(@D)
	$(CXX) $(SAN_FLAGS) $(RAW_LDFLAGS) -o $@ $<

build/sanitize/log/%.py: log/%.py
	@mkdir -p $(@D)
	cp $< $@

-include $(SAN_OBJ:.o=.d) build/obj-sanitize/rawlog.d
