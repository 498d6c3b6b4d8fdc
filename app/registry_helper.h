// The program's one way to the registry: a key opened or created on construction
// or with Create, and typed reads and writes of its values. Every failed access
// throws CRegistryException with a fixed text; callers keep their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/registry.h"

class CRegistryException : public std::exception {
 public:
  explicit CRegistryException(std::string text) : m_text(std::move(text)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

class CRegistry {
 public:
  CRegistry() = default;
  CRegistry(win::HKEY root, const std::wstring& subKey, win::DWORD options = win::REG_OPTION_NON_VOLATILE,
            win::REGSAM access = win::KEY_ALL_ACCESS, const win::SECURITY_ATTRIBUTES* security = nullptr);
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;
  virtual ~CRegistry();

  // Opens the key, creating it when missing; a key this object held is closed
  // first. A failure leaves no key open: IsOpened and IsCreated are then false.
  void Create(win::HKEY root, const std::wstring& subKey, win::DWORD options = win::REG_OPTION_NON_VOLATILE,
              win::REGSAM access = win::KEY_ALL_ACCESS, const win::SECURITY_ATTRIBUTES* security = nullptr);
  void Close(bool flush = false);
  bool IsOpened() const { return m_opened; }
  bool IsCreated() const { return m_created; }

  bool ValueExists(const std::wstring& name) const;
  std::wstring GetString(const std::wstring& name) const;
  std::vector<std::uint8_t> GetBinary(const std::wstring& name) const;
  std::uint32_t GetUInt(const std::wstring& name) const;
  bool GetBool(const std::wstring& name) const;
  // The value, or `defaultValue` on any failure.
  std::uint32_t GetUIntOr(const std::wstring& name, std::uint32_t defaultValue) const;
  // Every value name of the key in enumeration order, however long. A name
  // with a NUL inside (a hive edited by hand) is left out: no access reaches a
  // value by such a name, each throws as for a missing value.
  std::vector<std::wstring> GetValueNames() const;

  void SetString(const std::wstring& name, const std::wstring& value);
  void SetBinary(const std::wstring& name, const void* bytes, std::size_t count);
  void SetUInt(const std::wstring& name, std::uint32_t value);
  void SetBool(const std::wstring& name, bool value);
  void DeleteValue(const std::wstring& name);
  // Deletes the open key itself (it must have no subkeys); the handle stays.
  void DeleteKey();

 protected:
  win::HKEY m_hKey = nullptr;
  win::HKEY m_hRootKey = nullptr;
  std::wstring m_SubKey;
  bool m_opened = false;
  bool m_created = false;
};
