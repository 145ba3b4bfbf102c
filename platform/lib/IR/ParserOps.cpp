//===- ParserOps.cpp - Parsing of ops, blocks and regions -----------------===//
//
// The generic op form:
//   results = "name"(uses) [successors] (regions) {attrs} : (types) -> types
// Value names are scoped by region: a name defined in a region (a block
// argument or an op result) is visible in it and in the regions nested in
// it, and ends with the region, so sibling regions may reuse it. A name may
// not be defined again while it is visible, and an op that is isolated from
// above sees no outer name. Block names are scoped to their region. Values
// must be defined before they are used; blocks may be referenced (as
// successors) before their label.
//
// On failure the partly built IR is torn down safely: every op's references
// are dropped before anything is destroyed, so no use outlives its value.
//
//===----------------------------------------------------------------------===//
#include "NameTable.h"
#include "ParserImpl.h"

#include <norv/IR/Block.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/Region.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace norv;
using namespace norv::detail;

namespace {
/// The most results one name may bind (`%r:N`).
constexpr int64_t kMaxResultGroupSize = 1 << 20;

/// Drops every reference held by the ops of `region`, recursively, so that
/// the region can be destroyed in any order.
void dropReferencesIn(Region &region) {
  for (Block &block : region) {
    for (Operation &op : block) {
      for (Region &inner : op.getRegions())
        dropReferencesIn(inner);
      op.dropAllReferences();
    }
  }
}

/// Parses the ops of one document with its value and block scopes.
class OpParser {
public:
  explicit OpParser(ParserImpl &p) : p(p), ctx(p.getContext()) {}

  ParseResult parseTopLevel(Block *body, Region &bodyRegion);

private:
  /// A value name: the values it binds (a group for `%r:N`).
  struct ValueEntry {
    SmallVector<Value, 1> values;
  };
  /// The names visible inside one op that is isolated from above.
  using ValueScope = NameTable<ValueEntry>;

  /// A block name of a region; `defined` once its label was read.
  struct BlockEntry {
    Block *block = nullptr;
    const char *firstUse = nullptr;
    bool defined = false;
  };
  struct BlockScope {
    std::unordered_map<std::string_view, BlockEntry> blocks;
    /// Blocks referenced before their label, in order of first reference.
    std::vector<std::string_view> forwardRefs;
  };

  /// A parsed operand: the value and where its use is written.
  struct ValueUse {
    Value value;
    const char *pos;
    StringRef spelling;
  };

  ParseResult parseOperation(Block *block);
  ParseResult parseBlockBody(Block *block);
  ParseResult parseBlockLabel(Region &region);
  ParseResult parseRegion(Region &region, bool isolated);
  ParseResult parseValueUse(ValueUse &use);
  ParseResult defineValue(StringRef spelling, const char *pos,
                          ArrayRef<Value> values);
  ParseResult checkNameFree(StringRef spelling, const char *pos);
  Block *getBlockRef(StringRef spelling, const char *pos);
  /// Reports the first block referenced but never defined.
  ParseResult reportUndefinedBlocks();
  /// Frees the placeholders of blocks that were never defined and leaves the
  /// region's block scope. When such blocks exist the region's references
  /// must have been dropped.
  void popBlockScope();
  std::optional<OperationName> resolveOpName(const std::string &name,
                                             const char *pos);

  ParserImpl &p;
  NorvContext *ctx;
  std::vector<ValueScope> valueScopes;
  /// Per open region, the number of names its value scope held when it
  /// began: the names defined in the region are the ones made after, and
  /// they leave the visible names when the region ends.
  std::vector<std::size_t> regionMarks;
  std::vector<BlockScope> blockScopes;
  /// Op names resolved so far, by their spelling in the text: a document
  /// repeats a few names many times.
  std::unordered_map<std::string_view, OperationName> opNames;
};
} // namespace

