// temporary
#include <norv/Interp/Interpreter.h>
using namespace norv::interp;
// Registers no executors: the registry passed in is left untouched.
void norv::interp::registerVectorExecutors(ExecutorRegistry &) {}
