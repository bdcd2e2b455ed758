# log.trendchart: build, test and run the Python 2.7 extension module written in C++.
#
#   make chart   set-up, build, and run the module on the example logs
#   make test    set-up, build, and run every check and test
#   make build   only compile build/log/trendchart.so (and copy the package's .py files)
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

SRC := $(sort $(wildcard log/*.cpp))
HDR := $(wildcard log/*.h)
PYFILES := $(wildcard log/__init__.py log/__main__.py)

OBJ := $(patsubst log/%.cpp,build/obj/%.o,$(SRC))
TV_OBJ := $(patsubst log/%.cpp,build/obj-test-version/%.o,$(SRC))
SO := build/log/trendchart.so
CACHE_TEST := build/tests/entry_cache_test
TV_SO := build/test-version/log/trendchart.so

.PHONY: all setup build build-test-version exports test chart clean distclean FORCE

all: build

setup:
	scripts/setup.sh

build: $(SO) $(patsubst log/%,build/log/%,$(PYFILES))

# A build that claims to have been made for Python 2.6, for the tests of the version check.
build-test-version: $(TV_SO) build/test-version/log/__init__.py

exports: build
	scripts/check_exports.sh $(SO)

test: setup build build-test-version $(CACHE_TEST)
	scripts/check_exports.sh $(SO) $(TV_SO)
	$(CACHE_TEST) --gtest_brief=1
	MPLBACKEND=Agg PYTHONPATH=$(CURDIR)/build $(VENV_PY) -m pytest -q tests $(PYTEST_ARGS)

chart: setup build
	PYTHONPATH=$(CURDIR)/build $(VENV_PY) -m log examples/train.log examples/test.log --no-show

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

-include $(OBJ:.o=.d) $(TV_OBJ:.o=.d)
