# The extension modules, their sources and the compiler and linker flags, in one place: the
# Makefile includes this file and setup.py reads it (plain `NAME := words` lines, nothing
# else). A source file joins a module only when it is named here.
MODULES := trendchart rawlog
# log.trendchart: the chief source first (every failure site of the module is there).
trendchart_SOURCES := src/trendchart/trendchart.cpp src/trendchart/binding.cpp src/trendchart/call.cpp src/trendchart/entry_cache.cpp src/trendchart/function.cpp src/trendchart/init_steps.cpp src/trendchart/lookup_cache.cpp src/trendchart/state.cpp src/trendchart/traceback.cpp src/trendchart/unpack.cpp
# log.rawlog: the reader of the solver's raw log.
rawlog_SOURCES := src/rawlog/rawlog.cpp src/rawlog/binding.cpp src/rawlog/reader.cpp src/rawlog/reader_views.cpp src/rawlog/lines.cpp src/rawlog/follower.cpp src/rawlog/feed.cpp src/rawlog/formats.cpp src/rawlog/glog_format.cpp src/rawlog/lines_format.cpp src/rawlog/tables.cpp src/rawlog/events.cpp src/rawlog/event_format.cpp src/rawlog/tfrecord.cpp src/rawlog/crc32c.cpp src/rawlog/json_lines.cpp src/rawlog/json_lines_format.cpp
# The headers that every module shares; each module's own are beside its sources.
COMMON_INCLUDE := src/common
# The table of the logs' schemas, and the header made from it (under the build directory).
SCHEMAS := log/schemas.py
SCHEMAS_HEADER := schemas.h
# The table of the interpreter versions whose private layout log.trendchart's fast path knows,
# and the header made from it (under the build directory) that chooses the path.
FAST_PATH_TABLE := scripts/fast-path-versions
PATH_HEADER := interpreter_path.h
# The modules' compiler and linker flags. They come after the environment's CXXFLAGS and
# LDFLAGS, and so win where both set one. -frecord-gcc-switches keeps the compiler's options
# in each module, where scripts/check_flags.py finds them. -DNDEBUG, as the interpreter's own
# extensions are built: the assertions in its headers' inline functions (a type check inside
# every PyCFunction_GET_FUNCTION, say) are for debugging the interpreter.
MODULE_CXXFLAGS := -std=c++17 -O2 -DNDEBUG -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti -fno-strict-aliasing -frecord-gcc-switches -Wall -Wextra
MODULE_LDFLAGS := -shared -Wl,--version-script=scripts/module.map
# The sanitizer build: these in place of the optimisation level and -DNDEBUG, at compile and
# link; it keeps the interpreter headers' assertions.
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1
# The plain-C helper libraries, which are no part of the module (the benchmark's callgrind
# markers, memcheck's allocator bypass).
HELPER_CFLAGS := -std=c99 -O2 -fPIC -shared -Wall -Wextra
# The raw reader's fuzz target (`make fuzz`): its parser core, without the interpreter.
FUZZ_CXX := clang++-14
FUZZ_SOURCES := src/rawlog/feed.cpp src/rawlog/formats.cpp src/rawlog/glog_format.cpp src/rawlog/lines_format.cpp src/rawlog/tables.cpp src/rawlog/event_format.cpp src/rawlog/tfrecord.cpp src/rawlog/crc32c.cpp src/rawlog/json_lines_format.cpp
FUZZ_FLAGS := -std=c++17 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1 -Wall -Wextra
