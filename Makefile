# log.trendchart: build, test and run the extension modules written in C++, for the Python
# versions of scripts/python-versions.
#
#   make chart   set-up, build, and chart the example logs (the module's chart and the run chart)
#   make serve   set-up, build, and serve the example runs' live page (SERVE_PORT, default 8000)
#   make test    set-up, build, and run every check and test
#   make build   only compile the modules log.trendchart and log.rawlog (and copy the
#                package's .py files)
#   make sanitize  run the tests against a build with ASan and UBSan (scripts/sanitize.sh)
#   make bench-serve-load  the live page's server under idle, stalled and reading clients
#   make bench   the module against the same functions in plain Python (BENCH_ARGS=--quick),
#                then the raw-log reader (make bench-rawlog runs only that) and the watch's
#                redraw of a long run (make bench-redraw)
#   make bench-formats  each input format's reader against its peers (bench/formats_*.py)
#   make memcheck  ownership, binding fuzz, reference paths and the raw reader's hostile cases, misuse
#                under valgrind's memcheck
#   make fuzz    the raw reader's parser core, then the event reader's framing and decoder,
#                each under libFuzzer for FUZZ_SECONDS (default 60)
#   make clean   remove build/ (and setuptools' build-setuptools/, the wheels lane's dist/);
#                make distclean  also remove the environments and .deps/
#
# API=public builds, tests, sanitizes or benchmarks log.trendchart on the interpreter's public
# interface alone, into build/X.Y-public/ (docs/interpreter-paths.md). Without it the table
# scripts/fast-path-versions chooses: the fast path on its versions, the public one elsewhere.
#
# PYTHON=X.Y on make's command line chooses the interpreter (default 2.7; see
# scripts/find_python.sh); a PYTHON in the environment, often an interpreter's path, is
# ignored. Each version has its own environment and build directory: 2.7 uses .venv/ and
# build/, any other version .venv-X.Y/ and build/X.Y/. Set PYTHON2=/path/to/python2.7 to
# choose the 2.7 interpreter. CXX, CXXFLAGS and LDFLAGS are taken from the environment.

SHELL := /bin/bash
.DEFAULT_GOAL := build
.DELETE_ON_ERROR:

include scripts/flags.mk

# CC and CXX are make's own (cc, g++) unless the environment or make's command line names
# others; CXXFLAGS and LDFLAGS from there go before the modules' flags (scripts/flags.mk),
# which so win where both set one.
PYTEST_ARGS ?=
PYTHON := 2.7

ifeq ($(PYTHON),2.7)
VENV := .venv
OUT := build
INIT_PREFIX := init
else
VENV := .venv-$(PYTHON)
OUT := build/$(PYTHON)
INIT_PREFIX := PyInit_
endif
VENV_PY := $(VENV)/bin/python

API :=
ifneq ($(filter-out public,$(API)),)
$(error API=$(API): the one choice is API=public (the fast path is the default where it is known))
endif
ifeq ($(API),public)
OUT := build/$(PYTHON)-public
PATH_FLAGS := -DTRENDCHART_PUBLIC_API
endif
# The tests read which path was asked for (tests/test_build_checks.py).
export TRENDCHART_API := $(API)

# The supported interpreter versions, one list for the whole project.
PYTHON_VERSIONS := $(shell cat scripts/python-versions)
ifeq ($(filter $(PYTHON),$(PYTHON_VERSIONS)),)
$(error PYTHON=$(PYTHON) is none of the supported versions: $(PYTHON_VERSIONS))
endif

