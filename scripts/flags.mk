# The extension modules and the compiler and linker flags, in one place: the Makefile
# includes this file and setup.py reads it (plain `NAME := words` lines, nothing else).
#
# The modules other than log.trendchart, each built from its NAME_SOURCES; log.trendchart is
# built from every log/*.cpp that none of them claims.
OTHER_MODULES := rawlog
# log.rawlog: the reader of the solver's raw log.
rawlog_SOURCES := log/rawlog.cpp
CXXFLAGS := -std=c++17 -O2 -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti -fno-strict-aliasing -Wall -Wextra
LDFLAGS := -shared -Wl,--version-script=scripts/module.map
# The sanitizer build: these in place of CXXFLAGS' optimisation level, at compile and link.
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1
# The plain-C helper libraries, which are no part of the module (the benchmark's callgrind
# markers, memcheck's allocator bypass).
HELPER_CFLAGS := -std=c99 -O2 -fPIC -shared -Wall -Wextra