//===----------------------------------------------------------------------===//
// Names
//===----------------------------------------------------------------------===//

ParseResult OpParser::checkNameFree(StringRef spelling, const char *pos) {
  ValueScope &scope = valueScopes.back();
  if (scope.contains(std::string_view(spelling.data(), spelling.size()))) {
    p.emitErrorAt(pos, "redefinition of value '" + spelling + "'");
    return failure();
  }
  return success();
}

ParseResult OpParser::defineValue(StringRef spelling, const char *pos,
                                  ArrayRef<Value> values) {
  if (checkNameFree(spelling, pos))
    return failure();
  std::string_view key(spelling.data(), spelling.size());
  ValueEntry &entry = valueScopes.back()[key];
  entry.values.append(values.begin(), values.end());
  return success();
}

ParseResult OpParser::parseValueUse(ValueUse &use) {
  const Token &tok = p.getToken();
  if (!tok.is(Token::percent_identifier)) {
    p.emitError("expected SSA value");
    return failure();
  }
  use.pos = tok.begin;
  use.spelling = tok.getSpelling();
  p.consume();
  int64_t index = 0;
  const char *indexPos = nullptr;
  if (p.consumeIf(Token::hash)) {
    indexPos = p.getToken().begin;
    if (!p.getToken().is(Token::integer)) {
      p.emitError("expected result number after '#'");
      return failure();
    }
    if (p.parseInt64(index))
      return failure();
  }
  ValueScope &scope = valueScopes.back();
  const ValueEntry *found =
      scope.find(std::string_view(use.spelling.data(), use.spelling.size()));
  if (!found) {
    p.emitErrorAt(use.pos, "use of undefined value '" + use.spelling + "'");
    return failure();
  }
  const ValueEntry &entry = *found;
  if (index < 0 || index >= static_cast<int64_t>(entry.values.size())) {
    p.emitErrorAt(indexPos, "result number " + Twine(index) +
                                " out of range: '" + use.spelling + "' has " +
                                Twine(entry.values.size()) + " results");
    return failure();
  }
  use.value = entry.values[static_cast<size_t>(index)];
  return success();
}

Block *OpParser::getBlockRef(StringRef spelling, const char *pos) {
  BlockScope &scope = blockScopes.back();
  std::string_view key(spelling.data(), spelling.size());
  auto it = scope.blocks.find(key);
  if (it != scope.blocks.end())
    return it->second.block;
  BlockEntry &entry = scope.blocks[key];
  entry.block = new Block();
  entry.firstUse = pos;
  scope.forwardRefs.push_back(key);
  return entry.block;
}

ParseResult OpParser::reportUndefinedBlocks() {
  BlockScope &scope = blockScopes.back();
  for (std::string_view name : scope.forwardRefs) {
    BlockEntry &entry = scope.blocks[name];
    if (entry.defined)
      continue;
    p.emitErrorAt(entry.firstUse, "reference to an undefined block '" +
                                      StringRef(name.data(), name.size()) +
                                      "'");
    return failure();
  }
  return success();
}

void OpParser::popBlockScope() {
  BlockScope &scope = blockScopes.back();
  for (std::string_view name : scope.forwardRefs) {
    BlockEntry &entry = scope.blocks[name];
    if (!entry.defined)
      delete entry.block;
  }
  blockScopes.pop_back();
}

//===----------------------------------------------------------------------===//
// Ops
//===----------------------------------------------------------------------===//

std::optional<OperationName> OpParser::resolveOpName(const std::string &name,
                                                     const char *pos) {
  if (name.empty()) {
    p.emitErrorAt(pos, "empty operation name");
    return std::nullopt;
  }
  size_t dot = name.find('.');
  if (dot != std::string::npos)
    (void)ctx->getOrLoadDialect(StringRef(name).substr(0, dot));
  if (auto registered = RegisteredOperationName::lookup(name, ctx))
    return OperationName(*registered);
  if (p.getConfig().allowUnregistered || ctx->allowsUnregisteredDialects()) {
    if (dot == std::string::npos || dot == 0) {
      p.emitErrorAt(pos,
                    "operation name '" + name + "' needs a dialect prefix");
      return std::nullopt;
    }
    return OperationName(name, ctx);
  }
  p.emitErrorAt(pos, "unregistered operation '" + name +
                         "' (no loaded dialect registers it)");
  return std::nullopt;
}

