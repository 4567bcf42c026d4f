/*
 * Grants every user of the machine full access to a file through POSIX ownership and mode bits.
 * SetPathSecurityNull first makes the process the owner with TakeOwnership, then resolves the
 * world group with LookupAlias, then sets the mode with SetGenericAllInAcl. SetFileSecurityNull
 * does the same through an open descriptor with fchown and fchmod. Changing the owner requires
 * effective root, which AssertTakeOwnership checks; it is enabled before each chown and disabled
 * afterwards.
 */
#include "base/path_permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "platform/dialogs.h"
#include "base/log_output.h"

namespace zel {

namespace {

// Failures are logged only when verbose; otherwise the return value is the only report.
void log_line(bool verbose, const std::string& text) {
  if (verbose) log_output().write(text, true, true);
}

void log_and_show(bool verbose, const std::string& text) {
  if (!verbose) return;
  log_output().write(text, true, true);
  dialogs().message(QString::fromStdString(text), {}, Dialogs::Kind::Error);
}

// The comparison ignores case, so "everyone" matches too.
bool is_everyone(const std::string& account) { return ::strcasecmp(account.c_str(), "Everyone") == 0; }

}  // namespace

bool SetPathSecurityNull(const std::string& path, bool verbose) {
  // A failed ownership change is only logged: the mode change is still tried, and its result alone
  // decides the return.
  if (!TakeOwnership(path, verbose)) log_line(verbose, "SetPathSecurityNull TakeOwnerShip failed :" + path);
  std::string name;
  // If the lookup fails, the world group's name is used directly, so the grant is attempted either
  // way.
  if (!LookupAlias("WD", verbose, &name)) {
    log_line(verbose, "LookupAlias returned error");
    name = "Everyone";
  }
  if (SetGenericAllInAcl(SE_FILE_OBJECT, path, name, verbose) != 0) {
    log_line(verbose, "SetPathSecurityNull SetGenericAllInAcl failed :" + path);
    return false;
  }
  return true;
}

bool SetFileSecurityNull(int fd, const std::string& path, bool verbose) {
  struct stat st {};
  // fstat works on the descriptor, so the owner and type checked are those of the open file
  // itself.
  if (::fstat(fd, &st) != 0) {
    log_line(verbose, "SetPathSecurityNull TakeOwnerShip failed :" + path);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    // A gid of -1 leaves the group unchanged. The privilege is disabled again whether or not the
    // chown worked.
    const bool owned = AssertTakeOwnership(true, verbose) && ::fchown(fd, ::geteuid(), static_cast<gid_t>(-1)) == 0;
    AssertTakeOwnership(false, verbose);
    if (!owned) log_and_show(verbose, "TakeOwnership:Must be logged on as Administrator: SetFileSecurity failed");
  }
  // The whole mode is replaced, so set-id and sticky bits are cleared.
  if (::fchmod(fd, S_ISDIR(st.st_mode) ? 0777 : 0666) != 0) {
    log_line(verbose, "SetPathSecurityNull SetGenericAllInAcl failed :" + path);
    return false;
  }
  return true;
}

bool TakeOwnership(const std::string& path, bool verbose) {
  struct stat st {};
  // stat follows symbolic links, so the owner checked is the link target's.
  if (::stat(path.c_str(), &st) != 0) {
    log_line(verbose, "TakeOwnership:InitializeSecurityDescriptor failed");
    return false;
  }
  // A path we already own needs no privilege.
  if (st.st_uid == ::geteuid()) return true;
  if (!AssertTakeOwnership(true, verbose)) {
    log_and_show(verbose, "TakeOwnership:Must be logged on as Administrator: AssertTakeOwnership failed");
    return false;
  }
  const bool ok = ::chown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1)) == 0;
  if (!ok) log_and_show(verbose, "TakeOwnership:Must be logged on as Administrator: SetFileSecurity failed");
  // The privilege is disabled whatever the chown's outcome.
  AssertTakeOwnership(false, verbose);
  return ok;
}

bool AssertTakeOwnership(bool enable, bool verbose) {
  if (!enable) return true;
  // Only an effective user of root may give itself other users' files.
  if (::geteuid() == 0) return true;
  log_line(verbose, "AssertTakeOwnership:error code " + std::to_string(EPERM) + ":" + std::strerror(EPERM) +
                        " from AdjustTokenPrivileges");
  return false;
}

bool LookupAlias(const std::string& sid, bool verbose, std::string* name) {
  // Both the short alias and the full SID form are accepted; `name` may be null when only the
  // check is wanted.
  if (sid == "WD" || sid == "S-1-1-0") {
    if (name) *name = "Everyone";
    return true;
  }
  log_line(verbose, "LookupAlias:error code " + std::to_string(EINVAL) + ":" + std::strerror(EINVAL) +
                        " from LookupAlias");
  return false;
}

int SetGenericAllInAcl(SecurityObjectType type, const std::string& path, const std::string& account,
                       bool verbose) {
  if (path.empty() || type != SE_FILE_OBJECT) {
    log_line(verbose, "SetGenericAllInAcl:wrong platform not nt or better : ");
    return EINVAL;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is saved before logging, which could overwrite it.
    const int code = errno;
    log_line(verbose, "SetGenericAllInAcl GetExplicitEntriesFromACL failed :" + path);
    return code;
  }
  // Only the world group has a POSIX counterpart; any other account cannot be granted alone.
  if (!is_everyone(account)) {
    log_line(verbose, "SetGenericAllInAcl SetEntriesInAcl failed :" + path);
    return EINVAL;
  }
  // The grant replaces what was there: no set-id or sticky bits survive, as no old entry does.
  const mode_t mode = S_ISDIR(st.st_mode) ? 0777 : 0666;
  if (::chmod(path.c_str(), mode) != 0) {
    const int code = errno;
    log_line(verbose, "SetGenericAllInAcl SetEntriesInAcl failed :" + path);
    return code;
  }
  return 0;
}

}  // namespace zel
