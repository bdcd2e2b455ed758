// The module's process-wide records and the constant description of each
// module function: what the initialiser fills once and every call reads.
#pragma once

#include "compat.h"

namespace trendchart {

// Identifiers and text constants, made once at import (interned where the
// table says so, hashed at once). Each entry owns its reference for the life
// of the process.
struct Names {
    PyObject *star, *accuracy, *add_subplot, *bbox_loss, *best,
        *cline_in_traceback, *cls_loss, *exists, *fig, *figure, *format,
        *get_test_data, *get_train_data, *import, *iters, *join, *label,
        *legend, *loc, *log_dir, *log_file, *log_name, *module_name, *loss,
        *lr, *matplotlib_pyplot, *names, *os, *pandas, *path, *pd, *plot,
        *plt, *read_csv, *result, *rpn_cls_loss, *rpn_loss_bbox, *savefig,
        *scale, *set_title, *show, *show_logs, *sp, *split, *test,
        *test_iters, *test_log, *test_loss, *tm, *to_numeric,
        *train_bbox_loss, *train_cls_loss, *train_iters, *train_log,
        *train_rpn_cls_loss, *train_rpn_loss_bbox, *values;
    // Not interned.
    PyObject *accuracy_title, *loss_title, *test_loss_label, *jpg, *file_name;
};

// The names of the keyword arguments of the module's calls, one tuple per
// call site's keywords, made once at import.
struct KeywordNames {
    PyObject *names, *label, *loc;
};

// Shared integer objects; no call allocates an integer of its own.
struct Integers {
    PyObject *one, *ten, *single_panel, *upper_panel, *lower_panel;
};

// Every pointer owns a reference that is kept until the process ends; a
// repeated initialisation replaces the entries and keeps the old ones alive.
struct ModuleState {
    PyObject* module;  // cleared when initialisation fails
    PyObject* namespace_;
    PyObject* builtins;
    PyObject* traceback_settings;
    PyTypeObject* function_type;
    PyObject* empty_tuple;
    PyObject* empty_bytes;
    Names names;
    Integers integers;
    KeywordNames keyword_names;
    PyObject* code_of_get_train_data;
    PyObject* code_of_get_test_data;
    PyObject* code_of_show_logs;
    PyObject* defaults_of_show_logs;
};

extern ModuleState state;

// Where the failure being reported happened. Written only by failure sites.
struct ErrorLocation {
    const char* file_name;
    int statement_line;
    int native_line;
};

extern ErrorLocation error_location;

// The source file named by every traceback entry and code description.
constexpr const char source_file_name[] = "log\\trendchart";

constexpr int max_parameters = 3;

struct FunctionDescriptor {
    PyObject* const* name;  // interned name: the binding key and __name__
    const char* message_name;  // as the argument messages spell it
    const char* qualified_name;  // name of its traceback entries
    // Binding table: interned parameter names, ended by a null entry.
    PyObject* const* const* parameters;
    Py_ssize_t required;
    Py_ssize_t maximum;
    // Values of the optional parameters, in parameter order.
    PyObject* const* const* defaults;
    PyObject* const* const* local_names;
    int local_count;
    int first_line;
    PyObject** code;  // the ModuleState entry that holds the code description
    // Entry of the function object: the argument binding of `given`
    // positional arguments and the keywords.
    PyObject* (*entry)(const FunctionDescriptor& function, PyObject* const* args,
                       Py_ssize_t given, Keywords kw);
    // Runs with the bound arguments, borrowed, in parameter order.
    PyObject* (*body)(PyObject* const* arguments);
};

}  // namespace trendchart
