// The Reader's views (reader_views.cpp): the methods that make Python objects of what a
// reader holds.
#pragma once

#include "binding.h"

namespace rawlog {

// A layout table as a tuple of array.array('d'), one per column of its schema.
PyObject* reader_table_at(PyObject* self, int index);
template <int index>
PyObject* reader_table(PyObject* self, PyObject*) {
    return reader_table_at(self, index);
}
PyObject* reader_table_named(PyObject* self, PyObject* name);
PyObject* reader_printed(PyObject* self, PyObject* name);
PyObject* reader_series_tables(PyObject* self, PyObject*);
PyObject* reader_series(PyObject* self, PyObject* name);
PyObject* reader_sparse_series(PyObject* self, PyObject* name);
PyObject* reader_record_attempts(PyObject* self, PyObject* name);
PyObject* reader_attempts(PyObject* self, PyObject*);
PyObject* reader_parameters(PyObject* self, PyObject*);

}  // namespace rawlog
