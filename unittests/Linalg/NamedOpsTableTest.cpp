//===- NamedOpsTableTest.cpp - Every row of the named-op table ------------===//
//
// Builds each named op with static shapes derived from its own maps and
// checks registration, loops, the loop extents recovered from the shapes
// (sum expressions of convolutions included), the body and the default
// region hook; then the named elementwise ops on f32, i1 and i32.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Interfaces/SideEffectInterfaces.h>

#include <functional>
#include <set>

using namespace norv;
using namespace norv::linalg;
using norv::test::LinalgFixture;

namespace {

// One op class reduced to runtime values, so that a single loop can test ops of different C++
// types. The row does not own spec; it holds the address of what the class's getSpec() returns.
struct NamedRow {
  StringRef name;
  wexo::TypeID typeID;
  const linalg::detail::NamedOpSpec *spec;
  std::function<Operation *(OpBuilder &, Location, TypeRange, ValueRange,
                            ValueRange, Attribute, Attribute)>
      build;
};

std::vector<NamedRow> allNamedRows() {
  std::vector<NamedRow> rows;
// The .def file is expanded with this macro, once per op entry, so the definition must precede the
// include. The variadic part swallows the columns that are not needed here, and the captureless
// lambda keeps the class that the row itself cannot name.
#define NORV_LINALG_NAMED_OP(CLASS, NAME, ...)                                 \
  rows.push_back(                                                              \
      {NAME, wexo::TypeID::get<CLASS>(), &CLASS::getSpec(),                    \
       [](OpBuilder &b, Location loc, TypeRange results, ValueRange ins,       \
          ValueRange outs, Attribute strides,                                  \
          Attribute dilations) -> Operation * {                                \
         return b.create<CLASS>(loc, results, ins, outs, strides, dilations)   \
             .getOperation();                                                  \
       }});
#include <norv/Dialect/Linalg/LinalgNamedOps.def>
#undef NORV_LINALG_NAMED_OP
  return rows;
}

// The names hold only for the f32 operands that the table test builds. That is why the unsigned
// poolings share a case with the signed ones: a float maximum or minimum has no unsigned form.
std::string expectedBody(NamedOpFamily family) {
  switch (family) {
  case NamedOpFamily::Contraction:
    return "arith.mulf,arith.addf,linalg.yield";
  case NamedOpFamily::QuantizedContraction:
    return "arith.subf,arith.subf,arith.mulf,arith.addf,linalg.yield";
  case NamedOpFamily::PoolingSum:
    return "arith.addf,linalg.yield";
  case NamedOpFamily::PoolingMax:
  case NamedOpFamily::PoolingMaxUnsigned:
    return "arith.maximumf,linalg.yield";
  case NamedOpFamily::PoolingMin:
  case NamedOpFamily::PoolingMinUnsigned:
    return "arith.minimumf,linalg.yield";
  // The table test does not compare this value; it checks random fills for index semantics
  // instead.
  case NamedOpFamily::FillRandom:
    return "";
  }
  return "";
}

} // namespace

