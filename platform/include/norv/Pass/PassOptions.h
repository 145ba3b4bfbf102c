//===- PassOptions.h - Typed, named options of passes -----------*- C++ -*-===//
//
// A pass declares its options as members; each registers itself with the
// pass on construction, so the pass knows them in declaration order and can
// parse them from text (`name=value`), print them back, and copy their
// values into a clone. Scalar options hold bool, integers, strings or enums
// (with a table of names); list options hold comma-separated values.
//
// An option may carry a rule that its values must meet (an integer range,
// a set of names); a value outside it is refused when it is parsed, with a
// message naming the option and the value. What a single option cannot
// check (list lengths, permutations, options that need each other) a pass
// checks in `Pass::verifyOptions`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/Twine.h>
#include <wexo/raw_ostream.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace norv {

class Pass;

/// The values an integer option, or each element of an integer list option,
/// accepts: `min` to `max`, both included.
struct OptionRange {
  int64_t min = INT64_MIN;
  int64_t max = INT64_MAX;

  bool contains(int64_t value) const { return value >= min && value <= max; }
  /// "an integer >= 0", "an integer in [-1, 3]".
  std::string describe() const;
};

/// Sizes, counts and factors where 0 has a meaning ("not tiled").
inline constexpr OptionRange kNonNegative{0, INT64_MAX};
/// Sizes, counts and factors that must be at least 1.
inline constexpr OptionRange kPositive{1, INT64_MAX};

/// The names a string option accepts: `OptionChoices{"for", "parallel"}`.
struct OptionChoices {
  std::vector<std::string> names;

  OptionChoices() = default;
  OptionChoices(std::initializer_list<const char *> list)
      : names(list.begin(), list.end()) {}

  bool contains(StringRef name) const;
  /// "one of for, parallel".
  std::string describe() const;
};

namespace detail {

/// True when `range` is unset or holds `v` (an unsigned value above
/// INT64_MAX is outside every range).
template <typename T>
bool fitsRange(const std::optional<OptionRange> &range, const T &v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!range)
      return true;
    if constexpr (std::is_signed_v<T>)
      return range->contains(static_cast<int64_t>(v));
    else
      return static_cast<uint64_t>(v) <= static_cast<uint64_t>(INT64_MAX) &&
             range->contains(static_cast<int64_t>(v));
  } else {
    (void)range;
    (void)v;
    return true;
  }
}

/// What every option gives its pass, independent of the value type.
class PassOptionBase {
public:
  virtual ~PassOptionBase();
  PassOptionBase(const PassOptionBase &) = delete;
  PassOptionBase &operator=(const PassOptionBase &) = delete;

  StringRef getArgument() const { return argument; }
  StringRef getDescription() const { return description; }
  /// A short name of the value kind for help texts ("bool", "int64", ...).
  virtual StringRef getValueKindName() const = 0;
  virtual bool isListOption() const { return false; }
  /// Parses `text` into the option; on failure sets `error` to a message
  /// naming the bad value and leaves the option unchanged.
  virtual LogicalResult parseValue(StringRef text, std::string &error) = 0;
  /// Prints the current value as the parser reads it.
  virtual void printValue(wexo::raw_ostream &os) const = 0;
  /// Prints the initial value.
  virtual void printDefault(wexo::raw_ostream &os) const = 0;
  /// Copies the value of `other`, an option of the same kind.
  virtual void copyValueFrom(const PassOptionBase &other) = 0;
  /// Checks the current value against the option's rule (values set by
  /// code are not checked when they are set); on failure sets `error`.
  virtual LogicalResult checkValue(std::string &error) const {
    (void)error;
    return success();
  }
  /// The option's rule for help texts ("an integer >= 0"); empty if none.
  virtual std::string describeRule() const { return ""; }
  /// True when the option was set since construction (by text or code).
  bool hasValue() const { return wasSet; }

  /// "invalid value 'VALUE' for option 'NAME' (REASON)", with the current
  /// value: the message every refused value gets.
  std::string invalidValueMessage(const Twine &reason) const;

protected:
  PassOptionBase(Pass &parent, StringRef argument, StringRef description);

  bool wasSet = false;

private:
  std::string argument;
  std::string description;
};

/// Parsing and printing of one value of type T.
template <typename T, typename = void> struct OptionValueParser;

template <> struct OptionValueParser<bool> {
  static StringRef kindName() { return "bool"; }
  static LogicalResult parse(StringRef text, bool &value);
  static void print(wexo::raw_ostream &os, bool value) {
    os << (value ? "true" : "false");
  }
};

template <typename T>
struct OptionValueParser<
    T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static StringRef kindName() {
    if constexpr (std::is_signed_v<T>)
      return sizeof(T) == 8 ? "int64" : "int";
    else
      return sizeof(T) == 8 ? "uint64" : "uint";
  }
  static LogicalResult parse(StringRef text, T &value) {
    T parsed{};
    if (text.trim().getAsInteger(0, parsed))
      return failure();
    value = parsed;
    return success();
  }
  static void print(wexo::raw_ostream &os, T value) {
    if constexpr (std::is_signed_v<T>)
      os << static_cast<int64_t>(value);
    else
      os << static_cast<uint64_t>(value);
  }
};

