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

#if PY_MAJOR_VERSION >= 3
#define text_of PyUnicode_AsUTF8
#else
#define text_of PyString_AsString
#endif

static PyObject *dump(PyObject *self, PyObject *label) {
    const char *text = text_of(label);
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

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "callgrind_marks", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_callgrind_marks(void) {
    return PyModule_Create(&definition);
}
#else
PyMODINIT_FUNC initcallgrind_marks(void) {
    Py_InitModule("callgrind_marks", methods);
}
#endif
