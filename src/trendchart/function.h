// The type of the module's function objects: a callable that carries a
// FunctionDescriptor and shows a function's attributes (__name__, __code__,
// __defaults__, __globals__, __dict__). It is no function all the same: it
// takes no weak references, and inspect.signature does not read it.
#pragma once

#include "module.h"
#include "glue.h"

namespace trendchart {

struct FunctionObject {
    PyObject_HEAD
    EntrySlot entry;  // the vectorcall entry on 3
    const FunctionDescriptor* descriptor;
    PyObject* name;  // __name__ and __qualname__
    PyObject* module;
    PyObject* globals;
    PyObject* code;
    PyObject* defaults;  // null: None
    PyObject* doc;  // null: None
    PyObject* dict;  // made on first use
};

// The type object, made ready by the initialiser before first use.
PyTypeObject* function_type();

// A new function object for the descriptor, or an empty Ref with an
// exception set. Takes over its code description and its defaults tuple
// (empty for none).
Ref new_function(const FunctionDescriptor& descriptor, PyObject* module_name, PyObject* globals,
                 Ref code, Ref defaults);

}  // namespace trendchart
