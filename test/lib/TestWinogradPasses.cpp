//===- TestWinogradPasses.cpp - Test passes of one family ------------===//
#include "TestPasses.h"

void norv::registerTestWinogradPasses(PassRegistry &) {}
