//===- VectorExecutors.cpp - Executors of the vector dialect --------------===//
//
// Not written yet: no vector op has an executor, so running one is the
// interpreter's usual error naming the op. Vector values (shape, elements,
// poison per element) already exist in RuntimeValue.
//
//===----------------------------------------------------------------------===//

#include <norv/Interp/Interpreter.h>

void norv::interp::registerVectorExecutors(ExecutorRegistry &) {}
