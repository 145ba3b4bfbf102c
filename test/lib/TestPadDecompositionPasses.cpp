//===- TestPadDecompositionPasses.cpp - Test passes of one family
//------------===//
#include "TestPasses.h"

void norv::registerTestPadDecompositionPasses(PassRegistry &) {}
