//===- LocationDiagnosticsTest.cpp - Locations and diagnostics -----------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;

namespace {
// Checks how locations are uniqued and normalised in a context, and how a diagnostic travels from
// an emit call to the context's handlers. The fixture builds a fresh context and three ready
// locations for each test, so handlers registered by one test cannot reach another. Object
// lifetime drives the diagnostic tests: a message still in flight is delivered when its object is
// destroyed, and a collector or handler takes part while it is in scope. That is why several tests
// open inner blocks before they check results.
class LocationTest : public ::testing::Test {
protected:
  // Must stay ahead of the locations, because members are initialised in declaration order and the
  // initialisers below use the context.
  NorvContext ctx;
  Location unknown = UnknownLoc::get(&ctx);
  Location a = FileLineColLoc::get(&ctx, "a.nir", 1, 2);
  Location b = FileLineColLoc::get(&ctx, "b.nir", 3, 4);
};

TEST_F(LocationTest, KindsAndUniquing) {
  EXPECT_EQ(Location(FileLineColLoc::get(&ctx, "a.nir", 1, 2)), a);
  EXPECT_NE(Location(FileLineColLoc::get(&ctx, "a.nir", 1, 3)), a);
  auto file = cast<FileLineColLoc>(a);
  EXPECT_EQ(file.getFilename().getValue(), "a.nir");
  EXPECT_EQ(file.getLine(), 1u);
  EXPECT_EQ(file.getColumn(), 2u);
  EXPECT_TRUE(isa<LocationAttr>(Attribute(a)));
  EXPECT_FALSE(isa<LocationAttr>(Attribute(StringAttr::get(&ctx, "a.nir"))));
  EXPECT_EQ(a->getContext(), &ctx);

  NameLoc named = NameLoc::get(StringAttr::get(&ctx, "x"));
  // Leaving out the child yields the unknown location, not a null one.
  EXPECT_EQ(named.getChildLoc(), unknown);
  EXPECT_EQ(NameLoc::get(StringAttr::get(&ctx, "x"), a).getChildLoc(), a);
}

TEST_F(LocationTest, FusedLocationsAreNormalised) {
  // Unknown parts vanish; one remaining part is returned as itself.
  EXPECT_EQ(FusedLoc::get(&ctx, {unknown, a, a}), a);
  EXPECT_EQ(FusedLoc::get(&ctx, {}), unknown);
  Location ab = FusedLoc::get(&ctx, {a, b});
  ASSERT_TRUE(isa<FusedLoc>(ab));
  EXPECT_EQ(cast<FusedLoc>(ab).getLocations().size(), 2u);
  // Nested fusions with the same metadata flatten; repeats are dropped.
  EXPECT_EQ(FusedLoc::get(&ctx, {ab, b, a}), ab);
  // Order is part of the identity. The nested case above expands to a, b, b, a, keeps the first of
  // each and gives a, b again, while b, a is another location.
  EXPECT_NE(FusedLoc::get(&ctx, {b, a}), ab);
  // Metadata keeps even a single part fused, and is not flattened away.
  Attribute meta = StringAttr::get(&ctx, "meta");
  Location withMeta = FusedLoc::get(&ctx, {a}, meta);
  ASSERT_TRUE(isa<FusedLoc>(withMeta));
  EXPECT_EQ(cast<FusedLoc>(withMeta).getMetadata(), meta);
  Location outer = FusedLoc::get(&ctx, {withMeta, b});
  EXPECT_EQ(cast<FusedLoc>(outer).getLocations()[0], withMeta);
}

TEST_F(LocationTest, DiagnosticLocationsPrintAsFileLineColumn) {
  auto render = [](Location loc) {
    std::string text;
    wexo::raw_string_ostream os(text);
    printDiagnosticLocation(os, loc);
    return text;
  };
  EXPECT_EQ(render(a), "a.nir:1:2");
  // A named location prints the position of its child and drops the name; with no known child, as
  // in the next check, the quoted name is what remains.
  EXPECT_EQ(render(NameLoc::get(StringAttr::get(&ctx, "n"), b)), "b.nir:3:4");
  EXPECT_EQ(render(NameLoc::get(StringAttr::get(&ctx, "n"))), "\"n\"");
  // A fused location prints its first part, here b.
  EXPECT_EQ(render(FusedLoc::get(&ctx, {b, a})), "b.nir:3:4");
  EXPECT_EQ(render(unknown), "loc(unknown)");
}

TEST_F(LocationTest, CollectorCapturesMessagesAndNotes) {
  DiagnosticCollector collector(&ctx);
  {
    // The block ends the life of diag, which hands the error and its notes to the collector before
    // the size is checked.
    InFlightDiagnostic diag = emitError(a, "expected ");
    diag << 3 << " operands, got " << int64_t(-1) << ' ' << "x" << 'y';
    diag.attachNote(b) << "see here";
    // Without a location of its own, a note takes that of the error, so notes[1] is expected at a.
    diag.attachNote() << "and here";
  }
  // The temporary dies at the end of this statement, so the warning is reported at once.
  emitWarning(b) << "careful";
  ASSERT_EQ(collector.size(), 2u);
  const Diagnostic &error = collector[0];
  EXPECT_EQ(error.getSeverity(), DiagnosticSeverity::Error);
  EXPECT_EQ(error.getLocation(), a);
  EXPECT_EQ(error.str(), "expected 3 operands, got -1 xy");
  std::vector<const Diagnostic *> notes = error.getNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]->str(), "see here");
  EXPECT_EQ(notes[0]->getLocation(), b);
  EXPECT_EQ(notes[1]->getLocation(), a);
  EXPECT_EQ(notes[1]->getSeverity(), DiagnosticSeverity::Note);
  EXPECT_EQ(collector[1].getSeverity(), DiagnosticSeverity::Warning);
}

