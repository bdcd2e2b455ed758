// log.trendchart: reads a training run's logs and draws its loss and
// accuracy chart. This file holds every failure site of the module, in the
// order of the statements they report: the initialiser, the argument
// binding, the log readers and the loss report.
#include <cstring>
#include <iterator>
#include <utility>

#include "binding.h"
#include "compat_frames.h"
#include "call.h"
#include "function.h"
#include "module.h"
#include "ref.h"
#include "state.h"
#include "traceback.h"
#include "unpack.h"

#ifndef TRENDCHART_BUILT_FOR_MINOR
#define TRENDCHART_BUILT_FOR_MINOR PY_MINOR_VERSION
#endif

// Every failure site is this one statement: it records the statement line and
// its own source line, then leaves for the function's single failure exit.
#define FAIL(statement_line)                                                    \
    do {                                                                        \
        where = ErrorLocation{source_file_name, (statement_line), __LINE__};    \
        goto failure;                                                           \
    } while (0)

namespace trendchart {
namespace {

constexpr char module_full_name[] = "log.trendchart";
constexpr char traceback_settings_name[] = "log_trendchart_traceback_settings";

struct NameRow {
    Kept* entry;
    const char* text;
    Py_ssize_t length;
    bool interned;

    template <std::size_t N>
    constexpr NameRow(Kept* e, const char (&t)[N], bool i)
        : entry(e), text(t), length(N - 1), interned(i) {}
};

Names& name = state.names;

const NameRow name_table[] = {
#define TRENDCHART_INTERNED_ROW(field, text) {&name.field, text, true},
#define TRENDCHART_TEXT_ROW(field, text) {&name.field, text, false},
    TRENDCHART_INTERNED_NAMES(TRENDCHART_INTERNED_ROW)
    TRENDCHART_TEXTS(TRENDCHART_TEXT_ROW)
#undef TRENDCHART_INTERNED_ROW
#undef TRENDCHART_TEXT_ROW
};
static_assert(std::size(name_table) * sizeof(Kept) == sizeof(Names),
              "every field of Names has one row");

struct IntegerRow {
    Kept* entry;
    long value;
};

const IntegerRow integer_table[] = {
    {&state.integers.one, 1},
    {&state.integers.ten, 10},
    {&state.integers.single_panel, 111},
    {&state.integers.upper_panel, 211},
    {&state.integers.lower_panel, 212},
};

struct KeywordNamesRow {
    Kept* entry;
    const Kept* name;
};

const KeywordNamesRow keyword_names_table[] = {
    {&state.keyword_names.names, &name.names},
    {&state.keyword_names.label, &name.label},
    {&state.keyword_names.loc, &name.loc},
};

// Function descriptors.

PyObject* read_train_log(PyObject* const* arguments);
PyObject* read_test_log(PyObject* const* arguments);
PyObject* report(PyObject* const* arguments);

const Kept* const get_train_data_locals[] = {
    &name.log_file, &name.scale, &name.result, &name.iters,
    &name.bbox_loss, &name.cls_loss, &name.rpn_cls_loss, &name.rpn_loss_bbox,
};
const Kept* const get_test_data_locals[] = {
    &name.log_file, &name.scale, &name.result, &name.iters, &name.accuracy, &name.loss,
};
const Kept* const show_logs_locals[] = {
    &name.train_log, &name.test_log, &name.scale, &name.train_iters, &name.train_bbox_loss,
    &name.train_cls_loss, &name.train_rpn_cls_loss, &name.train_rpn_loss_bbox, &name.log_dir,
    &name.log_name, &name.fig, &name.test_iters, &name.accuracy, &name.test_loss, &name.sp,
};

const Kept* const report_defaults[] = {&state.integers.ten};

constexpr Py_ssize_t reader_count = parameter_count(reader_parameters);
constexpr Py_ssize_t report_count = parameter_count(report_parameters);

const FunctionDescriptor get_train_data_function = {
    &name.get_train_data, "get_train_data", "log.trendchart.get_train_data",
    reader_parameters, reader_count, reader_count, nullptr,
    get_train_data_locals, int(std::size(get_train_data_locals)), 5, read_train_log,
};
const FunctionDescriptor get_test_data_function = {
    &name.get_test_data, "get_test_data", "log.trendchart.get_test_data",
    reader_parameters, reader_count, reader_count, nullptr,
    get_test_data_locals, int(std::size(get_test_data_locals)), 14, read_test_log,
};
const FunctionDescriptor show_logs_function = {
    &name.show_logs, "show_logs", "log.trendchart.show_logs",
    report_parameters, report_count - Py_ssize_t(std::size(report_defaults)), report_count,
    report_defaults, show_logs_locals, int(std::size(show_logs_locals)), 21, report,
};

const FunctionDescriptor* const module_functions[] = {
    &get_train_data_function, &get_test_data_function, &show_logs_function,
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// The new module log.trendchart, owned.
Ref create_module() {
    // Loaded from the package `log`, the interpreter names it log.trendchart.
    static ModuleDefinition definition("trendchart", nullptr, no_methods);
    return create_module(definition);
}

// The major and minor version at the start of a version text: "3.12" of
// "3.12.1 (main, ...)".
void copy_major_minor(char* to, std::size_t size, const char* version) {
    std::size_t n = 0;
    for (int dots = 0; n + 1 < size && version[n]; ++n) {
        const char c = version[n];
        if (c == '.' && ++dots == 2) break;
        if (c != '.' && (c < '0' || c > '9')) break;
        to[n] = c;
    }
    to[n] = '\0';
}

// True when the running interpreter's major and minor version are those
// built for, or when the mismatch was only warned about. Minor versions may
// have two digits, so the whole of both numbers is compared.
bool version_accepted() {
    char built_for[16];
    char running[16];
    PyOS_snprintf(built_for, sizeof built_for, "%d.%d", PY_MAJOR_VERSION,
                  TRENDCHART_BUILT_FOR_MINOR);
    copy_major_minor(running, sizeof running, Py_GetVersion());
    if (std::strcmp(built_for, running) == 0) return true;
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  built_for, module_full_name, running);
    return PyErr_WarnEx(nullptr, message, 1) >= 0;
}

Ref new_code_description(const FunctionDescriptor& f) {
    Ref local_names = new_tuple_of(f.local_names, f.local_count);
    if (!local_names) return Ref();
    return new_code(int(f.maximum), local_names.get(), CO_OPTIMIZED | CO_NEWLOCALS,
                    state.empty_bytes, state.empty_tuple, name.file_name, *f.name, f.first_line);
}

// The defaults tuple that describes a function with optional parameters.
Ref new_defaults(const FunctionDescriptor& f) {
    return new_tuple_of(f.defaults, f.maximum - f.required);
}

// Stores `value` in the namespace under `name`; the namespace then holds it.
bool bind(PyObject* name, const Ref& value) {
    return PyDict_SetItem(state.namespace_, name, value.get()) == 0;
}

}  // namespace
}  // namespace trendchart

