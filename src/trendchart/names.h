// The module's names: every identifier and text constant that it hands to
// the interpreter as an object, one row each, as X(field, text). The rows
// make the fields of Names and the initialiser's table of their texts; the
// columns of the logs' tables come from the schemas' header. A name is added
// by a row.
#pragma once

#include "schemas.h"

// Interned: equal names anywhere are these very objects.
#define TRENDCHART_INTERNED_NAMES(X)              \
    TRENDCHART_COLUMN_NAMES(X)                    \
    X(star, "*")                                  \
    X(add_subplot, "add_subplot")                 \
    X(best, "best")                               \
    X(cline_in_traceback, "cline_in_traceback")   \
    X(exists, "exists")                           \
    X(fig, "fig")                                 \
    X(figure, "figure")                           \
    X(format, "format")                           \
    X(get_test_data, "get_test_data")             \
    X(get_train_data, "get_train_data")           \
    X(import, "__import__")                       \
    X(join, "join")                               \
    X(label, "label")                             \
    X(legend, "legend")                           \
    X(loc, "loc")                                 \
    X(log_dir, "log_dir")                         \
    X(log_file, "log_file")                       \
    X(log_name, "log_name")                       \
    X(module_name, "log.trendchart")              \
    X(matplotlib_pyplot, "matplotlib.pyplot")     \
    X(names, "names")                             \
    X(os, "os")                                   \
    X(pandas, "pandas")                           \
    X(path, "path")                               \
    X(pd, "pd")                                   \
    X(plot, "plot")                               \
    X(plt, "plt")                                 \
    X(read_csv, "read_csv")                       \
    X(result, "result")                           \
    X(savefig, "savefig")                         \
    X(scale, "scale")                             \
    X(set_title, "set_title")                     \
    X(show, "show")                               \
    X(show_logs, "show_logs")                     \
    X(sp, "sp")                                   \
    X(split, "split")                             \
    X(test, "__test__")                           \
    X(test_iters, "test_iters")                   \
    X(test_log, "test_log")                       \
    X(test_loss, "test_loss")                     \
    X(to_numeric, "to_numeric")                   \
    X(train_bbox_loss, "train_bbox_loss")         \
    X(train_cls_loss, "train_cls_loss")           \
    X(train_iters, "train_iters")                 \
    X(train_log, "train_log")                     \
    X(train_rpn_cls_loss, "train_rpn_cls_loss")   \
    X(train_rpn_loss_bbox, "train_rpn_loss_bbox") \
    X(values, "values")

// Plain byte strings of exactly their length, not interned.
#define TRENDCHART_TEXTS(X)                       \
    X(accuracy_title, "{} iters vs. accuracy")    \
    X(loss_title, "{} iters vs. loss")            \
    X(test_loss_label, "test loss")               \
    X(jpg, TRENDCHART_IMAGE_SUFFIX)                                \
    X(file_name, source_file_name)
