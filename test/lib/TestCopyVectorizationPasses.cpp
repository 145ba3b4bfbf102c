//===- TestCopyVectorizationPasses.cpp - Test passes of one family
//------------===//
#include "TestPasses.h"

void norv::registerTestCopyVectorizationPasses(PassRegistry &) {}
