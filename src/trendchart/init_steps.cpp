// The initialiser's steps that hold no failure site of their own: each says
// by its result whether it worked, and the initialiser records where.
#include "init_steps.h"

#include <cstring>

#include "compat_frames.h"
#include "compat_path.h"
#include "state.h"

namespace trendchart {

// The path this build took, in a section of its own that nothing loads.
__attribute__((section(".trendchart.path"), used)) const char interpreter_path[] = TRENDCHART_PATH_NAME;

namespace {

constexpr char module_full_name[] = "log.trendchart";

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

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

}  // namespace

Ref create_module() {
    // Loaded from the package `log`, the interpreter names it log.trendchart.
    static ModuleDefinition definition("trendchart", nullptr, no_methods);
    return create_module(definition);
}

bool version_accepted() {
    char built_for[16];
    char running[16];
    PyOS_snprintf(built_for, sizeof built_for, "%d.%d", TRENDCHART_BUILT_FOR_MAJOR,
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
                    state.empty_bytes, state.empty_tuple, state.names.file_name, *f.name,
                    f.first_line);
}

Ref new_defaults(const FunctionDescriptor& f) {
    return new_tuple_of(f.defaults, f.maximum - f.required);
}

bool bind(PyObject* name, const Ref& value) {
    return PyDict_SetItem(state.namespace_, name, value.get()) == 0;
}

}  // namespace trendchart
