// Two ptys joined by socat, to stand for a configured tty: links "A" and "B" in
// a fresh temporary folder, the peer started here and stopped by its id.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/tests/host_fixture.h"

namespace programtest {

struct SocatPtys {
  std::filesystem::path folder;
  std::unique_ptr<hosttest::Peer> socat;
  bool started = false;  // socat said it moves data between them
};

inline SocatPtys StartSocatPtys() {
  SocatPtys ptys;
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-ttys-XXXXXX").string();
  ptys.folder = ::mkdtemp(pattern.data());
  ptys.socat = std::make_unique<hosttest::Peer>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec socat -d -d pty,raw,echo=0,link=" + (ptys.folder / "A").string() +
                                   " pty,raw,echo=0,link=" + (ptys.folder / "B").string() + " 2>&1"});
  std::string line;
  while (!ptys.started && ptys.socat->ReadLine(line)) {
    ptys.started = line.find("starting data transfer loop") != std::string::npos;
  }
  return ptys;
}

}  // namespace programtest