// Module initialisation: the module's top-level statements.
extern "C" TRENDCHART_EXPORTED trendchart::initialiser_result inittrendchart(void) {
    using namespace trendchart;
    ErrorLocation where{};
    bool have_namespace = false;
    // Made before the imports, handed to the function objects after them.
    Ref code_descriptions[std::size(module_functions)];
    Ref defaults[std::size(module_functions)];

    if (!version_accepted()) FAIL(1);
    if (!state.empty_tuple.keep(steal(PyTuple_New(0)))) FAIL(1);
    if (!state.empty_bytes.keep(steal(PyBytes_FromStringAndSize("", 0)))) FAIL(1);
    if (PyType_Ready(function_type()) < 0) FAIL(1);
    if (!state.module.keep(create_module())) FAIL(1);
    if (!state.namespace_.keep_borrowed(PyModule_GetDict(state.module))) FAIL(1);
    have_namespace = true;
    if (!state.builtins.keep_borrowed(PyImport_AddModule(builtins_module_name))) FAIL(1);
    if (!state.traceback_settings.keep_borrowed(PyImport_AddModule(traceback_settings_name))) FAIL(1);
    if (PyObject_SetAttrString(state.module, "__builtins__", state.builtins) < 0) FAIL(1);

    for (const NameRow& row : name_table) {
        if (!row.entry->keep(steal(text_from(row.text, row.length)))) FAIL(1);
        if (row.interned) row.entry->intern(intern_text);
        if (PyObject_Hash(*row.entry) == -1) FAIL(1);
    }
    for (const IntegerRow& row : integer_table)
        if (!row.entry->keep(steal(integer_from(row.value)))) FAIL(1);
    for (const KeywordNamesRow& row : keyword_names_table)
        if (!row.entry->keep(new_tuple_of(row.name, 1))) FAIL(1);

    for (std::size_t i = 0; i < std::size(module_functions); ++i) {
        const FunctionDescriptor& f = *module_functions[i];
        if (!(code_descriptions[i] = new_code_description(f))) FAIL(f.first_line);
    }
    for (std::size_t i = 0; i < std::size(module_functions); ++i) {
        const FunctionDescriptor& f = *module_functions[i];
        if (f.defaults && !(defaults[i] = new_defaults(f))) FAIL(f.first_line);
    }

    {
        Ref pd = import_module(name.pandas, nullptr, import_level);
        if (!pd) FAIL(1);
        if (!bind(name.pd, pd)) FAIL(1);
    }
    {
        Ref fromlist = new_list_of(&name.star, 1);
        if (!fromlist) FAIL(2);
        Ref plt = import_module(name.matplotlib_pyplot, fromlist.get(), import_level);
        if (!plt) FAIL(2);
        fromlist = Ref();
        if (!bind(name.plt, plt)) FAIL(2);
    }
    {
        Ref os = import_module(name.os, nullptr, import_level);
        if (!os) FAIL(3);
        if (!bind(name.os, os)) FAIL(3);
    }
    for (std::size_t i = 0; i < std::size(module_functions); ++i) {
        const FunctionDescriptor& f = *module_functions[i];
        Ref function = new_function(f, name.module_name, state.namespace_,
                                    std::move(code_descriptions[i]), std::move(defaults[i]));
        if (!function) FAIL(f.first_line);
        if (!bind(*f.name, function)) FAIL(f.first_line);
    }
    {
        Ref test = steal(PyDict_New());
        if (!test) FAIL(1);
        if (!bind(name.test, test)) FAIL(1);
    }
    TRENDCHART_INITIALISED(state.module.get());

failure:
    if (state.module) {
        if (have_namespace) add_traceback_entry("init log.trendchart", where);
        state.module.let_go();
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "init log.trendchart");
    }
    TRENDCHART_NOT_INITIALISED;
}

