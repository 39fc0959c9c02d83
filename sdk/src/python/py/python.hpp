#pragma once
// The one way binding code includes the interpreter's headers: sizes in argument
// parsing are Py_ssize_t, and everything stays within the stable ABI.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
