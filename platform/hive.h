// A registry hive in memory (keys, typed values, insertion order, names compared
// without regard to case) and its text form, the registry export format written in
// UTF-8. platform/hive_file.h keeps one on disk; platform/registry.h serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hive {

// Value types, with the numbers the registry gives them.
enum : std::uint32_t {
  kNone = 0,
  kString = 1,
  kExpandString = 2,
  kBinary = 3,
  kDword = 4,
  kMultiString = 7,
  kQword = 11,
};

inline constexpr std::size_t kMaxKeyNameLength = 255;      // UTF-16 units
inline constexpr std::size_t kMaxValueNameLength = 16383;  // UTF-16 units
inline constexpr std::size_t kMaxDepth = 512;              // keys below the root

// Names are UTF-16, as the registry keeps them; data is the bytes as stored
// (strings as little-endian UTF-16).
struct Value {
  std::u16string name;
  std::uint32_t type = kNone;
  std::vector<std::uint8_t> data;
};

// The form under which two names are the same name: each UTF-16 unit upper-cased.
std::u16string Fold(std::u16string_view name);

// A key name holds 1 to 255 units, no backslash, no control character and no
// unpaired surrogate (a key path could not show them).
bool IsValidKeyName(std::u16string_view name);

class Key {
 public:
  explicit Key(std::u16string name = {}) : m_name(std::move(name)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  const std::u16string& Name() const { return m_name; }

  const std::vector<Value>& Values() const { return m_values; }
  const Value* FindValue(std::u16string_view name) const;
  // A value that exists keeps its place in the enumeration and its name's case.
  void SetValue(std::u16string_view name, std::uint32_t type, std::vector<std::uint8_t> data);
  bool DeleteValue(std::u16string_view name);

  std::size_t SubkeyCount() const { return m_subkeys.size(); }
  const Key& Subkey(std::size_t index) const { return *m_subkeys[index]; }
  Key& Subkey(std::size_t index) { return *m_subkeys[index]; }
  Key* FindSubkey(std::u16string_view name);
  const Key* FindSubkey(std::u16string_view name) const;
  Key& AddSubkey(std::u16string name);  // the name must not exist yet
  bool DeleteSubkey(std::u16string_view name);

  void Clear();  // every value and subkey

 private:
  std::u16string m_name;
  std::vector<Value> m_values;
  std::unordered_map<std::u16string, std::size_t> m_valueIndex;  // folded name -> index
  std::vector<std::unique_ptr<Key>> m_subkeys;
  std::unordered_map<std::u16string, std::size_t> m_subkeyIndex;
};

struct ParseError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

// Reads the text form into `root` (emptied first). `rootName` is the name that
// starts every key path ("HKEY_CURRENT_USER"). On failure `root` holds what was
// read before the faulty line and `error` says where and why.
bool Parse(std::string_view text, std::u16string_view rootName, Key& root, ParseError& error);

// The text form: the header line, then each key in depth-first order, subkeys
// and values in insertion order. Parse gives back exactly the same tree.
std::string Serialize(const Key& root, std::u16string_view rootName);

}  // namespace hive