# The extension modules of the package log (named in scripts/flags.mk with their sources),
# each built into log/NAME.so in every variant. Objects go to OBJDIR/<component>/NAME.o.
SRC = $(foreach m,$(MODULES),$($(m)_SOURCES))
HDR := $(wildcard src/*/*.h)
PYFILES := $(wildcard log/*.py log/*/*.py log/*/*/*.py)
# The live page's files, served by log/web/ as they are.
WEBFILES := $(wildcard log/web/static/*.* log/web/static/vendor/*)
GEN := $(OUT)/gen
SCHEMAS_H := $(GEN)/$(SCHEMAS_HEADER)
PATH_H := $(GEN)/$(PATH_HEADER)

# Python's include and library directories, looked up once and only when a rule needs them.
# The include directory is given as -isystem: the 2.7 headers are not warning-free under
# C++17 (`register`).
PY_INCLUDE = $(eval PY_INCLUDE := $(shell scripts/find_python.sh --include $(PYTHON)))$(PY_INCLUDE)
PY_LIBDIR = $(eval PY_LIBDIR := $(shell scripts/find_python.sh --libdir $(PYTHON)))$(PY_LIBDIR)

CACHE_TEST := $(OUT)/tests/entry_cache_test
FOLLOWER_TEST := $(OUT)/tests/follower_test
SERIES_TEST := $(OUT)/tests/series_test
TV_SO := $(OUT)/test-version/log/trendchart.so
ALL_SO = $(foreach m,$(MODULES),$(OUT)/log/$(m).so)

.PHONY: all setup build build-test-version build-sanitize test chart docs serve serve-screenshot \
        bench-serve bench-serve-load bench-serve-sweep sanitize bench \
        bench-rawlog bench-redraw bench-formats memcheck fuzz clean distclean FORCE

all: build

setup:
	scripts/setup.sh $(PYTHON)

build: $(ALL_SO) $(patsubst log/%,$(OUT)/log/%,$(PYFILES) $(WEBFILES))
	$(call remove-stale,$(OUT)/log)

# A build of log.trendchart that claims to have been made for an older minor version, for
# the tests of the version check.
build-test-version: $(TV_SO) $(OUT)/test-version/log/__init__.py

build-sanitize: $(foreach m,$(MODULES),$(OUT)/sanitize/log/$(m).so) \
                $(patsubst log/%,$(OUT)/sanitize/log/%,$(PYFILES) $(WEBFILES))
	$(call remove-stale,$(OUT)/sanitize/log)

# $(call remove-stale,PKGDIR): removes the copies of .py files whose source is gone, and
# their .pyc (which 2.7 imports on its own), so that a build never imports a module that
# the tree no longer has.
stale-in = $(filter-out $(patsubst log/%,$(1)/%,$(PYFILES)) $(patsubst log/%.py,$(1)/%.pyc,$(PYFILES)),\
    $(wildcard $(1)/*.py $(1)/*/*.py $(1)/*/*/*.py $(1)/*.pyc $(1)/*/*.pyc $(1)/*/*/*.pyc))
remove-stale = $(if $(call stale-in,$(1)),rm -f $(call stale-in,$(1)))

test: setup build build-test-version $(CACHE_TEST) $(FOLLOWER_TEST) $(SERIES_TEST)
	scripts/check_exports.sh $(INIT_PREFIX) $(ALL_SO) $(TV_SO)
	$(VENV_PY) scripts/check_flags.py $(ALL_SO) $(TV_SO)
	$(VENV_PY) scripts/check_private_symbols.py $(ALL_SO)
	$(CACHE_TEST) --gtest_brief=1
	$(FOLLOWER_TEST) --gtest_brief=1
	$(SERIES_TEST) --gtest_brief=1
	MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) -m pytest -q tests $(PYTEST_ARGS)

# The pictures of README.md and docs/, drawn from the bundled logs: the module's chart of the
# example run; the run chart of a real detector's training table; the two example runs
# compared, a panel per series; the example run as the command line draws it, and from its
# TensorBoard event files.
CHART = PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) -m log
chart: setup build
	$(CHART) examples/train.log examples/test.log --module-chart --no-show
	$(CHART) tests/fixtures/real/detector-b.train.csv --no-show --size 9x6 --dpi 80 \
	    --output examples/detector.png
	$(CHART) examples/train.log+examples/test.log examples/run-b.train.log+examples/run-b.test.log \
	    --label 'lr 0.001' --label 'lr 0.002' --panels series --no-show --size 9x6.5 --dpi 80 \
	    --output examples/two-runs.png
	$(CHART) examples/train.log examples/test.log --no-show --size 8x6 --dpi 80 \
	    --output examples/train.log.run.png
	$(CHART) examples/tensorboard/run-a --no-show --size 8x6 --dpi 80 \
	    --output examples/tensorboard-run.png

# The constants that README.md and docs/ quote, rewritten as the code has them
# (scripts/docs_values.py; tests/test_docs.py fails while one differs).
docs: setup build
	PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) scripts/docs_values.py

