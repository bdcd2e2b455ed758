# The compiler and linker flags of the extension modules, in one place: the Makefile includes
# this file and setup.py reads it (plain `NAME := words` lines, nothing else).
CXXFLAGS := -std=c++17 -O2 -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti -fno-strict-aliasing -Wall -Wextra
LDFLAGS := -shared -Wl,--version-script=scripts/module.map
# The sanitizer build: these in place of CXXFLAGS' optimisation level, at compile and link.
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1
