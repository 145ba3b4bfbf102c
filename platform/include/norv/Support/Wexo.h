//===- Wexo.h - The support library's common names inside norv ----------===//
//
// Brings the support library's everyday names (containers, results,
// casting, streams, TypeIDs, range helpers, arbitrary-precision numbers)
// into namespace norv, so that IR code writes them unqualified.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/ArrayRef.h>
#include <wexo/BitVector.h>
#include <wexo/Casting.h>
#include <wexo/DenseMap.h>
#include <wexo/DenseMapInfo.h>
#include <wexo/DenseSet.h>
#include <wexo/ErrorHandling.h>
#include <wexo/FunctionRef.h>
#include <wexo/Hashing.h>
#include <wexo/LogicalResult.h>
#include <wexo/STLExtras.h>
#include <wexo/SetVector.h>
#include <wexo/SmallBitVector.h>
#include <wexo/SmallSet.h>
#include <wexo/SmallVector.h>
#include <wexo/StringRef.h>
#include <wexo/Twine.h>
#include <wexo/TypeID.h>
#include <wexo/TypeName.h>
#include <wexo/raw_ostream.h>

#if __has_include(<wexo/APInt.h>)
#include <wexo/APInt.h>
// Records that the header was found, because the using-declarations for APInt and APSInt and the
// APIntOps alias further down name things that only it declares here; without the guard, a build
// lacking the header would stop at those lines. The test further down is #ifdef, so being defined
// is what counts, not the value 1. The macro is not undefined at the end, so code that includes
// this header can test it too before using norv::APInt.
#define NORV_SUPPORT_HAS_APINT 1
#endif
#if __has_include(<wexo/APFloat.h>)
#include <wexo/APFloat.h>
// Kept separate from the integer macro, so with only the integer header present norv still gets
// APInt but not APFloat, fltSemantics or RoundingMode, which all come from this one header. The
// reverse split does not work: APFloat.h itself includes wexo/APInt.h, and __has_include checks
// only that a file can be found, not that its own includes resolve. With APFloat.h present and
// APInt.h absent, the include above therefore fails to compile instead of leaving this macro
// undefined.
#define NORV_SUPPORT_HAS_APFLOAT 1
#endif

namespace norv {

// Results.
using wexo::failed;
using wexo::failure;
using wexo::FailureOr;
using wexo::LogicalResult;
using wexo::ParseResult;
using wexo::succeeded;
using wexo::success;

// Containers and views.
using wexo::ArrayRef;
using wexo::BitVector;
using wexo::DenseMap;
using wexo::DenseMapInfo;
using wexo::DenseSet;
using wexo::MutableArrayRef;
using wexo::SetVector;
using wexo::SmallBitVector;
using wexo::SmallDenseMap;
using wexo::SmallDenseSet;
using wexo::SmallSet;
using wexo::SmallSetVector;
using wexo::SmallVector;
using wexo::SmallVectorImpl;
using wexo::StringRef;
using wexo::Twine;

// Callables, hashing, identity.
using wexo::function_ref;
using wexo::getTypeName;
using wexo::hash_code;
using wexo::hash_combine;
using wexo::hash_combine_range;
using wexo::hash_value;
using wexo::TypeID;

// Casting.
using wexo::cast;
using wexo::cast_if_present;
using wexo::cast_or_null;
using wexo::CastInfo;
using wexo::dyn_cast;
using wexo::dyn_cast_if_present;
using wexo::dyn_cast_or_null;
using wexo::isa;
using wexo::isa_and_nonnull;
using wexo::isa_and_present;

// Streams and errors.
using wexo::errs;
using wexo::nulls;
using wexo::outs;
using wexo::raw_fd_ostream;
using wexo::raw_null_ostream;
using wexo::raw_ostream;
using wexo::raw_string_ostream;
using wexo::raw_svector_ostream;
using wexo::report_fatal_error;

// Range helpers.
using wexo::all_equal;
using wexo::all_of;
using wexo::any_of;
using wexo::append_range;
using wexo::drop_begin;
using wexo::drop_end;
using wexo::enumerate;
using wexo::erase_if;
using wexo::hasSingleElement;
using wexo::interleave;
using wexo::interleaveComma;
using wexo::is_contained;
using wexo::iterator_range;
using wexo::make_early_inc_range;
using wexo::make_filter_range;
using wexo::make_range;
using wexo::map_range;
using wexo::map_to_vector;
using wexo::none_of;
using wexo::seq;
using wexo::to_vector;
using wexo::zip;
using wexo::zip_equal;

#ifdef NORV_SUPPORT_HAS_APINT
using wexo::APInt;
using wexo::APSInt;
namespace APIntOps = wexo::APIntOps;
#endif
#ifdef NORV_SUPPORT_HAS_APFLOAT
using wexo::APFloat;
using wexo::fltSemantics;
using wexo::RoundingMode;
#endif

} // namespace norv