ParseResult OpParser::parseOperation(Block *block) {
  const char *opStart = p.getToken().begin;

  // Result names.
  struct ResultGroup {
    StringRef spelling;
    const char *pos;
    unsigned count;
  };
  SmallVector<ResultGroup, 2> groups;
  unsigned numResults = 0;
  if (p.getToken().is(Token::percent_identifier)) {
    do {
      const Token &tok = p.getToken();
      if (!tok.is(Token::percent_identifier)) {
        p.emitError("expected result name");
        return failure();
      }
      ResultGroup group{tok.getSpelling(), tok.begin, 1};
      if (checkNameFree(group.spelling, group.pos))
        return failure();
      for (const ResultGroup &other : groups) {
        if (other.spelling == group.spelling) {
          p.emitErrorAt(group.pos,
                        "redefinition of value '" + group.spelling + "'");
          return failure();
        }
      }
      p.consume();
      if (p.consumeIf(Token::colon)) {
        const char *countPos = p.getToken().begin;
        int64_t count = 0;
        if (!p.getToken().is(Token::integer)) {
          p.emitError("expected the number of results after ':'");
          return failure();
        }
        if (p.parseInt64(count))
          return failure();
        if (count < 1 || count > kMaxResultGroupSize) {
          p.emitErrorAt(countPos, "invalid number of results");
          return failure();
        }
        group.count = static_cast<unsigned>(count);
      }
      numResults += group.count;
      if (numResults > kMaxResultGroupSize) {
        p.emitErrorAt(group.pos, "too many results");
        return failure();
      }
      groups.push_back(group);
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::equal, "="))
      return failure();
  }

  // The op name.
  if (!p.getToken().is(Token::string)) {
    p.emitError("expected operation name in quotes");
    return failure();
  }
  const char *namePos = p.getToken().begin;
  StringRef nameSpelling = p.getToken().getSpelling();
  std::string_view nameKey(nameSpelling.data(), nameSpelling.size());
  std::optional<OperationName> opName;
  auto cachedName = opNames.find(nameKey);
  if (cachedName != opNames.end()) {
    opName = cachedName->second;
  } else {
    opName = resolveOpName(Lexer::decodeString(nameSpelling), namePos);
    if (!opName)
      return failure();
    opNames.emplace(nameKey, *opName);
  }
  p.consume();

  // Operands.
  SmallVector<ValueUse, 4> uses;
  if (p.parseToken(Token::l_paren, "("))
    return failure();
  if (!p.consumeIf(Token::r_paren)) {
    do {
      ValueUse use;
      if (parseValueUse(use))
        return failure();
      uses.push_back(use);
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::r_paren, ")"))
      return failure();
  }

  // Successors.
  OperationState state(p.getLocation(opStart), *opName);
  if (p.consumeIf(Token::l_square)) {
    do {
      const Token &tok = p.getToken();
      if (!tok.is(Token::caret_identifier)) {
        p.emitError("expected block name");
        return failure();
      }
      state.successors.push_back(getBlockRef(tok.getSpelling(), tok.begin));
      p.consume();
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::r_square, "]"))
      return failure();
  }

  // Regions; from here on a failure must tear the regions down.
  auto failAndDropRegions = [&]() -> ParseResult {
    for (std::unique_ptr<Region> &region : state.regions)
      dropReferencesIn(*region);
    return failure();
  };
  if (p.consumeIf(Token::l_paren)) {
    bool isolated = opName->hasTrait<OpTrait::IsIsolatedFromAbove>();
    do {
      Region *region = state.addRegion();
      if (parseRegion(*region, isolated))
        return failAndDropRegions();
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::r_paren, ")"))
      return failAndDropRegions();
  }

  // Attributes, type, location.
  SmallVector<NamedAttribute, 4> attrs;
  if (p.getToken().is(Token::l_brace) && p.parseAttributeDict(attrs))
    return failAndDropRegions();
  if (p.parseToken(Token::colon, ":"))
    return failAndDropRegions();
  const char *typePos = p.getToken().begin;
  Type type = p.parseType();
  if (!type)
    return failAndDropRegions();
  auto fnType = dyn_cast<FunctionType>(type);
  if (!fnType) {
    p.emitErrorAt(typePos, "expected a function type for the operation");
    return failAndDropRegions();
  }
  if (p.getToken().isKeyword("loc")) {
    Location loc;
    if (p.parseLocation(loc))
      return failAndDropRegions();
    state.location = loc;
  }

  // The type must agree with the uses and the result names.
  if (fnType.getNumInputs() != uses.size()) {
    p.emitErrorAt(typePos, "the operation has " + Twine(uses.size()) +
                               " operands but its type lists " +
                               Twine(fnType.getNumInputs()));
    return failAndDropRegions();
  }
  for (size_t i = 0, e = uses.size(); i < e; ++i) {
    Type used = fnType.getInput(static_cast<unsigned>(i));
    if (uses[i].value.getType() != used) {
      std::string definedStr, usedStr;
      wexo::raw_string_ostream definedOs(definedStr), usedOs(usedStr);
      uses[i].value.getType().print(definedOs);
      used.print(usedOs);
      p.emitErrorAt(uses[i].pos, "use of value '" + uses[i].spelling +
                                     "' expects type '" + usedOs.str() +
                                     "' but it was defined with type '" +
                                     definedOs.str() + "'");
      return failAndDropRegions();
    }
  }
  if (fnType.getNumResults() != numResults) {
    p.emitErrorAt(opStart, "the operation's type has " +
                               Twine(fnType.getNumResults()) + " results but " +
                               Twine(numResults) + " result names are given");
    return failAndDropRegions();
  }

  for (const ValueUse &use : uses)
    state.operands.push_back(use.value);
  state.types.append(fnType.getResults().begin(), fnType.getResults().end());
  state.attributes.assign(attrs);
  // An op written without a region whose class knows its body (a named
  // structured op) gets that body, as its builder would make it.
  auto populateRegion = opName->getImpl()->populateDefaultRegion;
  bool buildDefaultRegion = populateRegion && state.regions.empty();
  if (buildDefaultRegion)
    state.addRegion();
  Operation *op = Operation::create(state);
  block->push_back(op);
  if (buildDefaultRegion) {
    OpBuilder regionBuilder(op->getContext());
    populateRegion(regionBuilder, op);
  }

  unsigned next = 0;
  for (const ResultGroup &group : groups) {
    SmallVector<Value, 2> values;
    for (unsigned i = 0; i < group.count; ++i)
      values.push_back(op->getResult(next + i));
    next += group.count;
    if (defineValue(group.spelling, group.pos, values))
      return failure();
  }
  return success();
}

