// Which of the two paths this build of the module takes. The fast path reads
// the interpreter's private layout, and is taken only for the versions of
// scripts/fast-path-versions (the generated header says whether this is
// one); the public path uses the documented interface alone, and is what any
// other version gets, or `make build API=public`. Every compat_*.h asks this.
#pragma once

#include "glue.h"

#include "interpreter_path.h"

// The version the module is built for, which the initialiser's version check
// compares with the running one (the version-check build claims another minor
// version).
#define TRENDCHART_BUILT_FOR_MAJOR PY_MAJOR_VERSION
#ifndef TRENDCHART_BUILT_FOR_MINOR
#define TRENDCHART_BUILT_FOR_MINOR PY_MINOR_VERSION
#endif

// Kept in the module (init_steps.cpp), where scripts/check_private_symbols.py
// and the tests read which path a built module took.
#if TRENDCHART_FAST_PATH
#define TRENDCHART_PATH_NAME "fast"
#else
#define TRENDCHART_PATH_NAME "public"
#endif
