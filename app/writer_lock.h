// The lock a redirect or an export writer holds on the file it writes (an
// exclusive flock), as others that would move or replace such a file take it,
// and the file that a name given through links stands for.
#pragma once

#include <string>

// Takes the writers' lock on the regular file at `name`: its descriptor, to be
// closed when done, or -1 when there is no such file or it cannot be opened or
// locked; -1 with `held` set when a writer holds it.
int LockUnlessWritten(const std::string& name, bool& held);

// Follows the chain of links at `name` (a relative one from its own folder) to
// the name at its end, which is the file meant, also one not made yet; `name`
// stays as it is when it is no link. False, with errno set, for a loop.
bool FollowLinks(std::string& name);
