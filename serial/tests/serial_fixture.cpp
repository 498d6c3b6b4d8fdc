// The test machine's HKLM hive in a folder of its own.
#include <stdlib.h>

#include "platform/registry.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {

HiveFolder::HiveFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-kernel-XXXXXX").string();
  m_path = ::mkdtemp(pattern.data());
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, m_path / "HKLM.reg");
}

HiveFolder::~HiveFolder() {
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace serialtest