# The live page of the two example runs (--serve); Python 3 only, so from 2.7 the newest
# Python 3 of the list serves it. serve-screenshot: the browser test's picture in the README.
SERVE_PORT ?= 8000
SERVE_RUNS := examples/train.log+examples/test.log examples/run-b.train.log+examples/run-b.test.log \
    --label 'lr 0.001' --label 'lr 0.002'
ifeq ($(PYTHON),2.7)
serve serve-screenshot bench-serve bench-serve-load bench-serve-sweep:
	$(MAKE) --no-print-directory $@ PYTHON=$(lastword $(PYTHON_VERSIONS))
else
serve: setup build
	PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) -m log $(SERVE_RUNS) --serve $(SERVE_PORT)

serve-screenshot: setup build
	TRENDCHART_SCREENSHOT=$(CURDIR)/examples/serve.png MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/$(OUT) \
	    $(VENV_PY) -m pytest -q tests/test_serve_page.py -k example_runs

# The live page's first load, update latency and idle CPU (bench/serve.py).
bench-serve: setup build
	PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) bench/serve.py $(SERVE_BENCH_ARGS)

# The server under a hostile load: reading pages, clients that never read, idle sockets
# (bench/serve_load.py).
bench-serve-load: setup build
	PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) bench/serve_load.py $(SERVE_LOAD_ARGS)

# The page of a sweep: 100 runs' first load, a filter and the panels switch (bench/serve_sweep.py).
bench-serve-sweep: setup build
	PYTHONPATH=$(CURDIR)/$(OUT) $(VENV_PY) bench/serve_sweep.py $(SWEEP_BENCH_ARGS)
endif

# The whole suite against the sanitizer build; build-test-version first: a test makes it,
# and then make only finds it up to date.
sanitize: setup build-sanitize build-test-version
	scripts/sanitize.sh '$(CXX)' $(VENV_PY) $(CURDIR)/$(OUT)/sanitize \
	    $(CURDIR)/$(OUT)/sanitize-reports $(PYTEST_ARGS)

# The tables go to standard output and to $(OUT)/bench/results.md.
BENCH_ARGS ?=
bench: setup build $(OUT)/bench/callgrind_marks.so
	MPLBACKEND=Agg TRENDCHART_BUILD=$(CURDIR)/$(OUT) PYTHONPATH=$(CURDIR)/$(OUT) \
	    $(VENV_PY) bench/run.py $(BENCH_ARGS)
	$(MAKE) --no-print-directory bench-rawlog
	$(MAKE) --no-print-directory bench-redraw

# The raw-log reader against a plain-Python parser and a plain read; its table also goes to
# $(OUT)/bench/rawlog.md.
RAWLOG_BENCH_ARGS ?=
bench-rawlog: setup build
	TRENDCHART_BUILD=$(CURDIR)/$(OUT) PYTHONPATH=$(CURDIR)/$(OUT) \
	    $(VENV_PY) bench/rawlog.py $(RAWLOG_BENCH_ARGS)

# Each input format's reader against its peers (every bench/formats_*.py in turn; the event
# files' against tensorboard's, its table also in $(OUT)/bench/formats_events.md). Python 3
# only: from 2.7 the newest Python 3 of the list runs it.
FORMATS_BENCH_ARGS ?=
ifeq ($(PYTHON),2.7)
bench-formats:
	$(MAKE) --no-print-directory $@ PYTHON=$(lastword $(PYTHON_VERSIONS))
else
bench-formats: setup build
	set -e; for script in bench/formats_*.py; do \
	    TRENDCHART_BUILD=$(CURDIR)/$(OUT) PYTHONPATH=$(CURDIR)/$(OUT) \
	        $(VENV_PY) $$script $(FORMATS_BENCH_ARGS); \
	done
endif

# The watch's redraw of a 200,000-record run; its table also goes to $(OUT)/bench/redraw.md.
REDRAW_BENCH_ARGS ?=
bench-redraw: setup build
	TRENDCHART_BUILD=$(CURDIR)/$(OUT) PYTHONPATH=$(CURDIR)/$(OUT) \
	    $(VENV_PY) bench/redraw.py $(REDRAW_BENCH_ARGS)