ParseResult OpParser::parseBlockBody(Block *block) {
  while (p.getToken().is(Token::percent_identifier) ||
         p.getToken().is(Token::string)) {
    if (parseOperation(block))
      return failure();
  }
  return success();
}

ParseResult OpParser::parseBlockLabel(Region &region) {
  const Token &tok = p.getToken();
  StringRef spelling = tok.getSpelling();
  const char *pos = tok.begin;
  BlockScope &scope = blockScopes.back();
  std::string_view key(spelling.data(), spelling.size());
  BlockEntry &entry = scope.blocks[key];
  if (entry.defined) {
    p.emitErrorAt(pos, "redefinition of block '" + spelling + "'");
    return failure();
  }
  if (!entry.block)
    entry.block = new Block();
  entry.defined = true;
  Block *block = entry.block;
  region.push_back(block);
  p.consume();

  if (p.consumeIf(Token::l_paren) && !p.consumeIf(Token::r_paren)) {
    do {
      const Token &arg = p.getToken();
      if (!arg.is(Token::percent_identifier)) {
        p.emitError("expected block argument name");
        return failure();
      }
      StringRef argName = arg.getSpelling();
      const char *argPos = arg.begin;
      if (checkNameFree(argName, argPos))
        return failure();
      p.consume();
      if (p.parseToken(Token::colon, ":"))
        return failure();
      Type type = p.parseType();
      if (!type)
        return failure();
      Location loc = p.getLocation(argPos);
      if (p.getToken().isKeyword("loc") && p.parseLocation(loc))
        return failure();
      BlockArgument value = block->addArgument(type, loc);
      if (defineValue(argName, argPos, Value(value)))
        return failure();
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::r_paren, ")"))
      return failure();
  }
  if (p.parseToken(Token::colon, ":"))
    return failure();
  return parseBlockBody(block);
}

