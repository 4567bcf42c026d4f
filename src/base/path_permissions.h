#pragma once
#include <string>

namespace zel {

// Opens a newly created file up so that every user of the machine can read and write it.
// On POSIX that is the file mode: the owner must be us (or be made us) and the mode becomes
// read/write for user, group and others. Failures are logged when `verbose`; the two
// "Must be logged on as Administrator" failures are also shown to the operator.
bool SetPathSecurityNull(const std::string& path, bool verbose);
// The same for a file the caller has open (`path` only names it in the log lines): the grant
// reaches that very file, never one a link put at its path since points at.
bool SetFileSecurityNull(int fd, const std::string& path, bool verbose);

// Makes sure the process owns `path`, which POSIX requires before its mode can be changed;
// a file we own already needs nothing.
bool TakeOwnership(const std::string& path, bool verbose);

// Whether the process may take ownership of other users' files (effective user root).
// Disabling has nothing to undo and always succeeds.
bool AssertTakeOwnership(bool enable, bool verbose);

// Translates a SID string into the account name used for the grant. Only the world group
// ("WD" or "S-1-1-0") has a POSIX meaning: everyone, i.e. the "other" permission class.
bool LookupAlias(const std::string& sid, bool verbose, std::string* name = nullptr);

enum SecurityObjectType { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

// Replaces the path's permissions with full access for `account` (everyone): mode 0666 for
// a file, 0777 for a directory. Returns 0 on success, else the errno of the failure.
int SetGenericAllInAcl(SecurityObjectType type, const std::string& path, const std::string& account,
                       bool verbose);

}  // namespace zel