# The benchmark's markers for callgrind: plain C, not part of the module.
$(OUT)/bench/callgrind_marks.so: bench/callgrind_marks.c
	@mkdir -p $(@D)
	$(CC) $(HELPER_CFLAGS) -isystem $(PY_INCLUDE) -o $@ $<

# scripts/memcheck.sh says what it runs and how; PYTEST_ARGS narrows it. Python 3 has a
# switch of its own for what the bypass library does on 2.7 (PYTHONMALLOC=malloc).
ifeq ($(PYTHON),2.7)
MEMCHECK_BYPASS_SO := $(OUT)/memcheck/pymalloc_bypass.so
endif
memcheck: setup build $(MEMCHECK_BYPASS_SO)
	scripts/memcheck.sh $(VENV_PY) $(CURDIR)/$(OUT) $(if $(MEMCHECK_BYPASS_SO),$(CURDIR)/$(MEMCHECK_BYPASS_SO),-) $(PYTEST_ARGS)

$(OUT)/memcheck/pymalloc_bypass.so: scripts/pymalloc_bypass.c
	@mkdir -p $(@D)
	$(CC) $(HELPER_CFLAGS) -o $@ $<

# The fuzz targets are plain C++ built by clang with libFuzzer, each run for FUZZ_SECONDS:
# the raw reader's parser core, then the event reader's framing and decoder (its seeds
# written by tests/fuzz/event_seeds.py); scripts/fuzz.sh says what it runs.
FUZZ_SECONDS ?= 60
FUZZER := $(OUT)/fuzz/feed_fuzz
EVENTS_FUZZER := $(OUT)/fuzz/events_fuzz
fuzz: $(FUZZER) $(EVENTS_FUZZER)
	scripts/fuzz.sh $(FUZZER) $(OUT)/fuzz $(FUZZ_SECONDS)
	scripts/fuzz.sh $(EVENTS_FUZZER) $(OUT)/fuzz-events $(FUZZ_SECONDS) \
	    $(shell scripts/find_python.sh $(PYTHON)) tests/fuzz/event_seeds.py

$(OUT)/fuzz/%_fuzz: tests/fuzz/%_fuzz.cpp tests/fuzz/feeding.h $(FUZZ_SOURCES) $(HDR) $(SCHEMAS_H)
	@mkdir -p $(@D)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -I$(COMMON_INCLUDE) -I$(GEN) $< $(FUZZ_SOURCES) -o $@

