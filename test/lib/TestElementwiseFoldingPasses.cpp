//===- TestElementwiseFoldingPasses.cpp - Test passes of one family
//------------===//
#include "TestPasses.h"

void norv::registerTestElementwiseFoldingPasses(PassRegistry &) {}
