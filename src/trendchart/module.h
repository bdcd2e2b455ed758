// The module's process-wide records and the constant description of each
// module function: what the initialiser fills once and every call reads.
#pragma once

#include "compat_calls.h"

#include <algorithm>
#include <cstddef>

#include "names.h"
#include "glue.h"

namespace trendchart {

// Identifiers and text constants, made once at import (interned where the
// table says so, hashed at once). Each entry owns its reference for the life
// of the process.
struct Names {
#define TRENDCHART_NAME_FIELD(field, text) Kept field;
    TRENDCHART_INTERNED_NAMES(TRENDCHART_NAME_FIELD)
    TRENDCHART_TEXTS(TRENDCHART_NAME_FIELD)
#undef TRENDCHART_NAME_FIELD
};

// The names of the keyword arguments of the module's calls, one tuple per
// call site's keywords, made once at import.
struct KeywordNames {
    Kept names, label, loc;
};

// Shared integer objects; no call allocates an integer of its own.
struct Integers {
    Kept one, ten, single_panel, upper_panel, lower_panel;
};

// Every entry owns a reference that is kept until the process ends; a
// repeated initialisation replaces the entries and keeps the old ones alive.
// The names and integers are made by the initialiser's tables, and tables of
// constant data point at them.
struct ModuleState {
    Kept module;  // let go when initialisation fails
    Kept namespace_;
    Kept builtins;
    Kept traceback_settings;
    Kept empty_tuple;
    Kept empty_bytes;
    Names names;
    Integers integers;
    KeywordNames keyword_names;
};

extern ModuleState state;

// Where the failure being reported happened: written by the failure site, in
// a local of its own function, and read by that function's failure exit.
struct ErrorLocation {
    const char* file_name;
    int statement_line;
    int native_line;
};

// The largest statement line of the module: the report's last statement.
constexpr int last_statement_line = 54;

// The source file named by every traceback entry and code description.
constexpr const char source_file_name[] = TRENDCHART_SOURCE_FILE;

// Binding tables: the interned parameter names of each function, in order,
// ended by a null entry.
inline const Kept* const reader_parameters[] = {
    &state.names.log_file, &state.names.scale, nullptr};
inline const Kept* const report_parameters[] = {
    &state.names.train_log, &state.names.test_log, &state.names.scale, nullptr};

template <std::size_t N>
constexpr Py_ssize_t parameter_count(const Kept* const (&)[N]) { return Py_ssize_t(N) - 1; }

// Room for the arguments of any module function.
constexpr Py_ssize_t max_parameters =
    std::max(parameter_count(reader_parameters), parameter_count(report_parameters));

struct FunctionDescriptor {
    const Kept* name;  // interned name: the binding key and __name__
    const char* message_name;  // as the argument messages spell it
    const char* qualified_name;  // name of its traceback entries
    // Binding table: interned parameter names, ended by a null entry.
    const Kept* const* parameters;
    Py_ssize_t required;
    Py_ssize_t maximum;
    // Values of the optional parameters, in parameter order.
    const Kept* const* defaults;
    const Kept* const* local_names;
    int local_count;
    int first_line;
    // Runs with the bound arguments, borrowed, in parameter order.
    PyObject* (*body)(PyObject* const* arguments, Thread thread);
};

}  // namespace trendchart
