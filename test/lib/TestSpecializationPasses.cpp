//===- TestSpecializationPasses.cpp - Test passes of one family
//------------===//
#include "TestPasses.h"

void norv::registerTestSpecializationPasses(PassRegistry &) {}
