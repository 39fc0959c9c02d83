/*
 * Builds the builtin function object for one FunctionEntry row, with its module's name as
 * `__module__`.
 */
#include "python/py/function.hpp"

#include <deque>
#include <string>

#include "python/py/process_lifetime.hpp"
#include "python/py/static_text.hpp"

namespace tolvo_sdk::python::py {

Ref new_module_function(PyObject* module, const FunctionEntry& entry) {
    // A function object points at its method definition for as long as it lives.
    static ProcessLifetime<std::deque<PyMethodDef>> definitions;
    // A deque's emplace_back never moves earlier elements, so definitions that existing functions
    // point at stay valid.
    auto& definition = definitions->emplace_back(PyMethodDef{
        keep_text(std::string(entry.name())),
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry.call)),
        METH_VARARGS | METH_KEYWORDS,
        keep_text(docstring(entry.signature, entry.help)),
    });
    auto module_name = Ref::steal(PyModule_GetNameObject(module));
    // A failed name lookup returns the empty Ref with its Python error still set.
    if (!module_name) return module_name;
    return Ref::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
}

}  // namespace tolvo_sdk::python::py
