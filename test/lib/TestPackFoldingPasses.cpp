//===- TestPackFoldingPasses.cpp - Test passes of one family ------------===//
#include "TestPasses.h"

void norv::registerTestPackFoldingPasses(PassRegistry &) {}
