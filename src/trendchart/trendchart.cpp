// log.trendchart: reads a training run's logs and draws its loss and
// accuracy chart. This file holds every failure site of the module, in the
// order of the statements they report: the initialiser, the argument
// binding, the log readers and the loss report. The constant tables that
// describe those statements are in tables.h, the initialiser's steps without
// a failure site of their own in init_steps.cpp.
#include <cstring>
#include <iterator>
#include <utility>

#include "binding.h"
#include "call.h"
#include "function.h"
#include "init_steps.h"
#include "lookup_cache.h"
#include "module.h"
#include "glue.h"
#include "state.h"
#include "tables.h"
#include "traceback.h"
#include "unpack.h"

// Every failure site is this one statement: it records the statement line and
// its own source line, then leaves for the function's single failure exit.
#define FAIL(statement_line)                                                    \
    do {                                                                        \
        where = ErrorLocation{source_file_name, (statement_line), __LINE__};    \
        goto failure;                                                           \
    } while (0)

namespace trendchart {
namespace {

// PyImport_AddModule finds or makes a module under this name, so whoever uses the same name shares
// the settings object that traceback.cpp reads cline_in_traceback from.
constexpr char traceback_settings_name[] = "log_trendchart_traceback_settings";

}  // namespace
}  // namespace trendchart

// Module initialisation: the module's top-level statements.
extern "C" PYGLUE_EXPORTED pyglue::initialiser_result inittrendchart(void) {
    using namespace trendchart;
    // FAIL overwrites this at the failing step. It is declared ahead of the first FAIL, and later
    // Refs sit in blocks of their own, because a goto may not jump over an initialised variable in
    // its scope.
    ErrorLocation where{};
    // A traceback frame needs the module's namespace as its globals, so the failure exit adds an
    // entry only once this is true.
    bool have_namespace = false;
    // Made before the imports, handed to the function objects after them.
    Ref code_descriptions[std::size(module_functions)];
    // A function without defaults leaves its slot empty, and new_function is then handed an empty
    // Ref.
    Ref defaults[std::size(module_functions)];

    if (!version_accepted()) FAIL(1);
    // The empty tuple and the empty bytes come this early because each traceback description is
    // built from them. A later failure could not be reported without them.
    if (!state.empty_tuple.keep(steal(PyTuple_New(0)))) FAIL(1);
    if (!state.empty_bytes.keep(steal(PyBytes_FromStringAndSize("", 0)))) FAIL(1);
    if (PyType_Ready(function_type()) < 0) FAIL(1);
    if (!state.module.keep(create_module())) FAIL(1);
    // PyModule_GetDict and PyImport_AddModule lend their results, hence keep_borrowed here and
    // steal where a call gives a new reference.
    if (!state.namespace_.keep_borrowed(PyModule_GetDict(state.module))) FAIL(1);
    have_namespace = true;
    if (!state.builtins.keep_borrowed(PyImport_AddModule(builtins_module_name))) FAIL(1);
    start_watches();
    // Until this is kept, native_line_shown finds no settings and returns the native line unasked,
    // so a failure up to here is reported with its native line.
    if (!state.traceback_settings.keep_borrowed(PyImport_AddModule(traceback_settings_name))) FAIL(1);
    // A frame looks for its builtins under this key of its globals, so it is set before any code
    // runs against the namespace.
    if (PyObject_SetAttrString(state.module, "__builtins__", state.builtins) < 0) FAIL(1);

    // Interning may swap the entry for an equal string that already exists, so the hash is taken
    // afterwards, on the object that stays. Hashing here also brings a failure out during
    // initialisation and not in a later lookup.
    for (const NameRow& row : name_table) {
        if (!row.entry->keep(steal(text_from(row.text, row.length)))) FAIL(1);
        if (row.interned) row.entry->intern(intern_text);
        if (PyObject_Hash(*row.entry) == -1) FAIL(1);
    }
    for (const IntegerRow& row : integer_table)
        if (!row.entry->keep(steal(integer_from(row.value)))) FAIL(1);
    // Each row becomes a tuple of one keyword name, taken from the name table, so that table must
    // be filled first. Calls such as plot(x, y, label=...) pass these tuples.
    for (const KeywordNamesRow& row : keyword_names_table)
        if (!row.entry->keep(new_tuple_of(row.name, 1))) FAIL(1);

    for (std::size_t i = 0; i < std::size(module_functions); ++i) {
        const FunctionDescriptor& f = *module_functions[i];
        if (!(code_descriptions[i] = new_code_description(f))) FAIL(f.first_line);
    }
    for (std::size_t i = 0; i < std::size(module_functions); ++i) {
        const FunctionDescriptor& f = *module_functions[i];
        // Only a function that has defaults can fail here; for the others the test stops at
        // f.defaults and the slot stays empty.
        if (f.defaults && !(defaults[i] = new_defaults(f))) FAIL(f.first_line);
    }

    {
        // The module is bound under pd in the namespace, and read_log looks it up there on each
        // call instead of keeping this reference.
        Ref pd = import_module(name.pandas, nullptr, import_level);
        if (!pd) FAIL(1);
        if (!bind(name.pd, pd)) FAIL(1);
    }
    {
        // With a non-empty fromlist an import of a dotted name gives the submodule itself; without
        // one it would give the top package, and plt would be bound to the wrong module.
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
    // Each description and defaults tuple is moved out of its array, so a slot can be used only
    // once. A function is bound before the next is made, and a failure names the first line of the
    // function concerned.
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
    PYGLUE_INITIALISED(state.module.get());

failure:
    // Once the module exists, an exception is taken to be pending and gets a traceback entry if
    // the namespace is there. Before that there is no frame to show, so an ImportError is raised,
    // but only if the failing step raised nothing of its own.
    if (state.module) {
        if (have_namespace) add_traceback_entry("init log.trendchart", where);
        state.module.let_go();
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "init log.trendchart");
    }
    PYGLUE_NOT_INITIALISED;
}