template <> struct OptionValueParser<std::string> {
  static StringRef kindName() { return "string"; }
  static LogicalResult parse(StringRef text, std::string &value);
  static void print(wexo::raw_ostream &os, const std::string &value) {
    os << value;
  }
};

/// Enum values are parsed through the option's table of names.
template <typename T> struct EnumTable {
  std::vector<std::pair<T, std::string>> entries;

  bool lookup(StringRef name, T &value) const {
    for (const auto &[v, n] : entries)
      if (StringRef(n) == name) {
        value = v;
        return true;
      }
    return false;
  }
  StringRef nameOf(T value) const {
    for (const auto &[v, n] : entries)
      if (v == value)
        return n;
    return "?";
  }
};

} // namespace detail

/// One named value of an enum option: `{Mode::Fast, "fast"}`.
template <typename T> using PassOptionEnumValue = std::pair<T, StringRef>;

/// A scalar option of type T, declared as a member of a pass:
///   Option<bool> fuse{*this, "fuse", "Fuse producers", false};
/// Enum options take the table of their value names as well.
template <typename T> class PassOption : public detail::PassOptionBase {
public:
  PassOption(Pass &parent, StringRef argument, StringRef description,
             T initial = T()) requires(!std::is_enum_v<T>)
      : PassOptionBase(parent, argument, description), value(initial),
        initial(initial) {}
  /// An integer option whose values must lie in `range`.
  PassOption(Pass &parent, StringRef argument, StringRef description, T initial,
             OptionRange range) requires(std::is_integral_v<T> &&
                                         !std::is_same_v<T, bool>)
      : PassOptionBase(parent, argument, description), value(initial),
        initial(initial), range(range) {}
  /// A string option whose value must be one of `choices`.
  PassOption(Pass &parent, StringRef argument, StringRef description, T initial,
             OptionChoices choices) requires(std::is_same_v<T, std::string>)
      : PassOptionBase(parent, argument, description), value(initial),
        initial(initial), choices(std::move(choices)) {}
  PassOption(Pass &parent, StringRef argument, StringRef description, T initial,
             std::initializer_list<PassOptionEnumValue<T>> names)
      : PassOptionBase(parent, argument, description), value(initial),
        initial(initial) {
    for (const auto &[v, n] : names)
      table.entries.emplace_back(v, n.str());
  }

  const T &getValue() const { return value; }
  operator const T &() const { return value; }
  const T *operator->() const { return &value; }

  /// Sets the value and runs the callback, if one is attached.
  PassOption &operator=(const T &newValue) {
    setValue(newValue);
    return *this;
  }
  void setValue(const T &newValue) {
    value = newValue;
    wasSet = true;
    if (callback)
      callback(value);
  }
  /// Runs `fn` with the new value each time the value is set.
  void setCallback(std::function<void(const T &)> fn) {
    callback = std::move(fn);
  }

  StringRef getValueKindName() const override {
    if constexpr (std::is_enum_v<T>)
      return "enum";
    else
      return detail::OptionValueParser<T>::kindName();
  }
  LogicalResult parseValue(StringRef text, std::string &error) override {
    T parsed = value;
    bool ok;
    if constexpr (std::is_enum_v<T>)
      ok = table.lookup(text.trim(), parsed);
    else
      ok = succeeded(detail::OptionValueParser<T>::parse(text, parsed));
    if (!ok) {
      error = "invalid value '" + text.str() + "' for option '" +
              getArgument().str() + "' (expected " + getValueKindName().str() +
              ")";
      return failure();
    }
    std::string reason = refusal(parsed);
    if (!reason.empty()) {
      error = "invalid value '" + text.trim().str() + "' for option '" +
              getArgument().str() + "' (expected " + reason + ")";
      return failure();
    }
    setValue(parsed);
    return success();
  }
  LogicalResult checkValue(std::string &error) const override {
    std::string reason = refusal(value);
    if (reason.empty())
      return success();
    error = invalidValueMessage("expected " + reason);
    return failure();
  }
  std::string describeRule() const override { return refusal(value, true); }
  void printValue(wexo::raw_ostream &os) const override { print(os, value); }
  void printDefault(wexo::raw_ostream &os) const override {
    print(os, initial);
  }
  void copyValueFrom(const detail::PassOptionBase &other) override {
    const auto &typed = static_cast<const PassOption &>(other);
    if (typed.wasSet)
      setValue(typed.value);
  }

private:
  void print(wexo::raw_ostream &os, const T &v) const {
    if constexpr (std::is_enum_v<T>)
      os << table.nameOf(v);
    else
      detail::OptionValueParser<T>::print(os, v);
  }
  /// What the rule expects when `v` breaks it (or always, with `describe`);
  /// empty when `v` meets it.
  std::string refusal(const T &v, bool describe = false) const {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (range && (describe || !detail::fitsRange(range, v)))
        return range->describe();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!choices.names.empty() && (describe || !choices.contains(v)))
        return choices.describe();
    }
    return "";
  }
  T value;
  T initial;
  detail::EnumTable<T> table;
  std::optional<OptionRange> range;
  OptionChoices choices;
  std::function<void(const T &)> callback;
};