TEST_F(LinalgFixture, EveryNamedOpBuildsVerifiesAndRecoversItsLoops) {
  std::vector<NamedRow> rows = allNamedRows();
  // Collects one entry per distinct op class. The size is compared with the row count after the
  // loop, so two rows that name the same class would show up there.
  std::set<const void *> typeIDs;
  for (const NamedRow &row : rows) {
    SCOPED_TRACE(row.name.str());
    const linalg::detail::NamedOpSpec &spec = *row.spec;
    typeIDs.insert(row.typeID.getAsOpaquePointer());
    std::string opName = "linalg." + row.name.str();
    auto registered = RegisteredOperationName::lookup(opName, &context);
    // A failed ASSERT leaves the whole test, not just this iteration, so the rows after it go
    // unchecked.
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->getTypeID(), row.typeID);

    // Parallel loops are exactly those the init is indexed by (except
    // batch_reduce_matmul, which also reduces its batch loop).
    if (row.name != "batch_reduce_matmul") {
      // Start with every loop as a reduction and flip those that occur in the init's map, which is
      // the last entry. With three loops and an init indexed by d0 and d1, the result is parallel,
      // parallel, reduction.
      SmallVector<utils::IteratorType> fromInit(spec.iterators.size(),
                                                utils::IteratorType::reduction);
      for (const linalg::detail::NamedMapExpr &expr : spec.operandExprs.back())
        for (const linalg::detail::NamedMapTerm &term : expr.terms)
          fromInit[term.loop] = utils::IteratorType::parallel;
      EXPECT_EQ(fromInit, spec.iterators);
    }

    // Loop extents 2, 3, 4, 2, ...; strides 2 and dilations 3 where the op
    // takes them, so each window dim has size (o-1)*2 + (k-1)*3 + 1.
    unsigned numLoops = static_cast<unsigned>(spec.iterators.size());
    // Every extent is at least 2, so (extent - 1) is never zero and each coefficient affects the
    // operand size. Neighbouring loops differ, so swapping two of them would change the recovered
    // extents.
    SmallVector<int64_t> extents;
    for (unsigned i = 0; i < numLoops; ++i)
      extents.push_back(2 + i % 3);
    bool window = spec.numWindowDims > 0;
    SmallVector<Value> operands;
    for (auto [i, exprs] : wexo::enumerate(spec.operandExprs)) {
      // An init without index expressions, such as that of dot, must still be a tensor because its
      // type is also the result type. This case therefore comes before the scalar one and makes a
      // rank-0 tensor.
      if (exprs.empty() && i + 1 == spec.operandExprs.size()) {
        operands.push_back(tensor({}));
        continue;
      }
      if (exprs.empty()) {
        Type t = f32;
        // A random fill does not take f32 scalars: operand 2 is i32 and the others are f64.
        if (spec.family == NamedOpFamily::FillRandom)
          t = i == 2 ? Type(builder.getI32Type()) : Type(builder.getF64Type());
        operands.push_back(valueOf(t));
        continue;
      }
      SmallVector<int64_t> shape;
      for (const linalg::detail::NamedMapExpr &expr : exprs) {
        // The size is the largest index the expression reaches, plus one. With an output extent of
        // 3 at stride 2 and a window extent of 2 at dilation 3, it is 1 + 2*2 + 1*3 = 8. A single
        // term without an attribute gives back the loop extent itself.
        int64_t size = 1;
        for (const linalg::detail::NamedMapTerm &term : expr.terms) {
          // A negative attrIndex marks a term that no stride or dilation scales.
          int64_t coef = term.attrIndex < 0 ? 1 : (term.isDilation ? 3 : 2);
          size += (extents[term.loop] - 1) * coef;
        }
        shape.push_back(size);
      }
      operands.push_back(tensor(shape));
    }
    ValueRange ins = ValueRange(operands).drop_back();
    Value out = operands.back();
    Attribute strides, dilations;
    // Ops without window dims get null attributes, since every row's build function has the same
    // signature.
    if (window) {
      strides =
          builder.getI64TensorAttr(SmallVector<int64_t>(spec.numWindowDims, 2));
      dilations =
          builder.getI64TensorAttr(SmallVector<int64_t>(spec.numWindowDims, 3));
    }
    Operation *op = row.build(builder, loc, TypeRange{out.getType()}, ins,
                              ValueRange{out}, strides, dilations);
    ASSERT_TRUE(succeeded(verify(op)));
    auto linalgOp = cast<LinalgOp>(op);
    EXPECT_EQ(linalgOp.getNumLoops(), numLoops);
    EXPECT_EQ(linalgOp.getIteratorTypesArray(), spec.iterators);
    EXPECT_EQ(linalgOp.getIndexingMapsArray().size(), operands.size());
    // The operand shapes were computed from these extents through the op's own maps, so getting
    // the same numbers back closes the round trip.
    EXPECT_EQ(linalgOp.getStaticLoopRanges(), extents);
    EXPECT_TRUE(linalgOp.getShapesToLoopsMap());
    // The operands are tensors and scalars, not memrefs, so the op has no buffer to read or write.
    EXPECT_TRUE(isMemoryEffectFree(op));
    if (spec.family != NamedOpFamily::FillRandom)
      EXPECT_EQ(bodyOps(op), expectedBody(spec.family));
    else
      EXPECT_TRUE(linalgOp.hasIndexSemantics());

    // The default-region hook rebuilds the same body.
    auto populate = op->getName().getImpl()->populateDefaultRegion;
    ASSERT_NE(populate, nullptr);
    // Assemble the same op by hand from the operands, types and attributes of the built one. Its
    // region stays empty, so whatever body it ends up with comes from the hook alone.
    OperationState state(loc, op->getName());
    state.addOperands(op->getOperands());
    state.addTypes(op->getResultTypes());
    state.addAttributes(op->getAttrs());
    state.addRegion();
    Operation *bare = builder.create(state);
    populate(builder, bare);
    EXPECT_EQ(bodyOps(bare), bodyOps(op));
    // Equal op names could still hide different types, so the block arguments are compared as
    // well.
    EXPECT_EQ(bare->getRegion(0).front().getArgumentTypes(),
              op->getRegion(0).front().getArgumentTypes());
    EXPECT_TRUE(succeeded(verify(bare)));
    // The copy was only needed for this comparison. The op built first stays in the module, which
    // the fixture erases.
    bare->erase();
  }
  EXPECT_EQ(typeIDs.size(), rows.size());
  // Adding or removing an entry in the .def file means changing this count.
  EXPECT_EQ(rows.size(), 64u);
}