ParseResult OpParser::parseRegion(Region &region, bool isolated) {
  NestingGuard guard(p);
  if (!guard.ok())
    return failure();
  const char *open = p.getToken().begin;
  if (p.parseToken(Token::l_brace, "{"))
    return failure();
  if (isolated)
    valueScopes.emplace_back();
  regionMarks.push_back(valueScopes.back().size());
  blockScopes.emplace_back();

  auto parseBlocks = [&]() -> ParseResult {
    if (p.getToken().is(Token::r_brace))
      return success();
    // The label of a first block without arguments may be left out.
    if (!p.getToken().is(Token::caret_identifier)) {
      Block *entry = new Block();
      region.push_back(entry);
      if (parseBlockBody(entry))
        return failure();
    }
    while (p.getToken().is(Token::caret_identifier)) {
      if (parseBlockLabel(region))
        return failure();
    }
    if (p.getToken().is(Token::r_brace))
      return success();
    if (p.getToken().is(Token::eof))
      p.emitErrorAt(open, "unterminated region: missing '}'");
    else
      p.emitError("expected an operation, a block label or '}'");
    return failure();
  };

  bool ok = succeeded(parseBlocks()) && succeeded(reportUndefinedBlocks());
  if (!ok)
    dropReferencesIn(region);
  popBlockScope();
  valueScopes.back().truncate(regionMarks.back());
  regionMarks.pop_back();
  if (isolated)
    valueScopes.pop_back();
  if (!ok)
    return failure();
  p.consume(); // '}'
  return success();
}

ParseResult OpParser::parseTopLevel(Block *body, Region &bodyRegion) {
  valueScopes.emplace_back();
  regionMarks.push_back(0);
  blockScopes.emplace_back();
  bool ok = true;
  while (ok && !p.getToken().is(Token::eof)) {
    if (!p.getToken().is(Token::percent_identifier) &&
        !p.getToken().is(Token::string)) {
      p.emitError("expected an operation");
      ok = false;
      break;
    }
    ok = succeeded(parseOperation(body));
  }
  ok = ok && succeeded(reportUndefinedBlocks());
  if (!ok)
    dropReferencesIn(bodyRegion);
  popBlockScope();
  regionMarks.pop_back();
  valueScopes.pop_back();
  return success(ok);
}

ParseResult norv::detail::parseDocument(ParserImpl &p, Operation *module) {
  if (p.getConfig().allowUnregistered)
    p.getContext()->allowUnregisteredDialects(true);
  Region &region = module->getRegion(0);
  OpParser parser(p);
  return parser.parseTopLevel(&region.front(), region);
}
