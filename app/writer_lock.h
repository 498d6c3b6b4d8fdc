// The lock a redirect or an export writer holds on the file it writes (an
// exclusive flock), as others that would move or replace such a file take it.
#pragma once

#include <string>

// Takes the writers' lock on the regular file at `name`: its descriptor, to be
// closed when done, or -1 when there is no such file or it cannot be opened or
// locked; -1 with `held` set when a writer holds it.
int LockUnlessWritten(const std::string& name, bool& held);