/// A list option (comma-separated in text), empty by default:
///   ListOption<int64_t> sizes{*this, "sizes", "Tile sizes"};
template <typename T> class PassListOption : public detail::PassOptionBase {
public:
  PassListOption(Pass &parent, StringRef argument, StringRef description)
      : PassOptionBase(parent, argument, description) {}
  /// An integer list option whose every element must lie in `range`.
  PassListOption(Pass &parent, StringRef argument, StringRef description,
                 OptionRange range) requires(std::is_integral_v<T> &&
                                             !std::is_same_v<T, bool>)
      : PassOptionBase(parent, argument, description), range(range) {}

  ArrayRef<T> getValue() const { return values; }
  operator ArrayRef<T>() const { return values; }
  size_t size() const { return values.size(); }
  bool empty() const { return values.empty(); }
  const T &operator[](size_t i) const { return values[i]; }
  auto begin() const { return values.begin(); }
  auto end() const { return values.end(); }
  /// The values as a vector.
  std::vector<T> vec() const {
    return std::vector<T>(values.begin(), values.end());
  }

  PassListOption &operator=(ArrayRef<T> newValues) {
    values.assign(newValues.begin(), newValues.end());
    wasSet = true;
    return *this;
  }
  PassListOption &operator=(const std::vector<T> &newValues) {
    values.assign(newValues.begin(), newValues.end());
    wasSet = true;
    return *this;
  }
  PassListOption &operator=(std::initializer_list<T> newValues) {
    values.assign(newValues.begin(), newValues.end());
    wasSet = true;
    return *this;
  }

  StringRef getValueKindName() const override {
    return detail::OptionValueParser<T>::kindName();
  }
  bool isListOption() const override { return true; }
  LogicalResult parseValue(StringRef text, std::string &error) override {
    SmallVector<T> parsed;
    StringRef rest = text.trim();
    while (!rest.empty()) {
      auto [item, tail] = rest.split(',');
      T element{};
      if (failed(detail::OptionValueParser<T>::parse(item.trim(), element))) {
        error = "invalid value '" + item.trim().str() + "' in list option '" +
                getArgument().str() + "' (expected " +
                getValueKindName().str() + ")";
        return failure();
      }
      if (!detail::fitsRange(range, element)) {
        error = "invalid value '" + item.trim().str() + "' in list option '" +
                getArgument().str() + "' (expected " + range->describe() + ")";
        return failure();
      }
      parsed.push_back(element);
      rest = tail;
    }
    values = std::move(parsed);
    wasSet = true;
    return success();
  }
  void printValue(wexo::raw_ostream &os) const override {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i)
        os << ",";
      detail::OptionValueParser<T>::print(os, values[i]);
    }
  }
  void printDefault(wexo::raw_ostream &) const override {}
  void copyValueFrom(const detail::PassOptionBase &other) override {
    const auto &typed = static_cast<const PassListOption &>(other);
    if (typed.wasSet) {
      values = typed.values;
      wasSet = true;
    }
  }
  LogicalResult checkValue(std::string &error) const override {
    for (const T &element : values) {
      if (detail::fitsRange(range, element))
        continue;
      error = invalidValueMessage("expected every element to be " +
                                  range->describe());
      return failure();
    }
    return success();
  }
  std::string describeRule() const override {
    return range ? "each " + range->describe() : "";
  }

private:
  std::optional<OptionRange> range;
  // Not std::vector: its bool specialisation has no contiguous storage for
  // ArrayRef<bool>.
  SmallVector<T> values;
};

/// The reporter `Pass::verifyOptions` is given.
using OptionErrorReporter = function_ref<void(const Twine &)>;

/// Fails, through `report`, unless `option` is empty or holds `size`
/// values.
template <typename T>
LogicalResult checkOptionSize(const PassListOption<T> &option, size_t size,
                              OptionErrorReporter report) {
  if (option.empty() || option.size() == size)
    return success();
  report(option.invalidValueMessage("expected " + Twine(size) + " values"));
  return failure();
}

/// Fails, through `report`, unless `option` is empty or holds a permutation
/// of 0 .. N-1, N being its number of values.
template <typename T>
LogicalResult checkOptionPermutation(const PassListOption<T> &option,
                                     OptionErrorReporter report) {
  std::vector<bool> seen(option.size(), false);
  for (const T &value : option) {
    int64_t index = static_cast<int64_t>(value);
    if (index < 0 || static_cast<uint64_t>(index) >= option.size() ||
        seen[static_cast<size_t>(index)]) {
      report(option.invalidValueMessage("expected a permutation of 0 to " +
                                        Twine(option.size() - 1)));
      return failure();
    }
    seen[static_cast<size_t>(index)] = true;
  }
  return success();
}

} // namespace norv
