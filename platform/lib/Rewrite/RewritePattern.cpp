//===- RewritePattern.cpp - Rewrite patterns ------------------------------===//
//
// Construction of patterns: the root, the benefit and the generated-op
// names, which are resolved to op-name records of the pattern's context.
//
//===----------------------------------------------------------------------===//
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;

// The root name is resolved against the context once, here, so the pattern holds an op-name record
// instead of a string.
RewritePattern::RewritePattern(StringRef rootName, PatternBenefit benefit,
                               NorvContext *context,
                               ArrayRef<StringRef> generatedNames)
    : rootKind(RootKind::OperationName),
      rootName(OperationName(rootName, context)), benefit(benefit),
      context(context) {
  // Called from the body because setGeneratedOps reads the context member, which the initializer
  // list has set by then.
  setGeneratedOps(generatedNames);
}

// The initializer list passes no root name or interface; RootKind::Any marks that neither applies.
RewritePattern::RewritePattern(MatchAnyOpTypeTag, PatternBenefit benefit,
                               NorvContext *context,
                               ArrayRef<StringRef> generatedNames)
    : rootKind(RootKind::Any), benefit(benefit), context(context) {
  setGeneratedOps(generatedNames);
}

RewritePattern::RewritePattern(MatchInterfaceOpTypeTag,
                               wexo::TypeID interfaceID, PatternBenefit benefit,
                               NorvContext *context,
                               ArrayRef<StringRef> generatedNames)
    : rootKind(RootKind::Interface), rootInterface(interfaceID),
      benefit(benefit), context(context) {
  setGeneratedOps(generatedNames);
}

RewritePattern::~RewritePattern() = default;

void RewritePattern::anchor() {}

// Appends without clearing, so a second call would add to the names of the first. Duplicates are
// kept, and an empty list leaves generatedOps as it was.
void RewritePattern::setGeneratedOps(ArrayRef<StringRef> names) {
  generatedOps.reserve(names.size());
  for (StringRef name : names)
    generatedOps.push_back(OperationName(name, context));
}