namespace trendchart {

// The argument binding of every module function, at the function's first
// line: three failure sites, then the body.
PyObject* bind_and_run(const FunctionDescriptor& f, PyObject* const* args, Py_ssize_t given,
                       Keywords kw) {
    ErrorLocation where{};
    BoundArguments bound;
    switch (bind_arguments(f, args, given, kw, bound)) {
    case Bound::complete:
        return f.body(bound.values());
    case Bound::wrong_count:
        FAIL(f.first_line);
    case Bound::missing_required:
        FAIL(f.first_line);
    case Bound::keyword_mismatch:
        FAIL(f.first_line);
    }
failure:
    add_traceback_entry(f.qualified_name, where);
    return nullptr;
}

namespace {

// Log readers: read the whole log, then sample and convert the used
// columns, then return them as a tuple.

struct LogSchema {
    const FunctionDescriptor& function;
    int read_line;
    const Kept* const* columns;
    Py_ssize_t column_count;
    // The columns returned, each sampled and converted by a statement of its
    // own: the lines after read_line, in this order.
    const Kept* const* sampled;
    Py_ssize_t sampled_count;
    int result_line;
};

#define TRENDCHART_COLUMN(column) &name.column,
const Kept* const train_log_columns[] = {TRENDCHART_TRAIN_COLUMNS(TRENDCHART_COLUMN)};
const Kept* const train_log_sampled[] = {TRENDCHART_TRAIN_USED(TRENDCHART_COLUMN)};
const Kept* const test_log_columns[] = {TRENDCHART_TEST_COLUMNS(TRENDCHART_COLUMN)};
const Kept* const test_log_sampled[] = {TRENDCHART_TEST_USED(TRENDCHART_COLUMN)};
#undef TRENDCHART_COLUMN

const LogSchema train_log = {
    get_train_data_function, 6, train_log_columns, Py_ssize_t(std::size(train_log_columns)),
    train_log_sampled, Py_ssize_t(std::size(train_log_sampled)), 12,
};
const LogSchema test_log = {
    get_test_data_function, 15, test_log_columns, Py_ssize_t(std::size(test_log_columns)),
    test_log_sampled, Py_ssize_t(std::size(test_log_sampled)), 19,
};
static_assert(6 + std::size(train_log_sampled) + 1 == 12, "a statement for each training column");
static_assert(15 + std::size(test_log_sampled) + 1 == 19, "a statement for each test column");

// Room for the sampled columns of either log.
constexpr std::size_t most_sampled = std::max(std::size(train_log_sampled), std::size(test_log_sampled));

PyObject* read_log(const LogSchema& log, PyObject* log_file, PyObject* scale) {
    ErrorLocation where{};
    Ref result;
    Ref columns[most_sampled];
    {
        Ref pd = lookup_global(name.pd);
        if (!pd) FAIL(log.read_line);
        Ref read_csv = attribute(pd.get(), name.read_csv);
        if (!read_csv) FAIL(log.read_line);
        Ref names = new_list_of(log.columns, log.column_count);
        if (!names) FAIL(log.read_line);
        result = call_with_keywords(read_csv.get(), state.keyword_names.names, log_file, names.get());
        if (!result) FAIL(log.read_line);
    }
    for (Py_ssize_t i = 0; i < log.sampled_count; ++i) {
        const int line = log.read_line + 1 + int(i);
        Ref pd = lookup_global(name.pd);
        if (!pd) FAIL(line);
        Ref to_numeric = attribute(pd.get(), name.to_numeric);
        if (!to_numeric) FAIL(line);
        Ref column = steal(PyObject_GetItem(result.get(), *log.sampled[i]));
        if (!column) FAIL(line);
        Ref values = attribute(column.get(), name.values);
        if (!values) FAIL(line);
        Ref rows = steal(PySlice_New(state.integers.one, Py_None, scale));
        if (!rows) FAIL(line);
        Ref sample = steal(PyObject_GetItem(values.get(), rows.get()));
        if (!sample) FAIL(line);
        columns[i] = call(to_numeric.get(), sample.get());
        if (!columns[i]) FAIL(line);
    }
    {
        Ref tuple = steal(PyTuple_New(log.sampled_count));
        if (!tuple) FAIL(log.result_line);
        for (Py_ssize_t i = 0; i < log.sampled_count; ++i)
            PyTuple_SET_ITEM(tuple.get(), i, columns[i].release());
        return tuple.release();
    }
failure:
    add_traceback_entry(log.function.qualified_name, where);
    return nullptr;
}

PyObject* read_train_log(PyObject* const* arguments) {
    return read_log(train_log, arguments[0], arguments[1]);
}

PyObject* read_test_log(PyObject* const* arguments) {
    return read_log(test_log, arguments[0], arguments[1]);
}

// Loss report. The locals after the parameters, in the order of the code
// description's local names.
enum Local {
    train_iters, train_bbox_loss, train_cls_loss, train_rpn_cls_loss, train_rpn_loss_bbox,
    log_dir, log_name, fig, test_iters, accuracy, test_loss, sp, local_count,
};
// Each reader's result is unpacked into a run of locals as long as its schema.
static_assert(log_dir - train_iters == std::size(train_log_sampled), "the training log's locals");
static_assert(sp - test_iters == std::size(test_log_sampled), "the test log's locals");
static_assert(most_sampled <= std::size_t(unpacked_at_most), "every unpacking fits");

struct Curve {
    int line;
    Local x, y;
    const Kept* label;  // null: drawn without a label
};

struct Panel {
    int line;
    const Kept* position;
    int title_line;
    const Kept* title_template;
    Curve curves[3];
    int curve_count;
    int legend_line;  // 0: no legend
};

struct Layout {
    const Panel* panels;
    int panel_count;
};

const Panel train_and_test_panels[] = {
    {31, &state.integers.upper_panel, 32, &name.loss_title,
     {{33, train_iters, train_bbox_loss, &name.train_bbox_loss},
      {34, train_iters, train_cls_loss, &name.train_cls_loss},
      {37, test_iters, test_loss, &name.test_loss_label}},
     3, 38},
    {40, &state.integers.lower_panel, 41, &name.accuracy_title,
     {{42, test_iters, accuracy, nullptr}}, 1, 0},
};
const Panel train_only_panels[] = {
    {45, &state.integers.single_panel, 46, &name.loss_title,
     {{47, train_iters, train_bbox_loss, &name.train_bbox_loss},
      {48, train_iters, train_cls_loss, &name.train_cls_loss}},
     2, 51},
};
const Layout train_only_layout = {train_only_panels, int(std::size(train_only_panels))};
const Layout train_and_test_layout = {train_and_test_panels, int(std::size(train_and_test_panels))};

// os.path.<function>, fetched for the report's statement `statement_line`:
// these failure sites serve every statement that asks os.path, each under its
// own line. On failure `where` is written and the result is empty; the report
// takes its exit without writing it again. Inlined: the report pays no call
// for it.
__attribute__((always_inline)) inline Ref os_path_function(PyObject* function, int statement_line,
                                                           ErrorLocation& where) {
    {
        Ref os = lookup_global(name.os);
        if (!os) FAIL(statement_line);
        Ref path = attribute(os.get(), name.path);
        if (!path) FAIL(statement_line);
        Ref asked = attribute(path.get(), function);
        if (!asked) FAIL(statement_line);
        return asked;
    }
failure:
    return Ref();
}

PyObject* report(PyObject* const* arguments) {
    PyObject* const train_log_path = arguments[0];
    PyObject* const test_log_path = arguments[1];
    PyObject* const scale = arguments[2];
    ErrorLocation where{};
    Ref local[local_count];
    int has_test_log;
    {
        Ref get_train_data = lookup_global(name.get_train_data);
        if (!get_train_data) FAIL(22);
        Ref result = call(get_train_data.get(), train_log_path, scale);
        if (!result) FAIL(22);
        if (!unpack_exactly(std::move(result), &local[train_iters], train_log.sampled_count)) FAIL(22);
    }
    {
        Ref split = os_path_function(name.split, 23, where);
        if (!split) goto failure;
        Ref parts = call(split.get(), train_log_path);
        if (!parts) FAIL(23);
        if (!unpack_exactly(std::move(parts), &local[log_dir], 2)) FAIL(23);
    }
    {
        Ref plt = lookup_global(name.plt);
        if (!plt) FAIL(25);
        Ref figure = attribute(plt.get(), name.figure);
        if (!figure) FAIL(25);
        local[fig] = call(figure.get());
        if (!local[fig]) FAIL(25);
    }
    {
        Ref exists = os_path_function(name.exists, 27, where);
        if (!exists) goto failure;
        Ref found = call(exists.get(), test_log_path);
        if (!found) FAIL(27);
        if ((has_test_log = truth_of(found.get())) < 0) FAIL(27);
    }
    if (has_test_log) {
        Ref get_test_data = lookup_global(name.get_test_data);
        if (!get_test_data) FAIL(28);
        Ref result = call(get_test_data.get(), test_log_path, scale);
        if (!result) FAIL(28);
        if (!unpack_exactly(std::move(result), &local[test_iters], test_log.sampled_count)) FAIL(28);
    }
    {
        const Layout& layout = has_test_log ? train_and_test_layout : train_only_layout;
        for (const Panel* panel = layout.panels; panel != layout.panels + layout.panel_count; ++panel) {
            {
                Ref add_subplot = attribute(local[fig].get(), name.add_subplot);
                if (!add_subplot) FAIL(panel->line);
                local[sp] = call(add_subplot.get(), *panel->position);
                if (!local[sp]) FAIL(panel->line);
            }
            {
                Ref set_title = attribute(local[sp].get(), name.set_title);
                if (!set_title) FAIL(panel->title_line);
                Ref format = attribute(*panel->title_template, name.format);
                if (!format) FAIL(panel->title_line);
                Ref title = call(format.get(), scale);
                if (!title) FAIL(panel->title_line);
                Ref done = call(set_title.get(), title.get());
                if (!done) FAIL(panel->title_line);
            }
            for (const Curve* curve = panel->curves; curve != panel->curves + panel->curve_count; ++curve) {
                Ref plot = attribute(local[sp].get(), name.plot);
                if (!plot) FAIL(curve->line);
                PyObject* const x = local[curve->x].get();
                PyObject* const y = local[curve->y].get();
                Ref done = curve->label ? call_with_keywords(plot.get(), state.keyword_names.label,
                                                             x, y, *curve->label)
                                        : call(plot.get(), x, y);
                if (!done) FAIL(curve->line);
            }
            if (panel->legend_line) {
                Ref legend = attribute(local[sp].get(), name.legend);
                if (!legend) FAIL(panel->legend_line);
                Ref done = call_with_keywords(legend.get(), state.keyword_names.loc, name.best);
                if (!done) FAIL(panel->legend_line);
            }
        }
    }
    {
        Ref plt = lookup_global(name.plt);
        if (!plt) FAIL(53);
        Ref show = attribute(plt.get(), name.show);
        if (!show) FAIL(53);
        Ref done = call(show.get());
        if (!done) FAIL(53);
    }
    {
        // The figure's own savefig: pyplot's would save a new, empty figure
        // once a closed window has taken this one away.
        Ref savefig = attribute(local[fig].get(), name.savefig);
        if (!savefig) FAIL(54);
        Ref join = os_path_function(name.join, 54, where);
        if (!join) goto failure;
        Ref image_name = steal(PyNumber_Add(local[log_name].get(), name.jpg));
        if (!image_name) FAIL(54);
        Ref image_path = call(join.get(), local[log_dir].get(), image_name.get());
        if (!image_path) FAIL(54);
        Ref done = call(savefig.get(), image_path.get());
        if (!done) FAIL(54);
    }
    Py_RETURN_NONE;
failure:
    add_traceback_entry(show_logs_function.qualified_name, where);
    return nullptr;
}

}  // namespace
}  // namespace trendchart
