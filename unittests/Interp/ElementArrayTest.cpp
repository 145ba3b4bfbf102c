//===- ElementArrayTest.cpp - Packed element storage of tensors -----------===//
//
// Every scalar type packs at its own width and reads back unchanged, and
// poison is tracked per element across the words of its bit vector (which
// costs nothing while no element is poison).
//
//===----------------------------------------------------------------------===//

#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/Interp/ElementArray.h>

#include <gtest/gtest.h>

using namespace norv;
using namespace norv::interp;

namespace {

class ElementArrayTest : public ::testing::Test {
protected:
  ElementArrayTest() : ctx(DialectRegistry()) {}
  NorvContext ctx;
};

Scalar scalar(uint64_t bits, uint64_t imag = 0, bool poison = false) {
  Scalar s;
  s.bits = bits;
  s.imag = imag;
  s.poison = poison;
  return s;
}

TEST_F(ElementArrayTest, ScalarsRoundTripAtTheirTypesWidth) {
  Type f32 = FloatType::getF32(&ctx), f64 = FloatType::getF64(&ctx);
  struct Case {
    Type type;
    unsigned bytes;
    Scalar value;
  } cases[] = {
      {IntegerType::get(&ctx, 1), 1, scalar(1)},
      {IntegerType::get(&ctx, 3), 1, scalar(5)},
      {IntegerType::get(&ctx, 8), 1, scalar(0xff)},
      {IntegerType::get(&ctx, 16), 2, scalar(0x8001)},
      {IntegerType::get(&ctx, 32), 4, scalar(0x80000001)},
      {IntegerType::get(&ctx, 64), 8, scalar(0x8000000000000001)},
      {IndexType::get(&ctx), 8, scalar(~uint64_t(0))},
      {FloatType::getF16(&ctx), 2, scalar(0x7e01)},
      {FloatType::getBF16(&ctx), 2, scalar(0xffc1)},
      {f32, 4, scalar(0x7fc12345)},
      {f64, 8, scalar(0xfff8000000000abc)},
      {ComplexType::get(f32), 8, scalar(0x3f800000, 0xbf800000)},
      {ComplexType::get(f64), 16,
       scalar(0x3ff0000000000000, 0x8000000000000001)},
      // Wider than a scalar's word: both words are kept.
      {IntegerType::get(&ctx, 128), 16, scalar(~uint64_t(0), 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.bytes);
    std::vector<Scalar> in = {scalar(0), c.value, scalar(0, 0, true), c.value};
    ElementArray array = ElementArray::fromScalars(c.type, in);
    EXPECT_EQ(array.getElementBytes(), c.bytes);
    EXPECT_EQ(array.getStorageBytes(), 4 * c.bytes + sizeof(uint64_t));
    for (int64_t i = 0; i < 4; ++i)
      EXPECT_EQ(array.get(i), in[i]) << "element " << i;
    ElementArray filled = ElementArray::filled(c.type, 3, c.value);
    for (int64_t i = 0; i < 3; ++i)
      EXPECT_EQ(filled.get(i), c.value) << "filled element " << i;
  }
}

TEST_F(ElementArrayTest, PoisonIsTrackedPerElementAcrossWords) {
  Type f32 = FloatType::getF32(&ctx);
  ElementArray array(f32, 130);
  EXPECT_FALSE(array.hasPoison());
  EXPECT_EQ(array.getStorageBytes(), 130u * 4);
  const int64_t poisoned[] = {0, 63, 64, 129};
  for (int64_t i : poisoned)
    array.set(i, Scalar::poisoned());
  array.set(64, scalar(0x3f800000)); // storing a value clears its poison
  for (int64_t i = 0; i < 130; ++i)
    EXPECT_EQ(array.isPoison(i), i == 0 || i == 63 || i == 129) << i;

  // Copies carry poison both ways.
  ElementArray clean(f32, 2);
  clean.copyElement(0, array, 63);
  clean.copyElement(1, array, 64);
  EXPECT_TRUE(clean.get(0).poison);
  EXPECT_EQ(clean.get(1), scalar(0x3f800000));
  array.copyElement(63, clean, 1);
  EXPECT_FALSE(array.isPoison(63));

  // A poison fill marks exactly its elements.
  for (int64_t count : {1, 64, 65}) {
    ElementArray all = ElementArray::filled(f32, count, Scalar::poisoned());
    for (int64_t i = 0; i < count; ++i)
      EXPECT_TRUE(all.isPoison(i));
    all.set(count - 1, scalar(0));
    EXPECT_FALSE(all.isPoison(count - 1));
    if (count > 1) {
      EXPECT_TRUE(all.isPoison(count - 2));
    }
  }
}

} // namespace