TEST_F(LinalgFixture, ConvolutionMapsHonourStridesAndDilations) {
  // With strides {2, 2} and dilations {1, 3}, the rows need 3*2 + 1*1 + 1 = 8 and the columns 3*2
  // + 1*3 + 1 = 10. The input has 9 and 10, so one row is spare and the columns fit exactly.
  Value in = tensor({1, 9, 10, 3}), filter = tensor({2, 2, 3, 4}),
        out = tensor({1, 4, 4, 4});
  auto conv = builder.create<Conv2DNhwcHwcfOp>(
      loc, TypeRange{out.getType()}, ValueRange{in, filter}, ValueRange{out},
      builder.getI64TensorAttr({2, 2}), builder.getI64TensorAttr({1, 3}));
  ASSERT_TRUE(succeeded(verify(conv)));
  std::string text;
  wexo::raw_string_ostream os(text);
  os << conv.getIndexingMapsArray()[0];
  // The row dilation of 1 leaves d4 without a factor, while the column dilation shows as d5 * 3.
  // Loop d3 is missing because it runs over the output channels, which do not index the input.
  EXPECT_EQ(os.str(),
            "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 * 2 + d4, d2 * 2 + d5 * "
            "3, d6)");
  EXPECT_EQ(conv.getStridesValues(), (SmallVector<int64_t>{2, 2}));
  EXPECT_EQ(conv.getDilationsValues(), (SmallVector<int64_t>{1, 3}));
  // Without the attributes the defaults are all 1, as a dense tensor.
  auto plain = builder.create<Conv2DNhwcHwcfOp>(
      loc, TypeRange{out.getType()}, ValueRange{in, filter}, ValueRange{out});
  EXPECT_EQ(plain.getStrides().getNumElements(), 2);
  EXPECT_EQ(plain.getDilationsValues(), (SmallVector<int64_t>{1, 1}));
  // At stride 1 the input may be larger than the window needs, but 4
  // output rows with a 2-row filter need at least 5 input rows.
  EXPECT_TRUE(succeeded(verify(plain)));
  // Only the rows are too few: 4 where 3 + 1 + 1 = 5 are needed. The 5 columns just fit, so the
  // failure comes from the row dimension.
  Value small = tensor({1, 4, 5, 3});
  auto tooSmall = builder.create<Conv2DNhwcHwcfOp>(
      loc, TypeRange{out.getType()}, ValueRange{small, filter},
      ValueRange{out});
  EXPECT_TRUE(failed(verify(tooSmall)));
  ArrayRef<StringRef> names = Conv2DNhwcHwcfOp::getAttributeNames();
  EXPECT_TRUE(wexo::is_contained(names, "strides"));
  EXPECT_TRUE(wexo::is_contained(names, "dilations"));
  EXPECT_FALSE(wexo::is_contained(Conv2DOp::getAttributeNames(), "strides"));
}

TEST_F(LinalgFixture, MatmulHonoursCastAndUserMaps) {
  Type i8 = builder.getI8Type(), i32 = builder.getI32Type();
  // The i8 inputs are narrower than the i32 init, so the body has to widen them before
  // multiplying, and "cast" decides how.
  Value a = tensor({4, 8}, i8), b = tensor({8, 16}, i8),
        c = tensor({4, 16}, i32);
  auto signedMm =
      builder.create<MatmulOp>(loc, ValueRange{a, b}, ValueRange{c});
  EXPECT_EQ(bodyOps(signedMm),
            "arith.extsi,arith.extsi,arith.muli,arith.addi,linalg.yield");
  EXPECT_FALSE(signedMm.hasUserDefinedMaps());
  EXPECT_EQ(signedMm.getCast(), TypeFn::cast_signed);
  auto unsignedMm = builder.create<MatmulOp>(
      loc, ValueRange{a, b}, ValueRange{c},
      ArrayRef<NamedAttribute>{builder.getNamedAttr(
          "cast", TypeFnAttr::get(&context, TypeFn::cast_unsigned))});
  // Only the extensions change. Integer multiply and add give the same low bits for signed and
  // unsigned values, so muli and addi stay.
  EXPECT_EQ(bodyOps(unsignedMm),
            "arith.extui,arith.extui,arith.muli,arith.addi,linalg.yield");

  // A transposed A operand given through "indexing_maps".
  Value at = tensor({8, 4}, i8);
  // The loop order is m, n, k, with the reduction loop k last. The maps below must use the same
  // numbering.
  AffineExpr m = builder.getAffineDimExpr(0), n = builder.getAffineDimExpr(1),
             k = builder.getAffineDimExpr(2);
  // Reading A as (k, m) makes its 8x4 shape mean k = 8 and m = 4, which agrees with B as (k, n) =
  // 8x16 and C as (m, n) = 4x16.
  SmallVector<AffineMap> maps = {AffineMap::get(3, 0, {k, m}, &context),
                                 AffineMap::get(3, 0, {k, n}, &context),
                                 AffineMap::get(3, 0, {m, n}, &context)};
  auto transposed = builder.create<MatmulOp>(
      loc, ValueRange{at, b}, ValueRange{c},
      ArrayRef<NamedAttribute>{builder.getNamedAttr(
          "indexing_maps", builder.getAffineMapArrayAttr(maps))});
  EXPECT_TRUE(transposed.hasUserDefinedMaps());
  EXPECT_TRUE(succeeded(verify(transposed)));
  EXPECT_EQ(transposed.getIndexingMapsArray()[0], maps[0]);
  // The same operands with the default maps do not fit.
  auto wrong = builder.create<MatmulOp>(loc, ValueRange{at, b}, ValueRange{c});
  // The default maps read the 8x4 operand as m = 8 and k = 4, while C says m = 4 and B says k = 8.
  EXPECT_TRUE(failed(verify(wrong)));
}