# build-setuptools/ is where `pip install .` and `python -m build` build (see setup.py).
clean:
	rm -rf build build-setuptools dist *.egg-info log/*.so

distclean: clean
	rm -rf .venv .venv-* .deps

# --- compiling --------------------------------------------------------------------------
# Every variant (the module, the version-check build, the sanitizer build) comes from one
# template. Every object depends on every header in src/ (and, through -MMD, on whatever
# else it includes), and on a record of the command line, so a change of flags rebuilds
# too. Each link depends on a record of its object list, so a removed source relinks.

define record
	@mkdir -p $(@D)
	@printf '%s\n' $(1) >$@.new
	@if cmp -s $@.new $@; then rm -f $@.new; else mv -f $@.new $@; fi
endef

check-include = $(if $(PY_INCLUDE),,$(error no Python $(PYTHON) headers found; see scripts/find_python.sh))

# Ends each module's rules, which foreach would otherwise join into one line.
define newline


endef

# $(call module-link,OBJDIR,PKGDIR,LINK,MODULE): links one module of a variant with the
# command held in the variable named LINK.
define module-link
$(2)/$(4).so: $$(patsubst src/%.cpp,$(1)/%.o,$$($(4)_SOURCES)) $(1)/$(4).link.cmd scripts/module.map
	$$(if $$($(4)_SOURCES),,$$(error no sources to build log.$(4) from))
	@mkdir -p $$(@D)
	$$($(3)) -o $$@ $$(filter %.o,$$^)

$(1)/$(4).link.cmd: FORCE
	$$(call record,'$$($(3)) $$($(4)_SOURCES)')
endef

# $(call variant,OBJDIR,PKGDIR,COMPILE,LINK): compiles the sources into OBJDIR with the command
# in the variable named COMPILE, links each module into PKGDIR/NAME.so with the one named
# LINK, and copies the package's .py files there.
define variant
$(1)/compile.cmd: FORCE
	$$(check-include)
	$$(call record,'$$($(3))')

$(1)/%.o: src/%.cpp $$(HDR) $(SCHEMAS_H) $(PATH_H) $(1)/compile.cmd
	@mkdir -p $$(@D)
	$$($(3)) -MMD -MP -c $$< -o $$@

$(foreach m,$(MODULES),$(call module-link,$(1),$(2),$(4),$(m))$(newline))

$(2)/%.py: log/%.py
	@mkdir -p $$(@D)
	cp $$< $$@

$(2)/web/static/%: log/web/static/%
	@mkdir -p $$(@D)
	cp $$< $$@

-include $$(patsubst src/%.cpp,$(1)/%.d,$$(SRC))
endef

# The schemas' header, made from the table by the interpreter being built for.
$(SCHEMAS_H): $(SCHEMAS) scripts/schemas_header.py
	@mkdir -p $(@D)
	$(shell scripts/find_python.sh $(PYTHON)) scripts/schemas_header.py $< $@

# The path header, made from the table by the same interpreter.
$(PATH_H): $(FAST_PATH_TABLE) scripts/interpreter_path_header.py
	@mkdir -p $(@D)
	$(shell scripts/find_python.sh $(PYTHON)) scripts/interpreter_path_header.py $< $@

INCLUDES = -I$(COMMON_INCLUDE) -I$(GEN)
COMPILE = $(CXX) $(CXXFLAGS) $(MODULE_CXXFLAGS) $(PATH_FLAGS) $(INCLUDES) -isystem $(PY_INCLUDE)
LINK = $(CXX) $(LDFLAGS) $(MODULE_LDFLAGS)
TV_COMPILE = $(COMPILE) -DTRENDCHART_BUILT_FOR_MINOR=6
SAN_COMPILE = $(CXX) $(filter-out -O% -DNDEBUG,$(CXXFLAGS) $(MODULE_CXXFLAGS)) $(SAN_FLAGS) $(PATH_FLAGS) $(INCLUDES) \
    -isystem $(PY_INCLUDE)
SAN_LINK = $(CXX) $(SAN_FLAGS) $(LDFLAGS) $(MODULE_LDFLAGS)
$(eval $(call variant,$(OUT)/obj,$(OUT)/log,COMPILE,LINK))
$(eval $(call variant,$(OUT)/obj-test-version,$(OUT)/test-version/log,TV_COMPILE,LINK))
$(eval $(call variant,$(OUT)/obj-sanitize,$(OUT)/sanitize/log,SAN_COMPILE,SAN_LINK))

# The C++ unit test of the traceback-entry cache runs with the interpreter embedded. It links
# the module's own object of the cache, and its own source is compiled with the same flags.
$(CACHE_TEST): tests/cpp/entry_cache_test.cpp $(OUT)/obj/trendchart/entry_cache.o $(HDR) $(OUT)/obj/compile.cmd
	@mkdir -p $(@D)
	$(COMPILE) $< $(OUT)/obj/trendchart/entry_cache.o -o $@ \
	    -lgtest -lpthread -L$(PY_LIBDIR) -Wl,-rpath,$(PY_LIBDIR) -lpython$(PYTHON)

# The C++ unit test of the raw reader's file follower, with formats of its own: plain C++,
# linked with the module's own objects of the follower and the tables.
FOLLOWER_OBJECTS := $(OUT)/obj/rawlog/follower.o $(OUT)/obj/rawlog/feed.o $(OUT)/obj/rawlog/tables.o \
    $(OUT)/obj/rawlog/tfrecord.o $(OUT)/obj/rawlog/crc32c.o
$(FOLLOWER_TEST): tests/cpp/follower_test.cpp $(FOLLOWER_OBJECTS) $(HDR) $(SCHEMAS_H) $(OUT)/obj/compile.cmd
	@mkdir -p $(@D)
	$(COMPILE) $< $(FOLLOWER_OBJECTS) -o $@ -lgtest_main -lgtest -lpthread

# The C++ unit test of the name index and the series tables: headers only.
$(SERIES_TEST): tests/cpp/series_test.cpp $(HDR) $(OUT)/obj/compile.cmd
	@mkdir -p $(@D)
	$(COMPILE) $< -o $@ -lgtest_main -lgtest -lpthread
