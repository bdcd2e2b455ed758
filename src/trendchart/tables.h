// The module's constant tables: its names and shared integers, the function
// descriptors, the logs' schemas as the readers read them and the report's
// layout. Read by the chief source alone, whose statements they describe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "module.h"
#include "schemas.h"
#include "state.h"
#include "unpack.h"

namespace trendchart {

// The bodies, in the chief source.
PyObject* read_train_log(PyObject* const* arguments, Thread thread);
PyObject* read_test_log(PyObject* const* arguments, Thread thread);
PyObject* report(PyObject* const* arguments, Thread thread);

namespace {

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

}  // namespace
}  // namespace trendchart
