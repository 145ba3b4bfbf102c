//===- CastingTest.cpp - Tests of isa, cast and dyn_cast -----------------===//
#include <wexo/Casting.h>

#include <gtest/gtest.h>

using namespace wexo;

namespace {
// A pointer hierarchy with a kind field.
struct Shape {
  // The tag is set once by the derived constructor, and classof reads nothing else, so each
  // subclass must pass its own kind.
  enum Kind { CircleKind, SquareKind } kind;
  explicit Shape(Kind k) : kind(k) {}
};
struct Circle : Shape {
  Circle() : Shape(CircleKind) {}
  static bool classof(const Shape *s) { return s->kind == CircleKind; }
};
struct Square : Shape {
  Square() : Shape(SquareKind) {}
  static bool classof(const Shape *s) { return s->kind == SquareKind; }
};

// A value-wrapper family over a pointer, as types and attributes are.
struct Handle {
  const Shape *impl = nullptr;
  Handle() = default;
  Handle(const Shape *impl) : impl(impl) {}
  explicit operator bool() const { return impl != nullptr; }
};
struct CircleHandle : Handle {
  using Handle::Handle;
  // This conversion does not check the kind. A Handle to a Square would be wrapped just the same,
  // so the check has to come from classof beforehand.
  CircleHandle(Handle h) : Handle(h) {}
  // Forwards the wrapped pointer to the pointer form of isa, so the kind test lives in
  // Circle::classof alone.
  static bool classof(Handle h) { return isa<Circle>(h.impl); }
};

// An op-like wrapper built from a pointer to the base.
struct SquareOp {
  Shape *shape = nullptr;
  SquareOp() = default;
  // Being explicit, this constructor is not used for implicit conversions, so a cast to SquareOp
  // has to construct the wrapper directly.
  explicit SquareOp(Shape *s) : shape(s) {}
  explicit operator bool() const { return shape != nullptr; }
  static bool classof(Shape *s) { return isa<Square>(s); }
};

TEST(CastingTest, PointerFamily) {
  Circle circle;
  Square square;
  Shape *c = &circle, *s = &square;
  EXPECT_TRUE(isa<Circle>(c));
  EXPECT_FALSE(isa<Circle>(s));
  // With several target types one match is enough: c is not a Square, but it is a Circle.
  EXPECT_TRUE((isa<Square, Circle>(c)));
  // Shape has no classof, so this check and the next must be answered from the static types.
  EXPECT_TRUE(isa<Shape>(c)) << "a type onto itself";
  EXPECT_TRUE(isa<Shape>(&circle)) << "an upcast";
  EXPECT_EQ(cast<Circle>(c), &circle);
  EXPECT_EQ(dyn_cast<Circle>(s), nullptr);
  const Shape *constShape = &square;
  // The result keeps the constness of the source, hence const Square *.
  const Square *sq = dyn_cast<Square>(constShape);
  EXPECT_EQ(sq, &square);

  Shape *null = nullptr;
  EXPECT_FALSE(isa_and_present<Circle>(null));
  EXPECT_EQ(dyn_cast_if_present<Circle>(null), nullptr);
  EXPECT_EQ(cast_if_present<Circle>(null), nullptr);
  EXPECT_EQ(cast_if_present<Circle>(c), &circle);
}

TEST(CastingTest, ValueWrappersAndOpWrappers) {
  Circle circle;
  Square square;
  Handle hc(&circle), hs(&square);
  EXPECT_TRUE(isa<CircleHandle>(hc));
  EXPECT_FALSE(isa<CircleHandle>(hs));
  CircleHandle ch = cast<CircleHandle>(hc);
  EXPECT_EQ(ch.impl, &circle);
  // A wrapper cannot be compared with nullptr here, so a failed dyn_cast shows up as a wrapper
  // that converts to false.
  EXPECT_FALSE(static_cast<bool>(dyn_cast<CircleHandle>(hs)));
  EXPECT_TRUE(isa<Handle>(ch)) << "an upcast of a wrapper";
  EXPECT_FALSE(isa_and_present<CircleHandle>(Handle()));
  EXPECT_FALSE(static_cast<bool>(dyn_cast_if_present<CircleHandle>(Handle())));

  Shape *s = &square, *c = &circle;
  SquareOp op = cast<SquareOp>(s);
  EXPECT_EQ(op.shape, &square);
  EXPECT_FALSE(static_cast<bool>(dyn_cast<SquareOp>(c)));
  EXPECT_TRUE(isa<SquareOp>(s));
}

#ifndef NDEBUG
// EXPECT_DEATH runs its statement in a child process and matches the text against what that
// process prints to stderr, so these patterns depend on the wording of the assertion messages.
TEST(CastingDeathTest, NullInputsAreAsserted) {
  Shape *null = nullptr;
  EXPECT_DEATH((void)isa<Circle>(null), "null");
  EXPECT_DEATH((void)dyn_cast<CircleHandle>(Handle()), "null");
  Square square;
  Shape *s = &square;
  EXPECT_DEATH((void)cast<Circle>(s), "incompatible");
}
#endif
} // namespace
