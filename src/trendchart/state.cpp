// The process-wide records, and the module import that reads them.
#include "state.h"

#include "call.h"
#include "module.h"

namespace trendchart {

ModuleState state;

Ref import_module(PyObject* name, PyObject* fromlist, long level) {
    Ref import = steal(PyObject_GetAttr(state.builtins, state.names.import));
    if (!import) return Ref();
    Ref empty_list;
    // When the caller gives none, empty_list owns the substitute until this function returns, so
    // the plain fromlist pointer stays valid throughout the call below.
    if (!fromlist) {
        empty_list = steal(PyList_New(0));
        if (!empty_list) return Ref();
        fromlist = empty_list.get();
    }
    // Borrowed from the module, hence no Ref; the locals and the level are new objects and are
    // released on return.
    PyObject* globals = PyModule_GetDict(state.module);
    if (!globals) return Ref();
    Ref locals = steal(PyDict_New());
    if (!locals) return Ref();
    Ref level_object = steal(integer_from(level));
    if (!level_object) return Ref();
    return call(import.get(), name, globals, locals.get(), fromlist, level_object.get());
}

}  // namespace trendchart
