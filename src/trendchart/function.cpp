// The function type: creation, attributes, calls and the cycle collector's
// view of it. A call goes straight to the descriptor's argument binding.
#include "function.h"

#include <structmember.h>

#include "binding.h"

namespace trendchart {
namespace {

// Python callables built around a constant descriptor, from allocation to collection. new_function
// fills every field and only then shows the object to the cycle collector; after that the
// interpreter reaches the rest through the slots of the static type. A call reads nothing but the
// descriptor, so the object fields serve only display and introspection. The object owns the
// references named in the two field lists but merely points at its descriptor, which must outlive
// it. The setters that accept a value all write through store().
FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// Nothing but the descriptor goes to the binding: assigning __defaults__ or __name__ changes what
// is shown, not how a call behaves.
PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t given, Keywords kw, Thread thread) {
    return bind_and_run(*as_function(self)->descriptor, args, given, kw, thread);
}

// Returns a new reference, as a getter must, so None is counted too.
PyObject* none_if_null(PyObject* object) {
    if (!object) object = Py_None;
    Py_INCREF(object);
    return object;
}

using Field = PyObject* FunctionObject::*;

// What the cycle collector clears. The name and the code description are
// kept, as by the interpreter's own functions: neither can close a cycle, and
// a cleared object may still be shown or read (its repr, __name__, __code__)
// by code that runs while the collector breaks a cycle.
constexpr Field cleared_fields[] = {
    &FunctionObject::module, &FunctionObject::globals, &FunctionObject::defaults,
    &FunctionObject::doc, &FunctionObject::dict,
};
// Each owned field belongs in exactly one of the two lists: traverse and dealloc walk both, so a
// field left out would leak and hide its cycles.
constexpr Field kept_fields[] = {&FunctionObject::name, &FunctionObject::code};

// Py_VISIT expands to code that uses the parameter names `visit` and `arg`, and returns early on a
// nonzero result.
int traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    for (Field field : kept_fields) Py_VISIT(f->*field);
    for (Field field : cleared_fields) Py_VISIT(f->*field);
    return 0;
}

int clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    // Py_CLEAR nulls the field before releasing it, so code run by the release finds null and not
    // a dying object.
    for (Field field : cleared_fields) Py_CLEAR(f->*field);
    return 0;
}

void dealloc(PyObject* self) {
    // Untracked first: the releases below may run code that starts a collection, which must not
    // traverse a half-emptied object.
    PyObject_GC_UnTrack(self);
    clear(self);
    FunctionObject* f = as_function(self);
    for (Field field : kept_fields) Py_CLEAR(f->*field);
    PyObject_GC_Del(self);
}

PyObject* repr(PyObject* self) {
    return text_from_format("<function " PYGLUE_TEXT_CONVERSION " at %p>",
                            text_argument(as_function(self)->name), static_cast<void*>(self));
}

// An attribute assignment: `field` takes `value` (null allowed) and lets go
// of what it held.
int store(PyObject*& field, PyObject* value) {
    // The new reference is taken before the old one goes, so storing the value already held cannot
    // free it. Py_XSETREF also fills the field before the release, which may run code.
    Py_XINCREF(value);
    Py_XSETREF(field, value);
    return 0;
}

// Gives the -1 that a setter returns on failure, leaving the field untouched.
int refuse(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return -1;
}

PyObject* get_name(PyObject* self, void*) { return none_if_null(as_function(self)->name); }

int set_name(PyObject* self, PyObject* value, void*) {
    // Deleting an attribute arrives as a null value, so `del f.__name__` is refused as well.
    if (!value || !is_text(value)) return refuse("__name__ must be set to a string object");
    return store(as_function(self)->name, value);
}

PyObject* get_doc(PyObject* self, void*) { return none_if_null(as_function(self)->doc); }

// Takes any object; deletion stores null, which reads back as None.
int set_doc(PyObject* self, PyObject* value, void*) { return store(as_function(self)->doc, value); }

PyObject* get_defaults(PyObject* self, void*) { return none_if_null(as_function(self)->defaults); }

int set_defaults(PyObject* self, PyObject* value, void*) {
    // None and deletion both end as null, the one form for no defaults.
    if (value == Py_None) value = nullptr;
    if (value && !PyTuple_Check(value)) return refuse("__defaults__ must be set to a tuple object");
    return store(as_function(self)->defaults, value);
}

PyObject* get_dict(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    // If the dictionary cannot be made, the field stays null and a later read tries again.
    if (!f->dict && !(f->dict = PyDict_New())) return nullptr;
    Py_INCREF(f->dict);
    return f->dict;
}

int set_dict(PyObject* self, PyObject* value, void*) {
    if (!value || !PyDict_Check(value)) return refuse("__dict__ must be set to a dictionary");
    return store(as_function(self)->dict, value);
}

PyGetSetDef getset[] = {
    {const_cast<char*>("__name__"), get_name, set_name, nullptr, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_name"), get_name, set_name, nullptr, nullptr},)
    {const_cast<char*>("__qualname__"), get_name, set_name, nullptr, nullptr},
    {const_cast<char*>("__doc__"), get_doc, set_doc, nullptr, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_doc"), get_doc, set_doc, nullptr, nullptr},)
    {const_cast<char*>("__defaults__"), get_defaults, set_defaults, nullptr, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_defaults"), get_defaults, set_defaults, nullptr, nullptr},)
    {const_cast<char*>("__dict__"), get_dict, set_dict, nullptr, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_dict"), get_dict, set_dict, nullptr, nullptr},)
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {const_cast<char*>("__globals__"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_globals"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},)
    {const_cast<char*>("__code__"), T_OBJECT, offsetof(FunctionObject, code), READONLY, nullptr},
    PYGLUE_PYTHON2_ONLY({const_cast<char*>("func_code"), T_OBJECT, offsetof(FunctionObject, code), READONLY, nullptr},)
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject type = [] {
    PyTypeObject t{};
    set_refcount(t, 1);
    t.tp_name = "log.trendchart.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = dealloc;
    t.tp_repr = repr;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = traverse;
    t.tp_clear = clear;
    t.tp_members = members;
    t.tp_getset = getset;
    // Lets the generic attribute functions keep arbitrary attributes in the same dictionary that
    // __dict__ shows.
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    set_entry<call>(t, offsetof(FunctionObject, entry));
    return t;
}();

}  // namespace

PyTypeObject* function_type() { return &type; }

Ref new_function(const FunctionDescriptor& descriptor, PyObject* module_name, PyObject* globals,
                 Ref code, Ref defaults) {
    // The memory comes with its fields unset, so each one needs a value before tracking, the null
    // ones included.
    FunctionObject* f = PyObject_GC_New(FunctionObject, &type);
    if (!f) return Ref();
    set_entry_slot<call>(f->entry);
    f->descriptor = &descriptor;
    f->name = borrow(*descriptor.name).release();
    f->module = borrow(module_name).release();
    f->globals = borrow(globals).release();
    f->code = code.release();
    f->defaults = defaults.release();
    f->doc = nullptr;
    f->dict = nullptr;
    // Tracked last, since any later collection may traverse the object.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return steal(reinterpret_cast<PyObject*>(f));
}

}  // namespace trendchart
