#pragma once
// A device the test's own opening is refused for lack of permission, the way a serial adapter
// owned by root:dialout refuses a user outside dialout. Permissions do not stop root, so as
// root the device is given to root and the group, and the opening is made by a child process
// running as an unprivileged user; as anyone else the owner's bits are cleared and the
// group's left (the owner's bits are the ones that count for the owner).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <functional>
#include <string>

namespace zel::test {

class Unprivileged {
 public:
  static constexpr uid_t kUid = 65534;
  static constexpr gid_t kGid = 65534;

  // Chowns (as root) and chmods `device` to `mode` (its group's bits are what the message
  // turns on; the owner's are cleared when not root).
  Unprivileged(const std::string& device, mode_t mode) : root_(::geteuid() == 0) {
    struct stat st {};
    ::stat(device.c_str(), &st);
    gid_t gid = st.st_gid;
    if (root_) {
      const struct group* g = ::getgrnam("dialout");
      if (!g) g = ::getgrnam("tty");
      gid = g ? g->gr_gid : 5;
      ok_ = ::chown(device.c_str(), 0, gid) == 0;
    } else {
      mode &= 0077;
      ok_ = true;
    }
    ok_ = ok_ && ::chmod(device.c_str(), mode) == 0;
    const struct group* g = ::getgrgid(gid);
    group_ = g ? g->gr_name : std::to_string(gid);
    const struct passwd* p = ::getpwuid(root_ ? kUid : ::geteuid());
    user_ = p ? p->pw_name : std::to_string(root_ ? kUid : ::geteuid());
  }

  bool ok() const { return ok_; }
  // The device's group and the user the opening runs as, by name.
  const std::string& group() const { return group_; }
  const std::string& user() const { return user_; }

  // Runs `body` as the unprivileged user and returns what it returned: in a forked child when
  // root (the text comes back through a pipe), else here. `body` must not touch Qt objects.
  std::string run(const std::function<std::string()>& body) const {
    if (!root_) return body();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::string text = drop() ? body() : "<could not drop privileges>";
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
  }

  // A program started by `process` runs as the unprivileged user (when root).
  void apply_to(QProcess& process) const {
    if (root_) process.setChildProcessModifier([] { drop(); });
  }

 private:
  static bool drop() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kGid) == 0 && ::setuid(kUid) == 0 && ::geteuid() == kUid;
  }

  bool root_;
  bool ok_ = false;
  std::string group_;
  std::string user_;
};

}  // namespace zel::test
