/* Callgrind's client requests for the benchmark driver: zero the counters
   before a measured loop, and dump them under a label after it, so that one
   run under callgrind gives one profile per case. Outside valgrind each
   request is a handful of no-op instructions. */
#include <Python.h>
#include <valgrind/callgrind.h>

static PyObject *zero(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    CALLGRIND_ZERO_STATS;
    Py_RETURN_NONE;
}

static PyObject *dump(PyObject *self, PyObject *label) {
    const char *text = PyString_AsString(label);
    (void)self;
    if (!text) return NULL;
    CALLGRIND_DUMP_STATS_AT(text);
    Py_RETURN_NONE;
}

static PyObject *running(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return PyBool_FromLong(RUNNING_ON_VALGRIND);
}

static PyMethodDef methods[] = {
    {"zero", zero, METH_NOARGS, "Zero callgrind's counters."},
    {"dump", dump, METH_O, "Dump callgrind's counters under a label, then zero them."},
    {"running", running, METH_NOARGS, "True under valgrind."},
    {NULL, NULL, 0, NULL},
};

PyMODINIT_FUNC initcallgrind_marks(void) {
    Py_InitModule("callgrind_marks", methods);
}