TEST_F(LocationTest, InFlightDiagnosticsConvertToFailure) {
  DiagnosticCollector collector(&ctx);
  auto fail = [&]() -> LogicalResult { return emitError(a) << "bad"; };
  auto failValue = [&]() -> FailureOr<int> { return emitError(a) << "worse"; };
  EXPECT_TRUE(failed(fail()));
  EXPECT_TRUE(failed(failValue()));
  // Converting to a failed result does not swallow the message: both lambdas' diagnostics were
  // still delivered.
  EXPECT_EQ(collector.size(), 2u);
  // An abandoned diagnostic is never reported; a reported one only once.
  InFlightDiagnostic dropped = emitError(a) << "dropped";
  dropped.abandon();
  InFlightDiagnostic early = emitRemark(a) << "early";
  early.report();
  EXPECT_FALSE(early.isActive());
  // Two from the lambdas plus the early remark make 3; the abandoned one adds nothing.
  EXPECT_EQ(collector.size(), 3u);
  // With no location the failure is still returned but nothing is emitted, so the count rises from
  // 3 to 4 through the next call alone.
  EXPECT_TRUE(failed(emitOptionalError(std::nullopt, "silent")));
  EXPECT_TRUE(failed(emitOptionalError(b, "loud ", 7)));
  ASSERT_EQ(collector.size(), 4u);
  EXPECT_EQ(collector[3].str(), "loud 7");
}

TEST_F(LocationTest, HandlersRunNewestFirstUntilOneSucceeds) {
  std::vector<std::string> calls;
  // Registered first, hence asked last: it receives what both newer handlers decline.
  DiagnosticCollector oldest(&ctx);
  ScopedDiagnosticHandler passOn(&ctx, [&](Diagnostic &d) {
    calls.push_back("passOn:" + d.str());
    // Returning failure hands the diagnostic to the next older handler.
    return failure();
  });
  {
    ScopedDiagnosticHandler claim(&ctx, [&](Diagnostic &d) {
      calls.push_back("claim:" + d.str());
      return d.str() == "mine" ? success() : failure();
    });
    emitError(a) << "mine";
    emitError(a) << "other";
  }
  // After the scope the claiming handler is gone.
  emitError(a) << "late";
  // "mine" stops at claim, which returns success. "other" is declined twice and reaches the
  // collector, and so does "late", which claim no longer sees.
  EXPECT_EQ(calls, (std::vector<std::string>{"claim:mine", "claim:other",
                                             "passOn:other", "passOn:late"}));
  ASSERT_EQ(oldest.size(), 2u);
  EXPECT_EQ(oldest[0].str(), "other");
  EXPECT_EQ(oldest[1].str(), "late");
}

TEST_F(LocationTest, WithoutHandlerPrintsToStandardError) {
  // Capturing has to start before the block ends, since the text is printed when diag is
  // destroyed.
  testing::internal::CaptureStderr();
  {
    InFlightDiagnostic diag = emitError(a, "boom");
    diag.attachNote(b) << "because";
  }
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "a.nir:1:2: error: boom\nb.nir:3:4: note: because\n");
}

} // namespace