namespace trendchart {

// The argument binding of every module function, at the function's first
// line: three failure sites, then the body.
PyObject* bind_and_run(const FunctionDescriptor& f, PyObject* const* args, Py_ssize_t given,
                       Keywords kw, Thread thread) {
    // Every parameter given by position, or the rest by keyword in parameter
    // order: the call's own arguments are bound as they stand.
    if (given <= f.maximum && kw.follow_in_order(f.parameters + given, f.maximum - given))
        return f.body(args, thread);
    ErrorLocation where{};
    // Reached when the arguments can't be used as they stand. With f.maximum 3 and one positional
    // argument, keywords for the second and third parameter in that order take the short way
    // above; swapped, or with one left out, they come here.
    BoundArguments bound;
    // The three failures share a statement line but not a source line, so the native line tells
    // them apart. FAIL raises nothing itself: the exception has to be pending already.
    switch (bind_arguments(f, args, given, kw, bound)) {
    case Bound::complete:
        // The values belong to bound, which lives until the body has returned.
        return f.body(bound.values(), thread);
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


// Log readers: read the whole log, then sample and convert the used
// columns, then return them as a tuple.

PyObject* read_log(const LogSchema& log, PyObject* log_file, PyObject* scale, Thread thread) {
    ErrorLocation where{};
    Ref result;
    // The sampling slice, 1::scale: one for all the statements of a call.
    Ref rows;
    // A fixed array, so a schema may sample at most most_sampled columns. Whatever has been filled
    // is released on either way out.
    Ref columns[most_sampled];
    {
        Ref pd_kept;
        // pd is a bare pointer. pd_kept goes along to both calls and must stay in scope for as
        // long as pd is used.
        PyObject* pd = lookup_global(name.pd, lookups.pd, pd_kept);
        if (!pd) FAIL(log.read_line);
        Ref read_csv = attribute(pd, pd_kept, name.read_csv, lookups.read_csv);
        if (!read_csv) FAIL(log.read_line);
        // A new list for each call, so a callee that changes it can't affect the next read.
        Ref names = new_list_of(log.columns, log.column_count);
        if (!names) FAIL(log.read_line);
        result = call_with_keywords(thread, read_csv.get(), state.keyword_names.names, log_file, names.get());
        if (!result) FAIL(log.read_line);
    }
    for (Py_ssize_t i = 0; i < log.sampled_count; ++i) {
        const int line = log.read_line + 1 + int(i);
        Ref pd_kept;
        // pd and to_numeric are fetched again for each column, as separate statements would do, so
        // a rebinding made during an earlier call is seen.
        PyObject* pd = lookup_global(name.pd, lookups.pd, pd_kept);
        if (!pd) FAIL(line);
        Ref to_numeric = attribute(pd, pd_kept, name.to_numeric, lookups.to_numeric);
        if (!to_numeric) FAIL(line);
        Ref column_kept;
        PyObject* column = item(result.get(), *log.sampled[i], column_kept);
        if (!column) FAIL(line);
        Ref values = attribute(column, column_kept, name.values, lookups.values);
        if (!values) FAIL(line);
        // Made once, on the first column and after its values were fetched, so a failing attribute
        // is reported before a bad slice. With a scale of 4 it picks positions 1, 5, 9 and so on,
        // leaving out position 0.
        if (i == 0) rows = steal(PySlice_New(state.integers.one, Py_None, scale));
        if (!rows) FAIL(line);
        // Sampling comes before the conversion, so to_numeric sees only the rows that are kept.
        Ref sample = steal(PyObject_GetItem(values.get(), rows.get()));
        if (!sample) FAIL(line);
        columns[i] = call(thread, to_numeric.get(), sample.get());
        if (!columns[i]) FAIL(line);
    }
    {
        Ref tuple = steal(PyTuple_New(log.sampled_count));
        if (!tuple) FAIL(log.result_line);
        // PyTuple_SET_ITEM takes over the reference, hence release(). Nothing in the loop can
        // fail, so the tuple never leaves half filled.
        for (Py_ssize_t i = 0; i < log.sampled_count; ++i)
            PyTuple_SET_ITEM(tuple.get(), i, columns[i].release());
        return tuple.release();
    }
failure:
    add_traceback_entry(log.function.qualified_name, where);
    return nullptr;
}

// bind_and_run delivers the arguments in parameter order: the log file, then the scale. Both
// readers run read_log and share its failure sites; the schema alone sets columns, lines and
// reported name.
PyObject* read_train_log(PyObject* const* arguments, Thread thread) {
    return read_log(train_log, arguments[0], arguments[1], thread);
}

PyObject* read_test_log(PyObject* const* arguments, Thread thread) {
    return read_log(test_log, arguments[0], arguments[1], thread);
}

// os.path.<function>, fetched for the report's statement `statement_line`:
// these failure sites serve every statement that asks os.path, each under its
// own line. On failure `where` is written and the result is empty; the report
// takes its exit without writing it again. Inlined: the report pays no call
// for it.
__attribute__((always_inline)) inline Ref os_path_function(PyObject* function, AttributeSlot& slot,
                                                           int statement_line, ErrorLocation& where) {
    {
        // The inner block ends the lifetime of these Refs before the label, which a goto could not
        // otherwise reach past their initialisation.
        Ref os_kept;
        PyObject* os = lookup_global(name.os, lookups.os, os_kept);
        if (!os) FAIL(statement_line);
        Ref path = attribute(os, os_kept, name.path, lookups.path);
        if (!path) FAIL(statement_line);
        Ref asked = attribute(path.get(), function, slot);
        if (!asked) FAIL(statement_line);
        return asked;
    }
failure:
    return Ref();
}

// Runs the statements in line order, each in a block that drops its temporaries at the end. Values
// needed later pass from block to block through local, and a failure leaves by the single exit,
// where local is released on return.
PyObject* report(PyObject* const* arguments, Thread thread) {
    PyObject* const train_log_path = arguments[0];
    PyObject* const test_log_path = arguments[1];
    PyObject* const scale = arguments[2];
    ErrorLocation where{};
    Ref local[local_count];
    // Left unset until the os.path.exists block; a failure before that goes to the exit, which
    // doesn't read it.
    int has_test_log;
    {
        // Looked up in the namespace rather than called directly, so a replacement bound under
        // that name is the one that runs.
        Ref get_train_data = lookup_global(name.get_train_data, lookups.get_train_data);
        if (!get_train_data) FAIL(22);
        Ref result = call(thread, get_train_data.get(), train_log_path, scale);
        if (!result) FAIL(22);
        // Fills sampled_count neighbouring slots starting at train_iters, so the order of the
        // slots must match the order of the schema's sampled columns. On a wrong count no slot is
        // changed.
        if (!unpack_exactly(std::move(result), &local[train_iters], train_log.sampled_count)) FAIL(22);
    }
    {
        Ref split = os_path_function(name.split, lookups.split, 23, where);
        // A plain goto, since FAIL would replace the native line recorded inside os_path_function
        // with this one.
        if (!split) goto failure;
        Ref parts = call(thread, split.get(), train_log_path);
        if (!parts) FAIL(23);
        // "logs/run.txt" gives "logs" in log_dir and "run.txt" in the slot after it, which the
        // last statement reads as log_name.
        if (!unpack_exactly(std::move(parts), &local[log_dir], 2)) FAIL(23);
    }
    {
        Ref plt_kept;
        PyObject* plt = lookup_global(name.plt, lookups.plt, plt_kept);
        if (!plt) FAIL(25);
        Ref figure = attribute(plt, plt_kept, name.figure, lookups.figure);
        if (!figure) FAIL(25);
        local[fig] = call(thread, figure.get());
        if (!local[fig]) FAIL(25);
    }
    {
        Ref exists = os_path_function(name.exists, lookups.exists, 27, where);
        if (!exists) goto failure;
        Ref found = call(thread, exists.get(), test_log_path);
        if (!found) FAIL(27);
        // truth_of gives -1 when the test raised. That must be sorted out here, because the
        // conditions below would take -1 for true.
        if ((has_test_log = truth_of(found.get())) < 0) FAIL(27);
    }
    if (has_test_log) {
        Ref get_test_data = lookup_global(name.get_test_data, lookups.get_test_data);
        if (!get_test_data) FAIL(28);
        Ref result = call(thread, get_test_data.get(), test_log_path, scale);
        if (!result) FAIL(28);
        if (!unpack_exactly(std::move(result), &local[test_iters], test_log.sampled_count)) FAIL(28);
    }
    {
        // Without a test log the test slots are still empty, so train_only_layout must not name
        // them in a curve: plot would be handed a null argument.
        const Layout& layout = has_test_log ? train_and_test_layout : train_only_layout;
        for (const Panel* panel = layout.panels; panel != layout.panels + layout.panel_count; ++panel) {
            {
                Method add_subplot = method(local[fig].get(), name.add_subplot,
                                            lookups.report_statement[panel->line]);
                if (!add_subplot) FAIL(panel->line);
                // Each panel replaces the previous subplot in the same slot, so title, curves and
                // legend must all be done before the next panel starts.
                local[sp] = call(thread, add_subplot, *panel->position);
                if (!local[sp]) FAIL(panel->line);
            }
            {
                // The method is fetched before the title is formatted, the order in which the
                // interpreter evaluates such a call. If both would fail, the missing set_title is
                // what gets reported.
                Method set_title = method(local[sp].get(), name.set_title,
                                          lookups.report_statement[panel->title_line]);
                if (!set_title) FAIL(panel->title_line);
                Method format = method(*panel->title_template, name.format, lookups.format);
                if (!format) FAIL(panel->title_line);
                Ref title = call(thread, format, scale);
                if (!title) FAIL(panel->title_line);
                Ref done = call(thread, set_title, title.get());
                if (!done) FAIL(panel->title_line);
            }
            for (const Curve* curve = panel->curves; curve != panel->curves + panel->curve_count; ++curve) {
                Method plot = method(local[sp].get(), name.plot, lookups.report_statement[curve->line]);
                if (!plot) FAIL(curve->line);
                PyObject* const x = local[curve->x].get();
                PyObject* const y = local[curve->y].get();
                // A null label selects the call without the keyword.
                Ref done = curve->label ? call_with_keywords(thread, plot, state.keyword_names.label,
                                                             x, y, *curve->label)
                                        : call(thread, plot, x, y);
                if (!done) FAIL(curve->line);
            }
            // A legend_line of 0 means that the panel has no legend.
            if (panel->legend_line) {
                Method legend = method(local[sp].get(), name.legend,
                                       lookups.report_statement[panel->legend_line]);
                if (!legend) FAIL(panel->legend_line);
                Ref done = call_with_keywords(thread, legend, state.keyword_names.loc, name.best);
                if (!done) FAIL(panel->legend_line);
            }
        }
    }
    {
        Ref plt_kept;
        PyObject* plt = lookup_global(name.plt, lookups.plt, plt_kept);
        if (!plt) FAIL(53);
        Ref show = attribute(plt, plt_kept, name.show, lookups.show);
        if (!show) FAIL(53);
        // Showing can last until the window is closed. The figure outlives that through
        // local[fig], which the save below depends on.
        Ref done = call(thread, show.get());
        if (!done) FAIL(53);
    }
    {
        // The figure's own savefig: pyplot's would save a new, empty figure
        // once a closed window has taken this one away.
        Method savefig = method(local[fig].get(), name.savefig, lookups.report_statement[54]);
        if (!savefig) FAIL(54);
        Ref join = os_path_function(name.join, lookups.join, 54, where);
        if (!join) goto failure;
        // The suffix is added to the whole file name, so an extension already there stays in the
        // image's name.
        Ref image_name = steal(PyNumber_Add(local[log_name].get(), name.jpg));
        if (!image_name) FAIL(54);
        Ref image_path = call(thread, join.get(), local[log_dir].get(), image_name.get());
        if (!image_path) FAIL(54);
        Ref done = call(thread, savefig, image_path.get());
        if (!done) FAIL(54);
    }
    Py_RETURN_NONE;
failure:
    // The entry is added while the exception is still pending and before the locals are released
    // on return.
    add_traceback_entry(show_logs_function.qualified_name, where);
    return nullptr;
}

}  // namespace trendchart