TEST_F(LinalgFixture, NamedElementwiseBodiesFollowTheElementType) {
  struct Case {
    std::function<Operation *(ValueRange, Value)> build;
    unsigned arity;
    Type elem;
    const char *body;
  };
  Type i1 = builder.getI1Type(), i32 = builder.getI32Type();
  // The first argument serves only as a type tag: decltype recovers the op class from it, and the
  // empty op value itself is not used. The class then supplies both the builder and, through
  // kKind, the arity.
  auto mk = [&](auto tag, Type elem, const char *body) {
    using OpT = decltype(tag);
    return Case{
        [this](ValueRange ins, Value out) -> Operation * {
          return builder.create<OpT>(loc, ins, ValueRange{out}).getOperation();
        },
        getElementwiseArity(OpT::kKind), elem, body};
  };
  // The same op class appears with several element types where the body depends on them: on i1,
  // add becomes a logical or and mul a logical and. Signedness comes from the class instead, as
  // with divsi against divui on i32.
  Case cases[] = {
      mk(AddOp(), f32, "arith.addf"),
      mk(AddOp(), i1, "arith.ori"),
      mk(MulOp(), i1, "arith.andi"),
      mk(MulOp(), i32, "arith.muli"),
      mk(MaxOp(), i32, "arith.maxsi"),
      mk(MinOp(), f32, "arith.minimumf"),
      mk(DivOp(), i32, "arith.divsi"),
      mk(DivUnsignedOp(), i32, "arith.divui"),
      mk(SubOp(), f32, "arith.subf"),
      mk(PowFOp(), f32, "math.powf"),
      mk(ExpOp(), f32, "math.exp"),
      mk(NegFOp(), f32, "arith.negf"),
      mk(SquareOp(), f32, "arith.mulf"),
      mk(ReciprocalOp(), f32, "arith.constant,arith.divf"),
      mk(AbsOp(), f32, "math.absf"),
      mk(TanhOp(), f32, "math.tanh"),
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    // All operands and the init share one shape and element type, which is why the indexing maps
    // checked below must be identities. For unary ops y is created but not passed.
    Value x = tensor({2, 3}, c.elem), y = tensor({2, 3}, c.elem),
          out = tensor({2, 3}, c.elem);
    Operation *op = c.arity == 1 ? c.build(ValueRange{x}, out)
                                 : c.build(ValueRange{x, y}, out);
    ASSERT_TRUE(succeeded(verify(op)));
    EXPECT_EQ(bodyOps(op), std::string(c.body) + ",linalg.yield");
    for (AffineMap map : cast<LinalgOp>(op).getIndexingMapsArray())
      EXPECT_TRUE(map.isIdentity());
  }
  // select takes an i1 condition and two values.
  Value cond = tensor({2, 3}, i1), x = tensor({2, 3}), y = tensor({2, 3}),
        out = tensor({2, 3});
  // This op does not fit the table above, whose cases use one element type throughout and pass at
  // most two inputs.
  auto select =
      builder.create<SelectOp>(loc, ValueRange{cond, x, y}, ValueRange{out});
  ASSERT_TRUE(succeeded(verify(select)));
  EXPECT_EQ(bodyOps(select), "arith.select,linalg.yield");
  // A wrong arity is a verifier error.
  auto bad = builder.create<AddOp>(loc, ValueRange{x}, ValueRange{out});
  // Building with one input too few still returns an op; the mismatch is reported only when the op
  // is verified.
  EXPECT_TRUE(failed(verify(bad)));
}
