/*
 * Turns a failed open or lock of a serial device into facts and a message the operator can act on.
 * device_refusal sorts the errno: for a permission refusal it stats the device for its group,
 * owner and mode, and compares that group with this session's groups and with the user database's.
 * For a busy device it calls device_holders, which walks /proc looking for processes with a
 * descriptor on the same device number. DeviceRefusal::text then picks one of three permission
 * messages or two busy ones from those facts.
 */
#include "link/device_access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zel {

namespace {

// Falls back to the numeric id when the group database has no entry, so the message always names
// the group somehow.
std::string group_name(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string user_name(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

// The login name of whoever runs the program, as usermod wants it.
std::string current_user() {
  // Effective user first, then $USER, then the bare number.
  if (const passwd* p = ::getpwuid(::geteuid())) return p->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return std::to_string(::geteuid());
}

bool session_has_group(gid_t gid) {
  // The effective group is checked apart because getgroups need not list it.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The user database lists the user in the group (usermod done, the session older than it).
bool database_has_group(gid_t gid) {
  const passwd* p = ::getpwuid(::geteuid());
  if (!p) return false;
  const std::string name = p->pw_name;
  const gid_t primary = p->pw_gid;
  // getgrouplist returns -1 when 64 slots are too few and sets n to the count needed, so one
  // resize and retry is enough; the list includes the primary group.
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::string mode_text(unsigned mode) {
  char s[8];
  // The mask drops the file type bits, e.g. 020660 for a character device gives "0660".
  std::snprintf(s, sizeof s, "%04o", mode & 07777);
  return s;
}

}  // namespace

std::vector<DeviceHolder> device_holders(const std::string& path) {
  std::vector<DeviceHolder> found;
  struct stat device {};
  // Only a character device has an st_rdev to match; a missing path or anything else gives an
  // empty list.
  if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* p = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    // Only all-digit names in /proc are processes; "self" parses to 0 and "1x" leaves *end set.
    if (pid <= 0 || *end) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process: the system does not tell
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the descriptor's link to the device itself, so a descriptor opened through
      // another path to the same device still matches by st_rdev.
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    DeviceHolder h;
    h.pid = static_cast<int>(pid);
    std::ifstream comm(std::string("/proc/") + p->d_name + "/comm");
    std::getline(comm, h.name);
    // A process that ended between the scan and this read leaves the name empty.
    if (h.name.empty()) h.name = "?";
    found.push_back(std::move(h));
  }
  ::closedir(proc);
  std::sort(found.begin(), found.end(), [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  return found;
}

DeviceRefusal device_refusal(const std::string& path, int error) {
  DeviceRefusal r;
  r.device = path;
  if (error == EACCES || error == EPERM) {
    r.kind = DeviceRefusal::Kind::Permission;
    r.user = current_user();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      r.group = group_name(st.st_gid);
      r.owner = user_name(st.st_uid);
      // Both read and write are needed, e.g. mode 0640 gives false and the owner-only message.
      r.group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
      // True only when the database lists the user but this session lacks the group, i.e. usermod
      // has run and no new login has happened yet.
      r.listed_in_group = !session_has_group(st.st_gid) && database_has_group(st.st_gid);
      r.mode = st.st_mode & 07777;
    }
  } else if (error == EBUSY || error == EWOULDBLOCK) {
    r.kind = DeviceRefusal::Kind::Busy;
    r.holders = device_holders(path);
  }
  return r;
}

std::string DeviceRefusal::text() const {
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::Permission: {
      // group_name never returns empty, so an empty group means the stat above failed.
      if (group.empty()) return "No permission to use " + device + ".";
      if (!group_may_use)
        return "No permission to use " + device + ": only its owner " + owner + " (mode " + mode_text(mode) +
               ") may use it, not the group \"" + group + "\".\nAsk the administrator to give the group access to it.";
      std::string s = "No permission to use " + device + ": it belongs to the group \"" + group + "\", ";
      s += listed_in_group ? "and user " + user + " was added to it after this session began.\n"
                           : "which user " + user + " is not in.\n";
      s += "This command adds " + user + " to the group:\n    sudo usermod -aG " + group + " " + user + "\n";
      s += "It takes effect at the next login (log out and in again).";
      return s;
    }
    case Kind::Busy: {
      std::string s = device + " is in use by another program";
      if (holders.empty()) {
        s += ", which the system does not name (it may run as another user).";
      } else {
        s += ": ";
        for (size_t i = 0; i < holders.size(); ++i)
          s += (i ? ", " : "") + holders[i].name + " (process " + std::to_string(holders[i].pid) + ")";
        s += ".";
      }
      return s + "\nClose that program, or choose another port.";
    }
  }
  // Reached only for a Kind value outside the three listed.
  return {};
}

}  // namespace zel
